#pragma once
// The answer of "get_cloud_save_detail": the backend's detail of a title as
// the command writes it. The text is carried over from the backend's answer
// without decoding it into a CloudSaveDetail (json/transcode.hpp), which for
// a title holding hundreds of versions costs an allocation for most of each
// version's texts; the bytes are those the record's writer gives. A text the
// carrying declines is decoded and written, so a failure is the record
// reader's, with its exact text.
#include <string>
#include <string_view>
#include <utility>

#include "api/decode.hpp"
#include "bindings/describe.hpp"
#include "core/result.hpp"
#include "save_sync/records/cloud_records.hpp"

namespace pq::save_sync {

struct CloudSaveDetailAnswer {
  std::string text;  // a CloudSaveDetail's compact JSON, as its codec writes it
};
inline std::string to_json(const CloudSaveDetailAnswer& answer) { return answer.text; }
inline std::string to_json(CloudSaveDetailAnswer&& answer) { return std::move(answer.text); }

// JSON_TEXT (a CloudSaveDetail) as the record's writer writes it, or the
// record reader's failure.
Result<CloudSaveDetailAnswer> read_detail_answer(std::string_view json_text);

}  // namespace pq::save_sync

namespace pq::api {
template <>
struct AnswerReader<save_sync::CloudSaveDetailAnswer> {
  static Result<save_sync::CloudSaveDetailAnswer> read(std::string_view json_text) {
    return save_sync::read_detail_answer(json_text);
  }
};
}  // namespace pq::api

namespace pq::bindings {
// The web interface sees the record itself.
template <>
struct ShapeOf<save_sync::CloudSaveDetailAnswer> {
  static TypeShape build(TypeSet& set) { return shape_of<save_sync::CloudSaveDetail>(set); }
};
}  // namespace pq::bindings
