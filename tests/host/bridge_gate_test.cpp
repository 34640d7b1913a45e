#include "host/bridge_gate.h"

#include <string>

#include <gtest/gtest.h>

namespace velorin::host {
namespace {

const std::string kKey(64, 'a');

TEST(BridgeGate, AdmitsOnlyTheExactKeyWhileOurPageIsShown) {
  BridgeGate gate(kKey);
  struct Case {
    std::string presented;
    bool ours;
    bool admitted;
  };
  const Case cases[] = {
      {kKey, true, true},
      {kKey, false, false},                    // the view left our page
      {"", true, false},                       // a frame without the bridge
      {kKey.substr(0, 63), true, false},       // a prefix
      {kKey + "a", true, false},               // an extension
      {std::string(63, 'a') + "b", true, false},  // last byte differs
      {"b" + std::string(63, 'a'), true, false},  // first byte differs
  };
  for (const Case& c : cases) EXPECT_EQ(gate.admits(c.presented, c.ours), c.admitted) << c.presented << c.ours;
}

TEST(PageDocument, OnlyOurPageItselfIsThePage) {
  const std::string_view page = "velorin://app/index.html";
  struct Case {
    const char* uri;
    bool page;
  };
  const Case cases[] = {
      {"velorin://app/index.html", true},
      {"velorin://app/index.html#files", true},
      {"velorin://app/index.html?x=1", true},
      {"velorin://app/index.html.bak", false},
      {"velorin://app/index.htmlx", false},
      {"velorin://app/", false},
      {"velorin://app/.answer/0123", false},
      {"velorin://app/main.js", false},
      {"velorin://other/index.html", false},
      {"data:text/html,velorin://app/index.html", false},
      {"blob:velorin://app/index.html", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_page_document(c.uri, page), c.page) << c.uri;
  EXPECT_FALSE(is_page_document("", ""));
}

TEST(BridgeGate, AnEmptyKeyAdmitsNothing) {
  BridgeGate gate("");
  EXPECT_FALSE(gate.admits("", true));
}

TEST(BridgeGate, LogsEachKindOfFrameOnce) {
  BridgeGate gate(kKey);
  EXPECT_TRUE(gate.first_refusal(classify_frame("data:")));
  EXPECT_FALSE(gate.first_refusal(classify_frame("data:")));
  EXPECT_TRUE(gate.first_refusal(classify_frame("webkit-pdfjs-viewer:")));
  // Every unknown scheme is one kind: a frame cannot fill the log with names.
  EXPECT_TRUE(gate.first_refusal(classify_frame("https:")));
  EXPECT_FALSE(gate.first_refusal(classify_frame("x-made-up-1:")));
  EXPECT_FALSE(gate.first_refusal(classify_frame("x-made-up-2:")));
  EXPECT_EQ(classify_frame(""), ForeignFrame::unmarked);
  EXPECT_EQ(classify_frame("about:"), ForeignFrame::inline_document);
}

TEST(BridgeGate, GrantsTheClipboardOnlyWhileOurBridgeHoldsAGrant) {
  using namespace std::chrono_literals;
  BridgeGate gate(kKey);
  const auto t0 = BridgeGate::Clock::time_point{} + 1h;
  EXPECT_FALSE(gate.grants_clipboard(t0, true));  // a frame's read with no grant
  gate.open_clipboard_grant(t0);
  EXPECT_TRUE(gate.grants_clipboard(t0 + 1s, true));
  EXPECT_FALSE(gate.grants_clipboard(t0 + 1s, false));  // the view left our page
  // Two at once (a read beside a write): open until both are closed.
  gate.open_clipboard_grant(t0 + 1s);
  gate.close_clipboard_grant();
  EXPECT_TRUE(gate.grants_clipboard(t0 + 2s, true));
  gate.close_clipboard_grant();
  EXPECT_FALSE(gate.grants_clipboard(t0 + 2s, true));
  gate.close_clipboard_grant();  // one close too many opens nothing
  EXPECT_FALSE(gate.grants_clipboard(t0 + 2s, true));
  // One never closed (the page went away mid-read) ends by itself.
  gate.open_clipboard_grant(t0);
  EXPECT_TRUE(gate.grants_clipboard(t0 + BridgeGate::kClipboardGrantLife, true));
  EXPECT_FALSE(gate.grants_clipboard(t0 + BridgeGate::kClipboardGrantLife + 1ms, true));
}

}  // namespace
}  // namespace velorin::host
