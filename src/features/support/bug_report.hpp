#pragma once
// What the bug-report commands need of the program: the "build" object of a
// report (version, commit, endpoints), the log folder, the root the machine
// is read below and how the masking reads the environment. The application
// manages one; tests build their own around a fixture folder.
#include <filesystem>
#include <functional>
#include <string_view>

#include "ipc/dispatcher.hpp"
#include "json/value.hpp"
#include "support/bug_report_logs.hpp"

namespace pq::support {

inline constexpr std::string_view kBugReportLogTarget = "pylora_quenfel_desktop_lib::commands::bug_report";
// Values the backend expects of every report and diagnostics snapshot.
inline constexpr std::string_view kReportAppVersion = "0.1.0";
inline constexpr std::string_view kReportPlatform = "windows";
inline constexpr std::string_view kReportArch = "x86_64";

struct BugReportSetup {
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::BugReportSetup";
  json::Value app_info;
  std::filesystem::path log_folder;
  std::filesystem::path hardware_root = "/";
  std::function<LogEnvironment()> environment = process_log_environment;
};

// preview_bug_report_logs and send_bug_report, asynchronous; their files
// and compression on the blocking pool.
void register_bug_report_commands(ipc::CommandTable& table);

}  // namespace pq::support
