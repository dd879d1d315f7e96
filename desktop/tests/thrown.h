#pragma once

#include <functional>
#include <stdexcept>

namespace kv {

// What a throwing work item, a standard exception or any other, leaves on
// standard error before it becomes an absent result or is dropped.
struct Thrown {
  const char* kind;
  std::function<void()> raise;
  const char* cause;
};
inline const Thrown kThrown[] = {
    {"a standard exception", [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
    {"anything else", [] { throw 7; }, "unknown exception"},
};

}  // namespace kv
