#pragma once

#include <cstddef>

namespace pq::platform::detail {

// How many threads read a registry text of `text_bytes` bytes in ranges: one
// for each `least_share` of the text; no more than the processors this
// process may use that no other thread runs on now (this one counted as
// free), but half as many as the text asks for at least (on a busy machine each thread
// still gets its share of a processor); one processor left to the rest of
// the program; `most` at most; 1 at least. `processors` are those this
// process may use, `online` the machine's, `running` the threads running or
// ready to run on the machine now, this one among them.
std::size_t parse_threads_for(std::size_t text_bytes, std::size_t least_share, std::size_t most, std::size_t processors,
                              std::size_t online, std::size_t running);

// The same for this machine as it is now: the processors from
// sched_getaffinity, the running threads from /proc/loadavg.
std::size_t parse_threads_for(std::size_t text_bytes, std::size_t least_share, std::size_t most);

}  // namespace pq::platform::detail
