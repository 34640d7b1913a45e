// The checked rename of a folder, on every back end: Folder's own steps
// only, so it holds wherever they do.
#include "platform/folder.h"

namespace velorin::platform {

std::expected<void, std::string> Folder::rename_folder(std::string_view name, const Folder& to,
                                                       std::string_view to_name) const {
  auto held = open_folder(name);
  if (!held) return std::unexpected(held.error());
  auto before = held->identity();
  if (!before) return std::unexpected(before.error());
  if (auto moved = rename(name, to, to_name, false); !moved) return moved;
  auto now = to.open_folder(to_name);
  std::optional<Identity> after;
  if (now) {
    if (auto id = now->identity()) after = *id;
  }
  if (after == *before) return {};
  // Something else was at `name` by the time of the rename: it goes back.
  (void)to.rename(to_name, *this, name, false);
  return std::unexpected(changed_meanwhile_text(name));
}

}  // namespace velorin::platform
