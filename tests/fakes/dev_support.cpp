// Support tickets, purchases and bug reports in the development service.
// Each seeded user starts with three tickets, one per scope (a store game of
// the library, another launcher's game, a general one), one of them unread
// with a conversation, and a new account with none; a reply gets an answer
// from the support team on the next read. Bug reports are kept with their log sample unpacked (its line
// count and last lines); the first one sent is reported fixed. The
// personal data export turns ready on the third read after its request; its
// archive (a ZIP of the account's data, with its size and digest) is on an
// open route, as the real storage address is. Kept per user in the section
// "support".
#include <fmt/format.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/encoding.hpp"
#include "core/hash.hpp"
#include "fakes/dev_seed.hpp"
#include "fakes/dev_service.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace pq::testing {

namespace support_seed {

// The text of a gzip stream; nullopt when it is not one.
std::optional<std::string> gunzip(std::span<const std::uint8_t> data) {
  // Adding 16 to MAX_WBITS makes zlib accept a gzip header and trailer only, so raw deflate or
  // zlib data fails at the first inflate and ends as nullopt.
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  int rc = Z_OK;
  char chunk[16384];
  // Each pass fills at most one chunk and appends what was written: 40000 bytes of text come out
  // as 16384, 16384 and 7232. The loop goes on only while inflate reports Z_OK, so the end of the
  // stream, damaged data and input that runs out all leave it.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  // Only Z_STREAM_END proves that the whole stream was read and its checksum matched. A truncated
  // or empty input stops with another code and is refused, even when some text had already been
  // unpacked.
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// What a bug report's "logs" held: its line count, last eight lines and
// window, or null
// without logs; nullopt when the sample is not base64 gzip text.
std::optional<json::Value> received_logs(const json::Value* logs) {
  // Absent logs and an explicit null are both valid and give a JSON null inside the optional. The
  // caller must keep this apart from nullopt, which makes it refuse the whole report.
  if (!logs || logs->is_null()) return json::Value();
  const json::Value* data = logs->is_object() ? logs->find("data") : nullptr;
  const json::Value* window = logs->is_object() ? logs->find("window_minutes") : nullptr;
  // Both members are required once logs are given. A value that is not an object leaves both
  // pointers null, so it is refused here too.
  if (!data || !data->is_string() || !window || !window->is_number()) return std::nullopt;
  auto bytes = base64_decode(data->as_string());
  if (!bytes) return std::nullopt;
  auto text = gunzip(std::span<const std::uint8_t>(*bytes));
  if (!text) return std::nullopt;
  std::vector<std::string> lines;
  // A newline ends a line rather than starting one: "a\nb\n" gives two lines, "a\n\nb" gives three
  // with an empty one in the middle, and an empty text gives none. A last line without a newline
  // still counts, because its end is set to the end of the text.
  for (std::size_t at = 0; at < text->size();) {
    std::size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    lines.push_back(text->substr(at, end - at));
    at = end + 1;
  }
  json::Array last;
  // With 20 lines the copy starts at index 12 and takes 12 to 19; with eight or fewer it starts at
  // 0. The size test comes before the subtraction because the size is unsigned and would wrap
  // around below zero.
  for (std::size_t i = lines.size() > 8 ? lines.size() - 8 : 0; i < lines.size(); ++i) last.push_back(lines[i]);
  return json::Value(json::Object{
      {"lines", static_cast<std::int64_t>(lines.size())}, {"last", std::move(last)}, {"window_minutes", *window}});
}

// The fields a ticket shows in the list; the conversation and the links to purchases or saves
// appear only when one ticket is opened. The list reads each key without a null check, so a key
// added here must also be set by ticket().
constexpr const char* kSummaryKeys[] = {"id",
                                        "number",
                                        "game_id",
                                        "game_title",
                                        "game_icon",
                                        "origin",
                                        "external_game_id",
                                        "external_game_title",
                                        "external_game_source",
                                        "category",
                                        "save_topic",
                                        "status",
                                        "subject",
                                        "last_message_at",
                                        "created_at",
                                        "unread"};

// A message without a pseudo, such as the system's own, carries an explicit null there, so the key
// is present in each message.
json::Value message(std::string id, std::string author, std::optional<std::string> pseudo, std::string body,
                    std::string at) {
  return json::Object{{"id", std::move(id)},
                      {"author_kind", std::move(author)},
                      {"author_pseudo", pseudo ? json::Value(*pseudo) : json::Value()},
                      {"body", std::move(body)},
                      {"created_at", std::move(at)}};
}

// Builds a ticket with its whole set of keys, unused ones as null. Other code here dereferences
// find() on these keys directly, so dropping one would break the list, its filters and the unread
// count. Both dates start as the same moment, and callers then overwrite what differs for their
// ticket.
json::Value ticket(std::int64_t number, std::string category, std::string subject, std::string status, bool unread,
                   std::string at) {
  return json::Object{{"id", fmt::format("t-{}", number)},
                      {"number", number},
                      {"game_id", nullptr},
                      {"game_title", nullptr},
                      {"game_icon", nullptr},
                      {"origin", nullptr},
                      {"external_game_id", nullptr},
                      {"external_game_title", nullptr},
                      {"external_game_source", nullptr},
                      {"category", std::move(category)},
                      {"save_topic", nullptr},
                      {"status", std::move(status)},
                      {"subject", std::move(subject)},
                      {"last_message_at", at},
                      {"created_at", at},
                      {"unread", unread},
                      {"owned_game_id", nullptr},
                      {"owned_dlc_id", nullptr},
                      {"payment_transaction_id", nullptr},
                      {"marketplace_listing_id", nullptr},
                      {"save_version_id", nullptr},
                      {"share_file_list", false},
                      {"messages", json::Array{}}};
}

// Gives the user's stored ticket list, making it on the first call and returning the same one
// afterwards. The reference points into the service's state, so a change through it is kept, but
// the caller has to call save() itself. It also sets "next", the number for the next new ticket,
// which has to stay above the seeded 1041 to 1043.
json::Array& tickets(DevRequest& r) {
  json::Value& part = dev_user_part(r, "support");
  if (part.find("tickets") != nullptr) return part["tickets"].as_array();
  json::Array list;
  // An account made on its first sign-in has asked for nothing yet.
  if (r.user->index >= 2) {
    part["tickets"] = std::move(list);
    part["next"] = 1044;
    return part["tickets"].as_array();
  }
  // The crash ticket needs a real game of the user's library, so it is built around the first
  // owned one. A user who owns nothing gets only the other two tickets.
  const auto owned = owned_game_numbers(r.seed, *r.user);
  if (!owned.empty()) {
    const records::Game game = seed_game(r.seed, owned.front(), r.origin);
    json::Value t =
        ticket(1041, "crash", "The game closes on the title screen", "pending_user", true, "2026-12-10T09:30:00Z");
    t["game_id"] = game.id.to_string();
    t["game_title"] = game.title;
    t["game_icon"] = game.icon ? json::Value(*game.icon) : json::Value();
    t["messages"] = json::Array{
        message("m-1", "user", r.user->name, "Since the last update the game closes right after the logo.",
                "2026-12-10T09:30:00Z"),
        message("m-2", "system", std::nullopt, "Your request was assigned to our team.", "2026-12-10T09:31:00Z"),
        message("m-3", "agent", "Mira (support)", "Thanks! Could you send a bug report with logs from the title bar?",
                "2026-12-11T14:05:00Z")};
    // ticket() set this to the opening time, 09:30 on the 10th; the last message of the
    // conversation is the agent's, a day later, and the two have to agree.
    t["last_message_at"] = "2026-12-11T14:05:00Z";
    list.push_back(std::move(t));
  }
  json::Value external = ticket(1042, "launch", "An added game does not start", "open", false, "2026-12-12T18:00:00Z");
  external["external_game_id"] = "manual:demo-racer";
  external["external_game_title"] = "Demo Racer";
  external["external_game_source"] = "manual";
  external["messages"] =
      json::Array{message("m-4", "user", r.user->name, "Pressing Play does nothing.", "2026-12-12T18:00:00Z")};
  list.push_back(std::move(external));
  json::Value general = ticket(1043, "account", "Change of e-mail address", "resolved", false, "2026-11-02T08:00:00Z");
  general["origin"] = "general";
  general["messages"] =
      json::Array{message("m-5", "user", r.user->name, "How do I change my e-mail?", "2026-11-02T08:00:00Z"),
                  message("m-6", "agent", "Mira (support)", "Under Settings, Account.", "2026-11-02T10:00:00Z")};
  list.push_back(std::move(general));
  part["tickets"] = std::move(list);
  part["next"] = 1044;
  return part["tickets"].as_array();
}

// The pointer leads into the stored list, so handlers can change the ticket in place. It must not
// be used after a ticket is inserted, since that may move the elements. An unknown id gives
// nullptr, which the routes turn into a 404.
json::Value* find_ticket(DevRequest& r, const std::string& id) {
  for (json::Value& t : tickets(r))
    if (t.find("id")->as_string() == id) return &t;
  return nullptr;
}

std::string now_text() { return dev_now_text(); }

FakeReply list(DevRequest& r) {
  json::Array out;
  for (const json::Value& t : tickets(r)) {
    bool keep = true;
    // Filters add up: a ticket stays only if each one given matches. A null field never matches a
    // filter, so "origin=general" on the seeded tickets keeps 1043 alone, because the other two
    // have a null origin.
    for (const char* key : {"game_id", "external_game_id", "origin", "status"})
      if (auto want = dev_query_param(r.http, key)) {
        const json::Value* have = t.find(key);
        keep = keep && have->is_string() && have->as_string() == *want;
      }
    if (!keep) continue;
    json::Object summary;
    for (const char* key : kSummaryKeys) summary[key] = *t.find(key);
    out.push_back(std::move(summary));
  }
  // Counted after filtering, and before the list is moved into the answer on the next line, which
  // would leave nothing reliable to count.
  const auto total = static_cast<std::int64_t>(out.size());
  return dev_json(200, json::to_text(json::Value(json::Object{{"tickets", std::move(out)}, {"total", total}})));
}

// Requests still open with an answer the user has not read; a closed one
// waits for nobody.
std::int64_t unread(DevRequest& r) {
  std::int64_t n = 0;
  for (const json::Value& t : tickets(r))
    n += t.find("unread")->as_bool() && t.find("status")->as_string() != "closed" ? 1 : 0;
  return n;
}

// Reads an integer whichever way the JSON value holds it, as signed or as unsigned. The type tag
// has to be checked first, because it tells which of the two members is set. Meant for counters,
// which are whole and not negative here.
std::int64_t whole(const json::Value& v) {
  const json::Number& n = v.as_number();
  return n.type == json::Number::Type::I64 ? n.i : static_cast<std::int64_t>(n.u);
}

// Reads of a requested export before it is ready.
constexpr std::int64_t kExportReadsUntilReady = 3;

// What the export holds besides the account: each file the service's own
// answer to the user about that part of their data.
constexpr std::pair<const char*, const char*> kExportParts[] = {
    {"profile.json", "/api/account/profile"},  // country, birth date, consents
    {"library.json", "/api/library/me"},       // owned games and play time
    {"other-launchers.json", "/api/library/external"},
    {"collections.json", "/api/library/collections"},
    {"purchases.json", "/api/support/me/purchases"},
    {"plan.json", "/api/plan"},
    {"plan-history.json", "/api/plan/history"},
    {"wallet.json", "/api/wallet/balance"},
    {"devices.json", "/api/wallet/devices"},
    {"cloud-save-machines.json", "/api/cloud-saves/devices"},
    {"cloud-saves.json", "/api/cloud-saves"},
    {"account-keys.json", "/api/account/keys"},
    {"friends.json", "/api/friends"},
    {"conversations.json", "/api/chat/conversations"},
    {"wishlist.json", "/api/store/wishlist"},
    {"support-requests.json", "/api/support/me/tickets"},
    {"marketplace-listings.json", "/api/marketplace/listings/me"},
};

// Builds the archive by asking the service's own routes as this user, so each file has the same
// content as the answer the client would get. The account file comes first and the README last.
std::string export_archive(DevRequest& r) {
  const DevUser& user = *r.user;
  std::vector<std::pair<std::string, std::string>> files;
  files.emplace_back("account.json", json::to_text(json::Value(json::Object{{"user_id", user.user_id},
                                                                            {"name", user.name},
                                                                            {"email", dev_user_email(user)},
                                                                            {"exported_at", now_text()}})));
  for (const auto& [file, target] : kExportParts) {
    FakeReply answer = r.service.answer_for(user, target);
    // A part that does not answer 200 is left out instead of failing the export, so the archive
    // may hold fewer files than the table lists.
    if (answer.status == 200) files.emplace_back(file, std::move(answer.body));
  }
  files.emplace_back("README.txt", "Your personal data, as the service keeps it: one file for each part.\n");
  return dev_zip_of(files);
}

// The user's export as the backend shows it; a read moves a pending one on.
json::Value* read_export(DevRequest& r, bool counts) {
  json::Value& part = dev_user_part(r, "support");
  if (part.find("export") == nullptr || part.find("export")->is_null()) return nullptr;
  json::Value* e = &part["export"];
  if (counts && e->find("status")->as_string() != "ready") {
    // Reads 1 and 2 turn the status to "running", and read 3 to "ready". Once ready, the block is
    // skipped, so the counter stops and the archive is not built again.
    const std::int64_t reads = whole(*e->find("$reads")) + 1;
    (*e)["$reads"] = reads;
    (*e)["status"] = reads >= kExportReadsUntilReady ? "ready" : "running";
    if (reads >= kExportReadsUntilReady) {
      // Built once, at the moment the export turns ready. The size and digest are taken from the
      // same bytes that are stored, so they keep matching the download even if the account changes
      // later. The bytes are binary and are stored as base64 to fit in a JSON string.
      const std::string archive = export_archive(r);
      (*e)["completed_at"] = now_text();
      (*e)["expires_at"] = "2027-01-19T12:00:00Z";
      (*e)["size_bytes"] = static_cast<std::int64_t>(archive.size());
      (*e)["sha256"] = sha256_hex(archive);
      (*e)["$archive"] = base64_encode(
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()));
    }
    r.service.save();
  }
  return e;
}

// Keys that start with "$" are the fake's own bookkeeping, here the read counter and the archive
// in base64. They are dropped from what a client sees, so any new internal field needs the same
// prefix.
json::Value shown_export(const json::Value& e) {
  json::Object out;
  for (const auto& [key, value] : e.as_object())
    if (!key.starts_with("$")) out[key] = value;
  return out;
}

}  // namespace support_seed

void add_support_endpoints(DevService& service) {
  namespace ss = support_seed;
  // Handlers find their state through the request's user, and "{}" in a path arrives as
  // r.params.at(0). A handler that changes state calls save() before it answers.
  service.add("GET", "/api/support/me/tickets", [](DevRequest& r) { return ss::list(r); });
  service.add("GET", "/api/support/me/tickets/{}", [](DevRequest& r) {
    json::Value* t = ss::find_ticket(r, r.params.at(0));
    if (t == nullptr) return dev_error(404, "ticket_not_found");
    // Copied before the flag is cleared, so the first opening still answers "unread": true and the
    // next one false. Answering from the stored ticket would hide that the message was new.
    json::Value shown = *t;
    (*t)["unread"] = false;
    r.service.save();
    return dev_json(200, json::to_text(shown));
  });
  service.add("POST", "/api/support/me/tickets", [](DevRequest& r) {
    auto body = dev_body_object(r);
    if (!body || !body->find("subject") || !body->find("category") || !body->find("body"))
      return dev_error(422, "invalid_ticket");
    json::Value& part = dev_user_part(r, "support");
    // Called for its effect: on a user's first request it creates the list and "next", which the
    // following lines read. Without it a ticket sent before any listing would find no number.
    ss::tickets(r);
    const json::Number& next = part["next"].as_number();
    // The number is copied out before the counter is overwritten, because "next" is a reference
    // into that same value. For a fresh account 1044 is used, the ticket becomes "t-1044" and 1045
    // is stored.
    const std::int64_t number = next.type == json::Number::Type::I64 ? next.i : static_cast<std::int64_t>(next.u);
    part["next"] = number + 1;
    json::Value t = ss::ticket(number, body->find("category")->as_string(), body->find("subject")->as_string(), "open",
                               false, ss::now_text());
    // Only these keys are taken from the body. The id, number, status and unread flag stay under
    // the service's control, whatever the client sends.
    for (const char* key : {"game_id", "external_game_id", "save_topic", "save_version_id", "owned_game_id",
                            "owned_dlc_id", "payment_transaction_id", "marketplace_listing_id", "share_file_list"})
      if (const json::Value* v = body->find(key)) t[key] = *v;
    // This tests for the key and not its value: a body with "game_id": null still counts as having
    // a scope and leaves the origin null. Only a body with neither key becomes a general request.
    if (body->find("game_id") == nullptr && body->find("external_game_id") == nullptr) t["origin"] = "general";
    t["messages"] = json::Array{ss::message(fmt::format("m-{}-1", number), "user", r.user->name,
                                            body->find("body")->as_string(), ss::now_text())};
    // New tickets go to the front, so the list shows them before the seeded ones. A copy is
    // inserted, which leaves t usable for the answer below.
    part["tickets"].as_array().insert(part["tickets"].as_array().begin(), t);
    r.service.save();
    return dev_json(200, json::to_text(t));
  });
  // Adds the user's message and the team's answer in one step and reopens the ticket whatever its
  // status was, closed included. An unknown ticket is reported before a bad body.
  service.add("POST", "/api/support/me/tickets/{}/messages", [](DevRequest& r) {
    json::Value* t = ss::find_ticket(r, r.params.at(0));
    auto body = dev_body_object(r);
    if (t == nullptr) return dev_error(404, "ticket_not_found");
    if (!body || !body->find("body") || !body->find("body")->is_string()) return dev_error(422, "invalid_reply");
    json::Array& messages = (*t)["messages"].as_array();
    // The number comes from the conversation's length, and the parameter already has its "t-"
    // prefix. In the seeded ticket with three messages the reply becomes "m-t-1041-4", and the
    // answer, counted after the reply is stored, "m-t-1041-5".
    json::Value m = ss::message(fmt::format("m-{}-{}", r.params.at(0), messages.size() + 1), "user", r.user->name,
                                body->find("body")->as_string(), ss::now_text());
    messages.push_back(m);
    // The team answers at once, unread until the ticket is opened again.
    messages.push_back(ss::message(fmt::format("m-{}-{}", r.params.at(0), messages.size() + 1), "agent",
                                   "Mira (support)", "Thanks, we are looking into it.", ss::now_text()));
    (*t)["status"] = "open";
    (*t)["unread"] = true;
    (*t)["last_message_at"] = ss::now_text();
    r.service.save();
    // Only the user's own message is answered. The team's reply shows up through the unread count
    // and the next opening of the ticket.
    return dev_json(200, json::to_text(m));
  });
  service.add("POST", "/api/support/me/tickets/{}/close", [](DevRequest& r) {
    json::Value* t = ss::find_ticket(r, r.params.at(0));
    if (t == nullptr) return dev_error(404, "ticket_not_found");
    (*t)["status"] = "closed";
    (*t)["unread"] = false;
    r.service.save();
    return dev_json(200, R"({"status":"closed"})");
  });
  // The doubled braces are literal braces to fmt and the single pair is the placeholder, so one
  // waiting ticket gives {"count":1}.
  service.add("GET", "/api/support/me/unread-count",
              [](DevRequest& r) { return dev_json(200, fmt::format(R"({{"count":{}}})", ss::unread(r))); });
  service.add("GET", "/api/support/me/purchases", [](DevRequest& r) {
    dev_complete_confirmed_card(r);
    json::Array purchases;
    int i = 0;
    for (int n : owned_game_numbers(r.seed, *r.user)) {
      // Stops after three games. The increment happens in the test, so i is already 1 for the
      // first game: the three are paid in months 02, 03 and 04, with play times of 4800, 8400 and
      // 12000 seconds.
      if (i++ == 3) break;
      const records::Game game = seed_game(r.seed, n, r.origin);
      const std::string id = game.id.to_string();
      // Made from the user's index and the game number, so the id is the same on each read and a
      // ticket can refer to it through its "payment_transaction_id".
      purchases.push_back(json::Object{{"payment_transaction_id", fmt::format("pt-{}-{}", r.user->index, n)},
                                       {"paid_at", fmt::format("2026-0{}-15T12:00:00Z", i + 1)},
                                       {"amount", 1999},
                                       {"currency", "usd"},
                                       {"lines", json::Array{json::Object{{"asset_id", id},
                                                                          {"kind", "game"},
                                                                          {"title", game.title},
                                                                          {"game_id", id},
                                                                          {"unit_price", 1999},
                                                                          {"playtime_seconds", 3600 * i + 1200}}}}});
    }
    // The purchases paid in this service, newest last.
    for (const json::Value& paid : dev_user_list(r, "checkout", "paid")) purchases.push_back(paid);
    // The purchase opened and not paid yet, without its "paid_at".
    if (auto open = dev_open_purchase(r)) purchases.push_back(std::move(*open));
    return dev_json(200, json::to_text(json::Value(json::Object{{"purchases", std::move(purchases)}})));
  });

  // Bug reports: kept, and the first one comes back fixed.
  service.add("POST", "/api/bug-reports", [](DevRequest& r) {
    auto body = dev_body_object(r);
    if (!body || !body->find("description")) return dev_error(422, "invalid_report");
    // Unpacked before anything is stored, so a report with a damaged sample is refused as a whole
    // and uses up no number.
    auto logs = support_seed::received_logs(body->find("logs"));
    if (!logs) return dev_error(422, "invalid_logs");
    json::Array& reports = dev_user_list(r, "support", "bug_reports");
    // Numbered from the count of stored reports: the first is "br-1" with reference "BR-2001", the
    // second "br-2" with "BR-2002". This stays unique as long as reports are not removed.
    const std::string id = fmt::format("br-{}", reports.size() + 1);
    const std::string reference = fmt::format("BR-{}", 2000 + reports.size() + 1);
    // Optional fields are kept only when they are strings; a missing one or one of another type
    // becomes null, so each stored report has the same keys.
    auto text = [&](const char* key) {
      const json::Value* v = body->find(key);
      return v && v->is_string() ? *v : json::Value();
    };
    // Only the names of the system fields are kept, not their values: enough to check what a
    // client sends. A missing or malformed "system" gives an empty list.
    json::Array system_keys;
    if (const json::Value* system = body->find("system"); system && system->is_object())
      for (const auto& [key, value] : system->as_object()) system_keys.push_back(key);
    // The new report is built completely before push_back adds it, so reports.empty() is still
    // true while the first one is made. That one gets "fixed_in" and "fixed_at"; later ones get
    // null in both.
    reports.push_back(json::Object{{"id", id},
                                   {"reference", reference},
                                   {"description", body->find("description")->as_string()},
                                   {"area", text("area")},
                                   {"repro", text("repro")},
                                   {"game_id", text("game_id")},
                                   {"external_game_id", text("external_game_id")},
                                   {"game_title", text("game_title")},
                                   {"logs", std::move(*logs)},
                                   {"system_keys", std::move(system_keys)},
                                   {"fixed_in", reports.empty() ? json::Value("0.1.1") : json::Value()},
                                   {"fixed_at", reports.empty() ? json::Value(ss::now_text()) : json::Value()},
                                   {"seen", false}});
    r.service.save();
    return dev_json(
        200,
        json::to_text(json::Value(json::Object{{"id", id}, {"reference", reference}, {"created_at", ss::now_text()}})));
  });
  // What the user's reports carried, for the window tests.
  if (service.test_hooks())
    service.add("GET", "/dev/bug-reports", [](DevRequest& r) {
      // Gives the stored reports unfiltered, with the unpacked logs, the system keys and the seen
      // flag.
      return dev_json(200, json::to_text(json::Value(dev_user_list(r, "support", "bug_reports"))));
    });
  // Lists reports that have a fix and were not marked as seen. Reading changes nothing, so the
  // same report comes back until the "seen" route is called for it.
  service.add("GET", "/api/bug-reports/me/fixed", [](DevRequest& r) {
    json::Array fixed;
    for (const json::Value& b : dev_user_list(r, "support", "bug_reports"))
      if (!b.find("fixed_in")->is_null() && !b.find("seen")->as_bool())
        fixed.push_back(json::Object{{"id", *b.find("id")},
                                     {"reference", *b.find("reference")},
                                     {"description", *b.find("description")},
                                     {"fixed_in", *b.find("fixed_in")},
                                     {"fixed_at", *b.find("fixed_at")}});
    return dev_json(200, json::to_text(json::Value(json::Object{{"reports", std::move(fixed)}})));
  });
  // The personal data export: requested, read until ready, then its address
  // and the archive itself.
  service.add("POST", "/api/account/export", [](DevRequest& r) {
    json::Value& part = dev_user_part(r, "support");
    // Looks without counting, so asking again does not bring the running export closer to ready. A
    // pending or running one blocks a new request, while a finished one is replaced.
    if (json::Value* e = ss::read_export(r, false); e && e->find("status")->as_string() != "ready")
      return dev_error(409, "export_in_progress");
    // The counter is kept apart from the export itself, so it survives the replacement and each
    // request gets a new id: "ex-0-1", then "ex-0-2" for the user with index 0.
    const std::int64_t n = part.find("exports") ? ss::whole(part["exports"]) + 1 : 1;
    part["exports"] = n;
    part["export"] = json::Object{{"id", fmt::format("ex-{}-{}", r.user->index, n)},
                                  {"status", "pending"},
                                  {"requested_at", ss::now_text()},
                                  {"completed_at", nullptr},
                                  {"expires_at", nullptr},
                                  {"size_bytes", nullptr},
                                  {"sha256", nullptr},
                                  {"$reads", std::int64_t{0}}};
    r.service.save();
    return dev_json(200, json::to_text(ss::shown_export(part["export"])));
  });
  service.add("GET", "/api/account/export", [](DevRequest& r) {
    // This is the read that counts. A client polling here sees "running", "running" and then
    // "ready"; a user without an export gets "export": null with status 200.
    json::Value* e = ss::read_export(r, true);
    json::Value shown = e ? ss::shown_export(*e) : json::Value();
    return dev_json(200, json::to_text(json::Value(json::Object{{"export", std::move(shown)}})));
  });
  service.add("GET", "/api/account/export/{}/url", [](DevRequest& r) {
    json::Value* e = ss::read_export(r, false);
    // Only the user's current export matches; the id of another user's export, or of one since
    // replaced, gets a 404.
    if (e == nullptr || e->find("id")->as_string() != r.params.at(0)) return dev_error(404, "export_not_found");
    if (e->find("status")->as_string() != "ready") return dev_error(409, "export_not_ready");
    // The address names the user's archive by the export's id alone.
    r.service.section("export_archives")[r.params.at(0)] = *e->find("$archive");
    // The archive is published only when its address is asked for. Until then the download route
    // finds nothing under this id, even if the export is ready.
    r.service.save();
    return dev_json(
        200,
        json::to_text(json::Value(json::Object{{"url", r.origin + "/exports/" + r.params.at(0) + "/archive.zip"}})));
  });
  service.add(
      "GET", "/exports/{}/archive.zip",
      [](DevRequest& r) {
        // This route is open and has no signed-in user to go by, so it looks in the section shared
        // by all users, by export id, and not in a user's part.
        const json::Value* found = r.service.section("export_archives").find(r.params.at(0));
        if (!found || !found->is_string()) return dev_error(404, "not_found");
        auto bytes = base64_decode(found->as_string());
        if (!bytes) return dev_error(500, "broken_archive");
        return FakeReply::text(200, std::string(bytes->begin(), bytes->end()), "application/zip");
      },
      DevAccess::Open);
  service.add("POST", "/api/bug-reports/me/{}/seen", [](DevRequest& r) {
    // An id that matches no report changes nothing and is still answered with ok, so repeating the
    // call has no further effect.
    for (json::Value& b : dev_user_list(r, "support", "bug_reports"))
      if (b.find("id")->as_string() == r.params.at(0)) b["seen"] = true;
    r.service.save();
    return dev_json(200, R"({"ok":true})");
  });
}

}  // namespace pq::testing
