/*
 * Compiles the queue's codecs and lets an operation's "kind" be read as a position too: the number
 * is swapped for its name, then the base reader does the rest.
 */
#include "save_sync/records/queue_records.hpp"

PQ_JSON_DEFINE_CODEC(pq::save_sync::QueuedBackup);
PQ_JSON_DEFINE_CODEC(pq::save_sync::QueuedPlaytime);
PQ_JSON_DEFINE_CODEC(pq::save_sync::QueuedOp);

namespace pq::json {

bool Codec<save_sync::QueuedOp>::read_buffered(const Content& c, save_sync::QueuedOp& out, std::string& error) {
  constexpr std::size_t kVariants = std::variant_size_v<decltype(save_sync::QueuedOp::value)>;
  if (c.kind == Kind::Object) {
    const Content* tag = nullptr;
    std::size_t tags = 0;
    for (const auto& m : c.members)
      if (m.first == "kind") {
        tag = &m.second;
        ++tags;
      }
    // Exactly one unsigned "kind" is translated; a missing, repeated or textual one reaches the
    // base reader unchanged.
    if (tags == 1 && tag->kind == Kind::Number && tag->number.type == Number::Type::U64) {
      // Must come before the name lookup: 3 becomes "playtime", 4 would index past the names.
      if (tag->number.u >= kVariants) {
        error = "invalid value: " + describe(*tag) + ", expected variant index 0 <= i < " + std::to_string(kVariants);
        return false;
      }
      Content named = c;
      for (auto& m : named.members)
        if (m.first == "kind")
          m.second = Content::string(std::string(descriptor<save_sync::QueuedOp>.names[tag->number.u]));
      return Base::read_buffered(named, out, error);
    }
  }
  return Base::read_buffered(c, out, error);
}

}  // namespace pq::json
