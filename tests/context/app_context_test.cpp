/*
 * Pins down the version parser and the assembled application context by comparing them with
 * literal values. The version tests call the parser directly, once with texts it must read and
 * once with texts it must refuse. The other tests share a fixture that assembles a fresh context
 * before each test and then only reads it: identity, main window, plugin configuration and icon
 * pixels. A deliberate change to one of those values therefore has to be made here too.
 */
#include "context/app_context.h"

#include <gtest/gtest.h>

namespace velorin::context {
namespace {

TEST(SemVer, ParsesValidVersions) {
  struct Case {
    const char* text;
    SemVer expected;
  };
  // The last entry is 2^64 - 1, the largest number a 64-bit part can hold. The refused list holds
  // the same text with one added, so both sides of the limit are covered.
  for (const Case& c : {Case{"0.2.17", {0, 2, 17, "", ""}}, Case{"10.20.30", {10, 20, 30, "", ""}},
                        Case{"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
                        Case{"1.0.0-0.3.7+exp.sha.5114f85", {1, 0, 0, "0.3.7", "exp.sha.5114f85"}},
                        Case{"1.0.0+001", {1, 0, 0, "", "001"}},  // leading zeros allowed in build
                        Case{"1.2.3-rc-1", {1, 2, 3, "rc-1", ""}},
                        Case{"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}}}) {
    auto v = parse_semver(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(*v, c.expected) << c.text;
    // The text must come back exactly as given, so build data such as "001" has to be kept as
    // characters and not as a number.
    EXPECT_EQ(v->text(), c.text);
  }
}

TEST(SemVer, RejectsTextsThatAreNotVersions) {
  // Most entries are one slip away from a valid version. "1.2.3-01" fails for its leading zero in
  // a numeric pre-release part, while "1.0.0+001" above passes because build data has no such
  // rule.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1..3", "a.b.c", " 1.2.3",
                           "1.2.3 ", "-1.2.3", "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b",
                           "v1.2.3", "18446744073709551616.0.0", "1.2.-3"}) {
    auto v = parse_semver(text);
    EXPECT_FALSE(v) << '"' << text << '"';
    // EXPECT_FALSE lets the loop run on, so this guard keeps error() from being read on a result
    // that holds a version.
    if (!v) {
      EXPECT_EQ(v.error(), std::string("invalid semantic version: ") + text);
    }
  }
}

class Context : public ::testing::Test {
 protected:
  void SetUp() override {
    auto assembled = assemble_context();
    // A fatal failure here leaves SetUp before the dereference below, and GoogleTest then skips
    // the test body, so no test runs on an empty context.
    ASSERT_TRUE(assembled) << assembled.error();
    ctx_ = std::move(*assembled);
  }
  AppContext ctx_;
};

TEST_F(Context, IdentityAndTheSecondVersion) {
  EXPECT_EQ(ctx_.package.name, "Velorin Desktop");
  EXPECT_EQ(ctx_.package.version.text(), "0.2.17");
  EXPECT_EQ(ctx_.package.package_name, "velorin-desktop");
  EXPECT_EQ(ctx_.package.authors, "");
  EXPECT_EQ(ctx_.package.description, "");
  EXPECT_EQ(ctx_.identifier, "app.velorin.desktop");
  // This version is kept apart from the package version above: 0.2.10 against 0.2.17.
  EXPECT_EQ(program_record_version(), "0.2.10");
  EXPECT_FALSE(ctx_.content_security_policy);
  EXPECT_TRUE(ctx_.injected_script_object);
}

TEST_F(Context, OneMainWindowFromThePage) {
  ASSERT_EQ(ctx_.windows.size(), 1u);
  const auto& w = ctx_.main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.webview_label, "main");
  EXPECT_EQ(w.title, "Velorin Desktop");
  EXPECT_EQ(w.content, "index.html");
  EXPECT_EQ(w.inner_width, 1100);
  EXPECT_EQ(w.inner_height, 700);
  EXPECT_FALSE(w.centered);
  EXPECT_TRUE(w.visible && w.focused && w.resizable && w.decorations && w.drag_drop && w.scripts_enabled);
  EXPECT_FALSE(w.maximized || w.fullscreen || w.always_on_top || w.skip_taskbar || w.zoom_hotkeys ||
               w.private_browsing || w.transparent || w.secure_scheme_option);
}

TEST_F(Context, OnlyTheUpdaterHasAConfigurationAndItIsOff) {
  auto updater = ctx_.plugin_config("updater");
  ASSERT_TRUE(updater);
  EXPECT_EQ(*updater, Json({{"active", false}}));
  EXPECT_FALSE(updater->contains("pubkey"));
  EXPECT_FALSE(updater->contains("endpoints"));
  // "Updater" and the empty name show that the lookup needs the exact name, letter case included.
  for (const char* name : {"autostart", "dialog", "notification", "Updater", ""}) {
    EXPECT_FALSE(ctx_.plugin_config(name)) << name;
  }
  EXPECT_EQ(ctx_.plugins.size(), 1u);
}

TEST_F(Context, WindowIconIs29By32StraightRgba) {
  WindowIcon icon = ctx_.default_window_icon();
  EXPECT_EQ(icon.width, 29u);
  EXPECT_EQ(icon.height, 32u);
  // 29 * 32 pixels of 4 bytes make 3712. The check is fatal because px below slices the span
  // without testing its bounds.
  ASSERT_EQ(icon.rgba.size(), 3712u);
  // Rows are stored one after another without padding: px(14, 16) starts at byte (16 * 29 + 14) *
  // 4 = 1912, and index 3 of the slice is alpha.
  auto px = [&](int x, int y) { return icon.rgba.subspan((y * 29 + x) * 4, 4); };
  EXPECT_EQ(px(0, 0)[3], 0);      // the rounded corner is transparent
  EXPECT_EQ(px(14, 16)[3], 255);  // the middle is opaque
  // The picture fades from teal at the top to indigo at the bottom: a flip
  // or swapped channels would show here.
  auto top = px(3, 5), bottom = px(3, 27);
  EXPECT_EQ(top[3], 255);
  EXPECT_EQ(bottom[3], 255);
  EXPECT_GT(top[1], bottom[1] + 50);  // green fades downwards
  EXPECT_GT(top[2], top[0] + 100);    // blue, not red, is strong at the top
}

}  // namespace
}  // namespace velorin::context
