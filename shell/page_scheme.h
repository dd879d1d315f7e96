#pragma once

// The page's own URI scheme: every request is answered from the embedded file
// table, so the page never reaches a file or a host outside the program.

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace kv::shell {

inline constexpr const char* kPageScheme = "kv";
inline constexpr std::string_view kPageOrigin = "kv://localhost";

// "kv://localhost/" and `file`.
std::string page_url(std::string_view file);

// The policy with `script_hashes` (each "'sha256-...'") added to its
// script-src directive.
std::string policy_with_script_hashes(std::string_view policy, std::string_view script_hashes);

// Registers the scheme on `context` (also as secure, which the page's
// clipboard needs). The document, and only the document, carries `policy`.
void register_page_scheme(WebKitWebContext* context, std::string policy);

}  // namespace kv::shell
