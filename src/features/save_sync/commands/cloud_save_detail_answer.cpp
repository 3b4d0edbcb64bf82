#include "save_sync/commands/cloud_save_detail_answer.hpp"

#include "json/transcode.hpp"

namespace pq::save_sync {

Result<CloudSaveDetailAnswer> read_detail_answer(std::string_view json_text) {
  // Its buffers are kept from one answer to the next on each thread.
  thread_local json::Transcoder transcoder;
  CloudSaveDetailAnswer answer;
  // The answer is about as long as the backend's text (longer by the keys
  // it left out, written with their defaults): room for it is taken once
  // instead of growing by doubling through fresh memory.
  answer.text.reserve(json_text.size() + json_text.size() / 8 + 64);
  if (transcoder.transcode<CloudSaveDetail>(json_text, answer.text)) return answer;
  auto detail = json::from_text<CloudSaveDetail>(json_text);
  if (!detail.ok()) return err(std::move(detail).error());
  answer.text = json::to_text(*detail);
  return answer;
}

}  // namespace pq::save_sync
