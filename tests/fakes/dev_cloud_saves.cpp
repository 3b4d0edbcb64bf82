// Cloud saves of the development service: per user a cloud save per subject
// with its versions (each version's file list and state), the blocks of every
// version kept once by their hash (on open routes of the same origin, as the
// real storage addresses are), and a seeded save of the user's first owned
// game holding two versions, and a third owned game kept world by world (two
// worlds and an older whole-folder version). Versions belong to a unit ("all"
// for the whole folder); each unit has its own head. Kept in "cloud_saves"
// (per user) and "cloud_blobs"; restore outcomes are kept in
// "restore_outcomes".
//
// Beside them: the machines that sync (per user in "cloud_devices", two
// seeded, the asking machine added on its first look), storage usage and
// trimming (two versions kept per unit), the diff of a version against the
// one before it in its unit, a title's settings (PATCH), the deletion of a
// version, and shares of a version ("cloud_shares"): seeded for the first
// user with a direct share waiting for an answer and a link to claim with
// the token "demo-claim-token". The first owned game's save as played on
// the service's prefix differs from the cloud's (dev_launchers.cpp): its
// folder is proposed, and once confirmed its first backup meets a conflict.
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
#include "fakes/dev_body.hpp"
#include "fakes/dev_seed.hpp"
#include "fakes/dev_service.hpp"
#include "json/codec.hpp"
#include "json/reader.hpp"
#include "save_blocks/version_files.hpp"
#include "save_blocks/version_records.hpp"
#include "save_sync/records/cloud_records.hpp"
#include "save_sync/records/sync_records.hpp"
#include "save_sync/rows/rows.hpp"
#include "save_sync/shared/archive.hpp"

namespace pq::testing {

namespace {

using save_blocks::BlobUrl;
using save_blocks::BlobUrlsResponse;
using save_blocks::Chunk;
using save_blocks::CloudSaveVersion;
using save_blocks::FileEntry;
using save_sync::CloudSaveDetail;

// Stored form of one version. The nested record is what clients receive; the other fields stay
// with the service. POST versions appends it with ready false, and the complete route turns it
// ready once its blocks are all stored. Seeded and accepted versions start out ready.
struct DevVersion {
  CloudSaveVersion version;
  // Each chunk's sha256 here is a key of "cloud_blobs"; the missing-block checks and the shares
  // work from this list.
  std::vector<FileEntry> files;
  // The code decides by this flag; version.status carries the same state as text for the client,
  // so both change together.
  bool ready = false;
  bool archive = false;  // kept as one ZIP archive ("cloud_archives") instead of blocks
  // Shown through the unit, not the version: detail_of copies it onto the unit's entry.
  std::optional<std::string> unit_label;
};

// What the service reads of a version's announcement and of a block
// address request.
struct DevCreateBody {
  std::vector<FileEntry> files;
  std::string sha256;
  // The version the device built on. It must be the current head of the same unit unless force is
  // set; with no head yet it is not looked at.
  std::optional<std::string> base_version_id;
  bool force = false;
  // When not empty, the machine at this address is marked as seen and named as the version's
  // device.
  std::string device_address;
  // Absent means the whole-folder unit.
  std::optional<std::string> unit_key;
  std::optional<std::string> unit_label;
  std::optional<std::string> root_template;
};
// Body of both address routes, upload and download.
struct DevHashesBody {
  std::vector<std::string> sha256;
};

// One title's save for one user, written as a whole as JSON text under its subject. Heads, diffs
// and units are not stored: they are worked out from the version list at each read.
struct DevCloudSave {
  std::string cloud_save_id;
  // The order carries meaning: the last ready entry of a unit is its head, and the nearest earlier
  // ready one is what it is diffed against. Code that rebuilds the list has to keep it.
  std::vector<DevVersion> versions;  // in creation order
  // The stored setting alone. detail_of also reports true while a ready version of another unit
  // than the whole folder exists.
  bool multi_save = false;
  std::vector<std::string> player_exclude;
};

// A machine that syncs, with the address it asks from.
struct DevMachine {
  // The address is what machine_at matches on; machine.id is what the DELETE route takes.
  save_sync::CloudSaveMachine machine;
  std::string address;
};

// A share with what the service keeps of it beside the record.
struct DevShare {
  // Only this record goes out to clients. The fields after it decide who may see, claim or answer
  // the share.
  save_sync::CloudSaveShare share;
  std::string from_sub;
  // Empty for a link until it is claimed. An empty optional equals no user, so an unclaimed link
  // has no recipient in the checks below.
  std::optional<std::string> to_sub;
  // Set for links only; the claim route finds the share by it.
  std::optional<std::string> token;
  std::string subject;
  // A copy of the version's file list, so the share can still be accepted after the sender has
  // deleted or trimmed that version.
  std::vector<FileEntry> files;
};

}  // namespace
}  // namespace pq::testing

namespace pq::testing {
namespace {

// This describes stored text as well as live data. load_save takes text that does not read as no
// save at all, so a new field belongs among the defaulted ones; as a required one it would make
// saves stored earlier disappear.
constexpr auto json_describe(json::Of<DevVersion>) {
  using R = DevVersion;
  return json::record<R>("DevVersion", json::required("version", &R::version), json::required("files", &R::files),
                         json::required("ready", &R::ready), json::defaulted("archive", &R::archive),
                         json::defaulted("unit_label", &R::unit_label));
}
// Only the file list and the fingerprint are required. A body without a base version is accepted
// as such and judged later, against the unit's head.
constexpr auto json_describe(json::Of<DevCreateBody>) {
  using R = DevCreateBody;
  return json::record<R>("DevCreateBody", json::required("files", &R::files), json::required("sha256", &R::sha256),
                         json::defaulted("base_version_id", &R::base_version_id), json::defaulted("force", &R::force),
                         json::defaulted("device_address", &R::device_address),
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
                         json::required("versions", &R::versions), json::defaulted("multi_save", &R::multi_save),
                         json::defaulted("player_exclude", &R::player_exclude));
}
constexpr auto json_describe(json::Of<DevMachine>) {
  using R = DevMachine;
  return json::record<R>("DevMachine", json::required("machine", &R::machine), json::required("address", &R::address));
}
constexpr auto json_describe(json::Of<DevShare>) {
  using R = DevShare;
  return json::record<R>("DevShare", json::required("share", &R::share), json::required("from_sub", &R::from_sub),
                         json::defaulted("to_sub", &R::to_sub), json::defaulted("token", &R::token),
                         json::required("subject", &R::subject), json::defaulted("files", &R::files));
}

std::string now_text() { return dev_now_text(); }

// Gives a reference into the "cloud_saves" section, creating the user's object on first use. Its
// keys are subjects holding JSON text, plus "$seeded" holding a bool, so code that walks the
// object has to skip values that are not strings.
json::Value& user_saves(DevRequest& r) {
  json::Value& all = r.service.section("cloud_saves");
  json::Value& mine = all[r.user->sub];
  if (!mine.is_object()) mine = json::Value(json::Object{});
  return mine;
}

// Gives a copy parsed from the stored text: changes to it are lost unless store_save follows. An
// unknown subject, the "$seeded" flag and text that does not parse all come back as nullopt.
std::optional<DevCloudSave> load_save(DevRequest& r, const std::string& subject) {
  const json::Value* found = user_saves(r).find(subject);
  if (!found || !found->is_string()) return std::nullopt;
  auto got = json::from_text<DevCloudSave>(found->as_string());
  if (!got.ok()) return std::nullopt;
  return std::move(got).value();
}

// Replaces the subject's whole entry, so the caller must pass a save it loaded after the last
// write. Then it has the service save its data, including blocks put just before.
void store_save(DevRequest& r, const std::string& subject, const DevCloudSave& save) {
  user_saves(r)[subject] = json::Value(json::to_text(save));
  r.service.save();
}

bool has_blob(DevRequest& r, const std::string& hash) { return r.service.section("cloud_blobs").find(hash) != nullptr; }

// The key is computed from the bytes, so equal content from different files, versions or users
// shares one entry. Base64 lets arbitrary bytes sit in a JSON string. It does not call save()
// itself: the caller does, directly or through store_save.
void put_blob(DevService& s, const std::string& bytes) {
  std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  s.section("cloud_blobs")[sha256_hex(bytes)] = json::Value(base64_encode(view));
}

// Walks from the newest version back and takes the first ready one of the unit. With A (ready,
// "all"), B (ready, a world) and C (pending, "all"), the head of "all" is A. The pointer leads
// into save.versions and is void once that list changes.
const DevVersion* head_of(const DevCloudSave& save, std::string_view unit = save_blocks::kWholeSaveUnit) {
  for (auto it = save.versions.rbegin(); it != save.versions.rend(); ++it)
    if (it->ready && it->version.unit_key == unit) return &*it;
  return nullptr;
}

// The ready version before `at` in the same unit, if any.
const DevVersion* previous_in_unit(const DevCloudSave& save, std::size_t at) {
  // The index is unsigned, so the test comes before the decrement: for at = 2 the body sees 1 and
  // then 0, and for at = 0 it does not run.
  for (std::size_t i = at; i-- > 0;)
    if (save.versions[i].ready && save.versions[i].version.unit_key == save.versions[at].version.unit_key)
      return &save.versions[i];
  return nullptr;
}

// Matches files by path and tells a change by hash. With no earlier version every file counts as
// added and against_version_id stays unset.
save_sync::CloudSaveVersionDiff diff_of(const DevVersion& v, const DevVersion* before) {
  save_sync::CloudSaveVersionDiff d;
  d.version_id = v.version.id;
  if (before) d.against_version_id = before->version.id;
  // Starts with every earlier file and is emptied as paths are met again, so what is left after
  // the loop was removed.
  std::map<std::string, const FileEntry*> old;
  if (before)
    for (const auto& f : before->files) old[f.path] = &f;
  for (const auto& f : v.files) {
    auto it = old.find(f.path);
    if (it == old.end()) {
      d.added.push_back({f.path, std::int64_t(f.size_bytes)});
      d.summary.bytes_added += std::int64_t(f.size_bytes);
    } else {
      // A file with an equal hash is unchanged and gets no entry in the lists.
      if (it->second->sha256 != f.sha256) {
        d.modified.push_back({f.path, std::int64_t(f.size_bytes), std::int64_t(it->second->size_bytes)});
        // Signed on purpose: the sizes are converted before subtracting, so a file that shrank
        // gives a negative number instead of wrapping around.
        const auto delta = std::int64_t(f.size_bytes) - std::int64_t(it->second->size_bytes);
        if (delta > 0) d.summary.bytes_added += delta;
        // Subtracting a negative delta adds to the total. A file going from 100 to 70 bytes has
        // delta -30 and raises bytes_removed by 30; a new content of the same size changes neither
        // total.
        if (delta < 0) d.summary.bytes_removed -= delta;
      }
      // Done for unchanged files too, otherwise they would be listed as removed below.
      old.erase(it);
    }
  }
  for (const auto& [path, f] : old) {
    d.removed.push_back({path, std::int64_t(f->size_bytes)});
    d.summary.bytes_removed += std::int64_t(f->size_bytes);
  }
  // The summary's counts are taken from the finished lists, so this has to come after both loops.
  d.summary.against_version_id = d.against_version_id;
  d.summary.added = std::int64_t(d.added.size());
  d.summary.modified = std::int64_t(d.modified.size());
  d.summary.removed = std::int64_t(d.removed.size());
  return d;
}

// Builds what the client sees of a save from its ready versions; pending uploads appear neither in
// the list nor in the sums. The summary list, the settings route and the accept and complete
// routes all answer from it.
CloudSaveDetail detail_of(const std::string& subject, const DevCloudSave& save) {
  CloudSaveDetail d;
  d.subject = subject;
  d.cloud_save_id = save.cloud_save_id;
  std::int64_t stored = 0;
  for (std::size_t i = 0; i < save.versions.size(); ++i) {
    const auto& v = save.versions[i];
    if (!v.ready) continue;
    // Stored order is oldest first, the answer's is newest first, so each version goes in at the
    // front. front() below is therefore the version just inserted.
    d.versions.insert(d.versions.begin(), v.version);
    // The index is into the stored list, pending versions included, since previous_in_unit counts
    // by stored position. The oldest ready version of a unit has no predecessor and gets no
    // summary.
    if (const DevVersion* before = previous_in_unit(save, i))
      d.versions.front().diff_summary = diff_of(v, before).summary;
    // Adds full version sizes: a block shared by two versions counts in both, although
    // "cloud_blobs" holds it once.
    stored += v.version.size_bytes;
  }
  // This is the head of the whole-folder unit only; the heads of worlds are given in the unit
  // entries. It stays unset when there are only world versions.
  if (const auto* head = head_of(save)) d.head = head->version;
  d.player_exclude = save.player_exclude;
  d.versions_kept = static_cast<std::int32_t>(d.versions.size());
  d.stored_bytes = stored;
  // One entry per unit with a ready version, in the order units first came.
  bool units = false;
  // Runs from oldest to newest, so values that are simply overwritten, such as the head's id, end
  // up as those of the newest ready version.
  for (const auto& v : save.versions) {
    if (!v.ready) continue;
    const std::string& key = v.version.unit_key;
    units = units || key != save_blocks::kWholeSaveUnit;
    auto it = std::find_if(d.units.begin(), d.units.end(), [&](const auto& u) { return u.unit_key == key; });
    if (it == d.units.end()) {
      save_sync::CloudSaveUnit u;
      u.unit_key = key;
      // Any key other than the whole folder's and "files" is taken as a world, as with the
      // "world:" keys that seed_worlds makes.
      u.kind = key == save_blocks::kWholeSaveUnit ? "all" : key == "files" ? "files" : "world";
      d.units.push_back(std::move(u));
      // push_back may move the elements, so the iterator is taken anew.
      it = d.units.end() - 1;
    }
    // A version without a label leaves the one given by an earlier version in place.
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
  // The blob goes in here, so a version built from this entry is complete at once. The single
  // block's hash is the file's hash, as both cover the same bytes.
  put_blob(s, bytes);
  FileEntry f;
  f.path = std::move(path);
  f.size_bytes = bytes.size();
  f.sha256 = sha256_hex(bytes);
  // An empty file lists no block, so no upload is ever asked for it.
  if (!bytes.empty()) f.chunks.push_back(Chunk{f.sha256, bytes.size(), 0});
  return f;
}

// Two other machines of the user's, seen on earlier days.
std::vector<DevMachine> seeded_machines(DevRequest& r) {
  // Reads and writes no stored data: the same user and seed give the same two machines each time.
  // That lets the seeded versions name a machine by calling this again, with ids that match the
  // user's machine list.
  const std::pair<const char*, const char*> seeded[] = {{"Living room PC", "2025-12-02T21:14:00Z"},
                                                        {"Steam Deck", "2025-11-20T18:03:00Z"}};
  std::vector<DevMachine> out;
  std::uint64_t n = 0;
  for (const auto& [label, seen] : seeded) {
    DevMachine m;
    m.machine.id = seed_uuid(r.seed, "cloud-device", std::uint64_t(r.user->index), n).to_string();
    // n steps up within this line, between the id and the address. The first machine gets its id
    // from 0, "seeded-device-0" and "seeded-address-1".
    m.machine.device_id = "seeded-device-" + std::to_string(n++);
    m.machine.label = label;
    m.machine.first_seen_at = "2025-10-01T12:00:00Z";
    m.machine.last_seen_at = seen;
    m.address = "seeded-address-" + std::to_string(n);
    out.push_back(std::move(m));
  }
  return out;
}

save_blocks::CloudSaveDevice device_of(const save_sync::CloudSaveMachine& m) { return {m.id, m.device_id, m.label}; }

// Makes a ready version whose id and machine both follow from n: 10 and 12 take the first seeded
// machine, 11 the second. The seq is left for the caller to set.
DevVersion seeded_version(DevRequest& r, std::uint64_t n, std::string unit_key, std::optional<std::string> label,
                          std::vector<FileEntry> files, std::string created_at) {
  DevVersion v;
  v.files = std::move(files);
  v.version.id = seed_uuid(r.seed, "save-version", std::uint64_t(r.user->index), n).to_string();
  v.version.unit_key = std::move(unit_key);
  // Taken from v.files, as the parameter has been moved from by now.
  v.version.sha256 = save_blocks::files_fingerprint(v.files);
  for (const auto& f : v.files) v.version.size_bytes += std::int64_t(f.size_bytes);
  v.version.status = "ready";
  v.version.created_at = std::move(created_at);
  v.version.device = device_of(seeded_machines(r).at(n % 2).machine);
  v.unit_label = std::move(label);
  v.ready = true;
  return v;
}

// The save kept world by world: an older whole-folder version, then a
// version of each world.
void seed_worlds(DevRequest& r, const std::string& subject) {
  DevCloudSave save;
  // The extra 2 sets this id apart from the one seed_user makes with the same name and user.
  save.cloud_save_id = seed_uuid(r.seed, "cloud-save", std::uint64_t(r.user->index), 2).to_string();
  save.multi_save = true;
  // The numbers from 10 up keep these version ids apart from 0 and 1, which seed_user uses under
  // the same "save-version" name.
  save.versions.push_back(seeded_version(r, 10, "all", std::nullopt,
                                         {one_block_file(r.service, "Northlands/level.dat", "northlands, day 1"),
                                          one_block_file(r.service, "Isle/level.dat", "isle, day 1")},
                                         "2025-11-01T10:00:00Z"));
  const std::pair<const char*, const char*> worlds[] = {{"Northlands", "northlands, day 9"}, {"Isle", "isle, day 4"}};
  std::uint64_t n = 11;
  for (const auto& [name, bytes] : worlds) {
    // The unit key comes from the world's name: "world:" and the first 16 hex digits of its
    // SHA-256, so the same name gives the same key again.
    const std::string key = "world:" + sha256_hex(name).substr(0, 16);
    // A world's paths start inside its own folder: "level.dat" here is "Northlands/level.dat" in
    // the whole-folder version.
    save.versions.push_back(seeded_version(r, n++, key, std::string(name),
                                           {one_block_file(r.service, "level.dat", bytes)}, "2025-12-03T10:00:00Z"));
  }
  // Numbered across the units, not within each: the whole folder gets 1 and the two worlds 2 and
  // 3.
  for (std::size_t i = 0; i < save.versions.size(); ++i) save.versions[i].version.seq = std::int64_t(i) + 1;
  store_save(r, subject, save);
}

// The seeded saves: two versions of the user's first owned game, and the
// third owned game kept world by world.
void seed_user(DevRequest& r) {
  // Has to run before a handler reads or writes a user's saves for the first time: seeding stores
  // whole saves, so a save written earlier under a seeded subject would be replaced.
  json::Value& mine = user_saves(r);
  if (mine.find("$seeded")) return;
  // Set before the early returns, so a user without seeded data is not looked at again, and seeded
  // versions that were deleted or trimmed do not come back.
  mine["$seeded"] = json::Value(true);
  // An account made on its first sign-in has no cloud saves yet.
  if (!dev_seeded_user(*r.user)) return;
  auto owned = dev_owned_numbers(r);
  if (owned.empty()) return;
  const std::string subject = "pylora:" + owned_game_id(r.seed, *r.user, owned.front()).to_string();
  DevCloudSave save;
  save.cloud_save_id = seed_uuid(r.seed, "cloud-save", std::uint64_t(r.user->index)).to_string();
  for (int n = 0; n < 2; ++n) {
    DevVersion v;
    const std::string slot = "seeded save, version " + std::to_string(n + 1);
    v.files.push_back(one_block_file(r.service, "slot1.sav", slot));
    // The same bytes in both versions, so one blob serves both and the diff names only slot1.sav.
    // Each version is 22 + 9 = 31 bytes, so that diff shows one modified file with no bytes added
    // or removed.
    v.files.push_back(one_block_file(r.service, "settings.ini", "volume=7\n"));
    // The older version is kept as an archive, as older saves are.
    v.archive = n == 0;
    v.version.id = seed_uuid(r.seed, "save-version", std::uint64_t(r.user->index), std::uint64_t(n)).to_string();
    v.version.seq = n + 1;
    v.version.sha256 = save_blocks::files_fingerprint(v.files);
    for (const auto& f : v.files) v.version.size_bytes += std::int64_t(f.size_bytes);
    v.version.status = "ready";
    v.version.created_at = n == 0 ? "2025-12-01T10:00:00Z" : "2025-12-02T10:00:00Z";
    v.version.device = device_of(seeded_machines(r).at(std::size_t(n)).machine);
    v.ready = true;
    // Comes after the id is set, since the archive is filed under it. The file list and blocks are
    // kept for this version as well, so its diff and its shares work as for any other.
    if (v.archive) {
      const std::string zip = dev_zip_of({{"settings.ini", "volume=7\n"}, {"slot1.sav", slot}});
      std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size());
      r.service.section("cloud_archives")[v.version.id] = json::Value(base64_encode(view));
    }
    save.versions.push_back(std::move(v));
  }
  store_save(r, subject, save);
  // Needs at least three owned games; with fewer there is no world-by-world save.
  if (owned.size() > 2) seed_worlds(r, "pylora:" + owned_game_id(r.seed, *r.user, owned.at(2)).to_string());
}

// Finds pending versions too, so callers that serve only finished ones check ready themselves. The
// pointer leads into the save passed in, which is why a change made through it is kept by storing
// that same save.
DevVersion* find_version(DevCloudSave& save, const std::string& id) {
  for (auto& v : save.versions)
    if (v.version.id == id) return &v;
  return nullptr;
}

// The head's id in this reply is the base_version_id a new announcement needs to be taken without
// force.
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

// Forms addresses from the hashes alone, without looking at the store. Uploads and downloads share
// one path and differ by method, PUT or GET on /blobs/{hash}; a GET for a hash that is not stored
// answers 404.
BlobUrlsResponse blob_urls(DevRequest& r, const std::vector<std::string>& hashes) {
  BlobUrlsResponse out;
  for (const auto& h : hashes) out.urls.push_back(BlobUrl{h, r.origin + "/blobs/" + h});
  return out;
}

// The user's usage over every cloud save.
save_sync::CloudSavesResponse saves_and_usage(DevRequest& r) {
  // Seeds first, so that the very first listing already shows the seeded saves.
  seed_user(r);
  save_sync::CloudSavesResponse answer;
  // The storage of the plan the account is on (Plus for the first seeded
  // user), so the save pages and the library name the same plan and quota as
  // the Plan section.
  DevPlanStorage storage = dev_plan_storage(r);
  answer.usage.plan = std::move(storage.plan);
  answer.usage.quota_bytes = storage.quota_bytes;
  const json::Object mine = user_saves(r).as_object();
  for (const auto& [subject, text] : mine) {
    // The "$seeded" flag is a bool and drops out here, as does text that does not parse.
    auto save = text.is_string() ? load_save(r, subject) : std::nullopt;
    if (!save) continue;
    answer.saves.push_back(save_sync::summary_of_detail(detail_of(subject, *save)));
    // Sums the stored_bytes that detail_of worked out, so pending uploads do not count towards the
    // usage.
    answer.usage.used_bytes += answer.saves.back().stored_bytes;
  }
  return answer;
}

// ---- machines

std::vector<DevMachine> load_machines(DevRequest& r) {
  // Once a list has been stored it is used as it is, even when empty, so a machine the user
  // removed does not return through seeding. The seeded machines are given only while nothing is
  // stored, and they are kept only when the caller stores the list.
  json::Value& all = r.service.section("cloud_devices");
  json::Value& mine = all[r.user->sub];
  std::vector<DevMachine> out;
  if (mine.is_string()) {
    if (auto got = json::from_text<std::vector<DevMachine>>(mine.as_string()); got.ok()) out = std::move(got).value();
    return out;
  }
  if (!dev_seeded_user(*r.user)) return out;
  return seeded_machines(r);
}

void store_machines(DevRequest& r, const std::vector<DevMachine>& machines) {
  r.service.section("cloud_devices")[r.user->sub] = json::Value(json::to_text(machines));
  r.service.save();
}

// The machine that asks from `address`, made when first seen and named as
// the launcher named its device in its library sync ("This PC" before
// that); seen now.
save_sync::CloudSaveMachine machine_at(DevRequest& r, std::vector<DevMachine>& machines, const std::string& address) {
  // Updates or extends the caller's list and returns a copy of the machine; nothing is kept until
  // store_machines is called.
  const std::string now = now_text();
  for (auto& m : machines)
    if (m.address == address) {
      m.machine.last_seen_at = now;
      return m.machine;
    }
  DevMachine m;
  m.machine.id = random_uuid_v4().to_string();
  // The device's own address, as its installs of the external library name it.
  m.machine.device_id = address;
  m.machine.label = "This PC";
  // Read only when the machine is made. A known address returned above, so a label that changes
  // later does not rename it.
  if (const json::Value* named = r.service.section("device_labels").find(address); named && named->is_string())
    m.machine.label = named->as_string();
  m.machine.first_seen_at = now;
  m.machine.last_seen_at = now;
  m.address = address;
  machines.push_back(std::move(m));
  return machines.back().machine;
}

// ---- shares

std::vector<DevShare> load_shares(DevRequest& r) {
  // One list for all users, since a share concerns two of them; each handler filters by sub. A
  // missing or unreadable list reads as empty.
  const json::Value* kept = r.service.section("cloud_shares").find("shares");
  if (!kept || !kept->is_string()) return {};
  auto got = json::from_text<std::vector<DevShare>>(kept->as_string());
  return got.ok() ? std::move(got).value() : std::vector<DevShare>{};
}

void store_shares(DevRequest& r, const std::vector<DevShare>& shares) {
  r.service.section("cloud_shares")["shares"] = json::Value(json::to_text(shares));
  r.service.save();
}

save_sync::SharePlayer player_of(const DevUser& u) { return {u.user_id, u.name}; }

// The seeded shares, made once: the second seeded user hands the first a
// save of the first user's first owned game, directly and as a link.
void seed_shares(DevRequest& r) {
  // The share handlers call this first. The order matters, as the seeds are stored as the whole
  // list and would replace shares made before. The flag covers the service, not one user, and is
  // set even when there are too few users or games to seed.
  json::Value& section = r.service.section("cloud_shares");
  if (section.find("$seeded")) return;
  section["$seeded"] = json::Value(true);
  const auto users = r.service.users();
  if (users.size() < 2) return;
  const DevUser& to = users[0];
  const DevUser& from = users[1];
  auto owned = owned_game_numbers(r.seed, to);
  if (owned.empty()) return;
  const Uuid game = owned_game_id(r.seed, to, owned.front());
  std::vector<DevShare> shares;
  for (int n = 0; n < 2; ++n) {
    DevShare d;
    d.from_sub = from.sub;
    d.subject = "pylora:" + game.to_string();
    const std::string bytes = n == 0 ? "a friend's save, chapter 4" : "a friend's save, chapter 7";
    d.files.push_back(one_block_file(r.service, "slot1.sav", bytes));
    d.share.id = seed_uuid(r.seed, "save-share", std::uint64_t(n)).to_string();
    d.share.kind = n == 0 ? "direct" : "link";
    d.share.version.id = seed_uuid(r.seed, "shared-version", std::uint64_t(n)).to_string();
    d.share.version.seq = 1;
    d.share.version.sha256 = save_blocks::files_fingerprint(d.files);
    d.share.version.size_bytes = std::int64_t(bytes.size());
    d.share.version.status = "ready";
    d.share.version.created_at = n == 0 ? "2025-12-04T19:30:00Z" : "2025-12-06T09:10:00Z";
    d.share.subject_title = seed_game(r.seed, owned.front(), r.origin).title;
    d.share.subject_game_id = game.to_string();
    d.share.subject_source = "pylora";
    d.share.from = player_of(from);
    d.share.status = "pending";
    d.share.created_at = d.share.version.created_at;
    // The first share is addressed and can be answered at once; the second has no recipient until
    // someone claims its token.
    if (n == 0) {
      d.to_sub = to.sub;
      d.share.to = player_of(to);
    } else {
      d.token = "demo-claim-token";
      d.share.expires_at = "2027-01-01T00:00:00Z";
    }
    shares.push_back(std::move(d));
  }
  store_shares(r, shares);
}

DevShare* share_by_id(std::vector<DevShare>& shares, const std::string& id) {
  for (auto& d : shares)
    if (d.share.id == id) return &d;
  return nullptr;
}

void add_cloud_storage_endpoints(DevService& s) {
  s.add("GET", "/api/cloud-saves/devices", [](DevRequest& r) {
    // Without an address the list is still given, but no machine is added and none is marked as
    // this one.
    const std::string address = dev_query_param(r.http, "device_address").value_or("");
    auto machines = load_machines(r);
    if (!address.empty()) machine_at(r, machines, address);
    // Stored on each look, which keeps the new last_seen_at and turns the seeded machines into a
    // stored list.
    store_machines(r, machines);
    save_sync::CloudSaveMachines answer;
    answer.max_devices = 3;
    for (const auto& m : machines) {
      answer.devices.push_back(m.machine);
      // Set on the answer's copy only, as it depends on who asks.
      answer.devices.back().this_device = !address.empty() && m.address == address;
    }
    return dev_json(200, json::to_text(answer));
  });
  s.add("DELETE", "/api/cloud-saves/devices/{}", [](DevRequest& r) {
    auto machines = load_machines(r);
    const auto before = machines.size();
    std::erase_if(machines, [&](const DevMachine& m) { return m.machine.id == r.params.at(0); });
    // An unchanged size means no machine had that id. A removed machine that asks again from its
    // address is added as a new one with a new id.
    if (machines.size() == before) return dev_error(404, "device_not_found");
    store_machines(r, machines);
    return FakeReply::text(204, "");
  });

  // Trimming keeps each unit's two newest versions, of one title or all.
  s.add("POST", "/api/cloud-saves/trim", [](DevRequest& r) {
    seed_user(r);
    auto body = json::parse(r.http.body);
    if (!body.ok() || !body->is_object()) return dev_error(400, "invalid_body");
    std::optional<std::string> only;
    if (const json::Value* subject = body->find("subject"); subject && subject->is_string())
      only = subject->as_string();
    // A copy, because store_save below writes into the same object while the loop runs.
    const json::Object mine = user_saves(r).as_object();
    for (const auto& [subject, text] : mine) {
      if (!text.is_string() || (only && *only != subject)) continue;
      auto save = load_save(r, subject);
      if (!save) continue;
      std::map<std::string, int> kept;
      std::vector<DevVersion> left;
      // Goes from newest to oldest and counts per unit. With ready versions 1, 2, 3 and a pending
      // 4 in one unit, 4 stays without being counted, 3 and 2 take the two places, and 1 is
      // dropped. Inserting at the front restores the creation order that the other methods rely
      // on.
      for (auto it = save->versions.rbegin(); it != save->versions.rend(); ++it)
        if (!it->ready || kept[it->version.unit_key]++ < 2) left.insert(left.begin(), *it);
      save->versions = std::move(left);
      store_save(r, subject, *save);
    }
    // Worked out after the trimming and over all the user's saves, also when only one title was
    // trimmed.
    save_sync::TrimResponse answer{saves_and_usage(r).usage};
    return dev_json(200, json::to_text(answer));
  });

  // Shares. The list is the user's, received or sent.
  s.add("GET", "/api/cloud-saves/shares", [](DevRequest& r) {
    seed_shares(r);
    const std::string direction = dev_query_param(r.http, "direction").value_or("");
    // The direction has no default: a request without it is refused.
    if (direction != "received" && direction != "sent") return dev_error(400, "invalid_direction");
    save_sync::SharesResponse answer;
    for (const auto& d : load_shares(r)) {
      // A link shows up for its sender from the start and for a recipient only once claimed, since
      // an empty to_sub equals no sub.
      const bool mine = direction == "sent" ? d.from_sub == r.user->sub : d.to_sub == r.user->sub;
      if (mine) answer.shares.push_back(d.share);
    }
    return dev_json(200, json::to_text(answer));
  });
  s.add("POST", "/api/cloud-saves/shares", [](DevRequest& r) {
    seed_shares(r);
    // A link's body names no recipient.
    auto parsed = json::parse(r.http.body);
    const json::Value* version_id = parsed.ok() ? parsed->find("version_id") : nullptr;
    if (!version_id || !version_id->is_string()) return dev_error(400, "invalid_body");
    save_sync::CreateShareBody read{version_id->as_string(), std::nullopt};
    if (const json::Value* to = parsed->find("to_user_id"); to && to->is_string()) read.to_user_id = to->as_string();
    const save_sync::CreateShareBody* body = &read;
    // The body names a version but no title, so the user's own saves are searched for it. A
    // version of another user is not found this way and ends in the 404 below.
    const json::Object mine = user_saves(r).as_object();
    for (const auto& [subject, text] : mine) {
      auto save = text.is_string() ? load_save(r, subject) : std::nullopt;
      DevVersion* v = save ? find_version(*save, body->version_id) : nullptr;
      // A pending version is passed over like an unknown one, so it cannot be shared.
      if (!v || !v->ready) continue;
      DevShare d;
      d.from_sub = r.user->sub;
      d.subject = subject;
      d.files = v->files;
      d.share.id = random_uuid_v4().to_string();
      d.share.version = v->version;
      d.share.subject_title = subject;
      d.share.from = player_of(*r.user);
      d.share.status = "pending";
      d.share.created_at = now_text();
      // Written out before the share is moved into the list below, after which d can no longer be
      // read.
      std::string answer;
      if (body->to_user_id) {
        d.share.kind = "direct";
        for (const auto& u : r.service.users())
          if (u.user_id == *body->to_user_id) {
            d.to_sub = u.sub;
            d.share.to = player_of(u);
          }
        // Returns before anything is stored, so an unknown recipient leaves no share behind.
        if (!d.to_sub) return dev_error(404, "user_not_found");
        answer = json::to_text(d.share);
      } else {
        d.share.kind = "link";
        d.token = random_uuid_v4().to_string();
        d.share.expires_at = "2027-01-01T00:00:00Z";
        // The reply to this request carries the token beside the share; the shares list sends only
        // the record, where this code does not put it.
        save_sync::ShareLinkResponse link{*d.token, "pylora-quenfel://save-share/claim/" + *d.token, d.share};
        answer = json::to_text(link);
      }
      auto shares = load_shares(r);
      shares.push_back(std::move(d));
      store_shares(r, shares);
      return dev_json(200, answer);
    }
    return dev_error(404, "version_not_found");
  });
  s.add("POST", "/api/cloud-saves/shares/claim/{}", [](DevRequest& r) {
    seed_shares(r);
    auto shares = load_shares(r);
    for (auto& d : shares) {
      if (!d.token || *d.token != r.params.at(0)) continue;
      // Only another user's claim blocks. The same user may claim again, which just renews
      // claimed_at.
      if (d.to_sub && *d.to_sub != r.user->sub) return dev_error(409, "share_already_claimed");
      if (d.from_sub == r.user->sub) return dev_error(409, "own_share");
      // Claiming makes the user the recipient and leaves the status "pending"; the version joins
      // their saves only through accept.
      d.to_sub = r.user->sub;
      d.share.to = player_of(*r.user);
      d.share.claimed_at = now_text();
      store_shares(r, shares);
      return dev_json(200, json::to_text(d.share));
    }
    return dev_error(404, "share_not_found");
  });
  // The answers to a share: its recipient accepts (the version joins the
  // recipient's cloud save of the title) or declines; its sender revokes.
  for (const char* verb : {"accept", "decline", "revoke"}) {
    const std::string what = verb;
    // The verb is captured by value, because the handler runs long after this loop's string is
    // gone.
    s.add("POST", "/api/cloud-saves/shares/{}/" + what, [what](DevRequest& r) {
      seed_shares(r);
      auto shares = load_shares(r);
      DevShare* d = share_by_id(shares, r.params.at(0));
      if (!d) return dev_error(404, "share_not_found");
      const bool sender = d->from_sub == r.user->sub;
      const bool recipient = d->to_sub && *d->to_sub == r.user->sub;
      // Revoking is for the sender, the other two for the recipient. An unclaimed link has no
      // recipient, so accept and decline answer 403 until someone claims it.
      if ((what == "revoke" && !sender) || (what != "revoke" && !recipient)) return dev_error(403, "not_your_share");
      // A share is answered once: after any of the three answers, a further one gets 409.
      if (d->share.status != "pending") return dev_error(409, "share_not_pending");
      d->share.status = what == "accept" ? "accepted" : what == "decline" ? "declined" : "revoked";
      d->share.resolved_at = now_text();
      const DevShare done = *d;
      store_shares(r, shares);
      if (what != "accept") return dev_json(200, json::to_text(done.share));
      // Must come before the load: seeding later could replace this subject's save and lose the
      // accepted version.
      seed_user(r);
      DevCloudSave save = load_save(r, done.subject).value_or(DevCloudSave{});
      if (save.cloud_save_id.empty())
        save.cloud_save_id = seed_uuid(r.seed, "cloud-save-of", fnv1a64(r.user->sub + done.subject)).to_string();
      // A new version with its own id, number and time; fingerprint, size and unit come from the
      // shared one. The archive flag stays false even if the sender's version was an archive,
      // since no archive is filed under the new id, and the file list leads to the blocks.
      DevVersion v;
      v.files = done.files;
      v.version = done.share.version;
      v.version.id = random_uuid_v4().to_string();
      v.version.seq = static_cast<std::int64_t>(save.versions.size()) + 1;
      v.version.created_at = now_text();
      v.ready = true;
      // Appended as ready, so it becomes its unit's head at once, without a base version check.
      save.versions.push_back(std::move(v));
      store_save(r, done.subject, save);
      return dev_json(200, json::to_text(detail_of(done.subject, save)));
    });
  }

  // A title's settings: multi-save (null: the title's default), the worlds'
  // histories dropped, the player's own exclusion patterns.
  s.add("PATCH", "/api/cloud-saves/{}", [](DevRequest& r) {
    seed_user(r);
    auto body = json::parse(r.http.body);
    if (!body.ok() || !body->is_object()) return dev_error(400, "invalid_body");
    const std::string& subject = r.params.at(0);
    // A title without a save gets an empty one, so settings can be made before the first backup.
    DevCloudSave save = load_save(r, subject).value_or(DevCloudSave{});
    if (save.cloud_save_id.empty())
      save.cloud_save_id = seed_uuid(r.seed, "cloud-save-of", fnv1a64(r.user->sub + subject)).to_string();
    // Absent leaves the setting alone; null, or any other value that is not a bool, is stored as
    // false.
    if (const json::Value* multi = body->find("multi_save")) save.multi_save = multi->is_bool() && multi->as_bool();
    // Drops all units but the whole folder, "files" included, and pending versions with them.
    if (const json::Value* drop = body->find("drop_worlds"); drop && drop->is_bool() && drop->as_bool())
      std::erase_if(save.versions,
                    [](const DevVersion& v) { return v.version.unit_key != save_blocks::kWholeSaveUnit; });
    if (const json::Value* patterns = body->find("player_exclude")) {
      auto list = json::from_value<std::vector<std::string>>(*patterns);
      // The changes above were made to the loaded copy, so returning here keeps none of them.
      if (!list.ok()) return dev_error(400, "invalid_body");
      save.player_exclude = std::move(list).value();
    }
    store_save(r, subject, save);
    return dev_json(200, json::to_text(detail_of(subject, save)));
  });
  s.add("DELETE", "/api/cloud-saves/{}/versions/{}", [](DevRequest& r) {
    seed_user(r);
    const std::string& subject = r.params.at(0);
    auto save = load_save(r, subject);
    if (!save || !find_version(*save, r.params.at(1))) return dev_error(404, "version_not_found");
    // No head is stored, so deleting the newest ready version makes the one before it in the unit
    // the head again.
    std::erase_if(save->versions, [&](const DevVersion& v) { return v.version.id == r.params.at(1); });
    store_save(r, subject, *save);
    return FakeReply::text(204, "");
  });
  s.add("GET", "/api/cloud-saves/{}/versions/{}/diff", [](DevRequest& r) {
    seed_user(r);
    auto save = load_save(r, r.params.at(0));
    if (!save) return dev_error(404, "not_found");
    // Goes by index, since previous_in_unit needs the position. A pending version answers 404 like
    // an unknown one.
    for (std::size_t i = 0; i < save->versions.size(); ++i)
      if (save->versions[i].version.id == r.params.at(1) && save->versions[i].ready)
        return dev_json(200, json::to_text(diff_of(save->versions[i], previous_in_unit(*save, i))));
    return dev_error(404, "version_not_found");
  });
}

}  // namespace

void add_cloud_save_endpoints(DevService& s) {
  // The machines, storage, shares and settings first: their paths would
  // otherwise read as a subject.
  add_cloud_storage_endpoints(s);
  // Every cloud save of the user as its summary, with the usage.
  s.add("GET", "/api/cloud-saves", [](DevRequest& r) { return dev_json(200, json::to_text(saves_and_usage(r))); });
  s.add("GET", "/api/cloud-saves/{}", [](DevRequest& r) {
    seed_user(r);
    auto save = load_save(r, r.params.at(0));
    // A title without a cloud save, as the backend names it.
    if (!save) return dev_json(404, R"({"code":"save_not_found","message":"no cloud save for this title"})");
    return dev_json(200, json::to_text(detail_of(r.params.at(0), *save)));
  });

  // Where this device saw a game save: kept per user in arrival order
  // ("cloud_observations").
  s.add("POST", "/api/cloud-saves/observations", [](DevRequest& r) {
    auto body = dev_read_body<save_sync::ObserveRequest>(r);
    if (!body || body->subject.empty()) return dev_error(400, "invalid_body");
    json::Value& mine = r.service.section("cloud_observations")[r.user->sub];
    // Anything that is not yet an array, such as the empty entry of a new user, is replaced by one
    // before appending.
    if (!mine.is_array()) mine = json::Value(json::Array{});
    mine.as_array().push_back(json::build_value(*body));
    r.service.save();
    json::Value answer(json::Object{});
    // Counts the observations of this request, not those kept so far.
    answer["accepted"] = json::Value(static_cast<long long>(body->observations.size()));
    return dev_json(200, json::to_compact(answer));
  });

  // First step of a backup: it announces a version and answers with the blocks still to upload.
  // The client puts those on /blobs/{hash} and calls the complete route, which makes the version
  // ready.
  s.add("POST", "/api/cloud-saves/{}/versions", [](DevRequest& r) {
    seed_user(r);
    auto body = dev_read_body<DevCreateBody>(r);
    if (!body) return dev_error(400, "invalid_body");
    const std::string& subject = r.params.at(0);
    DevCloudSave save = load_save(r, subject).value_or(DevCloudSave{});
    if (save.cloud_save_id.empty())
      save.cloud_save_id = seed_uuid(r.seed, "cloud-save-of", fnv1a64(r.user->sub + subject)).to_string();
    const std::string unit = body->unit_key.value_or(std::string(save_blocks::kWholeSaveUnit));
    // Points into save.versions, so it is used only before the push_back below.
    const DevVersion* head = head_of(save, unit);
    // With head V2, a base of V1 or no base at all is a conflict; a base of V2 or force passes. A
    // unit without a ready version has no head, so its first backup passes. Each unit is judged
    // alone: a newer version of one world does not block another.
    if (head && !body->force && body->base_version_id != head->version.id) return conflict_reply(*head);
    DevVersion v;
    v.files = body->files;
    v.version.id = random_uuid_v4().to_string();
    v.version.seq = static_cast<std::int64_t>(save.versions.size()) + 1;
    v.version.sha256 = body->sha256;
    for (const auto& f : v.files) v.version.size_bytes += std::int64_t(f.size_bytes);
    // ready stays false as well, so the head and the user's usage do not move until the upload is
    // completed.
    v.version.status = "pending";
    v.version.created_at = now_text();
    if (!body->device_address.empty()) {
      auto machines = load_machines(r);
      v.version.device = device_of(machine_at(r, machines, body->device_address));
      store_machines(r, machines);
    }
    v.version.unit_key = unit;
    v.version.root_template = body->root_template;
    v.unit_label = body->unit_label;
    save_blocks::CreateVersionResponse answer;
    // Copied here because v is moved into the list further down.
    answer.version = v.version;
    // Lists each block once, even when several files share it. Blocks already stored, from any
    // version or user, are left out, so unchanged files cost no upload.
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
    // Takes pending versions of the unit along. An unknown unit changes nothing and still answers
    // with the save's detail.
    std::erase_if(save->versions, [&](const DevVersion& v) { return v.version.unit_key == r.params.at(1); });
    store_save(r, subject, *save);
    return dev_json(200, json::to_text(detail_of(subject, *save)));
  });

  s.add("POST", "/api/cloud-saves/restore-outcomes", [](DevRequest& r) {
    // Parsed only to refuse a body that is not a JSON object; what is kept is the text itself.
    auto body = json::parse(r.http.body);
    if (!body.ok() || !body->is_object()) return dev_error(400, "invalid_body");
    json::Value& kept = r.service.section("restore_outcomes")[r.user->sub];
    if (!kept.is_array()) kept = json::Value(json::Array{});
    kept.as_array().push_back(json::Value(r.http.body));  // as sent, keys in their order
    r.service.save();
    return dev_json(200, "{}");
  });

  s.add("POST", "/api/cloud-saves/{}/versions/{}/upload-urls", [](DevRequest& r) {
    auto body = dev_read_body<DevHashesBody>(r);
    if (!body) return dev_error(400, "invalid_body");
    return dev_json(200, json::to_text(blob_urls(r, body->sha256)));
  });

  s.add("POST", "/api/cloud-saves/{}/versions/{}/download-urls", [](DevRequest& r) {
    auto body = dev_read_body<DevHashesBody>(r);
    if (!body) return dev_error(400, "invalid_body");
    return dev_json(200, json::to_text(blob_urls(r, body->sha256)));
  });

  // Checks the blocks again against the store instead of trusting that the uploads happened. While
  // any is missing, the answer is 409 with the hashes and the version stays pending, so the client
  // can upload those and call again.
  s.add("POST", "/api/cloud-saves/{}/versions/{}/complete", [](DevRequest& r) {
    const std::string& subject = r.params.at(0);
    auto save = load_save(r, subject);
    // Points into the loaded save, so the changes below are written by storing that save.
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
    // From here on the version can be its unit's head. A version whose files have no blocks gets
    // here on the first call.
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
    // The file list is always given; the archive's address is added only for a version kept as
    // one, and the path ends in the id it is filed under.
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
        // Text that is not valid base64 answers 500, apart from the 404 for a hash that was never
        // stored.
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
        // Without this check, bytes with another hash would be stored under their own key, and the
        // block asked for would stay missing although the upload had answered 200.
        if (sha256_hex(r.http.body) != r.params.at(0)) return dev_error(400, "hash_mismatch");
        put_blob(r.service, r.http.body);
        // put_blob only changes the section, so the upload is saved here.
        r.service.save();
        return FakeReply::text(200, "");
      },
      DevAccess::Open);
}

// The files as a ZIP archive, packed the way the launcher packs a folder.
std::string dev_zip_of(const std::vector<std::pair<std::string, std::string>>& files) {
  namespace fs = std::filesystem;
  // A random name keeps concurrent calls apart. The files go in a subfolder and the archive beside
  // it, so the archive is not inside the folder being packed.
  const fs::path work = fs::temp_directory_path() / ("pq-dev-archive-" + random_uuid_v4().to_string());
  for (const auto& [path, bytes] : files) {
    fs::create_directories((work / "files" / path).parent_path());
    // The stream is a temporary and closes at the end of this statement, so the bytes are on disk
    // before packing starts. Binary mode keeps "\n" as one byte on Windows too.
    std::ofstream(work / "files" / path, std::ios::binary) << bytes;
  }
  std::string out;
  // If packing fails, the result is an empty string, not an exception.
  if (save_sync::pack_save_archive(work / "files", work / "a.zip").ok()) {
    std::ifstream in(work / "a.zip", std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The overload with an error code does not throw, so a folder that cannot be removed does not
  // lose the result. The reading stream has closed at the end of its block, which Windows needs
  // before it deletes the file.
  std::error_code ec;
  fs::remove_all(work, ec);
  return out;
}

}  // namespace pq::testing
