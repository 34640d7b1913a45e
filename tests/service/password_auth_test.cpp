// Password sign-in, sign-up, reset and sign-out against the fake service
// over TLS (the command-level base is always made https).
#include <gtest/gtest.h>
#include <httplib.h>

#include "request/transport.h"
#include "service/commands.h"
#include "service/password_auth.h"
#include "shell/dispatch.h"
#include "tests/fake_service/fake_service.h"
#include "tests/support/scratch_home.h"

namespace velorin::service {
namespace {

using testing::Canned;
using testing::FakeService;

// Drives the password account commands against a fake HTTPS service and checks the reply, the
// request sent and the settings left behind. Sign-in writes the base address, token and user id to
// config.json and answers null; sign-out clears the token and id there without calling the
// service. Sign-up and the two reset calls only hand back the service's JSON. Tests either use the
// fake's own accounts and reset tokens or override its answer for a path. The last test reaches
// the same commands through the command table, as named calls with JSON arguments.
class PasswordAuth : public ::testing::Test {
 protected:
  velorin::testing::ScratchHome home;
  FakeService fake{FakeService::Scheme::Https};
  // Needs fake to be built first, and members are initialised in declaration order.
  std::string base = fake.base_url();

  void SetUp() override {
    // Has to precede the first request, or the fake's certificate is refused as untrusted.
    request::set_test_ca_file(testing::test_certificates().ca_file);
    fake.add_user("ann", "pw 1", "tok-ann", "u-ann");
    // The token stays in config.json so the tests need no credential store.
    write_config(R"({"use_keychain": false, "user_id": "u-old"})");
  }
  // The CA setting is not part of the fixture, so it is cleared here to keep it from reaching
  // later tests.
  void TearDown() override { request::set_test_ca_file(std::nullopt); }

  // Replaces the whole file, which lets a test return to a known state between cases.
  void write_config(const std::string& text) { home.write(".velorin-desktop/config.json", text); }
  Json config() { return Json::parse(home.read(".velorin-desktop/config.json")); }
};

TEST_F(PasswordAuth, LoginStoresTheSession) {
  // Success is a JSON null: the token goes to the settings and is not handed to the caller.
  ASSERT_EQ(login_user(base, "ann", "pw 1"), Json(nullptr));
  Json cfg = config();
  EXPECT_EQ(cfg["base_url"], base);
  EXPECT_EQ(cfg["auth_token"], "tok-ann");
  EXPECT_EQ(cfg["user_id"], "u-ann");
  auto log = fake.requests_to("/login");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  // Compared as text, so this also fixes the key order, password before username.
  EXPECT_EQ(log[0].body, R"({"password":"pw 1","username":"ann"})");
  EXPECT_FALSE(log[0].header("Auth-Token"));
  EXPECT_FALSE(log[0].header("User-Agent"));
}

TEST_F(PasswordAuth, LoginNormalisesTheBaseAndSendsFieldsUntrimmed) {
  // The spaces belong to this account's name and password; trimming either would make the sign-in
  // fail.
  fake.add_user(" bob ", " pw ", "tok-bob", "u-bob");
  // No scheme and a trailing slash: the stored base must still equal the https form without the
  // slash.
  std::string typed = "127.0.0.1:" + std::to_string(fake.port()) + "/";
  ASSERT_EQ(login_user(typed, " bob ", " pw "), Json(nullptr));
  EXPECT_EQ(config()["base_url"], base);
  EXPECT_EQ(fake.requests_to("/login").at(0).json(), (Json{{"username", " bob "}, {"password", " pw "}}));
}

TEST_F(PasswordAuth, LoginRefusalKeepsTheSettings) {
  std::string before = home.read(".velorin-desktop/config.json");
  auto reply = login_user(base, "ann", "wrong");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Login failed at " + base + "/login: 401 Unauthorized Invalid username or password");
  EXPECT_EQ(home.read(".velorin-desktop/config.json"), before);

  // With an empty body there is no detail to add, and the message ends in the space that would
  // have preceded it.
  fake.answer("/login", {500, ""});
  EXPECT_EQ(login_user(base, "ann", "pw 1").error(),
            "Login failed at " + base + "/login: 500 Internal Server Error ");
}

TEST_F(PasswordAuth, LoginReplyShapes) {
  struct Case {
    std::string body;
    // No value means the sign-in is expected to succeed.
    std::optional<std::string> error;
    std::string user_id;  // stored afterwards
  };
  // A missing, empty or numeric user id is ignored and u-old stays, but an empty, blank or numeric
  // token fails the sign-in. The length limit includes its bound: 4096 bytes pass, 4097 do not. A
  // 5000-byte user id refuses the whole session, so the good token t5 is not stored either. The
  // last body, 10 << 20 = 10485760 bytes, fails on the 1 MiB answer limit before the token's own
  // length is looked at.
  const Case cases[] = {
      {R"({"auth_token":"t1","user_id":"u1"})", std::nullopt, "u1"},
      {R"({"auth_token":"t2"})", std::nullopt, "u-old"},
      {R"({"auth_token":"t3","user_id":""})", std::nullopt, "u-old"},
      {R"({"auth_token":"t4","user_id":7})", std::nullopt, "u-old"},
      {R"({"auth_token":"","user_id":"u9"})", "No auth_token", "u-old"},
      {R"({"auth_token":" \t","user_id":"u9"})", "No auth_token", "u-old"},
      {R"({"auth_token":12,"user_id":"u9"})", "No auth_token", "u-old"},
      {R"(["auth_token"])", "The service answered with an unexpected reply (HTTP 200, a list where an object is due)",
       "u-old"},
      {"", "Invalid JSON from " + base + "/login: EOF while parsing a value at line 1 column 0", "u-old"},
      // A session is short: one too long to send is refused, not stored.
      {R"({"auth_token":")" + std::string(4097, 't') + R"(","user_id":"u9"})",
       "Sign-in failed: the service's auth_token is longer than 4096 bytes; nothing was stored", "u-old"},
      {R"({"auth_token":"t5","user_id":")" + std::string(5000, 'u') + R"("})",
       "Sign-in failed: the service's user_id is longer than 4096 bytes; nothing was stored", "u-old"},
      {R"({"auth_token":")" + std::string(4096, 't') + R"("})", std::nullopt, "u-old"},
      // A token of 10 MB never gets read whole: the answer is over its limit.
      {R"({"auth_token":")" + std::string(10 << 20, 't') + R"("})",
       "The service's answer is larger than the 1 MiB allowed for url (" + base + "/login)", "u-old"},
  };
  for (const auto& c : cases) {
    // The cut keeps the 10 MB body out of the failure output.
    SCOPED_TRACE(c.body.substr(0, 80));
    // Each case starts without a token; one left by an earlier success would break the null check
    // of a failing case.
    write_config(R"({"use_keychain": false, "user_id": "u-old"})");
    fake.answer("/login", {200, c.body});
    auto reply = login_user(base, "ann", "pw 1");
    if (c.error) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), *c.error);
      // A key that is absent reads as null too, so this holds whether or not the file names
      // auth_token.
      EXPECT_TRUE(config()["auth_token"].is_null());
    } else {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_FALSE(config()["auth_token"].is_null());
    }
    EXPECT_EQ(config()["user_id"], c.user_id);
  }
}

// A captive portal answers 200 with its sign-in page: no command of the
// four takes it for the service's success, and none quotes its markup.
TEST_F(PasswordAuth, APortalPageIsNoSuccess) {
  // Answers every path alike, so all four commands meet the same page.
  fake.answer_every(Canned{200, "<html><title>Guest Wi-Fi</title></html>", "text/html"});
  const std::string page = "The service answered with an unexpected page (HTTP 200, text/html)";
  write_config(R"({"use_keychain": false, "user_id": "u-old"})");
  EXPECT_EQ(login_user(base, "ann", "pw 1"), fail(page));
  EXPECT_TRUE(config()["auth_token"].is_null());
  EXPECT_EQ(signup_user(base, "cid", "Cid", "secret"), fail(page));
  EXPECT_EQ(request_password_reset(base, "ann@example.com"), fail(page));
  EXPECT_EQ(reset_password_user(base, "rt", "pw"), fail(page));
  // Sign-up and both reset calls take any JSON value as the service's
  // reply; sign-in needs its object.
  for (const char* body : {R"("done")", "[]", "true", "null", "3"}) {
    fake.answer_every(Canned{200, body});
    EXPECT_EQ(signup_user(base, "cid", "Cid", "secret"), Json::parse(body)) << body;
    EXPECT_EQ(request_password_reset(base, "ann@example.com"), Json::parse(body)) << body;
    EXPECT_EQ(reset_password_user(base, "rt", "pw"), Json::parse(body)) << body;
  }
  fake.answer_every(Canned{200, R"("ok")"});
  EXPECT_EQ(login_user(base, "ann", "pw 1"),
            fail("The service answered with an unexpected reply (HTTP 200, a text where an object is due)"));
  // Neither JSON nor a page, so it is reported as a parse error at its first character.
  fake.answer_every(Canned{200, "created"});
  EXPECT_EQ(signup_user(base, "cid", "Cid", "secret"),
            fail("Invalid JSON from " + base + "/sign-up: expected value at line 1 column 1"));
  // A refusal that is a page is named, not quoted.
  fake.answer_every(Canned{502, "<html><h1>Bad Gateway</h1></html>", "text/html"});
  EXPECT_EQ(login_user(base, "ann", "pw 1"), fail("Login failed at " + base + "/login: 502 Bad Gateway (an unexpected page)"));
}

TEST_F(PasswordAuth, LoginRedirectStaysOnItsOriginOrFails) {
  // A 308 repeats the method and body, so the password is sent again; the relative Location keeps
  // it on the same origin.
  fake.redirect("/login", 308, "/v2/login");
  // Registered for POST only: the sign-in succeeds just when the redirect kept the method.
  fake.on("POST", "/v2/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"auth_token":"moved","user_id":"u2"})", "application/json");
  });
  ASSERT_EQ(login_user(base, "ann", "pw 1"), Json(nullptr));
  EXPECT_EQ(config()["auth_token"], "moved");

  // Another fake has another port, which is enough to make it another origin.
  FakeService elsewhere(FakeService::Scheme::Https);
  fake.redirect("/login", 307, elsewhere.url("/login"));
  auto reply = login_user(base, "ann", "pw 1");
  ASSERT_FALSE(reply);
  // Both addresses are quoted in full; the credentials are in the body, not in the address.
  EXPECT_EQ(reply.error(), "Login redirect from " + base + "/login to " + elsewhere.url("/login") +
                               " refused: credentials are not sent to another origin");
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(PasswordAuth, LoginFailsInTheClientsWordsWhenTheCertificateIsNotTrusted) {
  // A server for the same names with a certificate of another CA.
  FakeService stranger(FakeService::Scheme::HttpsStranger);
  // The account exists here as well, so a wrong name or password cannot be the reason for the
  // failure.
  stranger.add_user("ann", "pw 1", "tok-ann", "u-ann");
  const std::string untrusted = login_user(stranger.base_url(), "ann", "pw 1").error();
#ifdef _WIN32
  // Only the start is compared on Windows; the cause that follows is left open.
  EXPECT_TRUE(untrusted.starts_with("error sending request for url (" + stranger.base_url() + "/login)")) << untrusted;
#else
  EXPECT_EQ(untrusted, "error sending request for url (" + stranger.base_url() +
                           "/login): the server's certificate is not from a trusted authority");
#endif
  // The certificate is checked before the request is written, so the password never reached this
  // server.
  EXPECT_TRUE(stranger.requests().empty());
#ifndef _WIN32
  // The system's roots do not know the test CA either (Windows has no CA
  // file to leave out: there the test CA is one of the machine's roots).
  request::set_test_ca_file(std::nullopt);
  EXPECT_EQ(login_user(base, "ann", "pw 1").error(),
            "error sending request for url (" + base + "/login): the server's certificate is not from a trusted authority");
#endif
  // A blank base yields no usable address, and the call fails without a request.
  EXPECT_EQ(login_user("   ", "ann", "pw 1").error(), "builder error");
  EXPECT_EQ(config()["user_id"], "u-old");
}

TEST_F(PasswordAuth, SignupSendsTheFullBodyAndAnswersTheReply) {
  auto reply = signup_user(base, "cid", "Cid", "secret");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["message"], "Account created");
  // Groups and the referral code go out as explicit nulls, not left out.
  EXPECT_EQ(fake.requests_to("/sign-up").at(0).body,
            R"({"groups":null,"name":"Cid","password":"secret","referral_code":null,"username":"cid"})");
  EXPECT_EQ(fake.password_of("cid"), "secret");
  EXPECT_TRUE(config()["auth_token"].is_null());  // nothing stored

  // The fake kept the account from the first call, so the same name now conflicts.
  EXPECT_EQ(signup_user(base, "cid", "Cid", "secret").error(),
            "Sign-up failed at " + base + "/sign-up: 409 Conflict User already exists");
}

TEST_F(PasswordAuth, PasswordResetRequest) {
  EXPECT_EQ(request_password_reset(base, " \t ").error(), "Email is required");
  // Has to come before the first valid call, as the log covers the whole test.
  EXPECT_TRUE(fake.requests().empty());

  auto reply = request_password_reset(base, "  ann@example.com ");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE((*reply).contains("message"));
  // The address is trimmed before sending, unlike the name and password of a sign-in.
  EXPECT_EQ(fake.requests_to("/forgot-password").at(0).body, R"({"email":"ann@example.com"})");

  // The detail is taken from an "error" key here; other refusals carry it under "detail".
  fake.answer("/forgot-password", {429, R"({"error":"slow down"})"});
  EXPECT_EQ(request_password_reset(base, "ann@example.com").error(),
            "Password reset request failed at " + base + "/forgot-password: 429 Too Many Requests slow down");
}

TEST_F(PasswordAuth, PasswordResetWithToken) {
  // Both values are blank, and the token is the one complained about: it is checked first.
  EXPECT_EQ(reset_password_user(base, "  ", " ").error(), "Reset token is required");
  EXPECT_EQ(reset_password_user(base, "t", " \n").error(), "New password is required");
  EXPECT_TRUE(fake.requests().empty());

  fake.add_reset_token("rt-1", "ann");
  // The token is trimmed but the password is not. Blankness is only a test for the password, so "
  // \n" is refused while " new pw " is sent with its spaces.
  auto reply = reset_password_user(base, " rt-1 ", " new pw ");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["message"], "Password has been reset.");
  EXPECT_EQ(fake.requests_to("/reset-password").at(0).body, R"({"new_password":" new pw ","token":"rt-1"})");
  EXPECT_EQ(fake.password_of("ann"), " new pw ");

  // The first reset used up the token, so the same one is refused now.
  auto again = reset_password_user(base, "rt-1", "x");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Password reset failed at " + base + "/reset-password: 400 Bad Request Invalid or expired reset token");
  // The refused password must not turn up in the error text.
  EXPECT_EQ(again.error().find(" x"), std::string::npos);
}

TEST_F(PasswordAuth, LogoutForgetsTheSessionLocally) {
  ASSERT_EQ(login_user(base, "ann", "pw 1"), Json(nullptr));
  // Drops the sign-in request, so the empty log at the end speaks for the sign-out alone.
  fake.clear_log();
  ASSERT_EQ(logout_user(), Json(nullptr));
  Json cfg = config();
  EXPECT_TRUE(cfg["auth_token"].is_null());
  EXPECT_TRUE(cfg["user_id"].is_null());
  // The base address outlives the session; only the token and user id are cleared.
  EXPECT_EQ(cfg["base_url"], base);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(PasswordAuth, CommandsReadTheirArgumentsByCamelCaseKey) {
  shell::CommandTable table;
  service::register_service_commands(table);
  velorin::testing::TestEnv env;
  // Follows the route of a named command: look it up, wrap the JSON as its arguments, run it. The
  // lookup is dereferenced at once, so the name must be registered.
  auto run = [&](const char* name, Json args) { return run_command(*table.find(name), Args(name, args), env.env); };

  // A missing key is reported by name as an argument error, before any sign-in is tried.
  EXPECT_EQ(run("login_user", {{"apiBase", base}, {"username", "ann"}}).error(),
            "invalid args `password` for command `login_user`: command login_user missing required key password");
  EXPECT_EQ(run("login_user", {{"apiBase", base}, {"username", "ann"}, {"password", "pw 1"}}), Json(nullptr));
  fake.add_reset_token("rt-2", "ann");
  // The key is newPassword here, although the request body calls it new_password.
  EXPECT_TRUE(run("reset_password_user", {{"apiBase", base}, {"token", "rt-2"}, {"newPassword", "n"}}));
  EXPECT_TRUE(run("request_password_reset", {{"apiBase", base}, {"email", "a@b.c"}}));
  EXPECT_TRUE(run("signup_user", {{"apiBase", base}, {"username", "dee"}, {"name", "D"}, {"password", "p"}}));
  EXPECT_EQ(run("logout_user", Json::object()), Json(nullptr));
  // The sign-in above had stored a token, so the null shows that the sign-out took effect through
  // the table.
  EXPECT_TRUE(config()["auth_token"].is_null());
}

}  // namespace
}  // namespace velorin::service
