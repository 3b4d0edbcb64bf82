// Games of the Xbox app and the Microsoft Store in their game library folders.
#include <set>

#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/hash.hpp"
#include "core/text.hpp"
#include "core/text_unicode.hpp"
#include "core/white_space.hpp"
#include "launchers/scan.hpp"
#include "launchers/xbox_manifest.hpp"

namespace pq::launchers {

namespace fs = std::filesystem;

namespace {

// Limits the whole scan, across all drives together.
constexpr std::size_t kMaxXboxGames = 400;
constexpr std::size_t kMaxGamingRootBytes = 64 * 1024;
constexpr std::size_t kMaxXboxManifestBytes = 16u << 20;

// Decodes the whole sequence at `at`, because white space outside ASCII takes several bytes in
// UTF-8 and one byte wouldn't show it.
bool is_utf8_white_space_char(std::string_view text, std::size_t at) {
  char32_t c = 0;
  return detail::utf8_sequence_at(text, at, c) > 0 && is_white_space(c);
}

// Decodes UTF-16LE text, failing on an unpaired surrogate.
std::optional<std::string> strict_utf16(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t u = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate needs two more bytes for its partner, so text cut off in the middle of a
      // pair fails instead of reading past the end.
      if (i + 3 >= bytes.size()) return std::nullopt;
      char32_t lo = static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
      if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
      // Each surrogate carries 10 bits: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    }
    append_utf8(out, u);
  }
  return out;
}

// The library folder a ".GamingRoot" file names, relative to its drive.
std::optional<std::string> gaming_root_folder(std::string_view file) {
  // Ten bytes are the eight skipped below plus one UTF-16 unit, so the substr always starts inside
  // the file.
  if (file.size() < 10 || !file.starts_with("RGBX")) return std::nullopt;
  std::string_view units = file.substr(8);
  // Advances a whole unit at a time, so a zero high byte next to a zero low byte of the following
  // unit isn't taken for the terminator. Without a terminator the text runs to the last complete
  // unit.
  std::size_t end = 0;
  while (end + 1 < units.size() && !(units[end] == 0 && units[end + 1] == 0)) end += 2;
  auto text = strict_utf16(units.substr(0, end));
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (rest.starts_with("\\.\\")) rest.remove_prefix(3);
  while (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  // After the loops above, "\.\Games\" has become "Games". The result must be relative, as
  // scan_xbox puts the drive letter and a backslash in front.
  rest = trim_white_space(rest);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

// Tries the places in order of preference and moves on when a file is unreadable or isn't valid
// UTF-8, so a bad first manifest doesn't hide a good later one.
std::optional<std::string> read_manifest(const fs::path& game) {
  for (const fs::path& path : {game / "MicrosoftGame.config", game / "Content" / "MicrosoftGame.config",
                               game / "Content" / "appxmanifest.xml"}) {
    if (!is_file(path)) continue;
    auto text = read_launcher_file(path, kMaxXboxManifestBytes);
    if (text.ok() && is_valid_utf8(*text)) return std::move(*text);
  }
  return std::nullopt;
}

// Tests the same three places as read_manifest, and the two lists have to stay in step. It looks
// only for existence, so a folder whose manifest can't be read is still listed, under its folder
// name.
bool has_manifest_file(const fs::path& game) {
  return is_file(game / "MicrosoftGame.config") || is_file(game / "Content" / "MicrosoftGame.config") ||
         is_file(game / "Content" / "appxmanifest.xml");
}

// Picks the application id for the launch link. Executable tags are preferred: first one for PC
// that is x64 or names no architecture, then any for PC, then simply the first. Without such tags
// the first Application tag decides, and if it has no Id there is no launch link.
std::optional<std::string> launch_app_id(std::string_view manifest) {
  const auto executables = next_xml_elements(manifest, "Executable");
  if (executables.empty()) {
    const auto applications = next_xml_elements(manifest, "Application");
    if (applications.empty()) return std::nullopt;
    return xml_attribute(applications.front(), "Id");
  }
  // An Executable without an Id counts as "Game", unlike an Application, which gets no default.
  auto id_of = [](std::string_view tag) { return xml_attribute(tag, "Id").value_or("Game"); };
  // A tag that names no device family counts as meant for PC.
  auto for_pc = [](std::string_view tag) {
    auto family = xml_attribute(tag, "TargetDeviceFamily");
    return !family || *family == "PC";
  };
  for (auto tag : executables) {
    auto arch = xml_attribute(tag, "Architecture");
    if (for_pc(tag) && (!arch || equals_ignore_ascii_case(*arch, "x64"))) return id_of(tag);
  }
  for (auto tag : executables)
    if (for_pc(tag)) return id_of(tag);
  return id_of(executables.front());
}

}  // namespace

std::vector<std::string_view> next_xml_elements(std::string_view text, std::string_view name) {
  std::vector<std::string_view> out;
  const std::string open = "<" + std::string(name);
  std::size_t pos = 0;
  while (true) {
    std::size_t at = text.find(open, pos);
    if (at == std::string_view::npos) break;
    std::size_t after = at + open.size();
    pos = after;
    if (after >= text.size()) break;
    const char c = text[after];
    // The character after the name must end it, otherwise a search for "Application" would also
    // return "<Applications>".
    if (!(c == '/' || c == '>' || is_utf8_white_space_char(text, after))) continue;
    std::size_t close = text.find('>', after);
    if (close == std::string_view::npos) break;
    out.push_back(text.substr(at, close - at + 1));
    // Continues behind the tag, so the returned views never overlap. They point into `text`, which
    // has to outlive them.
    pos = close + 1;
  }
  return out;
}

std::optional<std::string> xml_attribute(std::string_view text, std::string_view name) {
  const std::string needle = std::string(name) + "=\"";
  std::size_t pos = 0;
  while (true) {
    std::size_t at = text.find(needle, pos);
    if (at == std::string_view::npos) return std::nullopt;
    // One byte further is enough, as a rejected match only means that the name was the tail of a
    // longer one.
    pos = at + 1;
    if (at > 0) {
      // The character before: the last UTF-8 sequence ending at `at`.
      std::size_t start = at - 1;
      while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
      // Keeps a search for Name from matching inside another attribute: in `DisplayName="A"
      // Name="B"` the first hit is rejected and the result is "B".
      if (!is_utf8_white_space_char(text, start)) continue;
    }
    const std::size_t begin = at + needle.size();
    const std::size_t end = text.find('"', begin);
    if (end == std::string_view::npos) return std::nullopt;
    auto value = trim_white_space(text.substr(begin, end - begin));
    // An empty first match ends the search; later attributes of the same name aren't tried.
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
}

std::optional<std::string> xml_element_text(std::string_view text, std::string_view name) {
  // The ">" is part of the search text, so an element that carries attributes isn't found.
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  std::size_t at = text.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  at += open.size();
  std::size_t end = text.find(close, at);
  if (end == std::string_view::npos) return std::nullopt;
  auto value = trim_white_space(text.substr(at, end - at));
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

// Thirteen groups of five bits cover 65 bits, one more than the number has, so the last digit
// takes its lowest four bits and a 0. The number 1 therefore ends in 00010 and gives
// "0000000000002", and one with only the top bit set gives "g000000000000".
std::string encode_base32_digits(std::uint64_t high64) {
  static constexpr std::string_view kAlphabet = "0123456789abcdefghjkmnpqrstvwxyz";
  // 65 bits: the 64 of the number followed by one 0 bit.
  std::string out;
  for (int group = 0; group < 13; ++group) {
    const int first_bit = group * 5;  // from the most significant of the 65
    unsigned value = 0;
    for (int b = 0; b < 5; ++b) {
      const int bit = first_bit + b;
      const unsigned set = bit < 64 ? static_cast<unsigned>((high64 >> (63 - bit)) & 1u) : 0u;
      value = (value << 1) | set;
    }
    out += kAlphabet[value];
  }
  return out;
}

// Unescapes the manifest text, encodes it as UTF-16LE, hashes that with SHA-256 and writes the
// first 8 bytes as 13 digits. Windows derives the id from these exact bytes, so a change to any
// step yields a link that names no installed package.
std::string publisher_id(std::string_view publisher) {
  std::string text(publisher);
  // "&amp;" must come last: "&amp;lt;" stands for the text "&lt;", and decoding the ampersand
  // earlier would turn it into "<".
  for (auto [entity, ch] : {std::pair<std::string_view, std::string_view>{"&quot;", "\""},
                            {"&apos;", "'"},
                            {"&lt;", "<"},
                            {"&gt;", ">"},
                            {"&amp;", "&"}}) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
      std::size_t at = text.find(entity, pos);
      if (at == std::string::npos) break;
      out.append(text, pos, at - pos);
      out += ch;
      pos = at + entity.size();
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
  }
  std::string utf16;
  for (char32_t cp : decode_utf8(text)) {
    // Appends the low byte first, so "A" becomes the bytes 41 00.
    auto unit = [&](std::uint16_t u) {
      utf16 += static_cast<char>(u & 0xFF);
      utf16 += static_cast<char>(u >> 8);
    };
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      unit(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      unit(static_cast<std::uint16_t>(cp));
    }
  }
  const auto digest = sha256(std::string_view(utf16));
  std::uint64_t high = 0;
  // The first digest byte ends up as the most significant of the number.
  for (int i = 0; i < 8; ++i) high = (high << 8) | digest[static_cast<std::size_t>(i)];
  return encode_base32_digits(high);
}

// Checks each drive for a ".GamingRoot" file, follows it to the library folder and makes a record
// of each subfolder that has a manifest file. A drive that fails at some step is passed over and
// the others are still scanned.
std::vector<LauncherGame> scan_xbox(const LauncherScan& scan) {
  std::vector<LauncherGame> out;
  std::set<std::string> seen;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    auto drive = scan.env.drive_root(letter);
    if (!drive) continue;
    auto file = read_launcher_file(*drive / ".GamingRoot", kMaxGamingRootBytes);
    if (!file.ok()) continue;
    auto relative = gaming_root_folder(*file);
    if (!relative) continue;
    auto library = host_path(scan, std::string{letter, ':', '\\'} + *relative);
    if (!library || !is_folder(*library)) continue;
    std::error_code ec;
    fs::directory_iterator it(*library, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (out.size() >= kMaxXboxGames) return out;
      const fs::path game = it->path();
      if (!is_folder(game) || !has_manifest_file(game)) continue;
      const auto manifest = read_manifest(game);
      // `identity` and `identities` are views into `manifest`, which is why the manifest text
      // stays alive for the whole loop body.
      std::optional<std::string_view> identity;
      std::vector<std::string_view> identities;
      if (manifest) {
        identities = next_xml_elements(*manifest, "Identity");
        if (!identities.empty()) identity = identities.front();
      }
      std::optional<std::string> id;
      if (manifest) id = xml_element_text(*manifest, "StoreId");
      if (!id && identity) id = xml_attribute(*identity, "Name");
      // With neither a StoreId nor a package name, the id is a hash of the folder path. Slashes
      // and case are unified first, so the same folder spelled differently keeps its id.
      if (!id) {
        std::string text = path_text(scan.env.to_windows_path(game).value_or(game.string()));
        std::replace(text.begin(), text.end(), '\\', '/');
        id = sha256_hex(to_lower_unicode(text));
      }
      // `seen` spans all drives, so of a game found twice the copy on the earlier drive letter
      // stays.
      if (!seen.insert(*id).second) continue;
      LauncherGame record;
      record.source = records::LibrarySource::Xbox;
      record.external_id = *id;
      std::optional<std::string> title;
      if (manifest) title = xml_attribute(*manifest, "DefaultDisplayName");
      record.title = title ? *title : std::string(trim_white_space(path_text(game.filename())));
      // A launch link needs the package name, the publisher and an application id; when one is
      // missing the game is still listed, without a link. An identity exists only if the manifest
      // was read, which makes the dereference below valid.
      if (identity) {
        auto name = xml_attribute(*identity, "Name");
        auto publisher = xml_attribute(*identity, "Publisher");
        if (name && publisher)
          if (auto app = launch_app_id(*manifest))
            record.launch = uri_launch("shell:AppsFolder\\" + *name + "_" + publisher_id(*publisher) + "!" + *app);
      }
      record.install_path = game;
      record.candidates = save_candidates(scan, record.title, record.install_path);
      out.push_back(std::move(record));
    }
  }
  return out;
}

}  // namespace pq::launchers
