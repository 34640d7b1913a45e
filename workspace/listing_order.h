#pragma once
// A folder listing's entries put in a locale's order while the folder is
// read: folders first, then names as the locale orders them; entries the
// locale does not tell apart keep the order they came in. A large
// listing's entries are keyed, sorted and merged on a few threads as they
// come, so that little is left to do once the folder's end is reached.

#include <memory>
#include <string>
#include <string_view>

namespace velorin::workspace {

class ListingOrder {
 public:
  // Null when the system has no collation for the locale tag.
  static std::unique_ptr<ListingOrder> for_locale(const std::string& locale);
  ~ListingOrder();
  ListingOrder(const ListingOrder&) = delete;
  ListingOrder& operator=(const ListingOrder&) = delete;

  // Where the next entry's text is written (no comma before it), ahead of
  // its add().
  std::string& next_text();
  // The entry whose text was written since the last add(): its name as the
  // file system gives it, and whether it is a folder.
  void add(std::string_view name, bool folder);

  // `head` followed by the entries' texts in order, a comma between each
  // and the next.
  std::string write(std::string head);

  struct State;

 private:
  explicit ListingOrder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace velorin::workspace
