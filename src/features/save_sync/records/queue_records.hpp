#pragma once
// The operations the offline queue keeps: a backup, a sync, an observation
// report and the play time of an external game, each tagged by its kind.
#include <cstdint>
#include <string>
#include <variant>

#include "json/codec.hpp"
#include "save_sync/records/sync_records.hpp"

namespace pq::save_sync {

struct QueuedBackup {
  std::string subject;
  bool operator==(const QueuedBackup&) const = default;
};

constexpr auto json_describe(json::Of<QueuedBackup>) {
  using R = QueuedBackup;
  return json::variant_record<R>("QueuedOp::Backup", json::required("subject", &R::subject));
}

// Play time of an external game; `op_id` stays the first attempt's, so the
// backend recognises a repeat.
struct QueuedPlaytime {
  std::string external_game_id;
  std::uint64_t seconds = 0;
  std::string ended_at;  // RFC 3339
  std::string op_id;
  bool operator==(const QueuedPlaytime&) const = default;
};

constexpr auto json_describe(json::Of<QueuedPlaytime>) {
  using R = QueuedPlaytime;
  return json::variant_record<R>("QueuedOp::Playtime", json::required("external_game_id", &R::external_game_id),
                                 json::required("seconds", &R::seconds), json::required("ended_at", &R::ended_at),
                                 json::defaulted("op_id", &R::op_id));
}

// One queued operation, tagged by "kind" (or by its position 0 to 3).
struct QueuedOp {
  std::variant<SyncRequest, QueuedBackup, ObserveRequest, QueuedPlaytime> value;
  bool operator==(const QueuedOp&) const = default;
};

constexpr auto json_describe(json::Of<QueuedOp>) {
  return json::tagged<QueuedOp>("QueuedOp", "kind", &QueuedOp::value, {"sync", "backup", "observe", "playtime"});
}

}  // namespace pq::save_sync

namespace pq::json {

// A queued operation's "kind" may also be the variant's position, 0 to 3.
template <>
struct Codec<save_sync::QueuedOp> : detail::RecordCodec<std::decay_t<decltype(descriptor<save_sync::QueuedOp>)>> {
  using Base = detail::RecordCodec<std::decay_t<decltype(descriptor<save_sync::QueuedOp>)>>;
  template <class Src>
  static bool read(Src& src, save_sync::QueuedOp& out) {
    return src.buffered([&](const Content& c, std::string& error) { return read_buffered(c, out, error); });
  }
  static bool read_buffered(const Content& c, save_sync::QueuedOp& out, std::string& error);
};

}  // namespace pq::json

PQ_JSON_DECLARE_CODEC(pq::save_sync::QueuedBackup);
PQ_JSON_DECLARE_CODEC(pq::save_sync::QueuedPlaytime);
PQ_JSON_DECLARE_CODEC(pq::save_sync::QueuedOp);
