#pragma once

// The fixed set of error codes the core gives the page: a command's error,
// or the `error` field of a reply body the core makes itself (the service's
// own codes pass through as the service wrote them). A code is an
// ErrorCode from the operation that fails to the command's answer; its text
// is written only in kErrorCodes, so a misspelt code does not compile.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "tunnel_values/names.h"
#include "tunnel_values/result.h"

namespace kv {

enum class ErrorCode : std::uint8_t {
  kNetwork,
  kUnauthorized,
  kNoBalance,
  kOtherDevice,
  kDeviceLimit,
  kHelperDenied,
  kHelperMissing,
  kWgMissing,
  kTunnelFailed,
  kBadUrl,
  kBadRequest,
  kServer,
};

// The answers that carry a code to the page, as bits (a code may have
// several). The page reads each kind through its own map: connect's through
// the home view's texts and actions, api's through its error texts.
namespace carried_by {
inline constexpr std::uint8_t kConnect = 1 << 0;   // `connect`'s error, and the tunnel status's `error`
inline constexpr std::uint8_t kApi = 1 << 1;       // `api`'s error, or the `error` of a reply body it makes
inline constexpr std::uint8_t kPublicIp = 1 << 2;  // `public_ip`'s error
inline constexpr std::uint8_t kOpenUrl = 1 << 3;   // `open_url`'s refusal of a URL
}  // namespace carried_by

struct ErrorCodeEntry {
  ErrorCode code;
  std::string_view text;  // as it crosses to the page
  std::uint8_t carriers;  // carried_by bits
};

// One row per code, in the order of the enumeration. The page's tests read
// the rows as written here (tests/ui/codes.test.js).
inline constexpr std::array<ErrorCodeEntry, 12> kErrorCodes{{
    {ErrorCode::kNetwork, "network", carried_by::kConnect | carried_by::kApi | carried_by::kPublicIp},
    {ErrorCode::kUnauthorized, "unauthorized", carried_by::kConnect},
    {ErrorCode::kNoBalance, "no_balance", carried_by::kConnect},
    {ErrorCode::kOtherDevice, "other_device", carried_by::kConnect},
    {ErrorCode::kDeviceLimit, "device_limit", carried_by::kConnect},
    {ErrorCode::kHelperDenied, "helper_denied", carried_by::kConnect},
    {ErrorCode::kHelperMissing, "helper_missing", carried_by::kConnect},
    {ErrorCode::kWgMissing, "wg_missing", carried_by::kConnect},
    {ErrorCode::kTunnelFailed, "tunnel_failed", carried_by::kConnect},
    {ErrorCode::kBadUrl, "bad_url", carried_by::kOpenUrl},
    {ErrorCode::kBadRequest, "bad_request", carried_by::kApi},
    {ErrorCode::kServer, "server", carried_by::kApi},
}};

constexpr bool rows_in_order() {
  for (std::size_t i = 0; i < kErrorCodes.size(); ++i) {
    if (static_cast<std::size_t>(kErrorCodes[i].code) != i) return false;
  }
  return kErrorCodes.back().code == ErrorCode::kServer;  // the last enumerator
}
static_assert(rows_in_order(), "kErrorCodes holds one row per ErrorCode, in order");

constexpr bool texts_distinct() {
  for (std::size_t i = 0; i < kErrorCodes.size(); ++i) {
    for (std::size_t j = i + 1; j < kErrorCodes.size(); ++j) {
      if (kErrorCodes[i].text == kErrorCodes[j].text) return false;
    }
  }
  return true;
}
static_assert(texts_distinct(), "the page tells the codes apart by their texts");

// The text of `code` on the wire.
constexpr std::string_view code_text(ErrorCode code) { return kErrorCodes[static_cast<std::size_t>(code)].text; }

// The helper names a missing `wg` by the code's own text.
static_assert(code_text(ErrorCode::kWgMissing) == tunnel_values::kWgMissing);

// Result::error() of a coded result: the code's text.
constexpr std::string_view failure_text(ErrorCode code) { return code_text(code); }

// A value or one code; fault() is the code, error() its text.
template <typename T>
using CodeResult = tunnel_values::Result<T, ErrorCode>;
using CodeStatus = CodeResult<std::monostate>;

inline CodeStatus no_error() { return std::monostate{}; }

}  // namespace kv
