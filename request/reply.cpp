/*
 * Turns a service's answer into either parsed JSON or one line of failure text. The object check
 * runs the plain JSON check first. That check sends a 2xx answer through the web-page test, then
 * the parser, then the fault description if parsing failed, and joins the status line and the
 * body's own detail for any other status. Texts quoted from a body pass through one length limit,
 * and URLs can be masked before they are shown. The functions share no state and depend only on
 * their arguments, so they can be called in any order.
 */
#include "request/reply.h"

#include "shell/json_text.h"
#include "url/url.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>

#include "request/http.h"
#include "platform/text.h"

namespace velorin::request {
namespace {



// The shortest round-trip digits, written out without exponent (1e21 gives
// "1000000000000000000000", 0.1 gives "0.1").
std::string shortest_fixed(double d) {
  char buf[64];
  // Without a precision argument to_chars gives the fewest digits that read back to the same
  // double, so 12.5 becomes "1.25e+01". The scientific form is asked for because it keeps digits
  // and exponent apart, and the code below can then place the point itself.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  if (ec != std::errc()) return std::to_string(d);
  std::string sci(buf, end);
  std::string sign;
  if (sci.front() == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  auto e = sci.find('e');
  int exponent = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  // value = 0.digits * 10^(exponent + 1)
  int point = exponent + 1;
  // The point falls before, after or inside the digits. With digits "125", 0.0125 has point -1 and
  // gets one zero after "0."; 12500 has point 5 and gets two zeros at the end; 12.5 has point 2
  // and is split into "12" and "5".
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  // Negative zero reads as plain "0".
  if (out == "0") sign.clear();
  return sign + out;
}

// A text of the service's quoted in a failure text, at most
// kDetailTextLimit characters (code points) long.
std::string clamped(std::string text) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. The limit is
    // therefore met at the first byte of character 301, and cutting there never splits a
    // character. A text of exactly 300 characters is returned whole, and the "…" comes on top of
    // the 300.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == kDetailTextLimit) {
      text.resize(i);
      return text + "…";
    }
    ++chars;
  }
  return text;
}

// "text/html" of "Text/HTML; charset=utf-8".
std::string media_type(std::string_view value) {
  std::string out;
  for (char c : value.substr(0, value.find(';'))) {
    if (c == ' ' || c == '\t') continue;
    // Lowered by hand for ASCII letters alone, so the result does not depend on the locale.
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

}  // namespace

// The IANA HTTP Status Code Registry. 306 and 418 are listed there only as
// "(Unused)", reserved without a phrase, and 510 is marked obsolete but
// keeps its name.
std::optional<std::string_view> reason_phrase(long status) {
  // The views returned point to string literals, so they stay valid for the whole run.
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

std::string status_text(long status) {
  auto phrase = reason_phrase(status);
  return std::to_string(status) + " " + std::string(phrase ? *phrase : "<unknown status code>");
}

std::string api_error_message(std::string_view body) {
  Json parsed = shell::parse_json_text(body);
  if (!parsed.is_discarded() && parsed.is_object()) {
    // "detail" wins whatever its type: a string is quoted bare, anything else as compact JSON, so
    // a list of faults is still shown and a null gives "null".
    if (auto it = parsed.find("detail"); it != parsed.end())
      return clamped(it->is_string() ? it->get<std::string>() : it->dump());
    // These two count only as strings, so {"message": 5, "error": "busy"} gives "busy". With
    // neither, the whole body is quoted below.
    for (const char* key : {"message", "error"}) {
      auto it = parsed.find(key);
      if (it != parsed.end() && it->is_string()) return clamped(it->get<std::string>());
    }
  }
  return body_detail_text(body);
}

std::string body_detail_text(std::string_view body) {
  std::string text(platform::trim_unicode(platform::utf8_sanitize(body)));
  // Tested after the trim, since leading blanks would hide the "<".
  if (text.starts_with('<')) return "(an unexpected page)";
  return clamped(std::move(text));
}

std::optional<std::string> unexpected_page(const ServiceReply& reply) {
  // Other statuses are left to the caller, which words them as refusals with the body's detail.
  if (reply.status < 200 || reply.status > 299) return std::nullopt;
  std::string type;
  for (const auto& h : reply.headers) {
    // The first Content-Type decides; later ones are not looked at.
    if (!header_names_equal(h.name, "Content-Type")) continue;
    type = media_type(h.value);
    break;
  }
  // A declared HTML type is enough by itself, even when the body would parse as JSON.
  bool markup_type = type == "text/html" || type == "application/xhtml+xml";
  // Leading blanks of a page are few; a long run of them is no page.
  if (!markup_type && !platform::trim_unicode(std::string_view(reply.body).substr(0, 4096)).starts_with('<'))
    return std::nullopt;
  return std::string(kUnexpectedPageText) + " (HTTP " + std::to_string(reply.status) + ", " +
         (type.empty() ? std::string("no content type") : type) + ")";
}

std::string_view json_kind_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "a list";
    case Json::value_t::string: return "a text";
    case Json::value_t::boolean: return "true or false";
    case Json::value_t::null: return "null";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "a number";
    // Reached for a discarded parse result or a binary value.
    default: return "no JSON value";
  }
}

std::string unexpected_shape(long status, const Json& got, std::string_view due) {
  return "The service answered with an unexpected reply (HTTP " + std::to_string(status) + ", " +
         std::string(json_kind_text(got)) + " where " + std::string(due) + " is due)";
}

std::optional<std::string> json_value_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      auto n = value.get<std::uint64_t>();
      // Values up to 9223372036854775807 are written exactly. Larger ones go through a double and
      // keep only its precision: 18446744073709551615 comes out as "18446744073709552000".
      if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::to_string(n);
      return shortest_fixed(static_cast<double>(n));
    }
    // A whole float loses its fraction, so 3.0 gives "3".
    case Json::value_t::number_float: return shortest_fixed(value.get<double>());
    case Json::value_t::string: return value.get<std::string>();
    default: return std::nullopt;
  }
}

std::string redact_url(std::string_view url) {
  auto q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  // Searched from the "?" on, so the fragment is split off and put back unchanged at the end.
  auto hash = url.find('#', q);
  std::string_view query = url.substr(q + 1, hash == std::string_view::npos ? std::string_view::npos : hash - q - 1);
  std::string out(url.substr(0, q + 1));
  std::size_t start = 0;
  bool first = true;
  // The bound includes the query's end so that an empty last pair is still visited: "a=1&" keeps
  // its trailing "&". The loop ends at the pair with no "&" after it.
  while (start <= query.size()) {
    auto amp = query.find('&', start);
    std::string_view pair = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!first) out.push_back('&');
    first = false;
    auto eq = pair.find('=');
    // The name is compared in decoded form, so an escaped spelling of a secret's name is masked
    // too, while the output keeps the spelling it came with. "/p?a=1&token=x#f" becomes
    // "/p?a=1&token=REDACTED#f". A name without "=" has no value to mask and is copied.
    std::string name = url::form_decode(pair.substr(0, eq));
    if (eq != std::string_view::npos && (name == "auth_token" || name == "poll_token" || name == "token")) {
      out.append(pair.substr(0, eq + 1));
      out.append("REDACTED");
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  if (hash != std::string_view::npos) out.append(url.substr(hash));
  return out;
}

std::string json_fault_text(std::string_view text) {
  try {
    // Parsed for its exception alone; the value is dropped.
    Json parsed = Json::parse(text.begin(), text.end());
    return "no fault";
  } catch (const Json::parse_error& e) {
    std::string_view read = text.substr(0, std::min<std::size_t>(e.byte, text.size()));
    std::size_t line = 1, column = 0;
    for (char c : read) {
      if (c == '\n') { ++line; column = 0; } else { ++column; }
    }
    std::string what = e.what();
    std::string description;
    // The cases below are told apart by the library's English wording, so a reworded message falls
    // to a more general description. The quote test must come first: a string cut off in an
    // object's key also mentions "parsing object".
    if (e.byte > text.size()) {
      if (what.find("missing closing quote") != std::string::npos) description = "EOF while parsing a string";
      else if (what.find("parsing object") != std::string::npos) description = "EOF while parsing an object";
      else if (what.find("parsing array") != std::string::npos) description = "EOF while parsing a list";
      else description = "EOF while parsing a value";
    } else if (what.find("expected end of input") != std::string::npos) {
      description = "trailing characters";
    } else if (what.find("invalid literal") != std::string::npos) {
      description = "expected value";
    } else {
      // Drops the library's own prefix with its error number and position, since a position is
      // added below.
      auto colon = what.find(": ");
      description = colon == std::string::npos ? what : what.substr(colon + 2);
    }
    return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
  }
}

Reply check_json_reply(const ServiceReply& reply, std::string_view operation) {
  if (reply.status >= 200 && reply.status <= 299) {
    // Comes before parsing, so a sign-in page is reported as a page and not as invalid JSON.
    if (auto page = unexpected_page(reply)) return fail(*page);
    Json parsed = shell::parse_json_text(reply.body);
    // The body is parsed a second time only on this path, to find out where and why it failed.
    if (parsed.is_discarded())
      return fail("Invalid JSON from " + reply.url_text() + ": " + json_fault_text(reply.body));
    return parsed;
  }
  return fail(std::string(operation) + " failed at " + reply.url_text() + ": " + status_text(reply.status) + " " +
              api_error_message(reply.body));
}

Reply check_json_object_reply(const ServiceReply& reply, std::string_view operation) {
  Reply value = check_json_reply(reply, operation);
  // A failure from the first check passes through unchanged; valid JSON such as null or a list is
  // turned into a failure here.
  if (value && !value->is_object()) return fail(unexpected_shape(reply.status, *value, "an object"));
  return value;
}

}  // namespace velorin::request
