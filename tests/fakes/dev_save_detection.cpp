// Save-folder detection of the development service: the save profiles and
// portability data of subjects (every owned game's saves are "verified";
// any other subject is not known), for os=windows the emulators the backend
// declares with the save and state folders of the prefix's RetroArch, the ranking of candidate folders (a
// folder named like a save folder scores highest; a subject of no known
// kind answers "subject_not_found"). The observations devices report are
// kept with the cloud saves.
#include <algorithm>
#include <string>
#include <vector>

#include "core/encoding.hpp"
#include "core/text.hpp"
#include "fakes/dev_service.hpp"
#include "json/codec.hpp"
#include "save_sync/records/cloud_records_profiles.hpp"
#include "save_sync/records/sync_records.hpp"

namespace pq::testing {

namespace {

constexpr std::string_view kRankEngine = "dev-rank-1";

bool known_subject(std::string_view subject) {
  return subject.starts_with("pylora:") || subject.starts_with("external:");
}

double score_of(std::string_view path_template) {
  std::string lower(path_template);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (lower.find("save") != std::string::npos) return 0.9;
  return 0.2;
}

}  // namespace

void add_save_detection_endpoints(DevService& s) {
  s.add("GET", "/api/library/save-profiles", [](DevRequest& r) {
    save_sync::SaveProfilesResponse answer;
    answer.schema_version = 1;
    if (dev_query_param(r.http, "os").value_or("") == "windows") {
      // One emulator the catalogue does not know, one for a newer client, and
      // the fixture RetroArch's folders (with a profile nobody asked for).
      answer.emulators.push_back({"fixture-emu", "Fixture Emu", std::nullopt, {}});
      answer.emulators.push_back({"future-emu", "Future Emu", std::string("9.0"), {}});
      for (auto [kind, folder] : {std::pair{"save", "saves"}, std::pair{"state", "states"}}) {
        save_sync::SaveProfile p;
        p.emulator_slug = "retroarch";
        p.os = "windows";
        p.kind = kind;
        p.path_template = std::string("<winAppData>/RetroArch/") + folder;
        p.origin = "consensus";
        p.confirmations = 3;
        answer.profiles.push_back(std::move(p));
      }
    }
    const std::string subjects = dev_query_param(r.http, "subjects").value_or("");
    std::string_view rest = subjects;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      auto subject = percent_decode(rest.substr(0, comma));
      if (subject && subject->starts_with("pylora:")) {
        save_sync::SubjectPortability p;
        p.subject = *subject;
        p.portability = "verified";
        answer.subjects.push_back(std::move(p));
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return dev_json(200, json::to_text(answer));
  });

  s.add("POST", "/api/cloud-saves/candidates/rank", [](DevRequest& r) {
    auto body = json::from_text<save_sync::RankCandidatesBody>(r.http.body);
    if (!body.ok()) return dev_error(400, "invalid_body");
    save_sync::RankResponse answer;
    answer.engine = std::string(kRankEngine);
    for (const auto& entry : body->subjects) {
      if (!known_subject(entry.subject)) {
        json::Value error(json::Object{});
        error["code"] = json::Value("subject_not_found");
        error["subject"] = json::Value(entry.subject);
        return dev_json(404, json::to_compact(error));
      }
      save_sync::RankedSubject ranked;
      ranked.subject = entry.subject;
      for (const auto& c : entry.candidates) ranked.candidates.push_back({c.path_template, score_of(c.path_template)});
      answer.subjects.push_back(std::move(ranked));
    }
    return dev_json(200, json::to_text(answer));
  });
}

}  // namespace pq::testing
