// Decoding the two largest cloud-save answers: the list of 2,000 titles'
// summaries and one title's detail with 1,000 versions. Ours reads the text
// straight into the records, keeping undeclared keys; the reference parses
// the same text with a general parser and converts the tree into the same
// structs, undeclared keys included.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "../side_by_side.hpp"
#include "save_sync/records/cloud_records.hpp"

namespace bench {

using namespace pq::save_sync;
using nlohmann::json;
namespace pj = pq::json;

// ---- the reference: a general parser's tree converted by hand ----

pj::Value to_value(const json& j) {
  // nlohmann's parser stores a non-negative integer as number_unsigned and a negative one as
  // number_integer, so 5 and -5 take different cases and the whole unsigned 64-bit range survives.
  // Arrays and objects recurse, one call deep per level of nesting.
  switch (j.type()) {
    case json::value_t::null:
      return pj::Value();
    case json::value_t::boolean:
      return pj::Value(j.get<bool>());
    case json::value_t::number_integer:
      return pj::Value(pj::Number::from_i64(j.get<std::int64_t>()));
    case json::value_t::number_unsigned:
      return pj::Value(pj::Number::from_u64(j.get<std::uint64_t>()));
    case json::value_t::number_float:
      return pj::Value(j.get<double>());
    case json::value_t::string:
      return pj::Value(j.get_ref<const std::string&>());
    case json::value_t::array: {
      pj::Array a;
      a.reserve(j.size());
      for (const json& e : j) a.push_back(to_value(e));
      return pj::Value(std::move(a));
    }
    case json::value_t::object: {
      pj::Object o;
      // The default nlohmann object is sorted by key, so members arrive here in key order, not in
      // the order of the text.
      for (const auto& [k, v] : j.items()) o.insert_or_assign(k, to_value(v));
      return pj::Value(std::move(o));
    }
    default:
      // Reached for binary or discarded values. json::parse produces neither from text: it throws
      // on malformed input.
      throw std::runtime_error("unexpected value");
  }
}

// The type of `out` picks the overload. A value of the wrong kind, such as a number where a string
// is due, makes nlohmann throw, so a bad answer ends the conversion instead of leaving a default
// behind.
void get(const json& j, std::string& out) { out = j.get_ref<const std::string&>(); }
void get(const json& j, bool& out) { out = j.get<bool>(); }
void get(const json& j, std::int32_t& out) { out = j.get<std::int32_t>(); }
void get(const json& j, std::int64_t& out) { out = j.get<std::int64_t>(); }
// These declarations must stand before the templates below. Argument-dependent lookup searches the
// namespaces of the argument types, not bench, so a template finds only those overloads of `get`
// already declared where it is defined.
void get(const json& j, CloudSaveDevice& out);
void get(const json& j, CloudSaveDiffSummary& out);
void get(const json& j, CloudSaveVersion& out);
void get(const json& j, CloudSaveUnit& out);
void get(const json& j, CloudSaveSummary& out);
void get(const json& j, Usage& out);

template <class T>
void get(const json& j, std::vector<T>& out) {
  // Without this check a lone number or string would pass as a list of one, because nlohmann lets
  // a scalar be iterated as a single element.
  if (!j.is_array()) throw std::runtime_error("expected a sequence");
  out.clear();
  out.reserve(j.size());
  // Each element is default-built in place and then filled through the reference emplace_back
  // returns; the reserve above keeps the vector from growing during the loop.
  for (const json& e : j) get(e, out.emplace_back());
}
// `at` throws when the key is missing and also when j is not an object. That is why the readers
// without an is_object check still reject a scalar: each of them has at least one required key.
template <class T>
void req(const json& j, const char* key, T& out) {
  get(j.at(key), out);
}
// A missing key and an explicit null both give an empty optional. Otherwise emplace starts from a
// fresh value, so nothing of an earlier one remains.
template <class T>
void opt(const json& j, const char* key, std::optional<T>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    out.reset();
    return;
  }
  get(*it, out.emplace());
}
// A missing key leaves `out` as the caller set it, so the default is whatever the struct already
// holds. Unlike in opt, a null is passed on to `get`, which rejects it.
template <class T>
void dflt(const json& j, const char* key, T& out) {
  if (auto it = j.find(key); it != j.end()) get(*it, out);
}
using Keys = std::vector<std::string_view>;
// `named` must list exactly the keys the calling reader takes. One left out would land both in its
// field and in `extra`; one too many would be dropped silently. The views refer to string
// literals, so they stay valid for the whole run.
void keep_others(const json& j, const Keys& named, pj::Object& extra) {
  for (const auto& [k, v] : j.items()) {
    bool is_named = false;
    for (std::string_view n : named) is_named = is_named || k == n;
    if (!is_named) extra.insert_or_assign(k, to_value(v));
  }
}

void get(const json& j, CloudSaveDevice& out) {
  req(j, "id", out.id);
  opt(j, "device_id", out.device_id);
  opt(j, "label", out.label);
}
void get(const json& j, CloudSaveDiffSummary& out) {
  opt(j, "against_version_id", out.against_version_id);
  req(j, "added", out.added);
  req(j, "modified", out.modified);
  req(j, "removed", out.removed);
  req(j, "bytes_added", out.bytes_added);
  req(j, "bytes_removed", out.bytes_removed);
}
void get(const json& j, CloudSaveVersion& out) {
  if (!j.is_object()) throw std::runtime_error("expected struct CloudSaveVersion");
  req(j, "id", out.id);
  req(j, "seq", out.seq);
  // Set before dflt so that a version without unit_key reads as "all" whatever `out` held before.
  out.unit_key = "all";
  dflt(j, "unit_key", out.unit_key);
  req(j, "size_bytes", out.size_bytes);
  req(j, "sha256", out.sha256);
  opt(j, "slot", out.slot);
  opt(j, "root_template", out.root_template);
  opt(j, "diff_summary", out.diff_summary);
  opt(j, "device", out.device);
  req(j, "status", out.status);
  req(j, "protected", out.is_protected);
  req(j, "created_at", out.created_at);
  opt(j, "expires_at", out.expires_at);
  // Static, so the list is built on the first call and not once per version inside the timed work.
  static const Keys named = {"id",        "seq",           "unit_key",     "size_bytes", "sha256",
                             "slot",      "root_template", "diff_summary", "device",     "status",
                             "protected", "created_at",    "expires_at"};
  keep_others(j, named, out.extra);
}
void get(const json& j, CloudSaveUnit& out) {
  if (!j.is_object()) throw std::runtime_error("expected struct CloudSaveUnit");
  req(j, "unit_key", out.unit_key);
  req(j, "kind", out.kind);
  opt(j, "label", out.label);
  opt(j, "head_version_id", out.head_version_id);
  dflt(j, "versions_kept", out.versions_kept);
  dflt(j, "stored_bytes", out.stored_bytes);
  opt(j, "updated_at", out.updated_at);
  static const Keys named = {"unit_key",      "kind",         "label",     "head_version_id",
                             "versions_kept", "stored_bytes", "updated_at"};
  keep_others(j, named, out.extra);
}
// The fourteen keys a summary and a detail share.
template <class R>
void get_save(const json& j, R& out) {
  // Checked before any key is read; the callers run keep_others only after this has passed, so
  // items() there walks a real object.
  if (!j.is_object()) throw std::runtime_error("expected a struct");
  req(j, "subject", out.subject);
  req(j, "cloud_save_id", out.cloud_save_id);
  opt(j, "head", out.head);
  dflt(j, "units", out.units);
  req(j, "versions_kept", out.versions_kept);
  req(j, "stored_bytes", out.stored_bytes);
  req(j, "off_quota", out.off_quota);
  req(j, "excluded", out.excluded);
  dflt(j, "detached", out.detached);
  opt(j, "title", out.title);
  opt(j, "multi_save", out.multi_save);
  opt(j, "revision", out.revision);
  dflt(j, "player_exclude", out.player_exclude);
  opt(j, "updated_at", out.updated_at);
}
// Must match the keys get_save reads. The detail reader extends a copy of this list.
const Keys kSaveKeys = {"subject",      "cloud_save_id", "head",           "units",     "versions_kept",
                        "stored_bytes", "off_quota",     "excluded",       "detached",  "multi_save",
                        "revision",     "title",         "player_exclude", "updated_at"};
void get(const json& j, CloudSaveSummary& out) {
  get_save(j, out);
  keep_others(j, kSaveKeys, out.extra);
}
void get(const json& j, CloudSaveDetail& out) {
  get_save(j, out);
  dflt(j, "versions", out.versions);
  // Adds the one key a detail has beyond the shared ones. Without it keep_others would convert the
  // whole versions array a second time, into `extra`.
  static const Keys named = [] {
    Keys keys = kSaveKeys;
    keys.push_back("versions");
    return keys;
  }();
  keep_others(j, named, out.extra);
}
void get(const json& j, Usage& out) {
  req(j, "plan", out.plan);
  req(j, "used_bytes", out.used_bytes);
  req(j, "quota_bytes", out.quota_bytes);
  req(j, "off_quota_bytes", out.off_quota_bytes);
}
void get(const json& j, CloudSavesResponse& out) {
  req(j, "saves", out.saves);
  req(j, "usage", out.usage);
}

// ---- the answers, written by our own encoders ----

CloudSaveVersion version(int i, std::string_view unit) {
  const std::string n = std::to_string(i);
  CloudSaveVersion v;
  // Pads the number to twelve digits, so 7 ends the id as 000000000007 and ids have one length.
  // The digest below is filled up to 64 characters the same way.
  v.id = "0190a7c2-7d1e-7c3a-9f00-" + std::string(12 - n.size(), '0') + n;
  v.seq = i + 1;
  v.unit_key = std::string(unit);
  v.size_bytes = 1'048'576 + i * 4096;
  v.sha256 = std::string(64 - n.size(), 'a') + n;
  if (i % 5 == 0) v.root_template = "<home>/Saved Games/Studio/Title " + n;
  // The differing moduli vary the numbers from version to version: i = 10 gives 3, 1, 0, 40960 and
  // 0.
  v.diff_summary = CloudSaveDiffSummary{"prev-" + n, i % 7, i % 3, i % 2, 4096 * (i % 11), 512 * (i % 5)};
  v.device = CloudSaveDevice{"dev-" + std::to_string(i % 4), "machine-" + std::to_string(i % 4), "Desk PC"};
  v.status = "ready";
  v.is_protected = i % 17 == 0;
  // 1 + i % 9 stays within 1 to 9, so the fixed "0" before it always makes a two-digit day: 8
  // gives 09, 9 gives 01.
  v.created_at = "2026-03-0" + std::to_string(1 + i % 9) + "T12:34:56.789Z";
  if (i % 3 != 0) v.expires_at = "2026-06-01T00:00:00Z";
  // A key the record does not declare, on every fourth version, so the decoders meet versions with
  // and without something to keep.
  if (i % 4 == 0) v.extra["storage_tier"] = pj::Value("standard");
  return v;
}

CloudSaveSummary summary(int i) {
  const std::string n = std::to_string(i);
  CloudSaveSummary s;
  s.subject =
      i % 3 == 0 ? "external:ext-" + n : "pylora:0190a7c2-0000-7000-8000-" + std::string(12 - n.size(), '0') + n;
  s.cloud_save_id = "cs-" + n;
  s.head = version(i, "all");
  if (i % 4 == 0) {
    s.units.push_back(
        CloudSaveUnit{"files", "files", "Other files", "head-f-" + n, 5, 20'480, "2026-03-01T00:00:00Z", {}});
    // The name holds a letter beyond ASCII, and this unit has no updated_at while the one above
    // has.
    s.units.push_back(CloudSaveUnit{
        "world:0123456789abcdef", "world", "North \u00e9dition", "head-w-" + n, 10, 4'194'304, std::nullopt, {}});
  }
  s.versions_kept = 10 + i % 20;
  s.stored_bytes = 10'485'760 + i;
  s.excluded = i % 50 == 0;
  s.title = "Title number " + n;
  // Covers all three states of the optional: 4 gives true, 6 gives false, 7 leaves it unset.
  if (i % 2 == 0) s.multi_save = i % 4 == 0;
  s.revision = i * 3;
  if (i % 5 == 0) s.player_exclude = {"*.log", "cache/**"};
  s.updated_at = "2026-03-01T08:00:00Z";
  s.extra["quota_class"] = pj::Value("default");
  return s;
}

// Built on the first call and shared afterwards. The benchmark calls it while preparing its
// arguments, so encoding stays out of the measured calls.
const std::string& list_text() {
  static const std::string text = [] {
    CloudSavesResponse r;
    for (int i = 0; i < 2000; ++i) r.saves.push_back(summary(i));
    r.usage = Usage{"plus", 20'000'000'000, 50'000'000'000, 1'000'000};
    return pj::to_text(r);
  }();
  return text;
}

const std::string& detail_text() {
  static const std::string text = [] {
    // 7 is no multiple of 2, 4 or 5, so this summary has no multi_save, units or player_exclude,
    // and nearly all of the detail's text is its versions.
    CloudSaveSummary s = summary(7);
    CloudSaveDetail d;
    d.subject = s.subject;
    d.cloud_save_id = s.cloud_save_id;
    d.head = s.head;
    d.units = s.units;
    d.versions_kept = 1000;
    d.stored_bytes = s.stored_bytes;
    d.title = s.title;
    d.revision = s.revision;
    for (int i = 0; i < 1000; ++i) d.versions.push_back(version(i, i % 3 == 0 ? "all" : "world:0123456789abcdef"));
    return pj::to_text(d);
  }();
  return text;
}

// T is named by the caller, since it cannot be deduced from a lambda; once it is known, a lambda
// without captures converts to the `count` pointer.
template <class T>
void decode_side_by_side(benchmark::State& state, const std::string& text, std::size_t (*count)(const T&),
                         std::size_t expected) {
  side_by_side(
      state, 2,
      [&] {
        auto r = pj::from_text<T>(text);
        // ok() is tested first, so the result is dereferenced only after a successful decode.
        if (!r.ok() || count(*r) != expected) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(r);
      },
      [&] {
        // A fresh record for each call. The parsed tree is a temporary that dies at the end of the
        // next statement, so freeing it counts towards the reference's time.
        T out{};
        get(json::parse(text), out);
        if (count(out) != expected) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out);
      });
  // The factor 2 repeats the count handed to side_by_side above; change the two together.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * static_cast<std::int64_t>(text.size()));
}

void CloudSavesList2000(benchmark::State& state) {
  decode_side_by_side<CloudSavesResponse>(
      state, list_text(), [](const CloudSavesResponse& r) { return r.saves.size(); }, 2000);
}
void CloudSaveDetail1000Versions(benchmark::State& state) {
  decode_side_by_side<CloudSaveDetail>(
      state, detail_text(), [](const CloudSaveDetail& d) { return d.versions.size(); }, 1000);
}
// Manual time replaces the library's own clock, which would run across both sides' work.
BENCHMARK(CloudSavesList2000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(CloudSaveDetail1000Versions)->UseManualTime()->Unit(benchmark::kMillisecond);

// Both sides give the same records, so the times compare like for like.
void SameRecords(benchmark::State& state) {
  for (auto _ : state) {
    CloudSavesResponse list;
    get(json::parse(list_text()), list);
    CloudSaveDetail detail;
    get(json::parse(detail_text()), detail);
    if (!(pj::from_text<CloudSavesResponse>(list_text()).value() == list) ||
        !(pj::from_text<CloudSaveDetail>(detail_text()).value() == detail)) {
      state.SkipWithError("the two decoders disagree");
    }
  }
}
// A check and not a measurement: the texts are fixed, so one pass settles it.
BENCHMARK(SameRecords)->Iterations(1);

}  // namespace bench
