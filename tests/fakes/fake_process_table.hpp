#pragma once
// A process table that lists what the test put in it.
#include <vector>

#include "platform/processes.hpp"

namespace pq::platform {

class FakeProcessTable : public ProcessTable {
 public:
  std::vector<ProcessInfo> processes;
  std::vector<ProcessInfo> snapshot() const override { return processes; }
};

}  // namespace pq::platform
