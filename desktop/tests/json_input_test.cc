#include "json_input.h"

#include <gtest/gtest.h>

#include <string>

#include "api_text.h"
#include "ip_answer.h"
#include "session.h"

namespace kv {
namespace {

using namespace std::string_literals;

// The three readers of outside JSON (the saved session, a service answer, a
// public address source's answer) take or refuse the same texts. Every body
// here would satisfy each reader's own rules: an object with an "ip" text
// for the address sources and a "token" for the session.
TEST(JsonInput, TheReadersAgreeOnWhatAJsonTextIs) {
  const std::string object = R"({"ip":"198.51.100.9","token":"t"})";
  struct Case {
    std::string name;
    std::string text;
    bool taken;
  };
  const Case cases[] = {
      {"plain", object, true},
      {"JSON white space around", " \r\n\t" + object + "\n", true},
      {"a byte order mark inside a text",
       R"({"ip":"198.51.100.9","token":"t)"
       "\xEF\xBB\xBF"
       R"("})",
       true},
      {"byte order mark before", "\xEF\xBB\xBF" + object, false},
      {"byte order mark after white space", " \xEF\xBB\xBF" + object, false},
      {"NUL after the value", object + "\0junk"s, false},
      {"NUL at the end", object + "\0"s, false},
      {"trailing text", object + " x", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_json(c.text).has_value(), c.taken) << c.name;
    EXPECT_EQ(parse_session(c.text).has_value(), c.taken) << c.name;
    EXPECT_EQ(ip_from_answer(c.text).has_value(), c.taken) << c.name;
    EXPECT_EQ(reply_data(c.text).is_object(), c.taken) << c.name;
  }
}

}  // namespace
}  // namespace kv
