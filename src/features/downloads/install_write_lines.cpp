#include "downloads/install_write_lines.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "runtime/blocking_job.hpp"
#include "runtime/runtime.hpp"

namespace pq::downloads {

rt::Task<void> WriteLines::wait_while_far_behind() {
  if (waiting_chunks_.load() < kWaitingChunksMax) co_return;
  while (waiting_chunks_.load() > kWaitingChunksMax / 2 && !stop_.stopped()) co_await rt::sleep_for(kCatchUpPoll);
}

void WriteLines::hand_over(const std::string& hash, std::string_view body) {
  auto waiting = std::make_shared<const WaitingBody>(body, *this);
  auto& pool = rt::Runtime::current()->blocking_pool();
  const std::size_t line = handed_.fetch_add(1) % kLinesEach;
  staging_lines_[line].post(pool, [this, line, waiting, hash] { write_staged(line, hash, waiting->bytes); });
  files_lines_[line].post(pool, [this, waiting, hash] { write_into_files(hash, waiting->bytes); });
}

void WriteLines::write_staged(std::size_t line, const std::string& hash, const std::string& body) {
  Status wrote = err(std::string("chunk write stopped"));
  try {
    wrote = packs_.append(line, hash, body);
  } catch (const std::exception& e) {
    wrote = err(fmt::format("chunk {}: {}", hash, e.what()));
  }
  if (!wrote.ok()) stop_.fail(api::Error::local(std::move(wrote).error()));
}

void WriteLines::write_into_files(const std::string& hash, const std::string& body) {
  try {
    builds_.write_arrived_chunk(chunks_, hash, body);
  } catch (const std::exception& e) {
    // Assembly writes the chunk from staging all the same; the fault is
    // only worth a word, once a run.
    if (!fault_logged_.exchange(true))
      log::warn(kLogTarget, "A chunk could not be written into its files as it arrived ({}); assembly writes it",
                e.what());
  }
}

rt::Task<void> WriteLines::wait_idle() {
  auto wait = [this]() {
    for (auto& line : staging_lines_) line.wait_idle();
    for (auto& line : files_lines_) line.wait_idle();
    return Status{};
  };
  (void)co_await rt::run_blocking(std::move(wait));
}

}  // namespace pq::downloads
