#pragma once

// How deeply a JSON value from outside may nest. The JSON library copies,
// compares and writes values by recursion, so a value nested a few thousand
// deep overflows the stack wherever it is copied or written; its parser and
// destructor do not recurse, so a value may be read and dropped whatever its
// depth, and must be measured before anything else touches it.
//
// Depth counts arrays and objects: a number, text, boolean or null is 0 deep;
// an array or object, empty or not, is one deeper than its deepest element.
// So `[]` is 1, `[[1]]` is 2, and the page's arguments {"body": [[1]]} are 3
// deep: an api body may nest one less than kMaxJsonDepth, since the object of
// arguments around it counts too. In a JSON text the depth is the most "[" or
// "{" open at once.

#include <nlohmann/json.hpp>

namespace kv {

// Deeper than any answer of the service or any argument of the page nests.
inline constexpr int kMaxJsonDepth = 512;

// True when `value` nests deeper than kMaxJsonDepth. Walks without recursion
// and stops at the first level too deep, so any depth is safe to measure.
[[nodiscard]] bool json_too_deep(const nlohmann::json& value);

}  // namespace kv
