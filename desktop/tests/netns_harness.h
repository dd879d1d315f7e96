#pragma once

// Shared by the tests that talk to the fake service over real TLS. Each test
// binary re-runs itself through tests/netns/run-in-netns.sh, which makes
// private network and mount namespaces where the service's host name resolves
// to loopback, the fake service answers on port 443 with a certificate of a
// throw-away CA, and that CA is in the CA bundle libcurl reads. Where the
// namespaces cannot be made (not root), every test is skipped.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_shell.h"
#include "runtime.h"
#include "shell_port.h"

#ifndef KV_NETNS_WRAPPER
#error "KV_NETNS_WRAPPER (path of tests/netns/run-in-netns.sh) must be defined by the build"
#endif

namespace kvtest {

using nlohmann::json;

inline std::string host_of(std::string_view origin) {
  constexpr std::string_view scheme = "https://";
  if (origin.starts_with(scheme)) origin.remove_prefix(scheme.size());
  return std::string(origin.substr(0, origin.find_first_of(":/")));
}

// The body of main(): outside the namespaces, re-run this same command line
// inside them, behind the command `inside` when one is given (it then gets
// this binary's path and arguments last); inside (or when listing the
// tests), run the tests.
inline int netns_main(int argc, char** argv, const std::vector<std::string>& hosts,
                      const std::vector<std::string>& inside = {}) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::string_view(argv[i]).starts_with("--gtest_list_tests");
  if (std::getenv("KV_NETNS") == nullptr && std::getenv("KV_NETNS_SKIP") == nullptr && !listing) {
    std::vector<std::string> args = {KV_NETNS_WRAPPER, "--skip-env"};
    for (const auto& h : hosts) {
      args.push_back("--host");
      args.push_back(h);
    }
    args.push_back("--bare-host");
    args.push_back("no-san.invalid");
    args.push_back("--");
    args.insert(args.end(), inside.begin(), inside.end());
    std::error_code ec;
    args.push_back(std::filesystem::read_symlink("/proc/self/exe", ec).string());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    execv(cargs[0], cargs.data());
    std::perror("exec run-in-netns.sh");
    setenv("KV_NETNS_SKIP", "the namespace harness could not be started", 1);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// ----------------------------------------------------------- control API

// NOLINTNEXTLINE(bugprone-exception-escape): its implicit members only make or move a json value
struct ControlAnswer {
  long status = 0;
  json body;
};

inline std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  try {
    static_cast<std::string*>(user)->append(data, size * count);
  } catch (...) {
    return 0;
  }
  return size * count;
}

// A plain-HTTP call to the fake's control API on loopback.
inline ControlAnswer control(const std::string& method, const std::string& path,
                             const std::optional<json>& body = std::nullopt) {
  const char* base = std::getenv("KV_FAKE_CONTROL");
  ControlAnswer out;
  if (base == nullptr) {
    ADD_FAILURE() << "KV_FAKE_CONTROL is not set";
    return out;
  }
  CURL* curl = curl_easy_init();
  const std::string url = std::string(base) + path;
  std::string text;
  const std::string payload = body ? body->dump() : std::string();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &text);
  const CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    ADD_FAILURE() << "control " << method << " " << path << ": " << curl_easy_strerror(rc);
    return out;
  }
  out.body = json::parse(text, nullptr, false);
  return out;
}

// Every request the fake service received since the last reset, oldest first:
// {method, path, host, headers: [[name, value]...], body}.
inline json recorded() { return control("GET", "/requests").body; }

inline void add_rule(const json& rule) { ASSERT_EQ(control("POST", "/rules", rule).status, 200); }

inline void add_account(const std::string& email, const std::string& password, json extra = json::object()) {
  extra["email"] = email;
  extra["password"] = password;
  ASSERT_EQ(control("POST", "/accounts", extra).status, 201);
}

// A session of the fake for the account; gives its bearer token.
inline std::string add_session(const std::string& email) {
  ControlAnswer a = control("POST", "/sessions", json{{"email", email}});
  EXPECT_EQ(a.status, 201);
  return a.body.value("token", std::string());
}

// The value of a recorded request's header (case-insensitive), or absent.
inline std::optional<std::string> header(const json& request, std::string_view name) {
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& h : request.at("headers")) {
    if (lower(h.at(0).get<std::string>()) == lower(std::string(name))) return h.at(1).get<std::string>();
  }
  return std::nullopt;
}

// The recorded header names, lower-cased, in the order sent.
inline std::vector<std::string> header_names(const json& request) {
  std::vector<std::string> out;
  for (const auto& h : request.at("headers")) {
    std::string n = h.at(0).get<std::string>();
    for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.push_back(n);
  }
  return out;
}

// Points the service's host name somewhere else (the hosts file seen inside
// the namespace belongs to this test run).
inline void map_host(const std::string& host, const std::string& address) {
  std::ifstream in("/etc/hosts");
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  std::ofstream out("/etc/hosts", std::ios::trunc);
  out << text.str() << address << " " << host << "\n";
}

// ----------------------------------------------------------- the core's side

// Runs a coroutine on the run time's workers and waits for its value.
template <typename Make>
auto run_task(kv::Runtime& runtime, Make make) {
  using T = typename decltype(make())::value_type;
  if constexpr (std::is_void_v<T>) {
    kv::TaskHandle h = runtime.spawn([&]() -> kv::Task<void> {
      auto task = make();
      co_await std::move(task);
    });
    if (!h.wait_blocking(std::chrono::minutes(2))) {
      std::fputs("task did not end\n", stderr);
      std::abort();  // it still refers to this frame
    }
  } else {
    std::optional<T> out;
    kv::TaskHandle h = runtime.spawn([&]() -> kv::Task<void> {
      auto task = make();
      out.emplace(co_await std::move(task));
    });
    if (!h.wait_blocking(std::chrono::minutes(2))) {
      std::fputs("task did not end\n", stderr);
      std::abort();
    }
    if (!out) {
      std::fputs("task ended by an exception\n", stderr);
      std::abort();
    }
    return std::move(*out);
  }
}

// Base of the tests: skips outside the namespaces, resets the fake, and gives
// each test its own data directory for "session.json".
class NetnsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* why = std::getenv("KV_NETNS_SKIP")) GTEST_SKIP() << "needs the namespace harness: " << why;
    ASSERT_EQ(control("POST", "/reset").status, 200);
    const char* tmp = std::getenv("KV_NETNS_TMP");
    std::string pattern = std::string(tmp ? tmp : "/tmp") + "/data.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    data_home_ = pattern;
    setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
  }

  std::filesystem::path session_file() const { return data_home_ / "kavelstrom" / "session.json"; }

  std::filesystem::path data_home_;
};

}  // namespace kvtest
