// Fuzz target for the JSON reader and the record readers built on it.
// Properties: nothing crashes or leaks; whatever reads as a Value is written
// and read back to the same Value; a rule tree read from text reads the same
// from the parsed Value and survives a write and read; so does an owned game.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/codec.hpp"
#include "records/collections.hpp"
#include "records/owned_game.hpp"

namespace {

using namespace pq::json;

struct Everything {
  pq::Uuid id;
  std::optional<pq::UtcTime> at;
  float price = 0;
  std::vector<std::int32_t> counts;
  std::optional<std::uint64_t> big;
  Object extra;
};
constexpr auto json_describe(Of<Everything>) {
  using R = Everything;
  return record<R>("Everything", required("id", &R::id), optional("at", &R::at), defaulted("price", &R::price),
                   defaulted("counts", &R::counts), optional("big", &R::big), extra(&R::extra));
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = parse(text);
  if (value.ok()) {
    auto again = parse(to_compact(*value));
    check(again.ok() && *again == *value);
    auto pretty = parse(to_pretty(*value));
    check(pretty.ok() && *pretty == *value);
  }
  auto content = parse_content(text);
  check(content.ok() == value.ok());
  if (content.ok()) check(to_value(*content) == *value);

  auto group = from_text<pq::records::RuleGroup>(text);
  if (group.ok()) {
    const std::string written = to_text(*group);
    auto from_tree = from_value<pq::records::RuleGroup>(*value);
    check(from_tree.ok() && to_text(*from_tree) == written);
    auto reread = from_text<pq::records::RuleGroup>(written);
    check(reread.ok() && to_text(*reread) == written);
    check(from_value<pq::records::RuleGroup>(build_value(*group)).ok());
  }

  auto owned = from_text<pq::records::OwnedGame>(text);
  if (owned.ok()) {
    const std::string written = to_text(*owned);
    auto reread = from_text<pq::records::OwnedGame>(written);
    check(reread.ok() && to_text(*reread) == written);
  }

  auto all = from_text<Everything>(text);
  if (all.ok()) {
    auto reread = from_text<Everything>(to_text(*all));
    check(reread.ok() && to_text(*reread) == to_text(*all));
  }
  if (value.ok()) (void)from_value<Everything>(*value);
  return 0;
}
