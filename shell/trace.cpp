/*
 * Turns values into escaped text and writes trace lines to standard output or standard error. The
 * quoted and plain forms share one escaping loop, and the optional and list forms build on the
 * quoted one. Each written line goes through the plain form once more, which changes nothing in
 * text already escaped.
 */
#include "shell/trace.h"

#include <atomic>
#include <chrono>
#include <cstdio>

namespace velorin::shell {

namespace {

// "\u{1b}": the escape for a control character without a short form.
std::string unicode_escape(unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", value);
  return buf;
}

// Appends `text` with its control characters escaped; with `quoting`,
// backslash and double quote too.
void append_escaped(std::string& out, std::string_view text, bool quoting) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Checked only when quoting, so the plain form leaves backslashes alone and can be applied
    // twice without doubling them.
    if (quoting && (byte == '\\' || byte == '"')) {
      out += '\\';
      out += static_cast<char>(byte);
      continue;
    }
    switch (byte) {
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7f) {
      out += unicode_escape(byte);
    } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // C1 control characters (U+0080..U+009F) are control characters too.
      out += unicode_escape(static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(byte);
    }
  }
}

void write_line(std::FILE* stream, std::string_view line) {
  std::string whole = plain_form(line);
  // Added after the escaping, so this is the only raw line feed in the output.
  whole += '\n';
  std::fwrite(whole.data(), 1, whole.size(), stream);
  // Without the flush a buffered stream could hold the line back until later.
  std::fflush(stream);
}

}  // namespace

std::string quoted_form(std::string_view text) {
  std::string out = "\"";
  append_escaped(out, text, true);
  out += '"';
  return out;
}

std::string plain_form(std::string_view text) {
  std::string out;
  append_escaped(out, text, false);
  return out;
}

std::string optional_form(const std::optional<bool>& value) {
  if (!value) return "None";
  return *value ? "Some(true)" : "Some(false)";
}

std::string optional_form(const std::optional<std::string>& value) {
  if (!value) return "None";
  // The quotes keep a text of None, shown as Some("None"), apart from a missing value.
  return "Some(" + quoted_form(*value) + ")";
}

std::string list_form(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted_form(items[i]);
  }
  out += ']';
  return out;
}

void print_line(std::string_view line) { write_line(stdout, line); }

void print_error_line(std::string_view line) { write_line(stderr, line); }


}  // namespace velorin::shell
