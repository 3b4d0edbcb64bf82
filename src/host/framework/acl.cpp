/*
 * Decides whether a call to a plug-in command may go through. Records are kept under their exact
 * command key; each pairs a kind of page with glob patterns for labels. A lookup tests the deny
 * records first, then gathers the allow records that fit, using the same test for both.
 */
#include "framework/acl.hpp"

namespace pq::fw {

// On a mismatch the walk returns to the latest '*' and lets it take one more character. With "a*c"
// and "abcbc", the first 'c' matches too early, so the star grows from "b" to "bcb" and the last
// 'c' ends the match.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

void PermissionTable::allow(std::string key, CommandAllowance allowance) {
  allow_[std::move(key)].push_back(std::move(allowance));
}

void PermissionTable::deny(std::string key, CommandAllowance allowance) {
  deny_[std::move(key)].push_back(std::move(allowance));
}

namespace {

bool matches(const CommandAllowance& a, std::string_view window, std::string_view webview,
             const CallerContext& caller) {
  if (a.context.local != caller.local) return false;
  if (!a.context.local && !glob_match(a.context.url, caller.url)) return false;
  // One fitting label is enough, webview or window; a record with both lists empty fits no call.
  for (const auto& pattern : a.webviews)
    if (glob_match(pattern, webview)) return true;
  for (const auto& pattern : a.windows)
    if (glob_match(pattern, window)) return true;
  return false;
}

}  // namespace

std::optional<std::vector<CommandAllowance>> PermissionTable::allowances_for(std::string_view command,
                                                                             std::string_view window_label,
                                                                             std::string_view webview_label,
                                                                             const CallerContext& caller) const {
  // A matching deny record refuses the call whatever the allow records say.
  if (auto it = deny_.find(command); it != deny_.end())
    for (const auto& a : it->second)
      if (matches(a, window_label, webview_label, caller)) return std::nullopt;
  std::vector<CommandAllowance> found;
  if (auto it = allow_.find(command); it != allow_.end())
    for (const auto& a : it->second)
      if (matches(a, window_label, webview_label, caller)) found.push_back(a);
  // An empty list becomes nullopt, so a caller that gets a value has at least one record.
  if (found.empty()) return std::nullopt;
  return found;
}

}  // namespace pq::fw
