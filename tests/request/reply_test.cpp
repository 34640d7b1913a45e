// Wording helpers of the request layer: status lines, error details, value
// texts, JSON faults and masked URLs.
#include <gtest/gtest.h>

#include "request/reply.h"

namespace velorin::request {
namespace {

TEST(StatusText, CodeAndTheRegistrysReasonPhrase) {
  const std::pair<long, const char*> cases[] = {
      {103, "103 Early Hints"},
      {200, "200 OK"},
      {203, "203 Non-Authoritative Information"},
      {302, "302 Found"},
      {308, "308 Permanent Redirect"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {413, "413 Content Too Large"},
      {422, "422 Unprocessable Content"},
      {425, "425 Too Early"},
      {503, "503 Service Unavailable"},
      {510, "510 Not Extended"},
      // Reserved without a phrase, or not in the registry at all.
      {306, "306 <unknown status code>"},
      {418, "418 <unknown status code>"},
      {299, "299 <unknown status code>"},
      {509, "509 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {0, "0 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(status_text(code), text) << code;
}

TEST(ApiErrorMessage, TakesDetailThenMessageThenErrorElseBody) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"detail":"Bad password"})", "Bad password"},
      {R"({"detail":null})", "null"},
      {R"({"detail":{"b":1,"a":[2]}})", R"({"a":[2],"b":1})"},
      {R"({"detail":5,"message":"m"})", "5"},
      {R"({"message":"Try later","error":"e"})", "Try later"},
      {R"({"message":3,"error":"Broken"})", "Broken"},
      {R"({"message":3,"error":false})", R"({"message":3,"error":false})"},
      {R"("just a string")", R"("just a string")"},
      // A page is named, never quoted; a long text is cut.
      {"  <html>oops</html>\n", "(an unexpected page)"},
      {R"({"detail":")" + std::string(400, 'd') + R"("})", std::string(300, 'd') + "…"},
      {std::string(299, 'b') + "\xc3\xa9\xc3\xa9", std::string(299, 'b') + "\xc3\xa9…"},
      {"", ""},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD"},
  };
  for (const auto& [body, text] : cases) EXPECT_EQ(api_error_message(body), text) << body;
}

TEST(JsonValueText, ScalarsOnly) {
  EXPECT_EQ(json_value_text(Json(true)), "true");
  EXPECT_EQ(json_value_text(Json(-42)), "-42");
  EXPECT_EQ(json_value_text(Json(3.0)), "3");
  EXPECT_EQ(json_value_text(Json(0.1)), "0.1");
  EXPECT_EQ(json_value_text(Json(-2.5e-7)), "-0.00000025");
  EXPECT_EQ(json_value_text(Json(123.456)), "123.456");
  EXPECT_EQ(json_value_text(Json(1e21)), "1000000000000000000000");
  EXPECT_EQ(json_value_text(Json(18446744073709551615ull)), "18446744073709552000");
  EXPECT_EQ(json_value_text(Json(9223372036854775807ull)), "9223372036854775807");
  EXPECT_EQ(json_value_text(Json("  spaced ")), "  spaced ");
  EXPECT_EQ(json_value_text(Json(nullptr)), std::nullopt);
  EXPECT_EQ(json_value_text(Json::array()), std::nullopt);
  EXPECT_EQ(json_value_text(Json::object()), std::nullopt);
}

TEST(JsonFaultText, NamesTheFaultAndItsPosition) {
  EXPECT_EQ(json_fault_text(""), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(json_fault_text("<html>"), "expected value at line 1 column 1");
  EXPECT_EQ(json_fault_text("{\"a\":\n"), "EOF while parsing a value at line 2 column 0");
  EXPECT_EQ(json_fault_text("[1,2"), "EOF while parsing a list at line 1 column 4");
}

TEST(RedactUrl, MasksTokenValuesOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/x?auth_token=abc&page=1", "https://h/x?auth_token=REDACTED&page=1"},
      {"https://h/x?a=1&poll_token=p%20q#frag", "https://h/x?a=1&poll_token=REDACTED#frag"},
      {"https://h/x?token=t&token=u&tokens=v", "https://h/x?token=REDACTED&token=REDACTED&tokens=v"},
      {"https://h/x?auth%5Ftoken=s", "https://h/x?auth%5Ftoken=REDACTED"},
      {"https://h/token=abc", "https://h/token=abc"},
      {"https://h/x?token", "https://h/x?token"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_url(in), out) << in;
}

}  // namespace
}  // namespace velorin::request
