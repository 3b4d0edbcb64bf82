#pragma once
// A log line masked: the home folder and the user's name of the environment,
// then every mask in order.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/bug_report_logs.hpp"
#include "support/log_patterns.hpp"

namespace pq::support::log_masking {

// The home folder as raw text, JSON-escaped, with either slash, and
// percent-encoded as a whole query value or as a URL's path (either hex
// case); longest first.
std::vector<std::string> home_variants(const LogEnvironment& env);

// The user's name as a whole word, in any case, wherever it stands (also
// right after an encoded slash or backslash, "%2Fdeck"). None for a name of
// two bytes or fewer. $USER decides when it is set, blank or not.
Code user_pattern(const LogEnvironment& env);

// Masks lines in order; a private key block that a line opens goes on over
// the lines after it until its end line or the next stamped line.
class LineMasker {
 public:
  LineMasker(std::vector<std::string> homes, Code user) : homes_(std::move(homes)), user_(std::move(user)) {}

  std::string mask(std::string_view line, bool stamped);

 private:
  std::vector<std::string> homes_;
  Code user_;
  bool in_private_key_ = false;
};

}  // namespace pq::support::log_masking
