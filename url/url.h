#pragma once
// URLs as browsers parse them (WHATWG URL Standard, with internationalised
// domain names): API bases, request addresses and redirect targets all go
// through here so that they agree with what a browser would do.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velorin::url {

struct Url {
  // The parsed record. `host_` holds the serialised host ("[::1]" for IPv6)
  // or nothing; `port_` is absent when it was the scheme's default.
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_;  // one entry holding the whole path when opaque
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;

  std::string href() const;
  std::string scheme() const;      // without ":"
  std::string username() const;
  std::string password() const;
  std::string host() const;        // serialised host without the port; "" when none
  std::optional<std::uint16_t> port() const;
  std::string pathname() const;
  std::string search() const;      // "" or "?..."
  std::string hash() const;        // "" or "#..."
  bool is_special() const;

  // Setters follow the Standard's setter rules; a refused value leaves the
  // URL unchanged (a special scheme cannot become a non-special one and
  // the other way round; a host that does not parse is ignored).
  void set_scheme(std::string_view value);
  void set_host(std::string_view value);  // may carry ":port"
  void set_pathname(std::string_view value);
  void set_search(std::string_view value);

  // The origin's serialisation: "scheme://host[:port]", or "null" for
  // schemes without a tuple origin.
  std::string origin() const;

  friend bool operator==(const Url&, const Url&) = default;
};

// Parses `input`, relative to `base` when one is given; nothing on failure.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// Same scheme, host and port (default ports count as absent); URLs whose
// origin is opaque are never the same origin as another.
bool same_origin(const Url& a, const Url& b);

// Percent-encodes text for one path segment (ids and names): the path set
// plus "/", "?", "#", "%" and "\\", so the text stays one segment.
std::string percent_encode_path_segment(std::string_view s);

// application/x-www-form-urlencoded byte serialiser: space becomes "+",
// everything but ASCII alphanumerics and "*-._" is percent-encoded.
std::string form_urlencode(std::string_view s);
// The reverse: "+" is a space, "%XX" a byte; malformed escapes stay as they are.
std::string form_decode(std::string_view s);

// "name=value&name=value" with both sides form-urlencoded.
std::string encode_query_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace velorin::url
