/*
 * Checks trim_engine_context_menu, which cuts down the web engine's own context menu. Each test
 * builds a real WebKit menu and a hit-test result with chosen context bits, calls the handler
 * directly, then reads its return value and, where the menu is to appear, the items left in it.
 * The handler edits the menu in place, so each call gets a menu of its own. TRUE suppresses the
 * menu, FALSE lets it show.
 */
#include "host/context_menu.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace velorin::host {
namespace {

// Items to be removed stand on both sides of the four editing ones, with a separator at the end.
// The menu takes over each appended item, so the caller unrefs only the menu.
WebKitContextMenu* engine_menu() {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (auto action : {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                      WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_CUT,
                      WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
                      WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}) {
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
  }
  webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
  return menu;
}

std::vector<WebKitContextMenuAction> actions(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> out;
  // The list stays the menu's own and is not freed here. Separators yield an entry too, so one
  // left behind would break the comparison.
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    out.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(l->data)));
  }
  return out;
}

TEST(EngineContextMenu, NeverNavigatesAndKeepsOnlyEditingOverFieldsAndSelections) {
  struct Case {
    unsigned context;
    bool shown;
  };
  const Case cases[] = {
      {WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT, false},
      {WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT | WEBKIT_HIT_TEST_RESULT_CONTEXT_LINK, false},
      {WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT | WEBKIT_HIT_TEST_RESULT_CONTEXT_IMAGE, false},
      {WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT | WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE, true},
      {WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT | WEBKIT_HIT_TEST_RESULT_CONTEXT_SELECTION, true},
  };
  for (const Case& c : cases) {
    WebKitContextMenu* menu = engine_menu();
    auto* hit = WEBKIT_HIT_TEST_RESULT(g_object_new(WEBKIT_TYPE_HIT_TEST_RESULT, "context", c.context, nullptr));
    // Three arguments are null, so the decision has to come from the menu and the hit result
    // alone.
    const gboolean suppressed = trim_engine_context_menu(nullptr, menu, nullptr, hit, nullptr);
    EXPECT_EQ(suppressed == FALSE, c.shown) << c.context;
    if (c.shown) {
      const std::vector<WebKitContextMenuAction> kept{WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                                      WEBKIT_CONTEXT_MENU_ACTION_PASTE,
                                                      WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL};
      EXPECT_EQ(actions(menu), kept) << c.context;
    }
    g_object_unref(hit);
    g_object_unref(menu);
  }
}

// An editable field alone is not enough: once Reload is taken out nothing is left, and the menu
// must be suppressed rather than shown empty.
TEST(EngineContextMenu, AMenuWithNothingToEditShowsNothing) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_RELOAD));
  auto* hit = WEBKIT_HIT_TEST_RESULT(g_object_new(WEBKIT_TYPE_HIT_TEST_RESULT, "context",
                                                  WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE, nullptr));
  EXPECT_EQ(trim_engine_context_menu(nullptr, menu, nullptr, hit, nullptr), TRUE);
  g_object_unref(hit);
  g_object_unref(menu);
}

}  // namespace
}  // namespace velorin::host
