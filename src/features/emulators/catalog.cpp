/*
 * Builds the list of emulators from three sources in order: the builtin table, the stored save
 * profiles and the configured emulator roots. The first source to name a slug wins, and entries
 * from the later two are made by custom_emulator with common defaults. The pattern helpers fill in
 * shared lists where an emulator has none of its own, and the version helpers keep out profiles
 * that ask for a newer client. store_save_profiles writes the profiles that emulator_catalog later
 * reads back through load_stored_save_profiles.
 */
#include "emulators/catalog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/white_space.hpp"

PQ_JSON_DEFINE_CODEC(pq::emulators::EmulatorFolder);
PQ_JSON_DEFINE_CODEC(pq::emulators::Segmentation);
PQ_JSON_DEFINE_CODEC(pq::emulators::Emulator);
PQ_BINDINGS_DEFINE_SHAPE(pq::emulators::EmulatorFolder);
PQ_BINDINGS_DEFINE_SHAPE(pq::emulators::Segmentation);
PQ_BINDINGS_DEFINE_SHAPE(pq::emulators::Emulator);

namespace pq::emulators {

namespace {

// std::unique drops only equal neighbours, so the sort has to come first: sav, srm, sav becomes
// sav, srm.
std::vector<std::string> sorted_unique_texts(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  return texts;
}

bool is_slug_separator(char c) { return c == '-' || c == '.' || c == '_'; }

// The word with its first character in upper case: ASCII, Latin-1, Greek
// and Cyrillic letters have their simple upper-case form; others stay.
std::string capitalized_word(const std::string& word) {
  char32_t c = 0;
  const std::size_t len = detail::utf8_sequence_at(word, 0, c);
  // A length of 0 means no character could be read at the start, and the word goes back unchanged.
  if (len == 0) return word;
  char32_t up = c;
  // In these ranges the capital lies 32 below: 0xE9 becomes 0xC9. Two code points are left out
  // because the step would miss a letter: 0xF7 is the division sign, and 0x3C2 would land on the
  // unassigned 0x3A2.
  if (c >= U'a' && c <= U'z')
    up = c - 32;
  else if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) ||
           (c >= 0x430 && c <= 0x44F))
    up = c - 32;
  else if (c >= 0x450 && c <= 0x45F)
    up = c - 80;
  if (up == c) return word;
  std::string out;
  append_utf8(out, up);
  // Appends from the end of the first sequence, so a multi-byte first letter is replaced as a
  // whole.
  out.append(word, len, std::string::npos);
  return out;
}

// Reads one part of a version, with 0 for anything that is not a plain number: "+7" gives 7, while
// "", "3-beta" and 4294967296 give 0.
std::uint32_t version_number(std::string_view part) {
  part = trim_white_space(part);
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so n stays small enough that the next multiplication by 10 cannot
    // overflow 64 bits.
    if (n > 0xFFFFFFFFull) return 0;
  }
  return static_cast<std::uint32_t>(n);
}

}  // namespace

// The pointer refers into the builtin list, so the caller must not free it. An unknown slug gives
// null, also when emulator_catalog lists it as a custom emulator.
const Emulator* builtin_emulator(std::string_view slug) {
  for (const auto& e : builtin_emulators())
    if (e.slug == slug) return &e;
  return nullptr;
}

const std::vector<std::string>& common_save_extensions() {
  static const std::vector<std::string> kList{"sav", "srm", "dsv", "rtc", "fla", "eep", "mpk", "sra",   "ps2",
                                              "mcr", "mcd", "raw", "gci", "bkr", "vmu", "nv",  "nvram", "saveram"};
  return kList;
}

const std::vector<std::string>& common_state_extensions() {
  static const std::vector<std::string> kList{"state", "state#", "st#", "ss#",  "ds#", "dst",      "ml#",
                                              "mln",   "sgm",    "p2s", "ppst", "pj",  "zst",      "fc#",
                                              "fcs",   "mc#",    "nst", "s#",   "#",   "savestate"};
  return kList;
}

const std::vector<std::string>& builtin_save_state_patterns() {
  static const std::vector<std::string> kList = [] {
    std::vector<std::string> all;
    for (const auto& e : builtin_emulators()) {
      // Goes through the helpers rather than the raw fields, so a builtin emulator with an empty
      // list contributes the common patterns.
      const auto& saves = save_patterns_of(e);
      const auto& states = state_patterns_of(e);
      all.insert(all.end(), saves.begin(), saves.end());
      all.insert(all.end(), states.begin(), states.end());
    }
    return sorted_unique_texts(std::move(all));
  }();
  return kList;
}

const SaveExtensionLists& default_emulator_save_extensions() {
  static const SaveExtensionLists kLists{save_patterns_of(other_emulator()), state_patterns_of(other_emulator())};
  return kLists;
}

const std::vector<std::string>& all_rom_extensions() {
  static const std::vector<std::string> kList = [] {
    std::vector<std::string> all;
    for (const auto& e : builtin_emulators()) all.insert(all.end(), e.rom_extensions.begin(), e.rom_extensions.end());
    return sorted_unique_texts(std::move(all));
  }();
  return kList;
}

// An empty list stands for the common one, so an emulator cannot express that it has no patterns.
// The reference may point into e and is valid only as long as e is.
const std::vector<std::string>& save_patterns_of(const Emulator& e) {
  return e.save_extensions.empty() ? common_save_extensions() : e.save_extensions;
}
const std::vector<std::string>& state_patterns_of(const Emulator& e) {
  return e.state_extensions.empty() ? common_state_extensions() : e.state_extensions;
}

// Gives an emulator known only by slug and label the widest defaults: the common save and state
// patterns and every ROM extension of the builtin table.
Emulator custom_emulator(std::string_view slug, std::string_view label) {
  Emulator e;
  e.slug = std::string(slug);
  e.label = std::string(label);
  e.save_extensions = common_save_extensions();
  e.state_extensions = common_state_extensions();
  e.rom_extensions = all_rom_extensions();
  e.launch_args = {"{rom}"};
  e.segmentation = Segmentation::ByStem;
  e.builtin = false;
  return e;
}

const Emulator& other_emulator() {
  static const Emulator kOther = custom_emulator("other", "Other");
  return kOther;
}

// Turns "my-emu_x" into "My Emu X". Only the first letter of a word changes, so "pcsX2" becomes
// "PcsX2". Separators are ASCII bytes, which do not occur inside a multi-byte UTF-8 character, so
// no character is cut in two.
std::string label_from_slug(std::string_view slug) {
  // The words between separators and blanks, each capitalised, joined by
  // single blanks.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || is_slug_separator(c); };
  std::string out;
  out.reserve(slug.size());
  std::string word;
  std::size_t at = 0;
  while (at < slug.size()) {
    while (at < slug.size() && blank(slug[at])) ++at;
    std::size_t end = at;
    while (end < slug.size() && !blank(slug[end])) ++end;
    if (end > at) {
      if (!out.empty()) out += ' ';
      // char may be signed, and without the cast a byte of 0x80 or more could be negative and pass
      // for ASCII below.
      const auto b = static_cast<unsigned char>(slug[at]);
      if (b >= 'a' && b <= 'z') {
        out += static_cast<char>(b - 32);
        out.append(slug.substr(at + 1, end - at - 1));
      } else if (b < 0x80) {
        out.append(slug.substr(at, end - at));
      } else {
        word.assign(slug.substr(at, end - at));
        out += capitalized_word(word);
      }
    }
    at = end;
  }
  // A slug made only of separators, such as "--", has no words and serves as its own label.
  if (out.empty()) return std::string(slug);
  return out;
}

std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> parse_version_triple(std::string_view text) {
  std::string_view parts[3];
  std::string_view rest = text;
  for (int i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    if (i == 2 || dot == std::string_view::npos) {
      // The third part ends at a further dot if there is one; without one, substr with npos takes
      // the whole rest.
      parts[i] = i == 2 ? rest.substr(0, dot) : rest;
      rest = {};
      if (i < 2) break;
    } else {
      parts[i] = rest.substr(0, dot);
      rest = rest.substr(dot + 1);
    }
  }
  return {version_number(parts[0]), version_number(parts[1]), version_number(parts[2])};
}

std::vector<std::string> too_new_slugs(const save_sync::SaveProfilesResponse& response) {
  const auto client = parse_version_triple(kClientVersion);
  std::vector<std::string> out;
  for (const auto& info : response.emulators) {
    if (!info.min_client_version) continue;
    const auto wanted = trim_white_space(*info.min_client_version);
    if (wanted.empty()) continue;
    // Tuples compare number by number, so 1.10.0 ranks above 1.9.0, which text order would
    // reverse. An equal version is not too new, and an unreadable one becomes (0, 0, 0) and
    // excludes nothing.
    if (client < parse_version_triple(wanted)) out.push_back(info.slug);
  }
  return out;
}

std::vector<Emulator> emulator_catalog(const EmulatorFiles& files) {
  std::vector<Emulator> list = builtin_emulators();
  // Looks at the growing list by reference, so it also catches a slug repeated within the profiles
  // or the roots.
  auto known = [&](std::string_view slug) {
    return std::any_of(list.begin(), list.end(), [&](const Emulator& e) { return e.slug == slug; });
  };
  if (auto stored = load_stored_save_profiles(files)) {
    const auto too_new = too_new_slugs(*stored);
    for (const auto& info : stored->emulators) {
      if (std::find(too_new.begin(), too_new.end(), info.slug) != too_new.end() || known(info.slug)) continue;
      list.push_back(custom_emulator(info.slug, info.label));
    }
  }
  // Roots come last, so a label from the profiles takes precedence over a root's. The version
  // check does not apply here: a slug skipped above as too new is still listed if it has a root.
  for (const auto& root : load_emulator_roots(files)) {
    if (known(root.slug)) continue;
    list.push_back(custom_emulator(root.slug, root.label ? *root.label : label_from_slug(root.slug)));
  }
  return list;
}

void store_save_profiles(const EmulatorFiles& files, const save_sync::SaveProfilesResponse& response) {
  if (!files.open) return;
  // Holds nothing when files.state is null. Declared before the store, it is released after it, so
  // the lock spans opening, changing and saving.
  std::unique_lock<std::mutex> lock;
  if (files.state) lock = std::unique_lock(files.state->file_lock(kSaveProfilesFile));
  auto store = files.open(kSaveProfilesFile);
  if (!store.ok() || !*store) return;
  (*store)->set(std::string(kSaveProfilesKey), json::build_value(response));
  // A failed save is only logged; the caller gets no sign of it.
  if (auto saved = (*store)->save(); !saved.ok())
    log::error(kLogTarget, "[emulators] failed to persist the save profiles: {}", saved.error());
}

std::optional<save_sync::SaveProfilesResponse> load_stored_save_profiles(const EmulatorFiles& files) {
  if (!files.open) return std::nullopt;
  auto store = files.open(kSaveProfilesFile);
  if (!store.ok() || !*store) return std::nullopt;
  auto value = (*store)->get(kSaveProfilesKey);
  // Nothing stored yet is an ordinary case and is not logged, unlike the unreadable values below.
  // emulator_catalog treats both alike and goes on without profiles.
  if (!value) return std::nullopt;
  if (!value->is_object()) {
    log::error(kLogTarget, "[emulators] stored save profiles are unreadable: {}", "not an object");
    return std::nullopt;
  }
  auto decoded = json::from_value<save_sync::SaveProfilesResponse>(*value);
  if (!decoded.ok()) {
    log::error(kLogTarget, "[emulators] stored save profiles are unreadable: {}", decoded.error());
    return std::nullopt;
  }
  return std::move(decoded).value();
}

}  // namespace pq::emulators
