// Build step: takes the bundled page script and the page's markup (its style
// sheet inline, made by bundle_page.js), writes the uncompressed front-end
// folder for the page tests, compresses every front-end file with Brotli
// and generates the C++ table the program serves them from, together with
// the default window icon's RGBA pixels taken from icon.ico.
//
// The service's application host, a build setting that the back end's
// built-in API base is made of too, is written into the page script in
// place of its marker, so the page and the back end name one service.
//
// The page's web fonts come from font style sheets of npm's @fontsource
// packages: their woff2 files are embedded under fonts/, and one style sheet,
// fonts.css, declares them with the addresses rewritten to those copies, so
// the page never fetches a font from another host. Each family's licence
// travels with it (fonts/FAMILY-LICENSE.txt).
//
// embed_assets --src DIR --script FILE --html FILE --icon-png FILE --icon-ico FILE --page-dir DIR --out-cpp FILE
//              --service-app-host HOST --font-dir DIR --font-css FAMILY/WEIGHT.css[,FAMILY/WEIGHT.css...] [--store 1]
//
// Its other use writes text files as they are into C++ constants, for
// scripts a library keeps as files (the host's injected scripts): each
// `std::string_view NAME` in the library's namespace NS, declared by HEADER.
//
// embed_assets --text-cpp FILE --text-header HEADER --text-namespace NS --text NAME=FILE[,NAME=FILE...]

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Leaves an unchanged file alone so that its dependants are not rebuilt.
void write_if_changed(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  if (fs::exists(path, ec) && read_file(path) == bytes) return;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string extension_of(const std::string& key) {
  auto slash = key.rfind('/');
  auto dot = key.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = key.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

// Text types name their encoding so that the web view does not guess it.
std::string mime_type_of(const std::string& key) {
  static const std::map<std::string, std::string> types = {
      {"html", "text/html; charset=utf-8"},   {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"}, {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},     {"json", "application/json"},
      {"txt", "text/plain; charset=utf-8"},   {"svg", "image/svg+xml"},
      {"png", "image/png"},                   {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},                 {"gif", "image/gif"},
      {"webp", "image/webp"},                 {"ico", "image/x-icon"},
      {"woff", "font/woff"},                  {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},                    {"wasm", "application/wasm"},
  };
  auto it = types.find(extension_of(key));
  return it == types.end() ? "application/octet-stream" : it->second;
}

bool is_text(const std::string& mime) {
  return mime.starts_with("text/") || mime == "application/json" || mime == "image/svg+xml";
}

std::string brotli(const std::string& input, bool text) {
  std::size_t out_size = BrotliEncoderMaxCompressedSize(input.size());
  if (out_size == 0) out_size = input.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, input.size(),
                             reinterpret_cast<const std::uint8_t*>(input.data()), &out_size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

constexpr std::string_view kAppHostMarker = "@VELORIN_SERVICE_APP_HOST@";

// Every marker replaced by the host; a script without one, or a host that
// could end the script's string literal, fails the build.
std::string with_app_host(std::string script, const std::string& host) {
  bool plain = !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
  });
  if (!plain) throw std::runtime_error("the service's application host is not a plain host: " + host);
  std::size_t found = 0;
  for (std::size_t at; (at = script.find(kAppHostMarker)) != std::string::npos; ++found)
    script.replace(at, kAppHostMarker.size(), host);
  if (found == 0) throw std::runtime_error("the page script has no " + std::string(kAppHostMarker));
  return script;
}

bool is_hidden(const fs::path& relative) {
  for (const auto& component : relative) {
    if (component.string().starts_with(".")) return true;
  }
  return false;
}

struct Pixels {
  std::uint32_t width = 0, height = 0;
  std::string rgba;
};

std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
  if (at + bytes > b.size()) throw std::runtime_error("icon.ico is truncated");
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

// The first image of an .ico holding an uncompressed 32-bit bitmap: rows are
// stored bottom-up as BGRA, followed by the AND mask.
Pixels icon_pixels(const std::string& ico) {
  if (le(ico, 0, 2) != 0 || le(ico, 2, 2) != 1 || le(ico, 4, 2) < 1) {
    throw std::runtime_error("icon.ico is not an icon file");
  }
  const std::uint32_t size = le(ico, 6 + 8, 4);
  const std::uint32_t offset = le(ico, 6 + 12, 4);
  if (std::uint64_t(offset) + size > ico.size()) throw std::runtime_error("icon.ico is truncated");
  const std::string image = ico.substr(offset, size);
  if (image.starts_with("\x89PNG")) throw std::runtime_error("icon.ico: PNG images are not supported");
  const std::uint32_t header = le(image, 0, 4);
  Pixels px;
  px.width = le(image, 4, 4);
  px.height = le(image, 8, 4) / 2;  // the stored height counts the mask too
  if (le(image, 14, 2) != 32 || le(image, 16, 4) != 0) {
    throw std::runtime_error("icon.ico: only uncompressed 32-bit images are supported");
  }
  const std::size_t stride = std::size_t(px.width) * 4;
  if (header + stride * px.height > image.size()) throw std::runtime_error("icon.ico is truncated");
  px.rgba.resize(stride * px.height);
  for (std::uint32_t y = 0; y < px.height; ++y) {
    const char* row = image.data() + header + stride * (px.height - 1 - y);
    for (std::uint32_t x = 0; x < px.width; ++x) {
      char* out = px.rgba.data() + stride * y + x * 4;
      out[0] = row[x * 4 + 2];
      out[1] = row[x * 4 + 1];
      out[2] = row[x * 4 + 0];
      out[3] = row[x * 4 + 3];
    }
  }
  return px;
}

void write_bytes(std::ostringstream& out, const std::string& bytes) {
  static const char* hex = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    out << "0x" << hex[b >> 4] << hex[b & 15] << ',';
    if (i % 24 == 23) out << '\n';
  }
  if (bytes.empty()) out << "0";  // an array may not be empty
  out << '\n';
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

struct File {
  std::string key;
  std::string bytes;
};

std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

// One @fontsource style sheet (FAMILY/WEIGHT.css below `dir`) rewritten for
// the embedded copies: each face keeps only its woff2 source, at fonts/NAME.
// `add_font` receives every font file the sheet names.
template <typename AddFont>
std::string embedded_font_sheet(const fs::path& dir, const std::string& sheet, AddFont add_font) {
  const fs::path path = dir / sheet;
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    throw std::runtime_error("no font style sheet " + path.string() + " (npm ci installs the @fontsource packages)");
  }
  std::string css = read_file(path);
  static const std::regex woff_fallback(R"re(,\s*url\(\./files/[^)]+\.woff\)\s*format\('woff'\))re");
  css = std::regex_replace(css, woff_fallback, "");
  static const std::regex source(R"re(url\(\./files/([A-Za-z0-9._-]+\.woff2)\))re");
  std::string out;
  auto last = css.cbegin();
  for (std::sregex_iterator it(css.begin(), css.end(), source), end; it != end; ++it) {
    const std::string name = (*it)[1];
    add_font(name, path.parent_path() / "files" / name);
    out.append(last, css.cbegin() + it->position());
    out += "url(fonts/" + name + ")";
    last = css.cbegin() + it->position() + it->length();
  }
  out.append(last, css.cend());
  if (out.find("./files/") != std::string::npos) {
    throw std::runtime_error("a font source of " + path.string() + " is not a woff2 file");
  }
  return out;
}

// The --text-cpp use: NAME=FILE pairs, each file's bytes under its name.
std::string text_constants(const std::string& header, const std::string& name_space, const std::string& list) {
  if (name_space.empty()) throw std::runtime_error("no --text-namespace");
  std::ostringstream out;
  out << "// Generated by embed_assets from text files; do not edit.\n#include " << quoted(header)
      << "\n\nnamespace " << name_space << " {\nnamespace {\n\n";
  std::ostringstream views;
  int index = 0;
  for (const std::string& item : split_list(list)) {
    const auto eq = item.find('=');
    if (eq == std::string::npos || eq == 0) throw std::runtime_error("not NAME=FILE: " + item);
    const std::string bytes = read_file(item.substr(eq + 1));
    // Octal escapes: never read on into the next byte, as hex ones can.
    out << "constexpr char kText" << index << "[] =\n    \"";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const auto b = static_cast<std::uint8_t>(bytes[i]);
      out << '\\' << char('0' + (b >> 6)) << char('0' + ((b >> 3) & 7)) << char('0' + (b & 7));
      if (i % 32 == 31 && i + 1 < bytes.size()) out << "\"\n    \"";
    }
    out << "\";\n\n";
    views << "extern const std::string_view " << item.substr(0, eq) << "{kText" << index << ", " << bytes.size()
          << "};\n";
    ++index;
  }
  out << "}  // namespace\n\n" << views.str() << "\n}  // namespace " << name_space << "\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt;
  for (int i = 1; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
  if (opt.count("--text-cpp")) {
    try {
      write_if_changed(opt["--text-cpp"], text_constants(opt["--text-header"], opt["--text-namespace"], opt["--text"]));
    } catch (const std::exception& e) {
      std::cerr << "embed_assets: " << e.what() << "\n";
      return 1;
    }
    return 0;
  }
  for (const char* need : {"--src", "--script", "--html", "--icon-png", "--icon-ico", "--page-dir", "--out-cpp",
                           "--service-app-host", "--font-dir", "--font-css"}) {
    if (!opt.count(need)) {
      std::cerr << "embed_assets: missing " << need << "\n";
      return 2;
    }
  }
  try {
    const fs::path src = opt["--src"];
    std::map<std::string, File> files;  // ordered by key
    auto add = [&](std::string key, std::string bytes) {
      if (files.count(key)) throw std::runtime_error("two front-end files for " + key);
      files[key] = File{key, std::move(bytes)};
    };

    // The page files of src/: everything but the script modules and the
    // style sheet, which only reach the page as the bundled main.js and
    // inside the markup.
    for (auto it = fs::recursive_directory_iterator(src); it != fs::recursive_directory_iterator(); ++it) {
      const fs::path relative = fs::relative(it->path(), src);
      if (it->is_directory() && (relative == "page" || relative == "styles" || is_hidden(relative))) {
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file() || is_hidden(relative) || relative.extension() == ".js" || relative == "index.html") continue;
      add("/" + relative.generic_string(), read_file(it->path()));
    }
    add("/index.html", read_file(opt["--html"]));
    add("/main.js", with_app_host(read_file(opt["--script"]), opt["--service-app-host"]));
    add("/icon.png", read_file(opt["--icon-png"]));

    const fs::path font_dir = opt["--font-dir"];
    std::string font_sheet;
    std::set<std::string> families;
    for (const std::string& sheet : split_list(opt["--font-css"])) {
      font_sheet += embedded_font_sheet(font_dir, sheet, [&](const std::string& name, const fs::path& file) {
        if (!files.count("/fonts/" + name)) add("/fonts/" + name, read_file(file));
      });
      families.insert(fs::path(sheet).parent_path().string());
    }
    add("/fonts.css", font_sheet);
    for (const std::string& family : families) {
      add("/fonts/" + family + "-LICENSE.txt", read_file(font_dir / family / "LICENSE"));
    }

    // The page folder mirrors the embedded files: a file removed from src/
    // leaves it too, so the page tests never load a stale copy.
    const fs::path page_dir = opt["--page-dir"];
    for (const auto& [key, file] : files) write_if_changed(page_dir / key.substr(1), file.bytes);
    std::vector<fs::path> stale;
    for (const auto& entry : fs::recursive_directory_iterator(page_dir)) {
      if (entry.is_regular_file() && !files.count("/" + fs::relative(entry.path(), page_dir).generic_string())) {
        stale.push_back(entry.path());
      }
    }
    for (const auto& path : stale) fs::remove(path);

    const Pixels icon = icon_pixels(read_file(opt["--icon-ico"]));

    std::ostringstream out;
    out << "// Generated by embed_assets from the front-end files; do not edit.\n"
           "#include <cstdint>\n\n#include \"context/assets.h\"\n#include \"context/embedded_icon.h\"\n\n"
           "namespace velorin::context {\nnamespace {\n\n";
    int index = 0;
    std::ostringstream rows;
    for (const auto& [key, file] : files) {
      const std::string mime = mime_type_of(key);
      // --store 1: the bytes as they are, for a build without a Brotli decoder.
      const std::string packed = opt["--store"] == "1" ? file.bytes : brotli(file.bytes, is_text(mime));
      out << "const std::uint8_t kAsset" << index << "[] = {\n";
      write_bytes(out, packed);
      out << "};\n\n";
      rows << "    {" << quoted(key) << ", {kAsset" << index << ", " << packed.size() << "}, "
           << file.bytes.size() << ", " << quoted(mime) << "},\n";
      ++index;
    }
    out << "const EmbeddedAsset kAssets[] = {\n" << rows.str() << "};\n\n";
    out << "const std::uint8_t kIconRgba[] = {\n";
    write_bytes(out, icon.rgba);
    out << "};\n\n}  // namespace\n\n"
           "AssetTable embedded_assets() { return kAssets; }\n\n"
           "EmbeddedIcon embedded_window_icon() {\n  return {"
        << icon.width << ", " << icon.height << ", {kIconRgba, " << icon.rgba.size() << "}};\n}\n\n"
           "}  // namespace velorin::context\n";
    write_if_changed(opt["--out-cpp"], out.str());
  } catch (const std::exception& e) {
    std::cerr << "embed_assets: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
