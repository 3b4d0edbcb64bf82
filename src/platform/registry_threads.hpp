#pragma once
// How the registry reader loads a text or a file: cut into ranges read on
// several threads (registry_threads.cpp). Inside the platform library only.
#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/result.hpp"
#include "platform/registry.hpp"

namespace pq::platform::detail {

struct RegistryStore;

// Loads `text` cut near `near`, or by its size when there is none; gives the
// number of ranges read.
std::size_t load_text_into(RegistryStore& store, std::string_view text, RegistryRoot root,
                           const std::span<const std::size_t>* near);
// Loads the file, refused over `cap` bytes, as load_text_into.
Result<std::size_t> load_file_into(RegistryStore& store, const std::filesystem::path& file, RegistryRoot root,
                                   std::size_t cap, const std::span<const std::size_t>* near);

}  // namespace pq::platform::detail
