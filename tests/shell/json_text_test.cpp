#include <gtest/gtest.h>

#include <algorithm>

#include "shell/json_text.h"

namespace velorin::shell {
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
      {nested_arrays(shell::kMaxJsonDepth - 1), true},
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
    EXPECT_EQ(!shell::parse_json_text(c.text).is_discarded(), c.accepted) << c.text.substr(0, 300);
  }
}

TEST(JsonText, GivesThePlainParsersValues) {
  for (const char* text : {R"({"b":[1,-2,3.5,true,null,"x\u00e9"],"a":{"z":1,"y":2}})", R"({"k":1,"k":2})",
                           R"("\ud83d\ude00")", "18446744073709551615", "-9223372036854775808", " [] ", "{}"}) {
    EXPECT_EQ(shell::parse_json_text(text), Json::parse(text)) << text;
  }
  for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "1 2", "1e400", "\"\xff\"", "nul", "[1]]"}) {
    EXPECT_TRUE(shell::parse_json_text(text).is_discarded()) << text;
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
    Json value = shell::parse_json_text(text);
    ASSERT_TRUE(value.is_object());
    EXPECT_EQ(value.size(), static_cast<std::size_t>(kMembers));
    EXPECT_EQ(value["m1000000"], Json::array({0}));
    EXPECT_EQ(value["m1299999"], Json::array({kMembers - 1}));
  }
}

// The check accepts exactly what the parser accepts; a text it calls
// canonical reads back in the key order the parsed value writes out.
TEST(JsonText, CheckAgreesWithTheParserAndTellsCanonicalText) {
  struct Case {
    std::string text;
    bool canonical;
  };
  std::vector<Case> cases = {
      {R"({"a":1,"b":{"x":[{"m":1,"n":2}],"y":null}})", true},
      {"{\n  \"a\": 1.5,\n  \"b\": [\n    \"t\"\n  ]\n}", true},  // pretty, as the agent writes it
      {R"({"b":1,"a":2})", false},
      {R"({"a":1,"a":2})", false},  // a repeat keeps one value
      {R"([{"a":1},{"c":1,"b":2}])", false},
      {R"({"a":{"z":1},"b":{"a":1}})", true},  // each object's keys on their own
      {R"({"B":1,"a":2,"\u00e9":3})", true},  // byte order
      {"\xEF\xBB\xBF{}", false},              // a mark the page's parser refuses
      {"[]", true},
      {"7", true},
      {nested_arrays(shell::kMaxJsonDepth - 1), true},
      {nested_arrays(kMaxJsonDepth), false},
      {nested_objects(kMaxJsonDepth), false},
      {"{", false},
      {"1e400", false},
      {"\"\xff\"", false},
      // The scan's own grammar, against the parser's.
      {R"({"\u0061":1,"b":2})", true},  // keys compare by what they stand for
      {R"({"b":1,"\u0061":2})", false},
      {R"({"a\n":1,"a\t":2})", false},
      {R"({"\ud83d\ude00":1,"\uffff":2})", false},  // U+1F600 sorts after U+FFFF in UTF-8
      {R"(["\ud83d\ude00","\u00e9\/\b\f\n\r\t\"\\"])", true},
      {R"(["\ud83d"])", false}, {R"(["\ude00"])", false}, {R"(["\ud83dx"])", false}, {R"(["\u12g4"])", false},
      {"[\"a\tb\"]", false}, {"[\"\xC3\xA9\xF0\x9F\x98\x80\"]", true}, {"[\"\xED\xA0\x80\"]", false},
      {"[\"\xE2\x82\"]", false}, {"[\"\xC3\"]", false},
      {"1e-400", true}, {"5e-55555055555555555552", true}, {"5e+55555055555555555552", false}, {"-0.0e+00", true}, {std::string(400, '9'), false}, {"18446744073709551616", true},
      {"-", false}, {"01", false}, {"1.", false}, {".5", false}, {"1e", false}, {"+1", false}, {"0x1", false},
      {"[1,]", false}, {"{\"a\":1,}", false}, {"{\"a\" 1}", false}, {"{1:2}", false}, {"tru", false},
      {"nul", false}, {" \t\r\n[ true , false , null ] \n", true}, {"", false}, {"[] []", false}, {"\"", false},
      {std::string("{}\0{x", 4), false},
      {std::string("\0", 1), false},
  };
  for (const auto& c : cases) {
    Json parsed = shell::parse_json_text(c.text);
    shell::JsonTextCheck check = shell::check_json_text(c.text);
    EXPECT_EQ(check.valid, !parsed.is_discarded()) << c.text.substr(0, 80);
    EXPECT_EQ(check.canonical, c.canonical) << c.text.substr(0, 80);
    if (check.canonical) {
      EXPECT_EQ(shell::OrderedJson::parse(c.text).dump(), parsed.dump()) << c.text;
    }
  }
}

// Only white space may follow the value, whichever reader reads it: a NUL
// byte ends some parsers' input early, and what it hides must not pass.
TEST(JsonText, NothingButWhiteSpaceFollowsTheValue) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"{\"k\":1}"s, true},
      {"{\"k\":1} \t\r\n"s, true},
      {"{\"k\":1}\0"s, false},
      {"{\"k\":1}\0{\"k\":2}"s, false},
      {"{\"k\":1} \0 "s, false},
      {"{\"k\":1}x"s, false},
      {"{\"k\":1}{\"k\":2}"s, false},
      {"{\"k\":1} 2"s, false},
      {"{\"k\":1}\f"s, false},    // not JSON's white space
      {"{\"k\":1}\xC2\xA0"s, false},  // nor is U+00A0
      {"{\"k\":\"a\0b\"}"s, false},  // raw inside a string
      {"\0{\"k\":1}"s, false},
  };
  constexpr std::string_view keys[] = {"k"};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(!shell::parse_json_text(c.text).is_discarded(), c.valid);
    EXPECT_EQ(shell::check_json_text(c.text).valid, c.valid);
    EXPECT_EQ(shell::parse_json_member(c.text, "k").has_value(), c.valid);
    EXPECT_EQ(shell::parse_json_members(c.text, keys).has_value(), c.valid);
    EXPECT_EQ(shell::json_member_texts(c.text).has_value(), c.valid);
  }
}

// Numbers past what a 64-bit integer holds, a byte-order mark, repeated and
// unsorted keys, escapes: the same value as the JSON library's own parser.
TEST(JsonText, ReadsAsTheJsonLibraryDoesAtTheEdges) {
  for (const char* text : {"18446744073709551616", "-9223372036854775809", "123456789012345678901234567890",
                           R"({"big":[18446744073709551616,1],"b":1,"a":{"z":-1,"y":2.5}})", "\xEF\xBB\xBF[1]",
                           "-0", "-0.0", "1E2", "1e-400", "5e-55555055555555555552", R"(["\u0000","\ud83d\ude00"])",
                           R"({"k":1,"k":{"v":2}})", "9223372036854775808", "-9223372036854775808"}) {
    Json value = shell::parse_json_text(text);
    EXPECT_EQ(value, Json::parse(text)) << text;
    EXPECT_EQ(value.dump(), Json::parse(text).dump()) << text;
  }
  // Refused as by that parser, or by the rule on NUL bytes.
  for (const std::string& text : {std::string("[18446744073709551616]x"), std::string("[1e400]"),
                                 std::string("[18446744073709551616]\0", 23), std::string("{\"a\":\"\0\"}", 9),
                                 std::string("[1]\0", 4), std::string("\xEF\xBB\xBF")}) {
    EXPECT_TRUE(shell::parse_json_text(text).is_discarded()) << text;
    EXPECT_FALSE(shell::check_json_text(text).valid) << text;
    EXPECT_FALSE(shell::json_member_texts(text).has_value()) << text;
  }
}

// The text get_state answers for a file that is not in the written form:
// the parsed value's own compact text, written without building it.
TEST(JsonText, SortedTextIsTheValueWrittenOut) {
  for (const char* text : {
           R"({"files":{"/b/2.md":{"size":2,"mtime":1.5,"document_id":"d2"},"/b/10.md":{"size":10,"mtime":7}},"agent":null})",
           R"({"k":1,"k":2,"a":[{"y":1,"x":[{"q":1,"p":2}]}]})",  // a repeat: its last value
           R"([" \" \\ \n \u0001 \u00e9 \/ ", 1.0, -0, 1e21, 0.1, -9223372036854775808, 18446744073709551615])",
           R"({"\u0062":1,"a":2})", R"({"b":[],"a":{}})", "\xEF\xBB\xBF {\n \"b\" : 1 , \"a\" : true }", "7",
           "[18446744073709551616]", R"({"z":{"y":{"x":{"w":{"v":[[{"b":1,"a":2}]]}}}}})"}) {
    EXPECT_EQ(shell::sorted_json_text(text), Json::parse(text).dump()) << text;
    // A canonical text keeps its own escapes and number forms.
    EXPECT_EQ(Json::parse(shell::written_json_text(text).value()).dump(), Json::parse(text).dump()) << text;
  }
  EXPECT_EQ(shell::written_json_text("{\n  \"a\": [ 1, \"x y\" ]\n}"), R"({"a":[1,"x y"]})") << "canonical: compacted";
  for (const std::string& text : {std::string("{"), std::string("[1] x"), std::string("[1]\0", 4), std::string("1e400")}) {
    EXPECT_EQ(shell::written_json_text(text), std::nullopt) << text;
  }
  std::string deep = nested_objects(shell::kMaxJsonDepth - 1);
  EXPECT_EQ(shell::sorted_json_text(deep), Json::parse(deep).dump());
}

// An object of many members is sorted and written in runs on several
// threads: joined, the text is still the one the JSON library writes, with
// keys that share long beginnings and differ only past them, keys that are
// the beginning of others or hold a NUL, repeats that fall into different
// runs, and a large object at the top as well as one inside it.
TEST(JsonText, ManyMembersAreWrittenAsTheJsonLibraryWritesThem) {
  std::vector<std::string> keys;
  const std::string common = "/home/u/Velorin/dir";
  for (int i = 0; i < 40000; ++i) keys.push_back(common + std::to_string(i % 97) + "/file" + std::to_string(i) + ".md");
  for (int i = 0; i < 40; ++i) keys.push_back(common + std::string(i, 'x'));           // each the start of the next
  for (int i = 0; i < 20; ++i) keys.push_back(common + "12/file12" + std::string(20, 'q') + char('a' + i));
  keys.push_back(common + "12/file12");
  keys.push_back(common + "12/file12\\u0000");
  keys.push_back(common + "12/file12\\u0000\\u0000");
  keys.push_back("");
  keys.push_back("\\\"quoted\\\"");
  for (int i = 0; i < 30; ++i) keys.push_back(keys[static_cast<std::size_t>(i) * 1300]);  // repeats, far apart
  // A fixed shuffle: the order a folder walk might give.
  for (std::size_t i = keys.size() - 1; i > 0; --i) std::swap(keys[i], keys[(i * 7919 + 13) % (i + 1)]);
  std::string records;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) records += ",";
    records += "\"" + keys[i] + "\":{\"size\":" + std::to_string(i) + ",\"mtime\":" + std::to_string(i) +
               ".5,\"hash\":\"h" + std::to_string(i) + "\",\"tags\":[{\"z\":1,\"a\":" + std::to_string(i) + "}]}";
  }
  for (const std::string& text : {"{\"z\":1,\"files\":{" + records + "},\"agent\":{\"b\":1,\"a\":2}}",
                                  "{" + records + "}"}) {
    std::string expected = Json::parse(text).dump();
    EXPECT_EQ(shell::sorted_json_text(text), expected);
    auto written = shell::written_json(text);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->text, expected);
  }
}

// Each top-level member's depth comes with the written text, for whoever
// walks the value: what the value nests, whether the text was already in
// the written form or not, its last value for a repeated key; nothing for a
// value that is not an object, or one the JSON library's reader decides.
TEST(JsonText, WrittenTextTellsHowDeepEachMemberNests) {
  struct Case {
    std::string text;
    shell::JsonMemberDepths depths;
  };
  std::vector<Case> cases = {
      {R"({"tasks":{},"files":{"/a":{"size":1,"mtime":2}},"groups":{"g":["/x"],"h":"/y"},"n":3,"l":[],"agent":null})",
       {{"agent", 0}, {"files", 2}, {"groups", 2}, {"l", 1}, {"n", 0}, {"tasks", 1}}},
      {R"({"a":[[1,[]]],"b":{"c":{"d":{}}}})", {{"a", 3}, {"b", 3}}},  // already in the written form
      {R"({"k":{"x":{}},"k":1})", {{"k", 0}}},
      {"\xEF\xBB\xBF{\"a\":{}}", {{"a", 1}}},
      {"[1,{}]", {}},
      {"7", {}},
      {R"({"a":18446744073709551616})", {}},
  };
  for (const auto& c : cases) {
    auto written = shell::written_json(c.text);
    ASSERT_TRUE(written) << c.text;
    EXPECT_EQ(written->depths, c.depths) << c.text;
  }
  std::string many = "{";
  for (int i = 0; i < 40000; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + (i == 4321 ? "[[0]]" : "{}");
  many += "}";
  auto written = shell::written_json(many);
  ASSERT_TRUE(written);
  ASSERT_EQ(written->depths.size(), 40000u) << "a top level written in runs";
  EXPECT_EQ(written->depths[0], (std::pair<std::string, int>("k0", 1)));
  auto deep = std::find_if(written->depths.begin(), written->depths.end(), [](const auto& d) { return d.second == 2; });
  ASSERT_NE(deep, written->depths.end());
  EXPECT_EQ(deep->first, "k4321");
}

// A text read with room past its end is read in place; one without is
// copied first: the same written text either way.
TEST(JsonText, ReadsATextWithOrWithoutRoomPastItsEnd) {
  std::string text = R"({"b":[1,"x"],"a":{"d":"\u00e9","c":2.5}})";
  std::string roomy;
  roomy.reserve(text.size() + shell::kJsonReadAhead);
  roomy = text;
  ASSERT_GE(roomy.capacity() - roomy.size(), kJsonReadAhead);
  EXPECT_EQ(shell::written_json_text(roomy), Json::parse(text).dump());
  std::string tight(text);
  tight.shrink_to_fit();
  EXPECT_EQ(shell::written_json_text(tight), Json::parse(text).dump());
}

TEST(JsonText, CompactingKeepsStringsAndDropsOnlyTheSpaceBetweenTokens) {
  for (std::string text : {std::string("{\n  \"a b\": [ 1 ,\t2 ],\r\n  \"q\\\" \\\\\": \" x \\n\"\n}"),
                           std::string(" 7 "), std::string("[\"\\\\\", \" \"]")}) {
    Json before = shell::parse_json_text(text);
    ASSERT_FALSE(before.is_discarded()) << text;
    shell::compact_json_text(text);
    EXPECT_EQ(text, before.dump());
  }
}

TEST(JsonText, BuildsOneTopLevelMember) {
  struct Case {
    const char* text;
    const char* key;
    std::optional<Json> expected;
  };
  std::vector<Case> cases = {
      {R"({"agent":{"status":"idle"},"files":{"a":{"agent":1}}})", "agent", Json{{"status", "idle"}}},
      {R"({"files":{"agent":1},"n":[1,[2]],"s":"x"})", "n", Json::parse("[1,[2]]")},
      {R"({"s":"x","t":true})", "s", Json("x")},
      {R"({"k":1,"k":{"v":2}})", "k", Json{{"v", 2}}},  // the last of a repeat
      {R"({"files":{"agent":1}})", "agent", std::nullopt},  // nested keys are not members
      {R"([{"agent":1}])", "agent", std::nullopt},
      {R"({"agent":1,)", "agent", std::nullopt},  // not valid text
      // Keys compare as decoded, escaped or not, and in any order.
      {R"({"a\u0067ent":1,"b":2})", "agent", Json(1)},
      {R"({"\u0061":1,"b":2})", "b", Json(2)},
      {R"({"\u0061":1,"\u0062":2})", "b", Json(2)},
      {R"({"agent":1,"a\u0067ent":2})", "agent", Json(2)},
      {R"({"q\"k":[1]})", "q\"k", Json::parse("[1]")},
      {"\xEF\xBB\xBF {\n \"a\" :\t[ 1 ] }", "a", Json::parse("[1]")},  // a byte-order mark, white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::parse_json_member(c.text, c.key), c.expected) << c.text;
    // The listing of the members' texts, read later, gives the same member.
    auto listed = shell::json_member_texts(c.text);
    EXPECT_EQ(listed ? shell::parse_member_text(*listed, c.key) : std::nullopt, c.expected) << c.text;
    // So does the listing of the text kept for the value (the state file's).
    if (auto written = shell::written_json_text(c.text)) {
      EXPECT_EQ(shell::parse_member_text(shell::written_json_members(*written), c.key), c.expected) << c.text;
    }
  }
}

TEST(JsonText, BuildsSeveralMembersInOneReadingAsEachAlone) {
  constexpr std::string_view keys[] = {"id", "payload", "ts"};
  for (const char* text : {R"({"id":"a","payload":{"x":[1,{"y":2}]},"ts":3.5})",
                           R"({"ts":1,"id":"a","ts":"late","payload":{"p":1},"payload":null})",  // repeats: the last
                           R"({"other":{"id":"nested","ts":9},"id":7})",  // nested keys are not members
                           R"({"payload":{}})", R"(["id","a"])", R"("id")", R"({"id":"a",)", R"({"id":[[[]]]})"}) {
    auto members = shell::parse_json_members(text, keys);
    bool valid = !shell::parse_json_text(text).is_discarded();
    ASSERT_EQ(members.has_value(), valid) << text;
    if (!valid) continue;
    for (std::size_t i = 0; i < std::size(keys); ++i) {
      EXPECT_EQ((*members)[i], shell::parse_json_member(text, keys[i])) << text << " " << keys[i];
    }
  }
  EXPECT_EQ((*shell::parse_json_members(R"({"id":"a","ts":1,"id":"b"})", keys))[0], Json("b"));
  constexpr std::string_view twice[] = {"k", "k"};  // a key asked for twice gets its value twice
  EXPECT_EQ(*shell::parse_json_members(R"({"k":{}})", twice), (std::vector<std::optional<Json>>{Json::object(), Json::object()}));
}

}  // namespace

// The byte that a script string's position (UTF-16 code units) stands on.
std::size_t byte_at_units(std::string_view text, std::size_t units) {
  std::size_t at = 0;
  std::size_t counted = 0;
  while (at < text.size() && counted < units) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    counted += length == 4 ? 2 : 1;
    at += length;
  }
  return at;
}

// Each cut stands on the member's brace or on a comma between two of its
// records, in a script string's positions, and the pieces between the cuts
// parse to the member's records, every one once and in order: strings that
// hold braces, commas and quotes, characters of two, three and four bytes
// (two code units) before and inside the member, and nested records.
TEST(JsonText, MemberCutsFallBetweenRecordsInScriptPositions) {
  std::string files = "{";
  for (int i = 0; i < 400; ++i) {
    if (i > 0) files += ",";
    files += "\"/h\xC3\xA9/\xE2\x82\xAC/\xF0\x9F\x98\x80 },\\\"{" + std::to_string(i) +
             "\":{\"a\":[1,{\"b\":\"},{\"}],\"s\":\"\\\\\"}";
  }
  files += "}";
  std::string text = "{\"a\":[{\"x\":\"\xF0\x9F\x98\x80\"}],\"files\":" + files +
                     ",\"g\":{\"k\":\"v\"},\"\xC3\xA9t\\u00e9\":{\"small\":1}}";
  auto cuts = shell::json_member_cuts(text, 1000);
  ASSERT_EQ(cuts.size(), 1u) << "only the member of 1,000 bytes or more";
  EXPECT_EQ(cuts[0].key, "files");
  const auto& at = cuts[0].cuts;
  ASSERT_GT(at.size(), 4u) << "cut every 1,000 bytes or so";
  Json files_value = Json::parse(files);
  Json rebuilt = Json::object();
  std::vector<std::string> order;
  for (std::size_t i = 0; i < at.size(); ++i) {
    std::size_t byte = byte_at_units(text, at[i]);
    char expected = i == 0 ? '{' : i + 1 == at.size() ? '}' : ',';
    ASSERT_EQ(text[byte], expected) << "cut " << i;
    if (i == 0) continue;
    std::size_t from = byte_at_units(text, at[i - 1]) + 1;
    Json piece = shell::parse_json_text("{" + text.substr(from, byte - from) + "}");
    ASSERT_TRUE(piece.is_object()) << "piece " << i;
    for (auto& [key, value] : piece.items()) {
      order.push_back(key);
      rebuilt[key] = value;
    }
  }
  EXPECT_EQ(rebuilt, files_value);
  EXPECT_EQ(order.size(), files_value.size()) << "each record in one piece";

  EXPECT_TRUE(json_member_cuts("[" + files + "]", 1000).empty()) << "not an object";
  EXPECT_TRUE(json_member_cuts("{\"files\":" + files + "}", 1 << 20).empty()) << "smaller than a piece";
  auto escaped_key = json_member_cuts("{\"f\\u0069les\":" + files + "}", 1000);
  ASSERT_EQ(escaped_key.size(), 1u);
  EXPECT_EQ(escaped_key[0].key, "files") << "the key decoded";
}

}  // namespace velorin::shell
