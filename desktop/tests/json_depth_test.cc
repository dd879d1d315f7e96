#include "json_depth.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using nlohmann::json;

// `depth` arrays (or objects under "k"), the innermost one empty. Built and
// handed on by moves only: a copy would recurse as deep as the value nests.
json nested(int depth, bool objects = false) {
  json value = objects ? json::object() : json::array();
  for (int i = 1; i < depth; ++i) {
    json outer = objects ? json::object() : json::array();
    if (objects) {
      outer["k"] = std::move(value);
    } else {
      outer.push_back(std::move(value));
    }
    value = std::move(outer);
  }
  return value;
}

// `value` as the last of `width` elements of an array, the others each
// nested `depth` - 1 deep: the deepest branch is not the first one walked.
json behind_siblings(json value, int width, int depth) {
  json outer = json::array();
  for (int i = 0; i < width; ++i) outer.push_back(nested(depth - 1));
  outer.push_back(std::move(value));
  return outer;
}

TEST(JsonDepth, BoundIsTheDepthOfTheDeepestBranch) {
  ASSERT_EQ(kv::kMaxJsonDepth, 512);
  struct Case {
    std::string what;
    json value;
    bool too_deep;
  };
  std::vector<Case> cases;
  cases.push_back({"a number", json(7), false});
  cases.push_back({"a text of brackets", json(std::string(1000, '[')), false});
  cases.push_back({"an empty array", json::array(), false});
  cases.push_back({"arrays 512 deep", nested(512), false});
  cases.push_back({"arrays 513 deep", nested(513), true});
  cases.push_back({"objects 512 deep", nested(512, true), false});
  cases.push_back({"objects 513 deep", nested(513, true), true});
  cases.push_back({"arrays 200000 deep", nested(200000), true});
  cases.push_back({"511 deep behind wide siblings", behind_siblings(nested(511), 100, 511), false});
  cases.push_back({"512 deep behind wide siblings", behind_siblings(nested(512), 100, 511), true});
  json args = json::object();
  args["method"] = "POST";
  args["body"] = nested(511);
  cases.push_back({"arguments around a body 511 deep", std::move(args), false});
  args = json::object();
  args["body"] = nested(512);
  args["path"] = "/api/me";
  cases.push_back({"arguments around a body 512 deep", std::move(args), true});
  for (const Case& c : cases) EXPECT_EQ(kv::json_too_deep(c.value), c.too_deep) << c.what;
}

}  // namespace
