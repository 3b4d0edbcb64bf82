#include "api/main_executable.hpp"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include "core/text.hpp"

namespace pq::api {

namespace {

namespace fs = std::filesystem;

locale_t utf8_ctype() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return l ? l : newlocale(LC_CTYPE_MASK, "C", locale_t(0));
  }();
  return loc;
}

std::vector<std::uint32_t> code_points(std::string_view valid) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < valid.size();) {
    auto b = static_cast<unsigned char>(valid[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
    std::uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

bool is_cased_letter(std::uint32_t cp) {
  return iswalpha_l(wint_t(cp), utf8_ctype()) &&
         (towlower_l(wint_t(cp), utf8_ctype()) != wint_t(cp) || towupper_l(wint_t(cp), utf8_ctype()) != wint_t(cp));
}

// Path components, without empty and "." parts after the first.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    std::string s = part.string();
    if (s.empty() || (s == "." && !out.empty())) continue;
    out.push_back(std::move(s));
  }
  return out;
}

fs::path without_trailing_separator(const fs::path& p) {
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

std::string name_of(const fs::path& p) {
  fs::path clean = without_trailing_separator(p);
  std::string name = clean.filename().string();
  if (name == "." || name == ".." || name == "/") return {};
  return name;
}

}  // namespace

std::string unicode_lowercase(std::string_view text) {
  auto cps = code_points(utf8_lossy(text));
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    std::uint32_t cp = cps[i];
    if (cp == 0x130) {  // capital I with dot above: "i" and a combining dot
      append_utf8(out, 'i');
      append_utf8(out, 0x307);
    } else if (cp == 0x3A3) {  // capital sigma: final form after a letter, not before one
      bool after_letter = i > 0 && is_cased_letter(cps[i - 1]);
      bool before_letter = i + 1 < cps.size() && is_cased_letter(cps[i + 1]);
      append_utf8(out, after_letter && !before_letter ? 0x3C2 : 0x3C3);
    } else if (cp < 0x80) {
      append_utf8(out, (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp);
    } else {
      append_utf8(out, std::uint32_t(towlower_l(wint_t(cp), utf8_ctype())));
    }
  }
  return out;
}

std::string file_name_string(const fs::path& path) { return unicode_lowercase(name_of(path)); }

std::string file_stem_string(const fs::path& path) {
  std::string name = name_of(path);
  if (name.empty()) return {};
  return unicode_lowercase(fs::path(name).stem().string());
}

MainExecutableSortKey main_executable_sort_key(const std::vector<fs::path>& folders, const fs::path& marker_folder,
                                               const fs::path& exe) {
  const std::string target = file_stem_string(exe) + "_data";
  const auto marker = components(without_trailing_separator(marker_folder));
  bool no_data_folder = true;
  for (const auto& folder : folders) {
    fs::path clean = without_trailing_separator(folder);
    if (!clean.has_parent_path() || clean.parent_path() == clean) continue;
    if (components(clean.parent_path()) != marker) continue;
    if (file_name_string(clean) == target) {
      no_data_folder = false;
      break;
    }
  }
  std::string name = file_name_string(exe);
  std::size_t length = name.size();
  return {no_data_folder, length, std::move(name)};
}

}  // namespace pq::api
