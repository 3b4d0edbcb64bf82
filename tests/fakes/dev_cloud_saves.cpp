// Cloud saves of the development service: per user a cloud save per subject
// with its versions (each version's file list and state), the blocks of every
// version kept once by their hash (on open routes of the same origin, as the
// real storage addresses are), and a seeded save of the user's first owned
// game holding two versions, and a third owned game kept world by world (two
// worlds and an older whole-folder version). Versions belong to a unit ("all"
// for the whole folder); each unit has its own head. Kept in "cloud_saves"
// (per user) and "cloud_blobs"; restore outcomes are kept in
// "restore_outcomes".
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/encoding.hpp"
#include "core/hash.hpp"
#include "core/uuid.hpp"
#include "fakes/dev_seed.hpp"
#include "fakes/dev_service.hpp"
#include "json/codec.hpp"
#include "json/reader.hpp"
#include "save_blocks/version_files.hpp"
#include "save_blocks/version_records.hpp"
#include "save_sync/records/cloud_records.hpp"
#include "save_sync/records/sync_records.hpp"
#include "save_sync/rows/rows.hpp"
#include "save_sync/transfer/archive.hpp"

namespace pq::testing {

namespace {

using save_blocks::BlobUrl;
using save_blocks::BlobUrlsResponse;
using save_blocks::Chunk;
using save_blocks::CloudSaveVersion;
using save_blocks::FileEntry;
using save_sync::CloudSaveDetail;

struct DevVersion {
  CloudSaveVersion version;
  std::vector<FileEntry> files;
  bool ready = false;
  bool archive = false;  // kept as one ZIP archive ("cloud_archives") instead of blocks
  std::optional<std::string> unit_label;
};

// What the service reads of a version's announcement and of a block
// address request.
struct DevCreateBody {
  std::vector<FileEntry> files;
  std::string sha256;
  std::optional<std::string> base_version_id;
  bool force = false;
  std::optional<std::string> unit_key;
  std::optional<std::string> unit_label;
  std::optional<std::string> root_template;
};
struct DevHashesBody {
  std::vector<std::string> sha256;
};

struct DevCloudSave {
  std::string cloud_save_id;
  std::vector<DevVersion> versions;  // in creation order
  bool multi_save = false;
};

}  // namespace
}  // namespace pq::testing

namespace pq::testing {
namespace {

constexpr auto json_describe(json::Of<DevVersion>) {
  using R = DevVersion;
  return json::record<R>("DevVersion", json::required("version", &R::version), json::required("files", &R::files),
                         json::required("ready", &R::ready), json::defaulted("archive", &R::archive),
                         json::defaulted("unit_label", &R::unit_label));
}
constexpr auto json_describe(json::Of<DevCreateBody>) {
  using R = DevCreateBody;
  return json::record<R>("DevCreateBody", json::required("files", &R::files), json::required("sha256", &R::sha256),
                         json::defaulted("base_version_id", &R::base_version_id), json::defaulted("force", &R::force),
                         json::defaulted("unit_key", &R::unit_key), json::defaulted("unit_label", &R::unit_label),
                         json::defaulted("root_template", &R::root_template));
}
constexpr auto json_describe(json::Of<DevHashesBody>) {
  using R = DevHashesBody;
  return json::record<R>("DevHashesBody", json::required("sha256", &R::sha256));
}
constexpr auto json_describe(json::Of<DevCloudSave>) {
  using R = DevCloudSave;
  return json::record<R>("DevCloudSave", json::required("cloud_save_id", &R::cloud_save_id),
                         json::required("versions", &R::versions), json::defaulted("multi_save", &R::multi_save));
}

std::string now_text() { return "2026-01-01T00:00:00Z"; }

json::Value& user_saves(DevRequest& r) {
  json::Value& all = r.service.section("cloud_saves");
  json::Value& mine = all[r.user->sub];
  if (!mine.is_object()) mine = json::Value(json::Object{});
  return mine;
}

std::optional<DevCloudSave> load_save(DevRequest& r, const std::string& subject) {
  const json::Value* found = user_saves(r).find(subject);
  if (!found || !found->is_string()) return std::nullopt;
  auto got = json::from_text<DevCloudSave>(found->as_string());
  if (!got.ok()) return std::nullopt;
  return std::move(got).value();
}

void store_save(DevRequest& r, const std::string& subject, const DevCloudSave& save) {
  user_saves(r)[subject] = json::Value(json::to_text(save));
  r.service.save();
}

bool has_blob(DevRequest& r, const std::string& hash) { return r.service.section("cloud_blobs").find(hash) != nullptr; }

void put_blob(DevService& s, const std::string& bytes) {
  std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  s.section("cloud_blobs")[sha256_hex(bytes)] = json::Value(base64_encode(view));
}

const DevVersion* head_of(const DevCloudSave& save, std::string_view unit = save_blocks::kWholeSaveUnit) {
  for (auto it = save.versions.rbegin(); it != save.versions.rend(); ++it)
    if (it->ready && it->version.unit_key == unit) return &*it;
  return nullptr;
}

CloudSaveDetail detail_of(const std::string& subject, const DevCloudSave& save) {
  CloudSaveDetail d;
  d.subject = subject;
  d.cloud_save_id = save.cloud_save_id;
  std::int64_t stored = 0;
  for (const auto& v : save.versions) {
    if (!v.ready) continue;
    d.versions.insert(d.versions.begin(), v.version);
    stored += v.version.size_bytes;
  }
  if (const auto* head = head_of(save)) d.head = head->version;
  d.versions_kept = static_cast<std::int32_t>(d.versions.size());
  d.stored_bytes = stored;
  // One entry per unit with a ready version, in the order units first came.
  bool units = false;
  for (const auto& v : save.versions) {
    if (!v.ready) continue;
    const std::string& key = v.version.unit_key;
    units = units || key != save_blocks::kWholeSaveUnit;
    auto it = std::find_if(d.units.begin(), d.units.end(), [&](const auto& u) { return u.unit_key == key; });
    if (it == d.units.end()) {
      save_sync::CloudSaveUnit u;
      u.unit_key = key;
      u.kind = key == save_blocks::kWholeSaveUnit ? "all" : key == "files" ? "files" : "world";
      d.units.push_back(std::move(u));
      it = d.units.end() - 1;
    }
    if (v.unit_label) it->label = v.unit_label;
    it->head_version_id = v.version.id;
    it->versions_kept += 1;
    it->stored_bytes += v.version.size_bytes;
  }
  if (units || save.multi_save) d.multi_save = true;
  return d;
}

// A file of the given bytes as one block.
FileEntry one_block_file(DevService& s, std::string path, const std::string& bytes) {
  put_blob(s, bytes);
  FileEntry f;
  f.path = std::move(path);
  f.size_bytes = bytes.size();
  f.sha256 = sha256_hex(bytes);
  if (!bytes.empty()) f.chunks.push_back(Chunk{f.sha256, bytes.size(), 0});
  return f;
}

// The files as a ZIP archive, packed the way the launcher packs a folder.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& files) {
  namespace fs = std::filesystem;
  const fs::path work = fs::temp_directory_path() / ("pq-dev-archive-" + random_uuid_v4().to_string());
  for (const auto& [path, bytes] : files) {
    fs::create_directories((work / "files" / path).parent_path());
    std::ofstream(work / "files" / path, std::ios::binary) << bytes;
  }
  std::string out;
  if (save_sync::pack_save_archive(work / "files", work / "a.zip").ok()) {
    std::ifstream in(work / "a.zip", std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return out;
}

DevVersion seeded_version(DevRequest& r, std::uint64_t n, std::string unit_key, std::optional<std::string> label,
                          std::vector<FileEntry> files, std::string created_at) {
  DevVersion v;
  v.files = std::move(files);
  v.version.id = seed_uuid(r.seed, "save-version", std::uint64_t(r.user->index), n).to_string();
  v.version.unit_key = std::move(unit_key);
  v.version.sha256 = save_blocks::files_fingerprint(v.files);
  for (const auto& f : v.files) v.version.size_bytes += std::int64_t(f.size_bytes);
  v.version.status = "ready";
  v.version.created_at = std::move(created_at);
  v.unit_label = std::move(label);
  v.ready = true;
  return v;
}

// The save kept world by world: an older whole-folder version, then a
// version of each world.
void seed_worlds(DevRequest& r, const std::string& subject) {
  DevCloudSave save;
  save.cloud_save_id = seed_uuid(r.seed, "cloud-save", std::uint64_t(r.user->index), 2).to_string();
  save.multi_save = true;
  save.versions.push_back(seeded_version(r, 10, "all", std::nullopt,
                                         {one_block_file(r.service, "Northlands/level.dat", "northlands, day 1"),
                                          one_block_file(r.service, "Isle/level.dat", "isle, day 1")},
                                         "2025-11-01T10:00:00Z"));
  const std::pair<const char*, const char*> worlds[] = {{"Northlands", "northlands, day 9"}, {"Isle", "isle, day 4"}};
  std::uint64_t n = 11;
  for (const auto& [name, bytes] : worlds) {
    const std::string key = "world:" + sha256_hex(name).substr(0, 16);
    save.versions.push_back(seeded_version(r, n++, key, std::string(name),
                                           {one_block_file(r.service, "level.dat", bytes)}, "2025-12-03T10:00:00Z"));
  }
  for (std::size_t i = 0; i < save.versions.size(); ++i) save.versions[i].version.seq = std::int64_t(i) + 1;
  store_save(r, subject, save);
}

// The seeded saves: two versions of the user's first owned game, and the
// third owned game kept world by world.
void seed_user(DevRequest& r) {
  json::Value& mine = user_saves(r);
  if (mine.find("$seeded")) return;
  mine["$seeded"] = json::Value(true);
  auto owned = dev_owned_numbers(r);
  if (owned.empty()) return;
  const std::string subject = "pylora:" + owned_game_id(r.seed, *r.user, owned.front()).to_string();
  DevCloudSave save;
  save.cloud_save_id = seed_uuid(r.seed, "cloud-save", std::uint64_t(r.user->index)).to_string();
  for (int n = 0; n < 2; ++n) {
    DevVersion v;
    const std::string slot = "seeded save, version " + std::to_string(n + 1);
    v.files.push_back(one_block_file(r.service, "slot1.sav", slot));
    v.files.push_back(one_block_file(r.service, "settings.ini", "volume=7\n"));
    // The older version is kept as an archive, as older saves are.
    v.archive = n == 0;
    v.version.id = seed_uuid(r.seed, "save-version", std::uint64_t(r.user->index), std::uint64_t(n)).to_string();
    v.version.seq = n + 1;
    v.version.sha256 = save_blocks::files_fingerprint(v.files);
    for (const auto& f : v.files) v.version.size_bytes += std::int64_t(f.size_bytes);
    v.version.status = "ready";
    v.version.created_at = n == 0 ? "2025-12-01T10:00:00Z" : "2025-12-02T10:00:00Z";
    v.ready = true;
    if (v.archive) {
      const std::string zip = zip_of({{"settings.ini", "volume=7\n"}, {"slot1.sav", slot}});
      std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size());
      r.service.section("cloud_archives")[v.version.id] = json::Value(base64_encode(view));
    }
    save.versions.push_back(std::move(v));
  }
  store_save(r, subject, save);
  if (owned.size() > 2) seed_worlds(r, "pylora:" + owned_game_id(r.seed, *r.user, owned.at(2)).to_string());
}

DevVersion* find_version(DevCloudSave& save, const std::string& id) {
  for (auto& v : save.versions)
    if (v.version.id == id) return &v;
  return nullptr;
}

FakeReply conflict_reply(const DevVersion& head) {
  json::Value body(json::Object{});
  body["code"] = json::Value("save_conflict");
  body["message"] = json::Value("another device uploaded a newer save");
  json::Value h(json::Object{});
  h["id"] = json::Value(head.version.id);
  h["sha256"] = json::Value(head.version.sha256);
  body["head"] = std::move(h);
  return dev_json(409, json::to_compact(body));
}

BlobUrlsResponse blob_urls(DevRequest& r, const std::vector<std::string>& hashes) {
  BlobUrlsResponse out;
  for (const auto& h : hashes) out.urls.push_back(BlobUrl{h, r.origin + "/blobs/" + h});
  return out;
}

}  // namespace

void add_cloud_save_endpoints(DevService& s) {
  // Every cloud save of the user as its summary, with the usage.
  s.add("GET", "/api/cloud-saves", [](DevRequest& r) {
    seed_user(r);
    save_sync::CloudSavesResponse answer;
    answer.usage.plan = "free";
    answer.usage.quota_bytes = 1LL << 30;
    const json::Object mine = user_saves(r).as_object();
    for (const auto& [subject, text] : mine) {
      auto save = text.is_string() ? load_save(r, subject) : std::nullopt;
      if (!save) continue;
      answer.saves.push_back(save_sync::summary_of_detail(detail_of(subject, *save)));
      answer.usage.used_bytes += answer.saves.back().stored_bytes;
    }
    return dev_json(200, json::to_text(answer));
  });
  s.add("GET", "/api/cloud-saves/{}", [](DevRequest& r) {
    seed_user(r);
    auto save = load_save(r, r.params.at(0));
    if (!save) return dev_error(404, "not_found");
    return dev_json(200, json::to_text(detail_of(r.params.at(0), *save)));
  });

  // Where this device saw a game save: kept per user in arrival order
  // ("cloud_observations").
  s.add("POST", "/api/cloud-saves/observations", [](DevRequest& r) {
    auto body = json::from_text<save_sync::ObserveRequest>(r.http.body);
    if (!body.ok() || body->subject.empty()) return dev_error(400, "invalid_body");
    json::Value& mine = r.service.section("cloud_observations")[r.user->sub];
    if (!mine.is_array()) mine = json::Value(json::Array{});
    mine.as_array().push_back(json::build_value(*body));
    r.service.save();
    json::Value answer(json::Object{});
    answer["accepted"] = json::Value(static_cast<long long>(body->observations.size()));
    return dev_json(200, json::to_compact(answer));
  });

  s.add("POST", "/api/cloud-saves/{}/versions", [](DevRequest& r) {
    seed_user(r);
    auto body = json::from_text<DevCreateBody>(r.http.body);
    if (!body.ok()) return dev_error(400, "invalid_body");
    const std::string& subject = r.params.at(0);
    DevCloudSave save = load_save(r, subject).value_or(DevCloudSave{});
    if (save.cloud_save_id.empty())
      save.cloud_save_id = seed_uuid(r.seed, "cloud-save-of", fnv1a64(r.user->sub + subject)).to_string();
    const std::string unit = body->unit_key.value_or(std::string(save_blocks::kWholeSaveUnit));
    const DevVersion* head = head_of(save, unit);
    if (head && !body->force && body->base_version_id != head->version.id) return conflict_reply(*head);
    DevVersion v;
    v.files = body->files;
    v.version.id = random_uuid_v4().to_string();
    v.version.seq = static_cast<std::int64_t>(save.versions.size()) + 1;
    v.version.sha256 = body->sha256;
    for (const auto& f : v.files) v.version.size_bytes += std::int64_t(f.size_bytes);
    v.version.status = "pending";
    v.version.created_at = now_text();
    v.version.unit_key = unit;
    v.version.root_template = body->root_template;
    v.unit_label = body->unit_label;
    save_blocks::CreateVersionResponse answer;
    answer.version = v.version;
    std::set<std::string> seen;
    for (const auto& f : v.files)
      for (const auto& c : f.chunks)
        if (seen.insert(c.sha256).second && !has_blob(r, c.sha256)) answer.missing.push_back(c.sha256);
    save.versions.push_back(std::move(v));
    store_save(r, subject, save);
    return dev_json(200, json::to_text(answer));
  });

  s.add("DELETE", "/api/cloud-saves/{}/units/{}", [](DevRequest& r) {
    const std::string& subject = r.params.at(0);
    auto save = load_save(r, subject);
    if (!save) return dev_error(404, "not_found");
    std::erase_if(save->versions, [&](const DevVersion& v) { return v.version.unit_key == r.params.at(1); });
    store_save(r, subject, *save);
    return dev_json(200, json::to_text(detail_of(subject, *save)));
  });

  s.add("POST", "/api/cloud-saves/restore-outcomes", [](DevRequest& r) {
    auto body = json::parse(r.http.body);
    if (!body.ok() || !body->is_object()) return dev_error(400, "invalid_body");
    json::Value& kept = r.service.section("restore_outcomes")[r.user->sub];
    if (!kept.is_array()) kept = json::Value(json::Array{});
    kept.as_array().push_back(json::Value(r.http.body));  // as sent, keys in their order
    r.service.save();
    return dev_json(200, "{}");
  });

  s.add("POST", "/api/cloud-saves/{}/versions/{}/upload-urls", [](DevRequest& r) {
    auto body = json::from_text<DevHashesBody>(r.http.body);
    if (!body.ok()) return dev_error(400, "invalid_body");
    return dev_json(200, json::to_text(blob_urls(r, body->sha256)));
  });

  s.add("POST", "/api/cloud-saves/{}/versions/{}/download-urls", [](DevRequest& r) {
    auto body = json::from_text<DevHashesBody>(r.http.body);
    if (!body.ok()) return dev_error(400, "invalid_body");
    return dev_json(200, json::to_text(blob_urls(r, body->sha256)));
  });

  s.add("POST", "/api/cloud-saves/{}/versions/{}/complete", [](DevRequest& r) {
    const std::string& subject = r.params.at(0);
    auto save = load_save(r, subject);
    DevVersion* v = save ? find_version(*save, r.params.at(1)) : nullptr;
    if (!v) return dev_error(404, "version_not_found");
    json::Array missing;
    std::set<std::string> seen;
    for (const auto& f : v->files)
      for (const auto& c : f.chunks)
        if (seen.insert(c.sha256).second && !has_blob(r, c.sha256)) missing.emplace_back(c.sha256);
    if (!missing.empty()) {
      json::Value body(json::Object{});
      body["code"] = json::Value("upload_incomplete");
      body["missing"] = json::Value(std::move(missing));
      return dev_json(409, json::to_compact(body));
    }
    v->ready = true;
    v->version.status = "ready";
    store_save(r, subject, *save);
    return dev_json(200, json::to_text(detail_of(subject, *save)));
  });

  s.add("GET", "/api/cloud-saves/{}/versions/{}/url", [](DevRequest& r) {
    seed_user(r);
    auto save = load_save(r, r.params.at(0));
    DevVersion* v = save ? find_version(*save, r.params.at(1)) : nullptr;
    if (!v || !v->ready) return dev_error(404, "version_not_found");
    save_blocks::VersionPayload payload;
    payload.files = v->files;
    if (v->archive) payload.url = r.origin + "/archives/" + v->version.id;
    return dev_json(200, json::to_text(payload));
  });

  s.add(
      "GET", "/blobs/{}",
      [](DevRequest& r) {
        const json::Value* found = r.service.section("cloud_blobs").find(r.params.at(0));
        if (!found || !found->is_string()) return dev_error(404, "not_found");
        auto bytes = base64_decode(found->as_string());
        if (!bytes) return dev_error(500, "broken_blob");
        return FakeReply::text(200, std::string(bytes->begin(), bytes->end()), "application/octet-stream");
      },
      DevAccess::Open);

  s.add(
      "GET", "/archives/{}",
      [](DevRequest& r) {
        const json::Value* found = r.service.section("cloud_archives").find(r.params.at(0));
        if (!found || !found->is_string()) return dev_error(404, "not_found");
        auto bytes = base64_decode(found->as_string());
        if (!bytes) return dev_error(500, "broken_archive");
        return FakeReply::text(200, std::string(bytes->begin(), bytes->end()), "application/zip");
      },
      DevAccess::Open);

  s.add(
      "PUT", "/blobs/{}",
      [](DevRequest& r) {
        if (sha256_hex(r.http.body) != r.params.at(0)) return dev_error(400, "hash_mismatch");
        put_blob(r.service, r.http.body);
        r.service.save();
        return FakeReply::text(200, "");
      },
      DevAccess::Open);
}

}  // namespace pq::testing
