// pq-bindings: describes the program's commands and events.
//   pq-bindings --json               the catalogue as canonical JSON on stdout
//   pq-bindings --typescript FILE    writes the web interface's bindings
#include <cstdio>
#include <string_view>

#include "bindings/catalogue_json.hpp"
#include "bindings/typescript.hpp"
#include "core/fs.hpp"
#include "program/catalogue.hpp"
#include "program/commands.hpp"

// Exits with 0 on success, 1 when rendering or writing fails and 2 on wrong arguments. The
// argument count must match exactly, so --json with a further argument prints the usage.
int main(int argc, char** argv) {
  std::string_view mode = argc > 1 ? argv[1] : "";
  auto table = pq::program::build_command_table();
  auto catalogue = pq::program::describe_commands(table);
  if (mode == "--json" && argc == 2) {
    std::string text = pq::bindings::catalogue_json(catalogue.commands, catalogue.events, catalogue.types);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  if (mode == "--typescript" && argc == 3) {
    auto rendered = pq::bindings::render_typescript(catalogue.commands, catalogue.events, catalogue.types);
    // Rendering ends before the disk is touched, so a failure here leaves an existing bindings
    // file as it was.
    if (!rendered) {
      std::fprintf(stderr, "pq-bindings: %s\n", rendered.error().c_str());
      return 1;
    }
    const std::string& text = *rendered;
    std::filesystem::path path = argv[2];
    std::error_code ec;
    // The error code is not looked at: a bare file name has an empty parent path, which may set it
    // although the write can go on. A folder that is really absent shows up as the write's error.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (auto written = pq::write_file_atomic(path, text, pq::FileAccess::Shared); !written) {
      std::fprintf(stderr, "pq-bindings: cannot write %s: %s\n", argv[2], written.error().c_str());
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "usage: pq-bindings --json | --typescript FILE\n");
  return 2;
}
