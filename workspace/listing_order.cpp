#include "workspace/listing_order.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/collation.h"
#include "platform/text.h"

namespace velorin::workspace {
namespace {

// Entries handed to a thread at a time: enough that handing them over
// costs nothing next to their keys, few enough that those still being
// keyed when the folder ends are soon done.
constexpr std::size_t kBatch = 2048;
// Threads keying and merging beside the one reading the folder.
constexpr unsigned kMaxHelpers = 3;
// While the folder is read, sorted runs are merged two by two up to this
// many batches each: at its end a few runs are left, and no long merge is
// still under way.
constexpr std::size_t kMergedBatches = 16;
// Threads writing the answer's parts, and the least entries each takes.
constexpr unsigned kMaxParts = 8;
constexpr std::size_t kPerPart = 8192;

struct Sorted {
  std::string_view key;
  std::uint32_t at;  // place in the listing
  bool folder;
};

bool before(const Sorted& a, const Sorted& b) {
  if (a.folder != b.folder) return a.folder;
  if (int c = a.key.compare(b.key)) return c < 0;
  return a.at < b.at;
}

// Entries one after another in the listing, as the reading thread wrote them.
struct Batch {
  std::uint32_t first = 0;
  std::string names;
  std::vector<std::uint32_t> name_ends;
  std::vector<bool> folder;
  std::string texts;
  std::vector<std::size_t> text_ends;

  std::size_t size() const { return name_ends.size(); }
};

// Entries in order, their texts one after another in the same order.
struct Run {
  std::size_t batches = 1;
  std::vector<Sorted> order;
  std::string text;
  std::vector<std::size_t> ends;
  std::vector<std::unique_ptr<std::string>> keys;  // what the keys point into

  std::size_t bytes(std::size_t from, std::size_t to) const {
    return from == to ? 0 : ends[to - 1] - (from ? ends[from - 1] : 0);
  }
  std::string_view text_of(std::size_t i) const {
    const std::size_t from = i ? ends[i - 1] : 0;
    return std::string_view(text).substr(from, ends[i] - from);
  }
};

std::unique_ptr<Run> run_of(const Batch& batch, platform::Collation& collation) {
  auto run = std::make_unique<Run>();
  const std::size_t n = batch.size();
  auto keys = std::make_unique<std::string>();
  keys->reserve(batch.names.size() * 2);
  std::vector<std::uint32_t> key_ends(n);
  std::size_t from = 0;
  for (std::size_t i = 0; i < n; ++i) {
    collation.append_key(*keys, std::string_view(batch.names).substr(from, batch.name_ends[i] - from));
    key_ends[i] = static_cast<std::uint32_t>(keys->size());
    from = batch.name_ends[i];
  }
  // The keys' text is whole now: views into it stay put.
  const std::string_view all(*keys);
  run->order.resize(n);
  from = 0;
  for (std::size_t i = 0; i < n; ++i) {
    run->order[i] = {all.substr(from, key_ends[i] - from), static_cast<std::uint32_t>(batch.first + i), batch.folder[i]};
    from = key_ends[i];
  }
  run->keys.push_back(std::move(keys));
  std::sort(run->order.begin(), run->order.end(), before);
  run->text.reserve(batch.texts.size());
  run->ends.reserve(n);
  for (const Sorted& entry : run->order) {
    const std::size_t i = entry.at - batch.first;
    const std::size_t start = i ? batch.text_ends[i - 1] : 0;
    run->text.append(batch.texts, start, batch.text_ends[i] - start);
    run->ends.push_back(run->text.size());
  }
  return run;
}

// `batch` in up to `pieces` batches of consecutive entries, none very small.
std::vector<std::unique_ptr<Batch>> split(const Batch& batch, std::size_t pieces) {
  constexpr std::size_t kLeast = 256;
  const std::size_t n = batch.size();
  pieces = std::clamp<std::size_t>(n / kLeast, 1, pieces);
  std::vector<std::unique_ptr<Batch>> out;
  for (std::size_t p = 0; p < pieces; ++p) {
    const std::size_t from = n * p / pieces, to = n * (p + 1) / pieces;
    auto piece = std::make_unique<Batch>();
    piece->first = static_cast<std::uint32_t>(batch.first + from);
    const std::size_t names_from = from ? batch.name_ends[from - 1] : 0;
    const std::size_t texts_from = from ? batch.text_ends[from - 1] : 0;
    piece->names.assign(batch.names, names_from, batch.name_ends[to - 1] - names_from);
    piece->texts.assign(batch.texts, texts_from, batch.text_ends[to - 1] - texts_from);
    for (std::size_t i = from; i < to; ++i) {
      piece->name_ends.push_back(static_cast<std::uint32_t>(batch.name_ends[i] - names_from));
      piece->text_ends.push_back(batch.text_ends[i] - texts_from);
      piece->folder.push_back(batch.folder[i]);
    }
    out.push_back(std::move(piece));
  }
  return out;
}

std::unique_ptr<Run> merged(Run& a, Run& b) {
  auto run = std::make_unique<Run>();
  run->batches = a.batches + b.batches;
  const std::size_t n = a.order.size() + b.order.size();
  run->order.reserve(n);
  run->ends.reserve(n);
  run->text.reserve(a.text.size() + b.text.size());
  std::size_t i = 0, j = 0;
  auto take = [&](Run& from, std::size_t& k) {
    run->order.push_back(from.order[k]);
    run->text.append(from.text_of(k));
    run->ends.push_back(run->text.size());
    ++k;
  };
  while (i < a.order.size() && j < b.order.size()) {
    if (before(b.order[j], a.order[i])) {
      take(b, j);
    } else {
      take(a, i);
    }
  }
  while (i < a.order.size()) take(a, i);
  while (j < b.order.size()) take(b, j);
  for (auto* from : {&a, &b}) {
    for (auto& keys : from->keys) run->keys.push_back(std::move(keys));
  }
  return run;
}

// Entries [from[r], to[r]) of each run, merged, into `out`: a comma before
// each but, with `first`, the first.
void write_part(char* out, const std::vector<const Run*>& runs, const std::vector<std::size_t>& from,
                const std::vector<std::size_t>& to, bool first) {
  struct Head {
    const Run* run;
    std::size_t at;
    std::size_t end;
  };
  std::vector<Head> heads;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (from[r] < to[r]) heads.push_back({runs[r], from[r], to[r]});
  }
  auto later = [](const Head& a, const Head& b) { return before(b.run->order[b.at], a.run->order[a.at]); };
  std::make_heap(heads.begin(), heads.end(), later);
  while (!heads.empty()) {
    std::pop_heap(heads.begin(), heads.end(), later);
    Head& head = heads.back();
    if (!first) *out++ = ',';
    first = false;
    const std::string_view text = head.run->text_of(head.at);
    std::memcpy(out, text.data(), text.size());
    out += text.size();
    if (++head.at == head.end) {
      heads.pop_back();
    } else {
      std::push_heap(heads.begin(), heads.end(), later);
    }
  }
}

}  // namespace

struct ListingOrder::State {
  std::string locale;
  std::unique_ptr<platform::Collation> own;  // the reading thread's
  unsigned cores = 1;
  std::size_t count = 0;
  bool handed = false;
  std::size_t last_names = 0, last_texts = 0;  // the last batch's, to size the next
  std::unique_ptr<Batch> filling;

  std::mutex lock;
  std::condition_variable woken;
  std::deque<std::unique_ptr<Batch>> waiting;
  bool closed = false;
  std::vector<std::unique_ptr<Run>> done;
  std::vector<std::thread> helpers;

  std::unique_ptr<Batch> next_waiting(bool wait) {
    std::unique_lock held(lock);
    if (wait) woken.wait(held, [&] { return closed || !waiting.empty(); });
    if (waiting.empty()) return nullptr;
    auto batch = std::move(waiting.front());
    waiting.pop_front();
    return batch;
  }

  // A run made: merged with one of its size while the folder is still read.
  void keep(std::unique_ptr<Run> run) {
    for (;;) {
      std::unique_ptr<Run> other;
      {
        std::lock_guard held(lock);
        if (!closed && run->batches < kMergedBatches) {
          auto same = std::find_if(done.begin(), done.end(), [&](const auto& d) { return d->batches == run->batches; });
          if (same != done.end()) {
            other = std::move(*same);
            done.erase(same);
          }
        }
        if (!other) {
          done.push_back(std::move(run));
          return;
        }
      }
      run = merged(*other, *run);
    }
  }

  // What a thread threw (out of memory), for the reading thread to throw
  // in turn: the command answers with it as with its own.
  std::exception_ptr thrown;
  void hold_thrown() {
    std::lock_guard held(lock);
    if (!thrown) thrown = std::current_exception();
  }

  // Each thread keys with a collation of its own; without one it leaves
  // the batches to the others and to the reading thread.
  void help() {
    try {
      auto collation = platform::collation_for(locale);
      if (!collation) return;
      while (auto batch = next_waiting(true)) keep(run_of(*batch, *collation));
    } catch (...) {
      hold_thrown();
    }
  }

  void hand_over() {
    {
      std::lock_guard held(lock);
      waiting.push_back(std::move(filling));
    }
    handed = true;
    woken.notify_one();
    if (closed || helpers.size() >= std::min(kMaxHelpers, cores - 1)) return;
    try {
      helpers.emplace_back([this] { help(); });
    } catch (const std::system_error&) {
      // No thread to be had: the reading thread keys those entries at the end.
    }
  }

  // Every entry in a run: the batches no helper has taken yet are keyed
  // here, the helpers' work is waited for.
  void drain() {
    {
      std::lock_guard held(lock);
      closed = true;
    }
    woken.notify_all();
    while (auto batch = next_waiting(false)) keep(run_of(*batch, *own));
    for (auto& helper : helpers) helper.join();
    helpers.clear();
    if (thrown) std::rethrow_exception(thrown);
  }

  std::string write(std::string head) {
    if (count == 0) return head;
    if (!handed) {
      closed = true;
      keep(run_of(*filling, *own));
    } else {
      if (filling && filling->size()) {
        // The last entries, shared among the threads that key them.
        auto pieces = split(*filling, helpers.size() + 1);
        std::lock_guard held(lock);
        for (auto& piece : pieces) waiting.push_back(std::move(piece));
      }
      drain();
    }
    std::vector<const Run*> runs;
    for (const auto& run : done) runs.push_back(run.get());
    const auto parts = static_cast<unsigned>(
        std::clamp<std::size_t>(count / kPerPart, 1, std::min<std::size_t>(kMaxParts, cores)));

    // Where each part starts in each run: at entries sampled from all runs,
    // which share the whole order about evenly.
    std::vector<std::vector<std::size_t>> bounds(parts + 1, std::vector<std::size_t>(runs.size(), 0));
    for (std::size_t r = 0; r < runs.size(); ++r) bounds[parts][r] = runs[r]->order.size();
    if (parts > 1) {
      std::vector<Sorted> samples;
      for (const Run* run : runs) {
        const std::size_t step = std::max<std::size_t>(1, run->order.size() / (parts * 8));
        for (std::size_t i = step / 2; i < run->order.size(); i += step) samples.push_back(run->order[i]);
      }
      std::sort(samples.begin(), samples.end(), before);
      for (unsigned p = 1; p < parts; ++p) {
        const Sorted& cut = samples[samples.size() * p / parts];
        for (std::size_t r = 0; r < runs.size(); ++r) {
          const auto& order = runs[r]->order;
          bounds[p][r] = static_cast<std::size_t>(std::lower_bound(order.begin(), order.end(), cut, before) - order.begin());
        }
      }
    }
    // Each part's place in the answer: its entries' texts and a comma
    // before each but the very first.
    std::vector<std::size_t> at(parts + 1, head.size());
    std::vector<char> first(parts, 0);
    bool seen = false;
    for (unsigned p = 0; p < parts; ++p) {
      std::size_t entries = 0, bytes = 0;
      for (std::size_t r = 0; r < runs.size(); ++r) {
        entries += bounds[p + 1][r] - bounds[p][r];
        bytes += runs[r]->bytes(bounds[p][r], bounds[p + 1][r]);
      }
      if (entries && !seen) {
        first[p] = 1;
        seen = true;
        --bytes;
      }
      at[p + 1] = at[p] + bytes + entries;
    }

    std::string out;
    std::vector<std::thread> writers;
    writers.reserve(parts);
    auto fill = [&](char* into) {
      std::memcpy(into, head.data(), head.size());
      auto part = [&, into](unsigned p) {
        try {
          write_part(into + at[p], runs, bounds[p], bounds[p + 1], first[p]);
        } catch (...) {
          hold_thrown();
        }
      };
      for (unsigned p = 1; p < parts; ++p) {
        try {
          writers.emplace_back(part, p);
        } catch (const std::system_error&) {
          part(p);
        }
      }
      part(0);
      for (auto& writer : writers) writer.join();
    };
#if defined(__cpp_lib_string_resize_and_overwrite)
    out.resize_and_overwrite(at[parts], [&](char* into, std::size_t size) {
      fill(into);
      return size;
    });
#else
    out.resize(at[parts]);
    fill(out.data());
#endif
    if (thrown) std::rethrow_exception(thrown);
    return out;
  }

  ~State() {
    {
      std::lock_guard held(lock);
      closed = true;
      waiting.clear();
    }
    woken.notify_all();
    for (auto& helper : helpers) helper.join();
  }
};

ListingOrder::ListingOrder(std::unique_ptr<State> state) : state_(std::move(state)) {}
ListingOrder::~ListingOrder() = default;

std::unique_ptr<ListingOrder> ListingOrder::for_locale(const std::string& locale) {
  auto own = platform::collation_for(locale);
  if (!own) return nullptr;
  auto state = std::make_unique<State>();
  state->locale = locale;
  state->own = std::move(own);
  state->cores = std::max(1u, std::thread::hardware_concurrency());
  return std::unique_ptr<ListingOrder>(new ListingOrder(std::move(state)));
}

std::string& ListingOrder::next_text() {
  State& s = *state_;
  if (!s.filling) {
    s.filling = std::make_unique<Batch>();
    s.filling->first = static_cast<std::uint32_t>(s.count);
    s.filling->name_ends.reserve(kBatch);
    s.filling->folder.reserve(kBatch);
    s.filling->text_ends.reserve(kBatch);
    s.filling->names.reserve(s.last_names + s.last_names / 8);
    s.filling->texts.reserve(s.last_texts + s.last_texts / 8);
  }
  return s.filling->texts;
}

void ListingOrder::add(std::string_view name, bool folder) {
  State& s = *state_;
  Batch& batch = *s.filling;
  // Ill-formed bytes are ordered as the answer gives them.
  if (platform::is_valid_utf8(name)) {
    batch.names.append(name);
  } else {
    batch.names.append(platform::utf8_sanitize(name));
  }
  batch.name_ends.push_back(static_cast<std::uint32_t>(batch.names.size()));
  batch.folder.push_back(folder);
  batch.text_ends.push_back(batch.texts.size());
  ++s.count;
  if (batch.size() == kBatch) {
    s.last_names = batch.names.size();
    s.last_texts = batch.texts.size();
    s.hand_over();
  }
}

std::string ListingOrder::write(std::string head) { return state_->write(std::move(head)); }

}  // namespace velorin::workspace
