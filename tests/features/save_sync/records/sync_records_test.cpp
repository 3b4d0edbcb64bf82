/*
 * Checks the sync records by passing JSON through them and comparing the outcome with exact text,
 * either the record written again or the error message. Two routes are used: read_write goes from
 * text to text and keeps the declared key order, while buffered_build goes through a parsed copy
 * and the value form, which sorts keys by bytes. Most tests are tables of Case rows run through
 * one of these routes. Further tests cover the fingerprint of a ranking request, the age buckets,
 * the save-template syntax and the type catalogue. The catalogue tests fill a TypeSet and inspect
 * the descriptions that it gathers, with a new set for each test.
 */
#include "save_sync/records/sync_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "bindings/describe.hpp"
#include "core/hash.hpp"
#include "game_folders/folder_listing.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "save_blocks/save_templates.hpp"
#include "save_blocks/version_records.hpp"
#include "save_sync/records/cloud_records.hpp"
#include "save_sync/records/events.hpp"
#include "save_sync/records/state_records.hpp"
#include "save_sync/records/sync_records_external.hpp"

namespace pq::save_sync {
namespace {

// One row of a table: the JSON to read, and either the text written back or "error: " with the
// message. Each table decides which of the two routes it takes.
struct Case {
  std::string input;
  std::string expected;
};

// Needed for the text reader only. Errors from a buffered copy are compared whole, since the copy
// no longer knows the line and column.
std::string without_position(std::string e) {
  auto at = e.rfind(" at line ");
  if (at != std::string::npos) e.resize(at);
  return e;
}

// The compact text of the record read from TEXT, or "error: " and the failure.
template <class T>
std::string read_write(std::string_view text) {
  // Failure and success both end up as one string, so a row needs no separate field to say which
  // of them it expects.
  auto r = json::from_text<T>(text);
  if (!r.ok()) return "error: " + without_position(r.error());
  return json::to_text(*r);
}

// As the queue reads its entries back: from a buffered copy of TEXT; the
// answer is the value form's text (keys in byte order, as sent and stored).
template <class T>
std::string buffered_build(std::string_view text) {
  // Text that is not JSON gets a prefix of its own, so it can't be taken for a record that was
  // refused.
  auto content = json::parse_content(text);
  if (!content.ok()) return "parse error: " + content.error();
  auto r = json::from_content<T>(*content);
  if (!r.ok()) return "error: " + r.error();
  return json::to_compact(json::build_value(*r));
}

// ---------------------------------------------------------------------------
// Launch records and Steam save templates, from text and buffered

TEST(LaunchSpecRecord, ObjectAndArrayForms) {
  // Of the three fields only "args" may be absent, and it then becomes an empty list; null is not
  // accepted in its place. In the array form the same rule applies from the end: two elements
  // read, one does not. Keys that are not known are skipped, but a declared key given twice fails.
  const Case cases[] = {
      {R"({"kind":"exe","value":"C:/g/run.exe"})", R"({"kind":"exe","value":"C:/g/run.exe","args":[]})"},
      {R"({"kind":"exe","value":"/g","args":null})", "error: invalid type: null, expected a sequence"},
      {R"({"kind":"exe"})", "error: missing field `value`"},
      {"{}", "error: missing field `kind`"},
      {R"({"kind":"lnk","value":"/g"})", "error: unknown variant `lnk`, expected `uri` or `exe`"},
      {R"({"kind":"uri","value":"steam://rungameid/7","other":true})",
       R"({"kind":"uri","value":"steam://rungameid/7","args":[]})"},
      {R"({"kind":"uri","value":"a","kind":"exe"})", "error: duplicate field `kind`"},
      {R"(["exe","/g/run"])", R"({"kind":"exe","value":"/g/run","args":[]})"},
      {R"(["exe","/g/run",["-x"]])", R"({"kind":"exe","value":"/g/run","args":["-x"]})"},
      {R"(["exe"])", "error: invalid length 1, expected struct LaunchSpec with 3 elements"},
      {R"("exe")", "error: invalid type: string \"exe\", expected struct LaunchSpec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::string text = read_write<records::LaunchSpec>(c.input);
    EXPECT_EQ(text, c.expected);
    // The buffered reader accepts and refuses the same.
    auto content = json::parse_content(c.input);
    // The copy is dereferenced next, so a parse failure must end the test here.
    ASSERT_TRUE(content.ok());
    auto buffered = json::from_content<records::LaunchSpec>(*content);
    // The buffered error is compared without cutting anything off, against the same expectation as
    // the text reader's error after its position is removed.
    EXPECT_EQ(buffered.ok() ? json::to_text(*buffered) : "error: " + buffered.error(), c.expected);
  }
  // Trailing elements: the text reader stops at them, the buffered one counts.
  EXPECT_EQ(read_write<records::LaunchSpec>(R"(["exe","/g",[],1])"), "error: trailing characters");
  // Four elements for three fields. The buffered reader knows the length of the list and can name
  // it, where the text reader only finds that its closing bracket is not there.
  EXPECT_EQ(buffered_build<records::LaunchSpec>(R"(["exe","/g",[],1])"),
            "error: invalid length 4, expected 3 elements in sequence");
  // The variant may also stand as a one-entry object in a buffered copy.
  EXPECT_EQ(buffered_build<records::LaunchSpec>(R"({"kind":{"uri":null},"value":"x"})"),
            R"({"args":[],"kind":"uri","value":"x"})");
}

TEST(SaveTemplateRecord, PatternIsNullableButHoldsItsPlace) {
  // An object may leave "pattern" out, but an array must hold null in its place. With two elements
  // the read fails at the pattern itself, hence "invalid length 2"; with four it gets past the
  // pattern and fails at the kind.
  const Case cases[] = {
      {R"({"os":"windows","path_template":"<winAppData>/G","is_glob":false,"kind":"save"})",
       R"({"os":"windows","path_template":"<winAppData>/G","pattern":null,"is_glob":false,"kind":"save"})"},
      {R"({"os":"linux","path_template":"<home>/g","pattern":null,"is_glob":true,"kind":"save"})",
       R"({"os":"linux","path_template":"<home>/g","pattern":null,"is_glob":true,"kind":"save"})"},
      {R"({"path_template":"<home>/g","is_glob":true})", "error: missing field `os`"},
      {R"({"os":"linux","path_template":"<home>/g","is_glob":"true","kind":"save"})",
       "error: invalid type: string \"true\", expected a boolean"},
      {R"(["macos","<home>/g","*.sav",true,"save"])",
       R"({"os":"macos","path_template":"<home>/g","pattern":"*.sav","is_glob":true,"kind":"save"})"},
      {R"(["macos","<home>/g",null,true])", "error: invalid length 4, expected struct SaveTemplate with 5 elements"},
      {R"(["macos","<home>/g"])", "error: invalid length 2, expected struct SaveTemplate with 5 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_write<SaveTemplate>(c.input), c.expected) << c.input;

  // The value form, as the library sync sends it.
  EXPECT_EQ(
      buffered_build<SaveTemplate>(R"({"os":"windows","path_template":"<home>/g","is_glob":false,"kind":"save"})"),
      R"({"is_glob":false,"kind":"save","os":"windows","path_template":"<home>/g","pattern":null})");
}

TEST(SteamCloudInfoRecord, ProvenDefaultsAndOrdersByBytesInTheValueForm) {
  // "proven" is the one key that may be missing, and it then counts as false. "supported" has no
  // such default and fails when absent.
  EXPECT_EQ(read_write<SteamCloudInfo>(R"({"supported":true,"templates":[]})"),
            R"({"supported":true,"templates":[],"proven":false})");
  EXPECT_EQ(read_write<SteamCloudInfo>(R"({"templates":[]})"), "error: missing field `supported`");
  // The template is given in its array form and comes out as an object, so the nested record
  // accepts both forms as well.
  EXPECT_EQ(buffered_build<SteamCloudInfo>(
                R"({"supported":true,"templates":[["windows","<home>/s",null,false,"save"]],"proven":true})"),
            R"({"proven":true,"supported":true,"templates":[{"is_glob":false,"kind":"save","os":"windows",)"
            R"("path_template":"<home>/s","pattern":null}]})");
  // One bad template fails the whole record.
  EXPECT_EQ(buffered_build<SteamCloudInfo>(R"({"supported":true,"templates":[{"os":"windows"}]})"),
            "error: missing field `path_template`");
}

// ---------------------------------------------------------------------------
// The library sync

TEST(SyncGamePayloadRecord, AbsenceRulesOfTheSentForm) {
  // Only the three required fields are set, which shows how each of the other ten is treated when
  // it has no value.
  SyncGamePayload bare;
  bare.source = records::LibrarySource::Steam;
  bare.external_id = "620";
  bare.title = "Portal";
  // Seven nullable keys are sent as null, three are left out; keys in byte
  // order, "emulator_key" first and "title" last.
  EXPECT_EQ(json::to_compact(json::build_value(bare)),
            R"({"emulator_key":null,"emulator_kind":null,"external_id":"620","install_template":null,)"
            R"("launch":null,"rom_file":null,"save_template":null,"source":"steam","system":null,"title":"Portal"})");

  SyncGamePayload sized = bare;
  // A size of 0 is a measured value and has to be sent. Only an absent size leaves the key out.
  sized.size_bytes = 0;
  sized.size_measured_at = "2026-01-02T03:04:05Z";
  sized.launch = records::LaunchSpec{records::LaunchKind::Uri, "steam://rungameid/620", {}};
  sized.steam_cloud = SteamCloudInfo{true, {}, false};
  // The single keys are looked up in the value form, so these checks don't depend on where a key
  // stands among the others.
  json::Value v = json::build_value(sized);
  EXPECT_EQ(json::to_compact(*v.find("size_bytes")), "0");
  EXPECT_EQ(json::to_compact(*v.find("launch")), R"({"args":[],"kind":"uri","value":"steam://rungameid/620"})");
  EXPECT_EQ(json::to_compact(*v.find("steam_cloud")), R"({"proven":false,"supported":true,"templates":[]})");
  // The value form loses nothing: a record with both kinds of optional fields, some set and some
  // not, comes back equal.
  EXPECT_EQ(json::from_value<SyncGamePayload>(v).value(), sized);
}

TEST(SyncGamePayloadRecord, QueuedCopiesDecodeByTheirRules) {
  // Left open, so that each row can add members and close the object itself.
  const std::string head = R"({"source":"gog","external_id":"1","title":"T")";
  // The array rows show which positions may be missing from the end. Of thirteen fields the first
  // eleven must be there, as null if need be: eleven elements read, ten fail, and fourteen are one
  // too many. "Title" is not "title", so that row fails for the missing key. Zero, absence and
  // 2^64 - 1 are all valid for the size, but a negative number or a fraction is not.
  const Case cases[] = {
      // No launch and a null launch are the same.
      {head + "}", R"({"emulator_key":null,"emulator_kind":null,"external_id":"1","install_template":null,)"
                   R"("launch":null,"rom_file":null,"save_template":null,"source":"gog","system":null,"title":"T"})"},
      {head + R"(,"launch":null,"steam_cloud":null,"size_bytes":null})",
       R"({"emulator_key":null,"emulator_kind":null,"external_id":"1","install_template":null,)"
       R"("launch":null,"rom_file":null,"save_template":null,"source":"gog","system":null,"title":"T"})"},
      {head + R"(,"size_bytes":18446744073709551615})",
       R"({"emulator_key":null,"emulator_kind":null,"external_id":"1","install_template":null,"launch":null,)"
       R"("rom_file":null,"save_template":null,"size_bytes":18446744073709551615,"source":"gog","system":null,)"
       R"("title":"T"})"},
      {head + R"(,"size_bytes":-1})", "error: invalid value: integer `-1`, expected u64"},
      {head + R"(,"size_bytes":1.5})", "error: invalid type: floating point `1.5`, expected u64"},
      {head + R"(,"launch":{"kind":"exe"}})", "error: missing field `value`"},
      {head + R"(,"steam_cloud":{"supported":1,"templates":[]}})",
       "error: invalid type: integer `1`, expected a boolean"},
      {R"({"source":"gog","external_id":"1","Title":"T"})", "error: missing field `title`"},
      {R"({"source":"origin","external_id":"1","title":"T"})",
       "error: unknown variant `origin`, expected one of `steam`, `epic`, `gog`, `itch`, `ubisoft`, `ea`, "
       "`battlenet`, `xbox`, `minecraft`, `curseforge`, `hytale`, `amazon`, `manual`, `emulator`, `pylora`"},
      {head + R"(,"title":"U"})", "error: duplicate field `title`"},
      {R"(["epic","e","E",null,null,null,null,null,null,null,null])",
       R"({"emulator_key":null,"emulator_kind":null,"external_id":"e","install_template":null,)"
       R"("launch":null,"rom_file":null,"save_template":null,"source":"epic","system":null,"title":"E"})"},
      {R"(["epic","e","E",null,null,null,null,null,null,null])",
       "error: invalid length 10, expected struct SyncGamePayload with 13 elements"},
      {R"(["epic","e","E",null,null,null,null,null,null,null,null,1,"t",0])",
       "error: invalid length 14, expected 13 elements in sequence"},
      {"true", "error: invalid type: boolean `true`, expected struct SyncGamePayload"},
  };
  for (const Case& c : cases) EXPECT_EQ(buffered_build<SyncGamePayload>(c.input), c.expected) << c.input;
}

TEST(SyncRequestRecord, RequiredKeysAndEmptyGames) {
  // A device without games still sends an empty list.
  SyncRequest empty{"dev-1", "This device", {}};
  EXPECT_EQ(json::to_compact(json::build_value(empty)),
            R"({"device_address":"dev-1","device_label":"This device","games":[]})");
  // The list of games may be empty but not missing, in the object form as in the array form. An
  // error from a nested game is passed up unchanged, without naming the game it came from.
  const Case cases[] = {
      {R"({"device_address":"d","device_label":"l","games":[]})",
       R"({"device_address":"d","device_label":"l","games":[]})"},
      {R"({"device_label":"l"})", "error: missing field `device_address`"},
      {R"({"device_address":"d","device_label":"l"})", "error: missing field `games`"},
      {R"(["d","l",[]])", R"({"device_address":"d","device_label":"l","games":[]})"},
      {R"(["d","l"])", "error: invalid length 2, expected struct SyncRequest with 3 elements"},
      // One failing game fails the request.
      {R"({"device_address":"d","device_label":"l","games":[{"source":"steam","external_id":"1"}]})",
       "error: missing field `title`"},
  };
  for (const Case& c : cases) EXPECT_EQ(buffered_build<SyncRequest>(c.input), c.expected) << c.input;
}

// ---------------------------------------------------------------------------
// Save observations

TEST(ObservationRecords, SentFormAndQueuedCopies) {
  // The fields stand in the order path template, kind, pattern, signal, origin. Pattern and origin
  // are left out when absent, unlike the pattern of a SaveTemplate, which is sent as null.
  SaveObservation plain{"<winAppData>/G/saves", "save", std::nullopt, "confirmed", std::nullopt};
  EXPECT_EQ(json::to_compact(json::build_value(plain)),
            R"({"kind":"save","path_template":"<winAppData>/G/saves","signal":"confirmed"})");
  SaveObservation full{"<home>/g", "save", "*.sav", "rejected", "manual"};
  // The text form follows that declared order, so "pattern" stands before "signal" here, whereas
  // the value form would put it by its bytes.
  EXPECT_EQ(json::to_text(full),
            R"({"path_template":"<home>/g","kind":"save","pattern":"*.sav","signal":"rejected","origin":"manual"})");

  // The system name comes from a constant, and the expected body pins its spelling as "windows".
  ObserveRequest none{"pylora:x", std::string(kObservedOs), {}};
  EXPECT_EQ(json::to_compact(json::build_value(none)), R"({"observations":[],"os":"windows","subject":"pylora:x"})");

  // A null origin is dropped like an absent one. In an array the origin may be missing, so four
  // elements are enough. One element fails at the kind with length 1, and two elements fail only
  // at the signal, which gives length 3 and not 2.
  const Case observations[] = {
      {R"({"path_template":"p","kind":"save","signal":"confirmed","origin":null})",
       R"({"kind":"save","path_template":"p","signal":"confirmed"})"},
      {R"({"path_template":"p","signal":"confirmed"})", "error: missing field `kind`"},
      {R"(["p","save",null,"restore_failed"])", R"({"kind":"save","path_template":"p","signal":"restore_failed"})"},
      // Ends after the second element: "pattern" takes none, "signal" fails
      // at its own position.
      {R"(["p","save"])", "error: invalid length 3, expected struct SaveObservation with 5 elements"},
      {R"(["p"])", "error: invalid length 1, expected struct SaveObservation with 5 elements"},
      {R"(["p","save",null,"confirmed","heuristic",1])", "error: invalid length 6, expected 5 elements in sequence"},
  };
  for (const Case& c : observations) EXPECT_EQ(buffered_build<SaveObservation>(c.input), c.expected) << c.input;

  // All three keys are required, and one observation without its signal fails the whole request.
  // Null is no request either, since nothing here stands for an empty one.
  const Case requests[] = {
      {R"({"subject":"s","os":"windows","observations":[]})", R"({"observations":[],"os":"windows","subject":"s"})"},
      {R"({"subject":"s","os":"windows"})", "error: missing field `observations`"},
      {R"({"os":"windows","observations":[]})", "error: missing field `subject`"},
      {R"({"subject":"s","os":"windows","observations":[{"path_template":"p","kind":"save"}]})",
       "error: missing field `signal`"},
      {R"(["s","windows"])", "error: invalid length 2, expected struct ObserveRequest with 3 elements"},
      {"null", "error: invalid type: null, expected struct ObserveRequest"},
  };
  for (const Case& c : requests) EXPECT_EQ(buffered_build<ObserveRequest>(c.input), c.expected) << c.input;
}

// ---------------------------------------------------------------------------
// The ranking request

RankSubjectEntry ranking_entry() {
  // A sample with two candidates, one with its features filled in and one left mostly at its
  // defaults, so both ways of writing a candidate are covered. The system is not set here, yet it
  // comes out as "windows" in the texts below.
  RankSubjectEntry e;
  e.subject = "pylora:0b7c2a4e-0000-4000-8000-000000000001";
  RankCandidateFeatures c;
  c.path_template = "<winDocuments>/My Games/G";
  c.file_count = 3;
  // Given as "sav", then "ini", but written the other way round: the extensions are ordered by
  // key, so the order in which they were counted does not reach the text.
  c.extensions = {{"sav", 2}, {"ini", 1}};
  c.newest_age = "week";
  c.has_autocloud = true;
  e.candidates.push_back(c);
  // No extensions are given, and the key is then left out instead of being written as an empty
  // object.
  RankCandidateFeatures empty;
  empty.path_template = "<winAppData>/G";
  empty.newest_age = "unknown";
  e.candidates.push_back(empty);
  return e;
}

TEST(RankRequest, SentBodyOrdersKeysByBytes) {
  RankCandidatesBody body{{ranking_entry()}};
  // Set in this test only. The fingerprint test starts from the sample without it and so covers
  // the form in which the key is absent.
  body.subjects[0].compat_layer = "proton";
  EXPECT_EQ(json::to_compact(json::build_value(body)),
            R"({"subjects":[{"candidates":[{"active_during_session":false,"extensions":{"ini":1,"sav":2},)"
            R"("file_count":3,"has_autocloud":true,"newest_age":"week","path_template":"<winDocuments>/My Games/G"},)"
            R"({"active_during_session":false,"file_count":0,"has_autocloud":false,"newest_age":"unknown",)"
            R"("path_template":"<winAppData>/G"}],"compat_layer":"proton","os":"windows",)"
            R"("subject":"pylora:0b7c2a4e-0000-4000-8000-000000000001"}]})");
}

TEST(RankRequest, FingerprintTextOrdersKeysByDeclaration) {
  // The fingerprint is the SHA-256 of the entry's JSON text with its keys in declared order, not
  // in the byte order of the sent body. Moving, renaming or adding a written field therefore
  // changes the fingerprint of an entry whose data stayed the same.
  RankSubjectEntry e = ranking_entry();
  const std::string text =
      R"({"subject":"pylora:0b7c2a4e-0000-4000-8000-000000000001","os":"windows","candidates":[)"
      R"({"path_template":"<winDocuments>/My Games/G","file_count":3,"extensions":{"ini":1,"sav":2},)"
      R"("newest_age":"week","has_autocloud":true,"active_during_session":false},)"
      R"({"path_template":"<winAppData>/G","file_count":0,"newest_age":"unknown","has_autocloud":false,)"
      R"("active_during_session":false}]})";
  EXPECT_EQ(rank_subject_fingerprint(e), sha256_hex(text));
  // SHA-256 gives 32 bytes, which are 64 hex digits.
  EXPECT_EQ(rank_subject_fingerprint(e).size(), 64u);

  // The compatibility layer enters the text after "os" and changes the print.
  RankSubjectEntry wine = e;
  wine.compat_layer = "wine";
  std::string with_layer = text;
  // Inserted in front of the comma that leads to "candidates", with a comma of its own in front,
  // so the text stays valid JSON and the new key lands right after "os".
  with_layer.insert(with_layer.find(R"(,"candidates")"), R"(,"compat_layer":"wine")");
  EXPECT_EQ(rank_subject_fingerprint(wine), sha256_hex(with_layer));
  EXPECT_NE(rank_subject_fingerprint(wine), rank_subject_fingerprint(e));
}

TEST(RankRequest, NewestAgeBuckets) {
  // Ages are in seconds, and each bucket begins at its limit: 86,400 is one day, 604,800 seven
  // days, 2,592,000 thirty, 7,776,000 ninety and 31,536,000 a full 365. So 86,399 is still "today"
  // and 86,400 already "week". A negative age counts as "today", and only an absent one is
  // "unknown".
  const struct {
    std::optional<std::int64_t> age;
    std::string_view bucket;
  } cases[] = {
      {std::nullopt, "unknown"}, {-5, "today"},          {0, "today"},        {86'399, "today"},
      {86'400, "week"},          {604'799, "week"},      {604'800, "month"},  {2'591'999, "month"},
      {2'592'000, "quarter"},    {7'775'999, "quarter"}, {7'776'000, "year"}, {31'535'999, "year"},
      {31'536'000, "older"},     {INT64_MAX, "older"},
  };
  // An absent age shows as -1 in a failure message; no row uses that number as an age.
  for (const auto& c : cases) EXPECT_EQ(newest_age_bucket(c.age), c.bucket) << (c.age ? *c.age : -1);
}

// ---------------------------------------------------------------------------
// Local unit state

TEST(LocalWorldRecord, WrittenWholeAndReadByItsRules) {
  // A label is all that a unit needs. The absent values are written as null and the two flags as
  // false, so no key is ever missing from this text.
  EXPECT_EQ(json::to_text(LocalWorld{"Other files"}),
            R"({"label":"Other files","base_version_id":null,"local_sha256":null,"fingerprint":null,)"
            R"("last_backup_at":null,"removed":false,"conflict":false})");
  // Absent and null differ for the flags: without "conflict" the flag is false, with null the read
  // fails. The array may end after the label, as ["W","v1"] does, while an empty one fails because
  // the label has no default. An eighth element is refused as trailing characters, which is the
  // text reader's way of putting it.
  const Case cases[] = {
      {R"({"label":"W","removed":true,"unknown":1})",
       R"({"label":"W","base_version_id":null,"local_sha256":null,"fingerprint":null,"last_backup_at":null,)"
       R"("removed":true,"conflict":false})"},
      {R"({"label":"W","base_version_id":null,"fingerprint":"f"})",
       R"({"label":"W","base_version_id":null,"local_sha256":null,"fingerprint":"f","last_backup_at":null,)"
       R"("removed":false,"conflict":false})"},
      {R"({"base_version_id":"v"})", "error: missing field `label`"},
      {R"({"label":"W","conflict":null})", "error: invalid type: null, expected a boolean"},
      {R"({"label":"W","label":"X"})", "error: duplicate field `label`"},
      {R"(["W","v1"])",
       R"({"label":"W","base_version_id":"v1","local_sha256":null,"fingerprint":null,"last_backup_at":null,)"
       R"("removed":false,"conflict":false})"},
      {"[]", "error: invalid length 0, expected struct LocalWorld with 7 elements"},
      {R"(["W",null,null,null,null,false,false,1])", "error: trailing characters"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_write<LocalWorld>(c.input), c.expected) << c.input;
}

TEST(LocalWorldRecord, UnitsColumn) {
  // No units give no text at all, not "{}", so the column can tell an empty state from a written
  // one.
  EXPECT_EQ(units_column_text({}), std::nullopt);
  LocalUnits units;
  units["world:00ff00ff00ff00ff"] = LocalWorld{"B"};
  // The last two values are the removed flag and the conflict flag, so this unit is in conflict
  // and not removed. It is added second but written first, since the map orders its units by key
  // and "files" comes before "world:".
  units["files"] = LocalWorld{"Other files", "v9", std::nullopt, std::nullopt, std::nullopt, false, true};
  EXPECT_EQ(units_column_text(units),
            R"({"files":{"label":"Other files","base_version_id":"v9","local_sha256":null,"fingerprint":null,)"
            R"("last_backup_at":null,"removed":false,"conflict":true},"world:00ff00ff00ff00ff":{"label":"B",)"
            R"("base_version_id":null,"local_sha256":null,"fingerprint":null,"last_backup_at":null,)"
            R"("removed":false,"conflict":false}})");
}

TEST(SteamCloudStateRecord, ListsKeepTheirOrder) {
  // The names are given out of alphabetical order, so a sort on reading or writing would show. The
  // empty list must also stay a list.
  EXPECT_EQ(read_write<SteamCloudState>(R"({"managed":["b","a"],"auto_cloud":[]})"),
            R"({"managed":["b","a"],"auto_cloud":[]})");
}

// ---------------------------------------------------------------------------
// Save-folder listings and version file lists

TEST(SaveFolderListingRecord, AnswerText) {
  using game_folders::SaveFolderEntry;
  using game_folders::SaveFolderListing;
  // The suggestion is absent here and still written, as null.
  EXPECT_EQ(json::to_text(SaveFolderEntry{"Saves", "Saves", true, 1024, 3, std::nullopt}),
            R"({"name":"Saves","relative":"Saves","is_dir":true,"bytes":1024,"files":3,"suggestion":null})");
  EXPECT_EQ(json::to_text(SaveFolderListing{}), R"({"entries":[],"bytes":0,"files":0,"truncated":false})");
  SaveFolderListing big;
  // The numbers are chosen for their width: 5,000,000,000 bytes don't fit in 32 bits, and
  // 4,000,000,000 files fit only if the 32-bit count is unsigned.
  big.entries.push_back(SaveFolderEntry{"shadercache", "a/shadercache", true, 5'000'000'000, 4'000'000'000u, "shader"});
  big.bytes = 5'000'000'000;
  big.files = 4'000'000'000u;
  big.truncated = true;
  EXPECT_EQ(json::to_text(big),
            R"({"entries":[{"name":"shadercache","relative":"a/shadercache","is_dir":true,"bytes":5000000000,)"
            R"("files":4000000000,"suggestion":"shader"}],"bytes":5000000000,"files":4000000000,"truncated":true})");
}

TEST(SaveFolderListingRecord, Shapes) {
  using namespace bindings;
  using game_folders::SaveFolderEntry;
  using game_folders::SaveFolderListing;
  TypeSet set;
  // named_shape hands back the shape of the listing itself and does not put it into the set; only
  // the types that its fields refer to are entered.
  TypeShape listing = named_shape<SaveFolderListing>(set);
  // Only the entry is entered on the way, once.
  EXPECT_EQ(set.size(), 1u);
  EXPECT_NE(set.find(type_key<SaveFolderEntry>()), nullptr);
  // Asking again gives an equal shape and adds nothing, so a type that is used in several places
  // may be visited repeatedly.
  EXPECT_EQ(named_shape<SaveFolderListing>(set), listing);
  EXPECT_EQ(set.size(), 1u);
  // The shape carries a reference to its own type, although the set has no entry for the listing.
  EXPECT_EQ(listing.reference.key, type_key<SaveFolderListing>());

  const TypeShape str = TypeShape::of(PrimitiveKind::String);
  const TypeShape u64 = TypeShape::of(PrimitiveKind::U64);
  const TypeShape u32 = TypeShape::of(PrimitiveKind::U32);
  const TypeShape boolean = TypeShape::of(PrimitiveKind::Bool);
  struct Expected {
    std::string_view name;
    TypeShape type;
  };
  // Compares a shape with a list of names and types in their declared order. A fatal check in here
  // leaves only the lambda, so the test goes on with whatever follows the call.
  auto check = [](const TypeShape& shape, std::initializer_list<Expected> expected) {
    // Has to come before the loop, which indexes the fields by the length of the expected list.
    ASSERT_EQ(shape.fields.size(), expected.size());
    std::size_t i = 0;
    for (const Expected& e : expected) {
      const auto& f = shape.fields[i++];
      SCOPED_TRACE(e.name);
      EXPECT_EQ(f.name, e.name);
      // A field may have no type shape, as the catch-all of ExternalGame shows further down, so
      // this is checked before the shape is dereferenced.
      ASSERT_NE(f.type_shape(), nullptr);
      EXPECT_EQ(*f.type_shape(), e.type);
      EXPECT_FALSE(f.optional);
      EXPECT_FALSE(f.flatten);
      EXPECT_TRUE(f.doc.empty());
    }
  };
  // The list holds a reference to the entry type and not its fields, which is why the entry has a
  // description of its own, checked next.
  check(listing, {{"entries", TypeShape::list(TypeShape::to(type_ref<SaveFolderEntry>()))},
                  {"bytes", u64},
                  {"files", u32},
                  {"truncated", boolean}});
  check(set.find(type_key<SaveFolderEntry>())->shape, {{"name", str},
                                                       {"relative", str},
                                                       {"is_dir", boolean},
                                                       {"bytes", u64},
                                                       {"files", u32},
                                                       {"suggestion", TypeShape::nullable(str)}});
}

TEST(VersionFileRecords, BlocksLoseTheirOffsetWhenWritten) {
  using save_blocks::Chunk;
  using save_blocks::FileEntry;
  // As long as a real SHA-256 in hex; its digits play no part in these checks.
  const std::string hash(64, 'a');
  auto chunk = json::from_text<Chunk>(R"({"sha256":")" + hash + R"(","size_bytes":10,"offset":4096})");
  ASSERT_TRUE(chunk.ok()) << chunk.error();
  // The offset is accepted on reading and kept in the record, but neither written form contains
  // it. A block that is written and read back therefore does not carry it over.
  EXPECT_EQ(chunk->offset, 4096u);
  EXPECT_EQ(json::to_text(*chunk), R"({"sha256":")" + hash + R"(","size_bytes":10})");
  EXPECT_EQ(json::to_compact(json::build_value(*chunk)), R"({"sha256":")" + hash + R"(","size_bytes":10})");

  // A file without contents has no blocks, and the list is still written.
  FileEntry empty{"pylora-states/s.dat", 0, hash, {}};
  EXPECT_EQ(json::to_compact(json::build_value(empty)),
            R"({"chunks":[],"path":"pylora-states/s.dat","sha256":")" + hash + R"(","size_bytes":0})");
  // The second block has size 7 and offset 10, of which only the 7 is written. The size of the
  // file is taken as given: 2^64 - 1 is written in full though the two blocks add up to 17.
  FileEntry two{"a.sav", 18446744073709551615u, hash, {*chunk, Chunk{hash, 7, 10}}};
  EXPECT_EQ(json::to_compact(json::build_value(two)),
            R"({"chunks":[{"sha256":")" + hash + R"(","size_bytes":10},{"sha256":")" + hash +
                R"(","size_bytes":7}],"path":"a.sav","sha256":")" + hash + R"(","size_bytes":18446744073709551615})");
}

// ---------------------------------------------------------------------------
// External games

constexpr std::string_view kBareGameKeys =
    R"("custom_title":null,"scanned_title":null,"identity_id":null,"cover_url":null,"hero_url":null,)"
    R"("screenshot_urls":[],"emulator_kind":null,"emulator_key":null,"system":null,"rom_file":null,)"
    R"("cloud_save_excluded":false,"cloud_save_override":null,"store_cloud_reported":null,"save_profiles":[],)"
    R"("store_cloud":{"steam":null,"gog":null,"epic":null},"portability":"unknown",)"
    R"("portability_notes":null,"save_exclude":[],"multi_save":false,"installs":[],"cloud_save":null,"playtime_seconds":null,)"
    R"("last_played_at":null,"created_at":null)";

TEST(ExternalGameRecord, BareGameWritesEveryKey) {
  // The four required texts are also the first four declared fields, so the same head can begin
  // both the input and the expected output.
  const std::string head = R"({"id":"e1","source":"emulator","external_id":"snes:zelda","title":"Zelda",)";
  // "cloud_save_excluded" directly follows the title in the input but takes its declared place in
  // the output, in the midst of the optional keys.
  EXPECT_EQ(read_write<ExternalGame>(head + R"("cloud_save_excluded":false})"),
            head + std::string(kBareGameKeys) + "}");
}

TEST(ExternalGameRecord, CatchAllKeepsUndeclaredKeysInByteOrder) {
  // The input mixes the cases: "zeta" appears twice, "Title" differs from a declared key only in
  // case, and "alpha" is null. An undeclared key may repeat and its last value wins, unlike a
  // declared one, for which a second value is an error. The null is kept as a value and not
  // dropped.
  const std::string in = R"({"zeta":{"n":[1,2]},"id":"e1","Title":"case","source":"steam","external_id":"620",)"
                         R"("title":"Portal","cloud_save_excluded":true,"alpha":null,"playtime_seconds":-90,)"
                         R"("zeta":"last"})";
  auto game = json::from_text<ExternalGame>(in);
  ASSERT_TRUE(game.ok()) << game.error();
  EXPECT_EQ(game->extra.size(), 3u);  // a key differing only in case is not "title"
  EXPECT_EQ(game->title, "Portal");
  // Among the kept keys "Title" is written first, because byte order puts capital letters before
  // small ones: "T" is 0x54 and "a" is 0x61.
  std::string out = json::to_text(*game);
  // The 28 declared keys first, then alpha, Title and zeta (its last value).
  EXPECT_TRUE(out.ends_with(R"("created_at":null,"Title":"case","alpha":null,"zeta":"last"})")) << out;
  EXPECT_NE(out.find(R"("playtime_seconds":-90,)"), std::string::npos) << out;
  // Written back and read again, nothing changes.
  EXPECT_EQ(json::from_text<ExternalGame>(out).value(), *game);
}

TEST(ExternalGameRecord, NestedRecordsAndFailures) {
  const std::string head = R"({"id":"e1","source":"gog","external_id":"1","title":"T","cloud_save_excluded":false,)";
  // An install keeps its undeclared key "x" just as the game does. The profile row pins defaults
  // that are not empty: origin "manifest", level 1 and restore_safe true. A missing "store_cloud"
  // gives a record without flags, but null in its place is refused. The array form fails because
  // keys of any name have no place in a list.
  const Case cases[] = {
      {head + R"("installs":[{"user_device_id":"m1","installed":true,"launch":{"kind":"exe","value":"/g"},"x":1}]})",
       R"("installs":[{"user_device_id":"m1","device_id":null,"install_template":null,"save_template":null,)"
       R"("launch":{"kind":"exe","value":"/g","args":[]},"installed":true,"last_seen_at":null,"x":1}])"},
      {head + R"("save_profiles":[{"os":"windows","kind":"save","path_template":"<home>/g"}]})",
       R"("save_profiles":[{"subject":null,"identity_id":null,"emulator_slug":null,"os":"windows","store":null,)"
       R"("kind":"save","path_template":"<home>/g","is_glob":false,"origin":"manifest","level":1,"pattern":null,)"
       R"("distinct_users":null,"confirmations":null,"restore_safe":true}])"},
      {head + R"("store_cloud":{"steam":true}})", R"("store_cloud":{"steam":true,"gog":null,"epic":null})"},
      {head + R"("installs":[{"user_device_id":"m1"}]})", "error: missing field `installed`"},
      {head + R"("store_cloud":null})", "error: invalid type: null, expected struct StoreCloud"},
      {head + R"("screenshot_urls":null})", "error: invalid type: null, expected a sequence"},
      {R"({"id":"e1","source":"gog","external_id":"1","title":"T"})", "error: missing field `cloud_save_excluded`"},
      {R"({"source":"gog"})", "error: missing field `id`"},
      {head + R"("id":"e2"})", "error: duplicate field `id`"},
      {R"(["e1","gog","1","T"])", "error: invalid type: sequence, expected struct ExternalGame"},
  };
  for (const Case& c : cases) {
    std::string got = read_write<ExternalGame>(c.input);
    // Successful rows give only the part that matters and are searched for in the output, as the
    // whole text would repeat the many unrelated keys. Errors are compared exactly.
    if (c.expected.starts_with("error: "))
      EXPECT_EQ(got, c.expected) << c.input;
    else
      EXPECT_NE(got.find(c.expected), std::string::npos) << got;
  }
}

TEST(ExternalGameRecord, ShapeReachesItsNestedTypes) {
  using namespace bindings;
  // The set starts out empty, so its size at the end counts just what the game reaches.
  TypeSet set;
  shape_of<ExternalGame>(set);
  const TypeDescription* d = set.find(type_key<ExternalGame>());
  ASSERT_NE(d, nullptr);
  // The 28 declared keys and the catch-all. Being fatal, this check also keeps the indexes of the
  // table below within range.
  ASSERT_EQ(d->shape.fields.size(), 29u);
  const auto& extra = d->shape.fields.back();
  // The catch-all is marked as flattened: its entries stand among the game's own keys, so it has
  // no key and no single type to describe.
  EXPECT_TRUE(extra.flatten);
  EXPECT_FALSE(extra.optional);
  EXPECT_EQ(extra.type_shape(), nullptr);
  // The index is the declared position. "Optional" and "nullable" are independent: "store_cloud"
  // may be missing but is not null, "custom_title" may be either, and the two required fields
  // shown are neither.
  const struct {
    std::size_t index;
    std::string_view name;
    bool optional;
    TypeShape type;
  } cases[] = {
      {1, "source", false, TypeShape::to(type_ref<records::LibrarySource>())},
      {4, "custom_title", true, TypeShape::nullable(TypeShape::of(PrimitiveKind::String))},
      {14, "cloud_save_excluded", false, TypeShape::of(PrimitiveKind::Bool)},
      {17, "save_profiles", true, TypeShape::list(TypeShape::to(type_ref<SaveProfile>()))},
      {18, "store_cloud", true, TypeShape::to(type_ref<StoreCloud>())},
      {23, "installs", true, TypeShape::list(TypeShape::to(type_ref<ExternalGameInstall>()))},
      {24, "cloud_save", true, TypeShape::nullable(TypeShape::to(type_ref<CloudSaveSummary>()))},
      {25, "playtime_seconds", true, TypeShape::nullable(TypeShape::of(PrimitiveKind::I64))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& f = d->shape.fields[c.index];
    EXPECT_EQ(f.name, c.name);
    EXPECT_EQ(f.optional, c.optional);
    EXPECT_EQ(*f.type_shape(), c.type);
  }
  // One description per type reached, each once: the game, its profiles,
  // store-cloud report, installs with their launch record and its kind, the
  // library source, and the cloud-save summary with its version, the
  // version's device and difference summary, and its units.
  EXPECT_EQ(set.size(), 12u);
  // These eleven and the game itself make up the twelve. Together with the count, finding each of
  // them proves that nothing else was entered.
  for (const TypeKey& key : {type_key<SaveProfile>(), type_key<StoreCloud>(), type_key<ExternalGameInstall>(),
                             type_key<records::LaunchSpec>(), type_key<records::LaunchKind>(),
                             type_key<records::LibrarySource>(), type_key<CloudSaveSummary>(),
                             type_key<save_blocks::CloudSaveVersion>(), type_key<save_blocks::CloudSaveDevice>(),
                             type_key<save_blocks::CloudSaveDiffSummary>(), type_key<CloudSaveUnit>()})
    EXPECT_NE(set.find(key), nullptr) << key.name;
}

// ---------------------------------------------------------------------------
// The save catalogue's type references

// The catalogue of the save-sync records as the program builds it before any
// of their commands exists: the two event payloads, the records the library
// commands answer, and the records no command names yet.
bindings::TypeSet save_catalogue() {
  // All roots go into the same set, so types they share, such as the library source, should end up
  // with a single description. The test below depends on that.
  bindings::TypeSet set;
  (void)bindings::shape_of<SaveSyncChanged>(set);
  (void)bindings::shape_of<LibraryScanProgress>(set);
  (void)bindings::shape_of<ScanSummary>(set);
  (void)bindings::shape_of<LibraryItem>(set);
  (void)bindings::shape_of<ExternalLaunch>(set);
  // The records the cloud-save commands answer, as their commands enter them.
  (void)bindings::shape_of<std::vector<CloudSaveSummary>>(set);
  (void)bindings::shape_of<CloudSaveDetail>(set);
  (void)bindings::shape_of<Usage>(set);
  (void)bindings::shape_of<CloudSaveVersionDiff>(set);
  (void)bindings::shape_of<CloudSaveMachines>(set);
  (void)bindings::shape_of<std::vector<CloudSaveShare>>(set);
  // And those the cloud-save commands list beside themselves.
  (void)bindings::shape_of<CloudSaveShareLink>(set);
  (void)bindings::shape_of<ConflictResolution>(set);
  (void)bindings::shape_of<ReportFields>(set);
  (void)bindings::shape_of<SteamCloudInfo>(set);
  (void)bindings::shape_of<StoreCloud>(set);
  (void)bindings::shape_of<ExternalGame>(set);
  (void)bindings::shape_of<ExternalGameInstall>(set);
  (void)bindings::shape_of<SaveProfile>(set);
  (void)bindings::shape_of<EmulatorInfo>(set);
  (void)bindings::shape_of<SubjectPortability>(set);
  return set;
}

TEST(SaveTypeReferences, EveryTypeOfTheSaveTableIsDescribedOnce) {
  bindings::TypeSet set = save_catalogue();
  // No type may remain as a mere placeholder once all the roots have been entered.
  EXPECT_FALSE(set.has_placeholders());
  // Counted by name and not by type key, so two different types under one name would show up as 2.
  // A name that was never entered is counted as 0 and fails the check too.
  std::map<std::string_view, int> seen;
  for (const auto* d : set.descriptions()) ++seen[d->name];
  // The library item and the plan types are still to come with their
  // features; the share link is answered as ShareLinkResponse.
  for (std::string_view name : {"SyncState",
                                "ScanSourceCount",
                                "ScanSummary",
                                "ExternalGameInstall",
                                "SaveProfile",
                                "StoreCloud",
                                "ExternalGame",
                                "CloudSaveDevice",
                                "CloudSaveUnit",
                                "CloudSaveDiffSummary",
                                "CloudSaveDiffFile",
                                "CloudSaveDiffModifiedFile",
                                "CloudSaveVersionDiff",
                                "CloudSaveVersion",
                                "CloudSaveSummary",
                                "CloudSaveDetail",
                                "Usage",
                                "CloudSaveMachine",
                                "CloudSaveMachines",
                                "SharePlayer",
                                "CloudSaveShare",
                                "LibraryCloud",
                                "ExternalLaunch",
                                "ConflictResolution",
                                "SaveTemplate",
                                "SteamCloudInfo",
                                "ReportFields"})
    EXPECT_EQ(seen[name], 1) << name;
  // Alike records stay distinct types.
  EXPECT_NE(bindings::type_key<ScanSummary>(), bindings::type_key<LibraryScanProgress>());
  // The catalogue tells types apart by their keys, so one record that resembles another must not
  // be taken for it and left out.
  EXPECT_NE(bindings::type_key<CloudSaveSummary>(), bindings::type_key<CloudSaveDetail>());
}

TEST(SaveTypeReferences, ATypeMetTwiceInOneParentIsEnteredOnce) {
  using namespace bindings;
  // Each row names a parent, a type that two of its fields use, and that number of uses. The
  // lambdas capture nothing and so convert to plain function pointers, which lets one table hold
  // calls for different types.
  const struct {
    TypeShape (*build)(TypeSet&);
    TypeKey child;
    std::size_t uses;
  } cases[] = {
      {[](TypeSet& s) { return named_shape<CloudSaveShare>(s); }, type_key<SharePlayer>(), 2},
      {[](TypeSet& s) { return named_shape<CloudSaveVersionDiff>(s); }, type_key<CloudSaveDiffFile>(), 2},
      {[](TypeSet& s) { return named_shape<CloudSaveDetail>(s); }, type_key<save_blocks::CloudSaveVersion>(), 2},
  };
  for (const auto& c : cases) {
    // A new set for each parent, or a child entered by an earlier row could hide that this one
    // failed to enter it.
    TypeSet set;
    TypeShape parent = c.build(set);
    SCOPED_TRACE(parent.reference.name);
    ASSERT_NE(set.find(c.child), nullptr);
    // Each use is a bare reference, a list of it or a nullable one: the
    // wrapping belongs to the field, never to the one definition.
    std::size_t uses = 0;
    // Counts the fields that lead to the child, whatever they are wrapped in.
    for (const auto& f : parent.fields) {
      const TypeShape* t = f.type_shape();
      // A field without a type shape can't refer to the child, and the unwrapping below needs a
      // shape to start from.
      if (t == nullptr) continue;
      while (t->kind == ShapeKind::List || t->kind == ShapeKind::Nullable) t = &t->inner.front();
      // A nullable list of the child, for example, takes two steps inward and counts as one use.
      // Reaching another reference ends the walk, so the fields of that type are not searched.
      if (t->kind == ShapeKind::Reference && t->reference.key == c.child) ++uses;
    }
    EXPECT_EQ(uses, c.uses);
  }
}

// ---------------------------------------------------------------------------
// Save-template segments

TEST(SaveTemplateSegments, EmptyAndDotSegmentsAfterTheRoot) {
  // The root may stand alone, but after a slash a segment must follow: "<home>/" and "<home>//g"
  // both have an empty one. A segment of a single dot is refused in the middle and at the end,
  // while names that merely begin with a dot or contain one, such as ".config" and "g.d", are
  // fine.
  const struct {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"<home>", true},    {"<home>/", false},         {"<home>//g", false},         {"<home>/g/./s", false},
      {"<home>/.", false}, {"<home>/.config/g", true}, {"<xdgConfig>/g.d/.s", true},
  };
  for (const auto& c : cases) EXPECT_EQ(save_blocks::is_valid_save_template(c.text), c.valid) << c.text;
}

// ---------------------------------------------------------------------------
// The stored save-template catalogue

TEST(SaveProfilesCatalogue, ValueFormSortsTheCatchAllAmongTheKeys) {
  // Places an undeclared key at three levels: in the response, in a profile and in an emulator.
  // The schema version is left out and comes back as 0.
  auto r = json::from_text<SaveProfilesResponse>(
      R"({"zz":1,"profiles":[{"os":"windows","kind":"save","path_template":"<home>/g","b":2}],)"
      R"("emulators":[{"slug":"dolphin","label":"Dolphin","a":true}],"subjects":[{"subject":"pylora:x"}],"f":0})");
  ASSERT_TRUE(r.ok()) << r.error();
  // In this form the kept keys are sorted in with the declared ones, so "f" stands between
  // "emulators" and "profiles". The text form would put them after the last declared key.
  EXPECT_EQ(json::to_compact(json::build_value(*r)),
            R"({"emulators":[{"a":true,"label":"Dolphin","min_client_version":null,"slug":"dolphin"}],"f":0,)"
            R"("profiles":[{"b":2,"confirmations":null,"distinct_users":null,"emulator_slug":null,)"
            R"("identity_id":null,"is_glob":false,"kind":"save","level":1,"origin":"manifest","os":"windows",)"
            R"("path_template":"<home>/g","pattern":null,"restore_safe":true,"store":null,"subject":null}],)"
            R"("schema_version":0,"subjects":[{"multi_save":false,"portability":"unknown","portability_notes":null,)"
            R"("save_exclude":[],"subject":"pylora:x"}],"zz":1})");
}

// ---------------------------------------------------------------------------
// External-game bodies, store-cloud reports and portability reports

TEST(ExternalGameUpdateBodyRecord, ThreeStates) {
  // Each field is an optional inside an optional. A bare nullopt leaves the outer one empty and
  // the key is not sent, so the stored value is left alone. A typed but empty optional fills the
  // outer one and sends null. A value is sent as it is, false included.
  const struct {
    ExternalGameUpdateBody body;
    std::string_view sent;
  } cases[] = {
      {{}, "{}"},
      {{std::optional<std::string>{}, std::nullopt}, R"({"title":null})"},
      {{std::optional<std::string>{"New"}, std::nullopt}, R"({"title":"New"})"},
      {{std::nullopt, std::optional<bool>{}}, R"({"cloud_save_override":null})"},
      {{std::nullopt, std::optional<bool>{false}}, R"({"cloud_save_override":false})"},
      {{std::optional<std::string>{"A"}, std::optional<bool>{true}}, R"({"cloud_save_override":true,"title":"A"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::to_compact(json::build_value(c.body)), c.sent);
}

TEST(StoreCloudRecord, EveryKeyAlwaysWritten) {
  // No flag is required, so an empty array is accepted here, where LocalWorld refuses one for want
  // of its label. A number is neither an object nor an array and fails as a whole.
  const Case cases[] = {
      {"{}", R"({"steam":null,"gog":null,"epic":null})"},
      {R"({"gog":true,"epic":false,"other":1})", R"({"steam":null,"gog":true,"epic":false})"},
      {R"({"steam":"yes"})", "error: invalid type: string \"yes\", expected a boolean"},
      {"[]", R"({"steam":null,"gog":null,"epic":null})"},
      {"1", "error: invalid type: integer `1`, expected struct StoreCloud"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_write<StoreCloud>(c.input), c.expected) << c.input;
}

TEST(ReportFieldsRecord, ValueFormAndIgnoredKeys) {
  // The values stand in declared order, in which the portability "verified" comes before the
  // detection "manifest"; the sorted form turns the two around. Both absent values are sent as
  // null.
  ReportFields f{"g1", "Game", "pylora", "windows", "1.2.3", std::nullopt, "verified", "manifest", std::nullopt};
  EXPECT_EQ(json::to_compact(json::build_value(f)),
            R"({"app_version":"1.2.3","detection":"manifest","game_id":"g1","game_version_hash":null,"os":"windows",)"
            R"("path_template":null,"portability":"verified","source":"pylora","title":"Game"})");
  // A key that differs from a declared one only in case is ignored.
  auto read = json::from_text<ReportFields>(
      R"({"game_id":"g","Title":"x","title":"t","source":"s","os":"o","app_version":"a","portability":"p",)"
      R"("detection":"d"})");
  ASSERT_TRUE(read.ok()) << read.error();
  // "Title" comes first in the input with another value, so a reader that ignored case would give
  // "x" or report a duplicate.
  EXPECT_EQ(read->title, "t");
  EXPECT_EQ(read->game_version_hash, std::nullopt);
  // Several keys are missing here, and the one reported is the first in declared order.
  EXPECT_EQ(without_position(json::from_text<ReportFields>(R"({"game_id":"g"})").error()), "missing field `title`");
}

// ---------------------------------------------------------------------------
// Catalogue shapes

TEST(SyncRecordShapes, SaveTemplateAndSteamCloudInfo) {
  using namespace bindings;
  TypeSet set;
  // shape_of returns only a reference; the definition has to be looked up in the set by the key it
  // carries.
  TypeShape ref = shape_of<SteamCloudInfo>(set);
  const TypeDescription* info = set.find(ref.reference.key);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->name, "SteamCloudInfo");
  ASSERT_EQ(info->shape.fields.size(), 3u);
  EXPECT_EQ(info->shape.fields[1].name, "templates");
  EXPECT_EQ(*info->shape.fields[1].type_shape(), TypeShape::list(TypeShape::to(type_ref<SaveTemplate>())));
  // "proven" is the only optional field of the two.
  EXPECT_FALSE(info->shape.fields[0].optional);
  // The optional mark matches the reader's rule: "proven" may be missing because it has a default.
  EXPECT_TRUE(info->shape.fields[2].optional);

  const TypeDescription* tpl = set.find(type_key<SaveTemplate>());
  ASSERT_NE(tpl, nullptr);
  const TypeShape str = TypeShape::of(PrimitiveKind::String);
  // The declared order is part of the expectation, since the loop compares the fields by position.
  const struct {
    std::string_view name;
    TypeShape type;
  } expected[] = {{"os", str},
                  {"path_template", str},
                  {"pattern", TypeShape::nullable(str)},
                  {"is_glob", TypeShape::of(PrimitiveKind::Bool)},
                  {"kind", str}};
  ASSERT_EQ(tpl->shape.fields.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(tpl->shape.fields[i].name, expected[i].name);
    EXPECT_EQ(*tpl->shape.fields[i].type_shape(), expected[i].type);
    // The pattern is nullable but not optional: the writer puts its key in each time, even though
    // the reader does without it.
    EXPECT_FALSE(tpl->shape.fields[i].optional);
    EXPECT_FALSE(tpl->shape.fields[i].flatten);
    EXPECT_TRUE(tpl->shape.fields[i].doc.empty());
  }
  // The record and its template type, and nothing for texts, flags or lists, which are described
  // in place.
  EXPECT_EQ(set.size(), 2u);
}

TEST(SyncRecordShapes, LaunchSpecNamesItsKind) {
  using namespace bindings;
  TypeSet set;
  shape_of<records::LaunchSpec>(set);
  const TypeDescription* d = set.find(type_key<records::LaunchSpec>());
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->shape.fields.size(), 3u);
  // The kind is a reference to an enum type of its own and not a plain text, so the catalogue can
  // list which spellings are allowed.
  EXPECT_EQ(*d->shape.fields[0].type_shape(), TypeShape::to(type_ref<records::LaunchKind>()));
  EXPECT_EQ(*d->shape.fields[2].type_shape(), TypeShape::list(TypeShape::of(PrimitiveKind::String)));
  EXPECT_FALSE(d->shape.fields[1].optional);
  // The arguments may be left out because they default to an empty list; the value may not.
  EXPECT_TRUE(d->shape.fields[2].optional);
  EXPECT_NE(set.find(type_key<records::LaunchKind>()), nullptr);
}

TEST(SyncRecordShapes, StoreCloudAndReportFields) {
  using namespace bindings;
  // Neither record refers to the other, so both have to be entered here.
  TypeSet set;
  shape_of<StoreCloud>(set);
  shape_of<ReportFields>(set);
  const TypeDescription* cloud = set.find(type_key<StoreCloud>());
  ASSERT_NE(cloud, nullptr);
  for (const auto& f : cloud->shape.fields) {
    // The three flags are marked optional as well as nullable, although the writer puts in each of
    // them. The shape follows what may be read here.
    EXPECT_TRUE(f.optional) << f.name;
    EXPECT_EQ(*f.type_shape(), TypeShape::nullable(TypeShape::of(PrimitiveKind::Bool))) << f.name;
  }
  const TypeDescription* report = set.find(type_key<ReportFields>());
  ASSERT_NE(report, nullptr);
  ASSERT_EQ(report->shape.fields.size(), 9u);
  // The opposite of the flags above: no key of a report may be missing, and just two of them may
  // hold null.
  for (const auto& f : report->shape.fields) {
    EXPECT_FALSE(f.optional) << f.name;
    bool nullable = f.name == "game_version_hash" || f.name == "path_template";
    // Compared in both directions, so a field that became nullable without being named above fails
    // as well.
    EXPECT_EQ(f.type_shape()->kind == ShapeKind::Nullable, nullable) << f.name;
  }
}

}  // namespace
}  // namespace pq::save_sync
