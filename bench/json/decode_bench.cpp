// Decoding a list of 5,000 library-sized records from JSON text: our record
// reader against a general parser followed by conversion into the same
// structs (the same UUID and timestamp parsing on both sides).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/codec.hpp"

namespace bench {

using namespace pq;

struct Publisher {
  Uuid id;
  std::string name;
};
constexpr auto json_describe(json::Of<Publisher>) {
  return json::record<Publisher>("Publisher", json::required("id", &Publisher::id),
                                 json::required("name", &Publisher::name));
}

enum class Status { Stable, Beta, Alpha };
constexpr auto json_describe(json::Of<Status>) {
  return json::unit_enum<Status>("Status", {{Status::Stable, "stable"}, {Status::Beta, "beta"}, {Status::Alpha, "alpha"}});
}

struct Entry {
  Uuid id;
  std::optional<Uuid> game_id;
  std::string name;
  std::string main_image;
  std::optional<std::string> icon;
  float price = 0;
  std::vector<std::string> tags;
  Publisher publisher;
  UtcTime purchased_at;
  std::uint32_t playtime_minutes = 0;
  bool installed = false;
  Status status = Status::Stable;
};
constexpr auto json_describe(json::Of<Entry>) {
  using R = Entry;
  return json::record<R>(
      "Entry", json::required("id", &R::id), json::optional("game_id", &R::game_id), json::required("name", &R::name),
      json::required("main_image", &R::main_image), json::optional("icon", &R::icon), json::required("price", &R::price),
      json::defaulted("tags", &R::tags), json::required("publisher", &R::publisher),
      json::required("purchased_at", &R::purchased_at), json::defaulted("playtime_minutes", &R::playtime_minutes),
      json::defaulted("installed", &R::installed), json::required("status", &R::status));
}

// The same conversion written against the general parser.
Uuid uuid_of(const nlohmann::json& j) {
  auto r = parse_uuid(j.get_ref<const std::string&>());
  if (!r.ok()) throw std::runtime_error(r.error());
  return *r;
}
void from_json(const nlohmann::json& j, Publisher& p) {
  p.id = uuid_of(j.at("id"));
  p.name = j.at("name").get<std::string>();
}
void from_json(const nlohmann::json& j, Entry& e) {
  e.id = uuid_of(j.at("id"));
  if (auto it = j.find("game_id"); it != j.end() && !it->is_null()) e.game_id = uuid_of(*it);
  e.name = j.at("name").get<std::string>();
  e.main_image = j.at("main_image").get<std::string>();
  if (auto it = j.find("icon"); it != j.end() && !it->is_null()) e.icon = it->get<std::string>();
  e.price = j.at("price").get<float>();
  if (auto it = j.find("tags"); it != j.end()) e.tags = it->get<std::vector<std::string>>();
  e.publisher = j.at("publisher").get<Publisher>();
  auto t = parse_rfc3339(j.at("purchased_at").get_ref<const std::string&>());
  if (!t.ok()) throw std::runtime_error(t.error());
  e.purchased_at = *t;
  if (auto it = j.find("playtime_minutes"); it != j.end()) e.playtime_minutes = it->get<std::uint32_t>();
  if (auto it = j.find("installed"); it != j.end()) e.installed = it->get<bool>();
  const std::string& s = j.at("status").get_ref<const std::string&>();
  e.status = s == "stable" ? Status::Stable : s == "beta" ? Status::Beta : Status::Alpha;
}

std::string make_list(int n) {
  std::vector<Entry> list;
  for (int i = 0; i < n; ++i) {
    Entry e;
    e.id.bytes[0] = static_cast<std::uint8_t>(i);
    e.id.bytes[1] = static_cast<std::uint8_t>(i >> 8);
    e.id.bytes[6] = 0x40;
    if (i % 3 != 0) e.game_id = e.id;
    e.name = "Game number " + std::to_string(i) + " \u00e9dition";
    e.main_image = "https://cdn.example.com/games/" + std::to_string(i) + "/main.webp";
    if (i % 2 == 0) e.icon = "https://cdn.example.com/games/" + std::to_string(i) + "/icon.png";
    e.price = static_cast<float>(i % 100) + 0.99f;
    e.tags = {"action", "indie", "co-op"};
    e.publisher = Publisher{e.id, "Publisher " + std::to_string(i % 50)};
    e.purchased_at = UtcTime{1700000000 + i * 3600, 0};
    e.playtime_minutes = static_cast<std::uint32_t>(i * 7);
    e.installed = i % 4 == 0;
    e.status = static_cast<Status>(i % 3);
    list.push_back(e);
  }
  return json::to_text(list);
}

const std::string& list_text() {
  static const std::string text = make_list(5000);
  return text;
}

void BM_RecordReader(benchmark::State& state) {
  const std::string& text = list_text();
  for (auto _ : state) {
    auto r = json::from_text<std::vector<Entry>>(text);
    if (!r.ok() || r->size() != 5000) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_RecordReader)->Unit(benchmark::kMillisecond);

void BM_GeneralParserPlusConversion(benchmark::State& state) {
  const std::string& text = list_text();
  for (auto _ : state) {
    auto list = nlohmann::json::parse(text).get<std::vector<Entry>>();
    if (list.size() != 5000) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_GeneralParserPlusConversion)->Unit(benchmark::kMillisecond);

}  // namespace bench
