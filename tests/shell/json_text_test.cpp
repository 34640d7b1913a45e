#include <gtest/gtest.h>

#include "shell/json_text.h"

namespace velorin {
namespace {

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "{\"k\":";
  text += "0";
  for (int i = 0; i < depth; ++i) text += "}";
  return text;
}

TEST(JsonText, RefusesNestingFromTheLimitOnAndOnlyThere) {
  struct Case {
    std::string text;
    bool accepted;
  };
  std::vector<Case> cases = {
      {nested_arrays(kMaxJsonDepth - 1), true},
      {nested_arrays(kMaxJsonDepth), false},
      {nested_objects(kMaxJsonDepth - 1), true},
      {nested_objects(kMaxJsonDepth), false},
      {"[" + nested_objects(kMaxJsonDepth - 1) + "]", false},
      // Brackets inside strings are not nesting, escaped quotes do not end them.
      {"[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true},
      // Far past the limit, and unbalanced: refused without building it.
      {std::string(1'000'000, '['), false},
      // Deep but closed again: depth is the open count, not the total.
      {"[" + nested_arrays(kMaxJsonDepth - 2) + "," + nested_arrays(kMaxJsonDepth - 2) + "]", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!parse_json_text(c.text).is_discarded(), c.accepted) << c.text.substr(0, 300);
  }
}

TEST(JsonText, GivesThePlainParsersValues) {
  for (const char* text : {R"({"b":[1,-2,3.5,true,null,"x\u00e9"],"a":{"z":1,"y":2}})", R"({"k":1,"k":2})",
                           R"("\ud83d\ude00")", "18446744073709551615", "-9223372036854775808", " [] "}) {
    EXPECT_EQ(parse_json_text(text), Json::parse(text)) << text;
  }
  for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "1 2", "1e400", "\"\xff\"", "nul", "[1]]"}) {
    EXPECT_TRUE(parse_json_text(text).is_discarded()) << text;
  }
}

TEST(JsonText, ReadsAWideObjectWhole) {
  // Hundreds of thousands of members, in sorted and in reverse key order.
  constexpr int kMembers = 300'000;
  for (bool reverse : {false, true}) {
    std::string text = "{";
    for (int i = 0; i < kMembers; ++i) {
      int n = reverse ? kMembers - 1 - i : i;
      if (i > 0) text += ',';
      text += "\"m" + std::to_string(1'000'000 + n) + "\":[" + std::to_string(n) + "]";
    }
    text += "}";
    Json value = parse_json_text(text);
    ASSERT_TRUE(value.is_object());
    EXPECT_EQ(value.size(), static_cast<std::size_t>(kMembers));
    EXPECT_EQ(value["m1000000"], Json::array({0}));
    EXPECT_EQ(value["m1299999"], Json::array({kMembers - 1}));
  }
}

}  // namespace
}  // namespace velorin
