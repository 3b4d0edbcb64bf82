#pragma once
// The line the account-key commands' bodies run on, one at a time and in
// call order, on the blocking pool: another command that opens a key with a
// PIN (the wallet's address) posts there too, so PIN attempts never race.
// One for the program, managed by the root.
#include <string_view>

#include "runtime/serial_jobs.hpp"

namespace pq::account_keys {

class KeyCommandLine : public rt::SerialJobs {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::account_keys::KeyCommandLine";
};

}  // namespace pq::account_keys
