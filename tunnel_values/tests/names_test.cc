/*
 * Tests split_path_list: a colon-separated list splits into every piece in order, with empty
 * pieces kept. So n colons give n + 1 pieces, and an empty list gives one empty piece.
 */
#include "tunnel_values/names.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace tunnel_values {
namespace {

TEST(SplitPathList, KeepsEveryPieceInOrder) {
  struct Case {
    std::string_view list;
    std::vector<std::string_view> pieces;
  };
  const std::vector<Case> cases = {
      {"", {""}},
      {"/bin", {"/bin"}},
      {kSearchPath, {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}},
      {"/bin:", {"/bin", ""}},
      {":/bin", {"", "/bin"}},
      {"/a::b:.", {"/a", "", "b", "."}},
      {":", {"", ""}},
  };
  // The list text goes into the failure message so the failing row can be identified.
  for (const Case& c : cases) EXPECT_EQ(split_path_list(c.list), c.pieces) << c.list;
}

}  // namespace
}  // namespace tunnel_values
