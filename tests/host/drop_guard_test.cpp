// What another program's drop must carry to reach the page: files only.
#include <gtest/gtest.h>

#include "host/drop_guard.h"

namespace velorin::host {
namespace {

// An address list is needed but does not suffice: a link target beside it overrules it, wherever
// it stands in the list. _NETSCAPE_URL comes last in one case and text/x-moz-url first in another.
TEST(DropRule, OnlyADragOfferingAnAddressListAndNoLinkMayCarryFiles) {
  using Targets = std::vector<std::string>;
  // A file manager's drag.
  EXPECT_TRUE(drag_may_carry_files(Targets{"x-special/gnome-copied-files", "text/uri-list", "UTF8_STRING"}));
  EXPECT_TRUE(drag_may_carry_files(Targets{"text/uri-list"}));
  // A browser's link, text, or nothing at all.
  EXPECT_FALSE(drag_may_carry_files(Targets{"text/uri-list", "_NETSCAPE_URL"}));
  EXPECT_FALSE(drag_may_carry_files(Targets{"text/x-moz-url", "text/uri-list", "text/plain"}));
  EXPECT_FALSE(drag_may_carry_files(Targets{"text/plain;charset=utf-8", "UTF8_STRING"}));
  EXPECT_FALSE(drag_may_carry_files(Targets{"text/html"}));
  EXPECT_FALSE(drag_may_carry_files(Targets{}));
}

// The empty list is refused although "every address" would hold for it trivially, and one bad
// address spoils the whole list, as with a good file followed by a javascript: one.
TEST(DropRule, EveryAddressMustNameALocalFile) {
  struct Case {
    std::vector<std::string> uris;
    bool files;
  };
  const Case cases[] = {
      {{"file:///home/ann/notes.md"}, true},
      {{"file:///home/ann/a.md", "file://localhost/home/ann/b%20c.md"}, true},
      {{}, false},
      {{"javascript:(async()=>{})()"}, false},
      {{"JavaScript:alert(1)"}, false},
      {{"velorin://app/.answer/0123"}, false},
      {{"https://attacker.invalid/collect"}, false},
      {{"file:///home/ann/a.md", "javascript:alert(1)"}, false},
      {{"file://otherhost/share/a.md"}, false},
      {{"data:text/html,<script>1</script>"}, false},
      {{"/home/ann/a.md"}, false},
  };
  for (const Case& c : cases) {
    // The last address labels a failure, which in the mixed list is the offending one. The empty
    // list needs its own label, since back() on an empty vector is undefined.
    EXPECT_EQ(names_local_files_only(c.uris), c.files) << (c.uris.empty() ? "(none)" : c.uris.back());
  }
}

}  // namespace
}  // namespace velorin::host
