#pragma once
// Folder and file pickers for commands: the native dialog belongs to the main
// window, opens in the caller's starting folder or else in the user's
// Documents folder, and hands back an optional path. The awaiting command's
// task is suspended meanwhile; no thread waits for the user.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialogs.hpp"
#include "runtime/runtime.hpp"

namespace pq::folder_dialog {

// Dialog titles and the one filter of the commands that pick.
inline constexpr std::string_view kTitleSaveFolder = "Select the save folder";
inline constexpr std::string_view kTitleSaveStatesFolder = "Select the save states folder";
inline constexpr std::string_view kTitleAddGameFolder = "Add a game folder";
inline constexpr std::string_view kTitleScanFolder = "Scan a folder for games";
inline constexpr std::string_view kTitleGameApp = "Select the game's app";
inline constexpr std::string_view kTitleRomFolder = "Add a ROM folder";
inline constexpr std::string_view kTitleEmulatorFolder = "Add an emulator folder";
inline constexpr std::string_view kTitleEmulatorApp = "Choose the emulator app";
inline constexpr std::string_view kTitleDataExportFolder = "Choose where to save your data";
inline constexpr std::string_view kApplicationsFilterName = "Applications";
inline const std::vector<std::string> kApplicationsFilterExtensions{"exe", "bat", "cmd"};

// The window that owns every dialog.
inline constexpr std::string_view kMainWindow = "main";

struct PickRequest {
  std::optional<std::filesystem::path> start_folder;
  std::string title;
  // File picks only: the filter is added when it has a name.
  std::optional<std::string> filter_name;
  std::vector<std::string> filter_extensions;
  std::vector<std::string> filter_mime_types;
};

// Title, parent (the window "main" when it is open) and starting folder: the
// given one as it is, else Documents when it is an existing folder, else the
// profile folder, else none.
platform::DialogSettings build_file_dialog(const platform::FileDialogs& dialogs, std::string_view title,
                                           const std::optional<std::filesystem::path>& start_folder);

// The chosen folder or file; none when the user cancelled, the dialog failed
// or its answer names no local file.
rt::Task<std::optional<std::filesystem::path>> pick_folder(platform::FileDialogs& dialogs, PickRequest request);
rt::Task<std::optional<std::filesystem::path>> pick_file(platform::FileDialogs& dialogs, PickRequest request);

// The local path a dialog answer names, if any: a path as it is; a "file" URL
// whose host is empty or "localhost" as the path it names.
std::optional<std::filesystem::path> path_of_answer(const platform::DialogAnswer& answer);

}  // namespace pq::folder_dialog
