#pragma once
// Save path templates: a save folder named without the machine it lives on,
// a root token such as "<winSavedGames>" followed by folder names, for example
// "<winAppData>/SomeStudio/SomeGame/saves". Every template that is produced or
// expanded must pass is_valid_save_template.
#include <optional>
#include <string_view>

namespace pq::save_blocks {

inline constexpr std::size_t kMaxSaveTemplateBytes = 512;

// The token names allowed between "<" and ">".
bool is_save_template_token(std::string_view name);
// The tokens that may open a template.
bool is_save_template_root_token(std::string_view name);
// The per-user roots under which many programs keep unrelated data: a template
// below them must reach deeper before it is specific.
bool is_broad_save_template_root(std::string_view name);

bool is_valid_save_template(std::string_view text);
// The name inside "<" and ">" when the segment is exactly one such token with a
// non-empty name free of "<" and ">"; the name is not checked against the list.
std::optional<std::string_view> save_template_root(std::string_view first_segment);
// Valid and at least one folder below the root, two below <home>.
bool template_names_subfolder(std::string_view text);
// Valid and at least one folder below the root, two below a broad root.
bool is_specific_save_template(std::string_view text);

}  // namespace pq::save_blocks
