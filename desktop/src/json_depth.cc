#include "json_depth.h"

#include <cstddef>
#include <vector>

namespace kv {

bool json_too_deep(const nlohmann::json& value) {
  if (!value.is_structured()) return false;
  // The open containers from `value` down, each with its next element: never
  // more than kMaxJsonDepth of them, since the walk ends at the first one
  // deeper. Every command's arguments pass here, and most are flat: the
  // stack grows only as deep as they nest.
  struct Open {
    nlohmann::json::const_iterator next;
    nlohmann::json::const_iterator end;
  };
  std::vector<Open> open;
  open.push_back({value.cbegin(), value.cend()});
  while (!open.empty()) {
    Open& top = open.back();
    if (top.next == top.end) {
      open.pop_back();
      continue;
    }
    const nlohmann::json& element = *top.next;
    ++top.next;
    if (!element.is_structured()) continue;
    if (open.size() >= static_cast<std::size_t>(kMaxJsonDepth)) return true;
    open.push_back({element.cbegin(), element.cend()});
  }
  return false;
}

}  // namespace kv
