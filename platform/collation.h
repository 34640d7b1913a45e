#pragma once
// Locale-aware order of names: the order a web page's `Intl.Collator` of
// the same locale gives, with its default options, as byte keys.

#include <memory>
#include <string>
#include <string_view>

namespace velorin::platform {

// One thread's: an instance keeps its working buffers.
class Collation {
 public:
  virtual ~Collation() = default;
  // Appends the key of UTF-8 text: two texts compare as their keys do byte
  // by byte (std::string's <), equal keys for texts the locale does not
  // tell apart.
  virtual void append_key(std::string& out, std::string_view utf8) = 0;
};

// The collation of a BCP 47 locale tag ("en-US"); null when the system
// has none for it (an empty tag is the root order).
std::unique_ptr<Collation> collation_for(std::string_view locale);

}  // namespace velorin::platform
