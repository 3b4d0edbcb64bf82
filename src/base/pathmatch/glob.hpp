#pragma once
// Glob patterns: "?" one character, "*" any run, "[...]" classes with ranges and
// "!" or "^" negation, "{a,b}" alternatives; no escape character. Globs are
// matched case-insensitively (Unicode simple case folding) against whole texts.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pq::pathmatch {

struct GlobOptions {
  // "*", "?" and classes do not match "/", and "**" as a whole path
  // component stands for any number of whole folders.
  bool literal_separator = false;
};

// The regular-expression body (without anchors) that matches what the glob
// matches, or nullopt when the glob is malformed: an unclosed class or brace,
// a brace inside braces, or a range whose ends are reversed.
std::optional<std::string> glob_to_regex(std::string_view glob, GlobOptions options);

// Several globs compiled into one matcher: one test costs one lookup,
// whatever the number of globs. Immutable, cheap to copy, safe to share
// between threads.
class GlobSet {
 public:
  // Builds from glob_to_regex bodies; nullopt when the set cannot be built.
  static std::optional<GlobSet> build(const std::vector<std::string>& regex_bodies);
  // True when any glob of the set matches the whole text. Ill-formed UTF-8
  // in the text is matched as U+FFFD.
  bool matches(std::string_view text) const;

 private:
  struct Code;
  std::shared_ptr<const Code> code_;
};

// Compiles one glob on its own; nullopt when it is malformed.
std::optional<GlobSet> compile_glob(std::string_view glob, GlobOptions options);

}  // namespace pq::pathmatch
