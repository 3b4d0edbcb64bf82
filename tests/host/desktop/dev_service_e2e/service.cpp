/*
 * Reaches the development service by running curl through the shell, with PQ_API_URL as the
 * origin. One runner carries both the seeded users' requests and the parent's consent, and the
 * search for an edition chains several requests and parses their JSON. No exit or HTTP status is
 * read: a failure shows as an empty result or as the text received.
 */
#include "dev_service_e2e/service.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/fs.hpp"
#include "json/reader.hpp"

namespace pq::e2e {

// Empty output means either that the pipe did not open or that the command printed nothing.
std::string command_output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char chunk[4096];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, p)) out.append(chunk, n);
  pclose(p);
  return out;
}

std::string act_as(const std::string& user, const std::string& method, const std::string& path,
                   const std::string& body) {
  const char* origin = std::getenv("PQ_API_URL");
  // A name such as "Ada" or "ada1" gives an empty answer and sends no request.
  if (!origin || user.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) return "";
  const std::string file = (std::filesystem::temp_directory_path() / "pq-e2e-act-body.json").string();
  if (!body.empty() && !write_file_atomic(file, body).ok()) return "";
  std::string command = "curl -s -X " + method + " -H 'x-dev-as: " + user + "' -H 'Content-Type: application/json'" +
                        (body.empty() ? std::string() : " --data-binary @" + file) + " '" + origin + path + "'";
  // curl has ended when this returns, so the body file it reads may be removed only afterwards.
  std::string out = command_output(command);
  std::error_code ec;
  std::filesystem::remove(file, ec);
  return out;
}

std::string parent_consents(const std::string& path) {
  const char* origin = std::getenv("PQ_API_URL");
  const auto safe = [](const std::string& text) {
    return !text.empty() &&
           text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_/.") ==
               std::string::npos;
  };
  if (!origin || !safe(path)) return "";
  const std::string page_url = std::string(origin) + path;
  const std::string page = command_output("curl -s '" + page_url + "'");
  const std::string field = "name=\"form_token\" value=\"";
  const auto at = page.find(field);
  // Without a form token nothing is posted, and the page itself tells the caller what came back.
  if (at == std::string::npos) return page;
  const auto from = at + field.size();
  const std::string token = page.substr(from, page.find('"', from) - from);
  if (!safe(token)) return page;
  return command_output("curl -s -X POST -H 'Referer: " + page_url +
                        "' -H 'Content-Type: application/x-www-form-urlencoded' --data 'form_token=" + token + "' '" +
                        page_url + "'");
}

EditionToBuy edition_to_buy(const std::string& user) {
  const std::string owned = act_as(user, "GET", "/api/library/me/names");
  auto browse = json::parse(act_as(user, "GET", "/api/store/browse?page=1&limit=68"));
  const json::Value* games = browse.ok() ? browse->find("games") : nullptr;
  if (!games || !games->is_array()) return {};
  for (const auto& g : games->as_array()) {
    const json::Value* id = g.find("id");
    // The id is looked for in the raw answer text, so any occurrence counts as owned.
    if (!id || !id->is_string() || owned.find(id->as_string()) != std::string::npos) continue;
    auto page = json::parse(act_as(user, "GET", "/api/store/game/" + id->as_string()));
    const json::Value* editions = page.ok() ? page->find("editions") : nullptr;
    if (!editions || !editions->is_array()) continue;
    for (const auto& e : editions->as_array()) {
      const json::Value* body = e.find("body");
      if (!body || !body->is_string() || body->as_string() != "Deluxe Edition") continue;
      const double base = e.find("base_us_price")->as_number().as_f64();
      const json::Value* promo = e.find("promo");
      const double off = promo && promo->is_number() ? promo->as_number().as_f64() : 0;
      // The promo is a fraction: 1999 with 0.25 off is 1499.25, rounded to 1499.
      return {id->as_string(), e.find("id")->as_string(), std::llround(base * (1 - off))};
    }
  }
  return {};
}

// Joins the digits and drops the rest, so both decimals must be written: "1,234.50" gives 123450,
// "12" gives 12.
long long cents_of(const std::string& money) {
  long long v = 0;
  for (char c : money)
    if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
  return v;
}

}  // namespace pq::e2e
