#include "http_client.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "identity.h"

namespace kv {

namespace {

[[noreturn]] void client_build_failed() {
  std::fputs("http client\n", stderr);
  std::abort();
}

// libcurl is loaded at the first request, not at the program's start: with
// its TLS, LDAP, SSH and RTMP libraries it is a dozen libraries (some 4 MiB)
// to map and relocate before main, and the program's first view asks the
// service nothing. The package depends on it, so a failure to load it is an
// installation fault and ends the program like any other failure to build a
// client.
struct Curl {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* curl, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* curl);
  CURLcode (*easy_getinfo)(CURL* curl, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* curl);
  curl_slist* (*slist_append)(curl_slist* list, const char* line);
  void (*slist_free_all)(curl_slist* list);
};

const Curl& curl_library() {
  static const Curl loaded = [] {
    void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      std::fprintf(stderr, "kavelstrom: %s\n", why != nullptr ? why : "cannot load libcurl.so.4");
      client_build_failed();
    }
    Curl curl{};
    auto find = [handle](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
      if (fn == nullptr) client_build_failed();
    };
    find(curl.global_init, "curl_global_init");
    find(curl.easy_init, "curl_easy_init");
    find(curl.easy_setopt, "curl_easy_setopt");
    find(curl.easy_perform, "curl_easy_perform");
    find(curl.easy_getinfo, "curl_easy_getinfo");
    find(curl.easy_cleanup, "curl_easy_cleanup");
    find(curl.slist_append, "curl_slist_append");
    find(curl.slist_free_all, "curl_slist_free_all");
    // Once, before any handle exists and before a second thread can get here.
    if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) client_build_failed();
    return curl;
  }();
  return loaded;
}

void must(CURLcode code) {
  if (code != CURLE_OK) client_build_failed();
}

bool is_tchar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    // clang-format off
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      // clang-format on
      return true;
    default: return false;
  }
}

// A header line must stay one line: a value from outside (the token comes from
// the service) must not smuggle in another header.
bool header_sendable(const HttpHeader& h) {
  if (!is_http_token(h.name)) return false;
  for (char c : h.value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

bool has_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (h.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      char a = h.name[i], b = name[i];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
      same = a == b;
    }
    if (same) return true;
  }
  return false;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_library().slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(Slist& list, const std::string& line) {
  curl_slist* next = curl_library().slist_append(list.get(), line.c_str());
  if (next == nullptr) return false;
  (void)list.release();
  list.reset(next);
  return true;
}

// State shared with libcurl's callbacks. The callbacks never throw: an
// exception across libcurl's C frames is undefined behaviour.
struct Exchange {
  std::string body;
  bool read_body = true;
  bool headers_done = false;  // the final answer's header block has ended
  std::size_t max_body = 0;
  bool too_large = false;
  long last_status = 0;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (!ex->read_body) return 0;  // the headers were all we wanted
  if (n > ex->max_body - ex->body.size()) {
    ex->too_large = true;
    return 0;
  }
  try {
    ex->body.append(data, n);
  } catch (...) {
    return 0;
  }
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK" or "HTTP/2 200": the code follows the first blank.
    const auto blank = line.find(' ');
    long code = 0;
    for (std::size_t i = blank == std::string_view::npos ? n : blank + 1; i < n && line[i] >= '0' && line[i] <= '9';
         ++i) {
      code = code * 10 + (line[i] - '0');
      if (code > 999) break;
    }
    ex->last_status = code;
  } else if (line == "\r\n" || line == "\n") {
    // An interim answer (100 Continue and the like) is followed by another.
    if (ex->last_status >= 200) {
      ex->headers_done = true;
      if (!ex->read_body) return 0;  // end the exchange here
    }
  }
  return n;
}

// libcurl sends bytes outside ASCII as they are, which is no valid request
// target; a URL parser would percent-encode them, and so does this.
std::string encode_non_ascii(std::string_view url) {
  return percent_escape(url, [](unsigned char c) { return c < 0x80; });
}

}  // namespace

namespace detail {
void CurlDeleter::operator()(void* handle) const { curl_library().easy_cleanup(static_cast<CURL*>(handle)); }
}  // namespace detail

std::string percent_escape(std::string_view text, bool (*keep)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  return percent_escape(text, [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
  });
}

bool is_http_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_tchar(c)) return false;
  }
  return true;
}

HttpClient http_client(std::uint64_t total_secs) {
  const Curl& lib = curl_library();
  CURL* curl = lib.easy_init();
  if (curl == nullptr) client_build_failed();
  HttpClient client(curl, total_secs);
  const long total =
      total_secs > static_cast<std::uint64_t>(LONG_MAX / 1000) ? LONG_MAX / 1000 : static_cast<long>(total_secs);
  must(lib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));  // threads: no SIGALRM for time-outs
  must(lib.easy_setopt(curl, CURLOPT_USERAGENT, std::string(config::kUserAgent).c_str()));
  must(lib.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSecs));
  must(lib.easy_setopt(curl, CURLOPT_TIMEOUT, total));
  must(lib.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L));
  must(lib.easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L));
  must(lib.easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L));
  must(lib.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https"));
  must(lib.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  must(lib.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
  must(lib.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
  must(lib.easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body));
  must(lib.easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header));
  // A proxy's answer to CONNECT is no answer of the service: without this the
  // header callback would take its blank line for the end of the answer.
  must(lib.easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  return client;
}

std::optional<HttpResponse> HttpClient::send(const HttpRequest& request) {
  if (!handle_) return std::nullopt;
  // One request per client: the handle goes with this call.
  std::unique_ptr<void, detail::CurlDeleter> owned = std::move(handle_);
  CURL* curl = static_cast<CURL*>(owned.get());
  const Curl& lib = curl_library();

  if (!is_http_token(request.method)) return std::nullopt;
  if (request.url.find('\0') != std::string::npos) return std::nullopt;

  Slist headers;
  for (const auto& h : request.headers) {
    if (!header_sendable(h)) return std::nullopt;
    // "Name;" is libcurl's way to send a header with an empty value.
    if (!append(headers, h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) return std::nullopt;
  }
  // Switch off what libcurl would add on its own.
  if (!append(headers, "Expect:")) return std::nullopt;
  if (!has_header(request.headers, "Accept") && !append(headers, "Accept:")) return std::nullopt;
  if (!has_header(request.headers, "Content-Type") && !append(headers, "Content-Type:")) return std::nullopt;

  Exchange ex;
  ex.read_body = request.read_body;
  ex.max_body = request.max_body_bytes;
  const std::string url = encode_non_ascii(request.url);
  if (lib.easy_setopt(curl, CURLOPT_URL, url.c_str()) != CURLE_OK) return std::nullopt;
  if (lib.easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()) != CURLE_OK) return std::nullopt;
  if (lib.easy_setopt(curl, CURLOPT_WRITEDATA, &ex) != CURLE_OK) return std::nullopt;
  if (lib.easy_setopt(curl, CURLOPT_HEADERDATA, &ex) != CURLE_OK) return std::nullopt;
  // A Content-Length over the bound ends the exchange before any of the body
  // is read; a body of unannounced length is stopped by on_body.
  if (request.read_body &&
      lib.easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes)) != CURLE_OK) {
    return std::nullopt;
  }

  const std::string& method = request.method;
  CURLcode set = CURLE_OK;
  if (request.body) {
    // Copied by libcurl, so the request may go away early without harm.
    set = lib.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    if (set == CURLE_OK) set = lib.easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, request.body->c_str());
    if (set == CURLE_OK && method != "POST") set = lib.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    set = lib.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (method == "POST" || method == "PUT") {
    // An empty body, announced as "Content-Length: 0".
    set = lib.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    if (set == CURLE_OK) set = lib.easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, "");
    if (set == CURLE_OK && method != "POST") set = lib.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "HEAD") {
    set = lib.easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    set = lib.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (set != CURLE_OK) return std::nullopt;

  const CURLcode done = lib.easy_perform(curl);
  const bool stopped_after_headers = !request.read_body && ex.headers_done && done == CURLE_WRITE_ERROR;
  if (done != CURLE_OK && !stopped_after_headers) return std::nullopt;
  if (ex.too_large) return std::nullopt;

  long status = 0;
  if (lib.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return std::nullopt;
  if (status < 100 || status > 999) return std::nullopt;
  HttpResponse response;
  response.status = static_cast<std::uint16_t>(status);
  response.body = std::move(ex.body);
  return response;
}

}  // namespace kv
