#pragma once
// Which plug-in commands pages may call, from which windows and pages.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pq::fw {

// The calling page: one of the application's own pages, or a remote URL.
struct CallerContext {
  bool local = true;
  std::string url;  // remote only: the page URL; in an allowance: a glob pattern
};

struct CommandAllowance {
  CallerContext context;
  std::vector<std::string> windows;   // label glob patterns
  std::vector<std::string> webviews;  // label glob patterns
  std::optional<std::uint64_t> scope_id;
};

// '*' matches any run of characters, '?' one character.
bool glob_match(std::string_view pattern, std::string_view text);

class PermissionTable {
 public:
  // Adds one record for a command key ("plugin:<plug-in>|<command>").
  void allow(std::string key, CommandAllowance allowance);
  void deny(std::string key, CommandAllowance allowance);

  // The allow records that let this call through; nullopt when none matches
  // or a deny record matches.
  std::optional<std::vector<CommandAllowance>> allowances_for(std::string_view command, std::string_view window_label,
                                                              std::string_view webview_label,
                                                              const CallerContext& caller) const;

  const std::map<std::string, std::vector<CommandAllowance>, std::less<>>& allow_map() const { return allow_; }
  const std::map<std::string, std::vector<CommandAllowance>, std::less<>>& deny_map() const { return deny_; }
  bool app_permissions_declared() const { return false; }

 private:
  std::map<std::string, std::vector<CommandAllowance>, std::less<>> allow_;
  std::map<std::string, std::vector<CommandAllowance>, std::less<>> deny_;
};

}  // namespace pq::fw
