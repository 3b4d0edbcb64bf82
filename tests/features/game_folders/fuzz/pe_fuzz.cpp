// Fuzz target for the executable reader. Properties: nothing reads outside
// the input, loops or crashes; a product name, when found, is valid UTF-8
// without surrounding white space or NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/text.hpp"
#include "core/white_space.hpp"
#include "game_folders/pe_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pq::game_folders;
  const pe::Bytes bytes(data, size);
  const auto image = pe::read_headers(bytes);
  if (!image) return 0;
  pe::VersionStrings strings;
  if (pe::read_version_strings(*image, strings) == pe::Read::Ok) {
    if (auto name = pe::product_name(strings)) {
      if (!pq::is_valid_utf8(*name) || name->empty() || pq::trim_white_space(*name) != *name ||
          name->find('\0') != std::string::npos)
        std::abort();
    }
  }
  std::vector<std::string> names;
  pe::read_import_names(*image, names);
  return 0;
}
