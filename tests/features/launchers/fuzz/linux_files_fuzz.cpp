// Fuzz target for the Linux places' own files: a Lutris game file's prefix
// lines and Steam's "libraryfolders.vdf" with its paths. The input is read as
// both. Properties: nothing reads outside the input, loops or crashes; every
// prefix is absolute and lexically normal; the library paths are no more than
// the document's top-level values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "launchers/keyvalues.hpp"
#include "launchers/linux_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pq::launchers;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& prefix : lutris_prefix_lines(text, "/home/player"))
    if (!prefix.is_absolute() || prefix != prefix.lexically_normal()) std::abort();
  if (auto doc = parse_text_kv(text); doc.ok()) {
    const auto paths = steam_library_paths(*doc);
    std::size_t values = 0;
    if (const auto* root = doc->root.object())
      for (const auto& [key, list] : *root) values += list.size();
    if (paths.size() > values) std::abort();
  }
  return 0;
}
