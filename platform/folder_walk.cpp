// The walk below a root, the same on every system over Folder's steps.
#include <algorithm>
#include <cerrno>
#include <deque>

#include "platform/files.h"
#include "platform/folder.h"
#include "platform/text.h"

namespace velorin::platform {
namespace {

// As many links as Linux follows in one path before it answers ELOOP.
constexpr int kMostLinks = 40;

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

struct Step {
  std::string name;
  bool from_link;      // a part of a link's target, not of the walked names
  std::size_t origin;  // the index among the walked names
};

WalkError fault(WalkFault kind, std::string text = {}) { return WalkError{kind, std::move(text), false}; }

class Walk {
 public:
  Walk(const Folder& root, Links links) : root_(root), links_(links) {}

  std::expected<Walked, WalkError> run(const std::vector<std::string_view>& names, const std::optional<Folder>& start) {
    for (std::size_t i = 0; i < names.size(); ++i) todo_.push_back(Step{std::string(names[i]), false, i});
    // Only as many folders of the descent are held as ".." steps can climb
    // back: a deep path holds a few descriptors, not one for each level.
    keep_ = 1 + static_cast<std::size_t>(std::count(names.begin(), names.end(), std::string_view("..")));
    const std::size_t last = names.empty() ? 0 : names.size() - 1;
    cur_ = start ? *start : root_;
    // While the walk only went down from the root by names that are no
    // links, where it is lies below the root by construction; `descent`
    // holds those folders so that ".." steps back up the same way.
    in_descent_ = !start;
    if (in_descent_) descent_.push_back(root_);
    bool entry_set = false;
    bool entry_in_descent = true;
    Walked out{false, Spot{root_, ""}, Spot{root_, ""}, std::nullopt, 0};
    int followed = 0;
    // Each pass takes one step; links add their names, at most kMostLinks times.
    while (!todo_.empty()) {
      Step step = std::move(todo_.front());
      todo_.pop_front();
      const bool last_written = !step.from_link && step.origin == last;
      if (step.name == "..") {
        if (auto up = step_up(); !up) return std::unexpected(up.error());
        continue;
      }
      auto found = cur_.find(step.name);
      if (!found) {
        // An unplugged disk or a dead share is no missing entry.
        return std::unexpected(
            fault(WalkFault::failed, "Could not read \"" + utf8_sanitize(step.name) + "\": " + found.error()));
      }
      const std::optional<EntryInfo>& info = *found;
      if (!info) {
        if (step.from_link) return std::unexpected(fault(WalkFault::dangling));
        out.target = Spot{cur_, step.name};
        out.rest = step.origin + 1;
        return checked(std::move(out), false, false);
      }
      if (info->kind == EntryKind::link) {
        if (links_ == Links::refuse) return std::unexpected(fault(WalkFault::linked, os_error_text(ELOOP)));
        if (last_written) {
          out.entry = Spot{cur_, step.name};
          entry_set = true;
          entry_in_descent = in_descent_;
        }
        if (++followed > kMostLinks) return std::unexpected(fault(WalkFault::loop, os_error_text(ELOOP)));
        auto target = cur_.read_link(step.name);
        if (!target) return std::unexpected(fault(WalkFault::failed, target.error()));
        if (!target->start.empty()) {
          auto from = Folder::open(target->start);
          if (!from) return std::unexpected(fault(WalkFault::failed, from.error()));
          leave_descent(*from);
        }
        for (auto it = target->names.rbegin(); it != target->names.rend(); ++it) {
          todo_.push_front(Step{std::move(*it), true, 0});
        }
        continue;
      }
      if (todo_.empty()) {
        if (!entry_set) out.entry = Spot{cur_, step.name};
        out.target = Spot{cur_, step.name};
        out.info = info;
        out.complete = true;
        return checked(std::move(out), entry_set, !entry_in_descent);
      }
      if (info->kind != EntryKind::folder) {
        // A link whose own path runs through a file leads nowhere.
        if (todo_.front().from_link) return std::unexpected(fault(WalkFault::dangling));
        out.target = Spot{cur_, step.name};
        out.info = info;
        out.rest = todo_.front().origin;
        return checked(std::move(out), false, false);
      }
      auto next = cur_.open_folder(step.name);
      if (!next) return std::unexpected(fault(WalkFault::failed, next.error()));  // changed since it was looked at
      cur_ = *next;
      if (in_descent_) {
        descent_.push_back(cur_);
        if (descent_.size() > keep_) descent_.pop_front();
      }
    }
    // The names end at a folder itself: none given, or a last "..".
    out.target = Spot{cur_, ""};
    out.info = EntryInfo{EntryKind::folder, 0, 0};
    out.complete = true;
    if (!entry_set) out.entry = out.target;
    return checked(std::move(out), entry_set, !entry_in_descent);
  }

 private:
  std::expected<void, WalkError> step_up() {
    if (in_descent_ && descent_.size() > 1) {
      descent_.pop_back();
      cur_ = descent_.back();
      return {};
    }
    auto up = cur_.open_folder("..");
    if (!up) return std::unexpected(fault(WalkFault::failed, up.error()));
    leave_descent(*up);
    return {};
  }

  void leave_descent(const Folder& to) {
    cur_ = to;
    in_descent_ = false;
    descent_.clear();
  }

  // Whether `folder` lies inside the root, by its real place now.
  std::expected<bool, WalkError> inside(const Folder& folder) {
    if (!root_place_) {
      auto place = root_.real_place();
      if (!place) return std::unexpected(fault(WalkFault::failed, place.error()));
      root_place_ = std::move(*place);
    }
    auto place = folder.real_place();
    if (!place) return std::unexpected(fault(WalkFault::failed, place.error()));
    return place_within(*place, *root_place_);
  }

  // Whether the entry at `spot` lies inside the root by the real place of
  // its folder. The root itself, reached from its parent ("../Docs", or a
  // link to it), becomes the root's own folder with no name: its parent
  // lies outside, and nothing is ever done there.
  std::expected<bool, WalkError> settle(Spot& spot) {
    auto in = inside(spot.folder);
    if (!in || *in || spot.name.empty()) return in;
    auto place = spot.folder.real_place();
    if (!place) return std::unexpected(fault(WalkFault::failed, place.error()));
    if (!place->empty() && place->back() != kSeparator) *place += kSeparator;
    *place += spot.name;
    if (*place != *root_place_) return false;
    spot = Spot{root_, ""};
    return true;
  }

  // The answer, once what it names was found inside the root: the target
  // when the walk left the root's descent, the entry when it was met
  // outside it.
  std::expected<Walked, WalkError> checked(Walked out, bool entry_apart, bool check_entry) {
    if (!in_descent_) {
      auto in = settle(out.target);
      if (!in) return std::unexpected(in.error());
      if (!*in) return std::unexpected(WalkError{WalkFault::outside, {}, out.complete});
      if (!entry_apart) out.entry = out.target;
    }
    if (entry_apart && check_entry) {
      auto in = settle(out.entry);
      if (!in) return std::unexpected(in.error());
      if (!*in) return std::unexpected(WalkError{WalkFault::outside, {}, out.complete});
    }
    return out;
  }

  const Folder& root_;
  Links links_;
  std::deque<Step> todo_;
  std::deque<Folder> descent_;
  std::size_t keep_ = 1;
  Folder cur_ = root_;
  bool in_descent_ = true;
  std::optional<std::string> root_place_;
};

}  // namespace

std::expected<Walked, WalkError> walk_below(const Folder& root, const std::vector<std::string_view>& names, Links links,
                                            const std::optional<Folder>& start) {
  return Walk(root, links).run(names, start);
}

}  // namespace velorin::platform
