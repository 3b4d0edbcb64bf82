// The account keys, one-time codes, ownership signatures and the account
// profile of the development service. Each user's keys, pending entries and
// profile are kept in the section "account_keys"; a seeded user starts with
// no key and a profile that lacks its birth date, so the demo walks through
// key setup and profile completion. The one-time code is always "123456".
#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <span>
#include <string_view>

#include "account_keys/records.hpp"
#include "core/encoding.hpp"
#include "core/hash.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "fakes/dev_body.hpp"
#include "fakes/dev_ownership.hpp"
#include "fakes/dev_seed.hpp"
#include "fakes/dev_service.hpp"
#include "json/codec.hpp"
#include "ownership_log/payload.hpp"

namespace pq::testing {

namespace {

namespace ak = account_keys;

constexpr std::string_view kDevOtpCode = "123456";

// Decodes the stored rows into copies. A row that does not decode is skipped, and a change to a
// returned row does not reach the store, which is why revocation works on the stored array itself.
std::vector<ak::AccountKeyRow> keys_of(DevRequest& r) {
  std::vector<ak::AccountKeyRow> out;
  for (const auto& v : dev_user_list(r, "account_keys", "keys"))
    if (auto row = json::from_value<ak::AccountKeyRow>(v); row.ok()) out.push_back(std::move(*row));
  return out;
}

// Every enrolment and revocation is one entry of the user's log.
std::int64_t log_seq(DevRequest& r) {
  std::int64_t n = 1;  // the genesis entry
  // A revoked key counts twice, once for its enrolment and once for its revocation: one active and
  // one revoked key give 1 + 1 + 2 = 4.
  for (const auto& k : keys_of(r)) n += k.revoked_at ? 2 : 1;
  return n;
}

// The fingerprint is the SHA-256 of the decoded key bytes, as 64 hex digits. Input that is not hex
// gives 64 zeros instead, so the result still decodes to 32 bytes and the prepare handler can use
// it without a check.
std::string key_fpr_hex(std::string_view spki_hex) {
  auto der = hex_decode(spki_hex);
  if (!der) return std::string(64, '0');
  return hex_encode(sha256(std::span<const std::uint8_t>(der->data(), der->size())));
}

// The profile as kept, or the seeded one: a country but no birth date.
ak::AccountProfile key_profile_of(DevRequest& r) {
  // A kept profile that does not decode is passed over, and the seeded one is returned as if
  // nothing had been kept.
  if (const json::Value* kept = dev_user_part(r, "account_keys").find("profile"))
    if (auto p = json::from_value<ak::AccountProfile>(*kept); p.ok()) return *p;
  ak::AccountProfile p;
  p.country = "FR";
  p.complete = false;
  return p;
}

// A public key in DER SubjectPublicKeyInfo form, read by OpenSSL.
using PublicKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
PublicKey public_key(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  PublicKey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())), EVP_PKEY_free);
  // d2i_PUBKEY moves p past the bytes it read. If p has not reached the end, something follows the
  // key, and the input is refused as a whole.
  if (key && p != der.data() + der.size()) key.reset();
  return key;
}

// A signature over `message`: ES256 as r then s (32 bytes each), or Ed25519.
bool verifies(EVP_PKEY* key, std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature) {
  // Both accepted forms are exactly 64 bytes long, so the fixed offsets 0 and 32 below stay inside
  // the signature.
  if (signature.size() != 64) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so OpenSSL must be given no digest and the whole message in one
  // call.
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519)
    return EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1 &&
           EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
  // OpenSSL verifies ECDSA signatures in DER form, so r and s are repacked first. ECDSA_SIG_set0
  // takes over both numbers, and they are released with sig, not separately.
  ECDSA_SIG_set0(sig.get(), BN_bin2bn(signature.data(), 32, nullptr), BN_bin2bn(signature.data() + 32, 32, nullptr));
  unsigned char* der = nullptr;
  // With der null on entry, i2d_ECDSA_SIG allocates the buffer itself; it has to be released with
  // OPENSSL_free once the verification is done.
  const int der_len = i2d_ECDSA_SIG(sig.get(), &der);
  if (der_len <= 0) return false;
  const bool ok =
      EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestVerify(ctx.get(), der, static_cast<std::size_t>(der_len), message.data(), message.size()) == 1;
  OPENSSL_free(der);
  return ok;
}

}  // namespace

// Checks a signature against the public key kept when key_id was enrolled. An unknown or revoked
// key, a missing public key, malformed hex and a signature that does not match all give the same
// false.
bool dev_signature_verifies(DevRequest& r, std::string_view key_id, std::span<const std::uint8_t> payload,
                            std::string_view signature_hex) {
  bool active = false;
  for (const auto& k : keys_of(r)) active = active || (k.id == key_id && !k.revoked_at);
  const json::Value* known = dev_user_part(r, "account_keys").find("public_keys");
  // Revoking a key leaves its entry in "public_keys", so finding one is not enough: without the
  // test of active, a revoked key would still verify.
  const json::Value* spki = active && known && known->is_object() ? known->find(key_id) : nullptr;
  if (!spki || !spki->is_string()) return false;
  const auto der = hex_decode(spki->as_string());
  const auto signature = hex_decode(signature_hex);
  if (!der || !signature) return false;
  PublicKey key = public_key(*der);
  if (!key) return false;
  // What was signed is the message that ownership_signing_message makes from the payload, not the
  // payload bytes as they came.
  return verifies(key.get(), ownership_log::ownership_signing_message(payload), *signature);
}

std::string dev_account_country(DevRequest& r) { return key_profile_of(r).country.value_or("FR"); }

// True while a required premium consent is in any state but "confirmed", thus both before the
// parent is asked and while the answer is pending. A profile with no premium entry gives false.
bool dev_premium_consent_missing(DevRequest& r) {
  const auto c = key_profile_of(r).premium_consent;
  return c && c->required && c->state != "confirmed";
}

namespace {

// Complete when the country and birth date are set and a minor's parent
// has agreed.
void settle_profile(ak::AccountProfile& p) {
  bool consent_ok = true;
  if (p.parental_consent && p.parental_consent->required) consent_ok = p.parental_consent->state == "confirmed";
  p.complete = p.country && p.birthdate && consent_ok;
}

// Subtracts calendar years in UTC, without looking at month or day: a birth date in 2010 gives 15
// throughout 2025. Text shorter than ten characters gives 99, which counts as an adult.
int age_on_birthdate(std::string_view birthdate) {
  if (birthdate.size() < 10) return 99;
  const int year = std::atoi(std::string(birthdate.substr(0, 4)).c_str());
  const std::time_t t = std::time(nullptr);
  std::tm now{};
  gmtime_r(&t, &now);
  return now.tm_year + 1900 - year;
}

// The parent's link of a consent request and the token of its page's form:
// random for every request and kept by the service with the user's part
// (under "consent_links", by purpose), so nothing outside the e-mail names
// them; a new request replaces them and the parent's answer ends them.
json::Object new_consent_link() {
  return json::Object{{"link", json::Value(random_uuid_v4().to_string())},
                      {"form", json::Value(random_uuid_v4().to_string())}};
}

// Reads the "link" or "form" token of one purpose. There is none before the first request for that
// purpose, nor after the parent's answer has erased the entry, and both cases give nullopt.
std::optional<std::string> consent_part(DevRequest& r, std::string_view purpose, const char* key) {
  const json::Value* links = dev_user_part(r, "account_keys").find("consent_links");
  const json::Value* one = links ? links->find(purpose) : nullptr;
  const json::Value* value = one ? one->find(key) : nullptr;
  if (!value || !value->is_string()) return std::nullopt;
  return value->as_string();
}

// A post the consent page's own form sent: from the service's origin (or,
// where no origin is sent, with the page's address as its referrer), with
// the form's token. The minor's own page, or any other, is refused.
bool from_consent_page(const DevRequest& r, std::string_view form_token) {
  const auto origin = r.http.header("Origin");
  if (origin) {
    if (*origin != r.origin) return false;
  } else {
    const auto referer = r.http.header("Referer");
    if (!referer || !referer->starts_with(r.origin + "/dev/parental-consent/")) return false;
  }
  const std::string_view body = r.http.body;
  std::size_t at = 0;
  // Goes through the form body pair by pair, and the first form_token decides. Values are compared
  // as sent, without percent-decoding, which suits a UUID since its hex digits and hyphens need no
  // escaping. When the last pair has been read, at becomes body.size() + 1 and the loop ends.
  while (at <= body.size()) {
    std::size_t end = body.find('&', at);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view pair = body.substr(at, end - at);
    // The prefix "form_token=" is 11 characters long, so substr(11) is the value alone.
    if (pair.starts_with("form_token=")) return pair.substr(11) == form_token;
    at = end + 1;
  }
  return false;
}

// Escapes both kinds of quote as well as the markup characters, so the result fits in element text
// and in a quoted attribute value.
std::string html_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Title and body go into the page as they are, since body carries markup. A caller must pass
// anything variable, such as a user's name, through html_escaped first.
FakeReply consent_page(unsigned status, std::string_view title, std::string_view body) {
  return FakeReply::text(status,
                         fmt::format("<!doctype html><meta charset=\"utf-8\"><title>{0}</title>"
                                     "<body style=\"font-family:sans-serif;max-width:36em;margin:3em auto\">"
                                     "<h1>{0}</h1>{1}</body>",
                                     title, body),
                         "text/html; charset=utf-8");
}

// Settles the profile before storing it, so that the kept copy and the reply agree on whether it
// is complete. The profile is written to the user r stands for, who on the consent page is the
// minor, not the visitor.
FakeReply save_profile(DevRequest& r, ak::AccountProfile p) {
  settle_profile(p);
  dev_user_part(r, "account_keys")["profile"] = json::build_value(p);
  r.service.save();
  return dev_json(200, json::to_text(p));
}

}  // namespace

void add_account_keys_endpoints(DevService& s) {
  s.add("GET", "/api/account/keys", [](DevRequest& r) {
    ak::ListAccountKeysResponse out;
    out.keys = keys_of(r);
    out.log_subject_id = seed_uuid(r.seed, "log-subject", static_cast<std::uint64_t>(r.user->index)).to_string();
    // A revoked recovery key stays in the list but no longer counts as having one.
    for (const auto& k : out.keys)
      if (k.key_type == "recovery_ed25519" && !k.revoked_at) out.has_recovery_key = true;
    return dev_json(200, json::to_text(out));
  });
  s.add("POST", "/api/account/keys/otp", [](DevRequest& r) {
    std::printf("[dev-service] one-time code for %s: %s\n", r.user->name.c_str(), std::string(kDevOtpCode).c_str());
    const ak::AccountKeyOtpResponse out{seed_uuid(r.seed, "otp", static_cast<std::uint64_t>(r.user->index),
                                                  dev_user_list(r, "account_keys", "keys").size())
                                            .to_string(),
                                        dev_now_text(600)};
    return dev_json(200, json::to_text(out));
  });
  s.add("POST", "/api/account/keys/prepare", [](DevRequest& r) {
    auto body = dev_read_body<ak::PrepareAccountKeyBody>(r);
    if (!body) return dev_error(400, "invalid_body");
    auto fpr = hex_decode(key_fpr_hex(body->public_key_spki_hex));
    // The payload takes numbers where the request has words: 2 for a recovery key or an ephemeral
    // trust level, and 1 for anything else.
    const std::string hex = key_add_payload(r.seed, r.user->index, *fpr, body->key_type == "recovery_ed25519" ? 2 : 1,
                                            body->trust_level == "ephemeral" ? 2 : 1, body->added_via);
    // Numbers the payload by the pending entries plus 100 for each key: two pending and one key
    // give 102. These handlers only ever add to both lists, so each prepare gets a higher number
    // than the one before. The count has to be taken before the new id is added.
    const std::string id = seed_uuid(r.seed, "key-payload", static_cast<std::uint64_t>(r.user->index),
                                     dev_user_list(r, "account_keys", "pending").size() +
                                         100 * dev_user_list(r, "account_keys", "keys").size())
                               .to_string();
    dev_user_list(r, "account_keys", "pending").push_back(json::Value(id));
    r.service.save();
    return dev_json(200, json::to_text(ak::PrepareAccountKeyResponse{id, hex, ""}));
  });
  s.add("POST", "/api/account/keys", [](DevRequest& r) {
    auto body = dev_read_body<ak::EnrollAccountKeyBody>(r);
    if (!body) return dev_error(400, "invalid_body");
    // A wrong code is refused only once the user has a key; the first key is enrolled whatever
    // code comes with it.
    if (body->added_via == "otp" && !keys_of(r).empty() && body->otp_code && *body->otp_code != kDevOtpCode)
      return dev_error(400, "invalid_otp");
    ak::AccountKeyRow row;
    // The number of stored rows, taken before this one is added, sets the id apart from earlier
    // ones. Revoked rows stay in the list, so a number does not come back.
    row.id = seed_uuid(r.seed, "account-key", static_cast<std::uint64_t>(r.user->index),
                       dev_user_list(r, "account_keys", "keys").size())
                 .to_string();
    row.key_type = body->key_type;
    row.trust_level = body->trust_level;
    row.public_key_fpr = key_fpr_hex(body->public_key_spki_hex);
    row.label = body->label;
    row.added_via = body->added_via;
    row.created_at = dev_now_text();
    // Only an ephemeral key runs out, after eight hours; other rows carry no expiry.
    if (body->trust_level == "ephemeral") row.expires_at = dev_now_text(8 * 3600);
    dev_user_list(r, "account_keys", "keys").push_back(json::build_value(row));
    // The key as the service knows it, to check what it signs.
    json::Value& known = dev_user_part(r, "account_keys")["public_keys"];
    // Before the first enrolment there is no object here yet, and one must exist before a key can
    // be set in it by id.
    if (!known.is_object()) known = json::Value(json::Object{});
    known[row.id] = json::Value(body->public_key_spki_hex);
    r.service.save();
    // log_seq reads the stored rows, so it has to run after the new row is added: the first key
    // answers 2, the genesis entry and itself.
    return dev_json(200, json::to_text(ak::EnrolledAccountKeyResponse{row, log_seq(r)}));
  });
  s.add("POST", "/api/account/keys/{}/prepare-revoke", [](DevRequest& r) {
    auto body = dev_read_body<ak::PrepareRevokeBody>(r);
    if (!body) return dev_error(400, "invalid_body");
    // Only builds the payload to sign. The key stays active until the DELETE request marks it.
    for (const auto& k : keys_of(r)) {
      if (k.id != r.params.at(0)) continue;
      auto fpr = hex_decode(k.public_key_fpr);
      const std::string hex =
          key_revoke_payload(r.seed, r.user->index, fpr ? *fpr : std::vector<std::uint8_t>(32), body->reason);
      const std::string id = seed_uuid(r.seed, "revoke-payload", static_cast<std::uint64_t>(r.user->index),
                                       dev_user_list(r, "account_keys", "keys").size())
                                 .to_string();
      return dev_json(200, json::to_text(ak::PrepareAccountKeyResponse{id, hex, ""}));
    }
    return dev_error(404, "key_not_found");
  });
  s.add("DELETE", "/api/account/keys/{}", [](DevRequest& r) {
    // A reference to the stored array, so that the assignment to v below changes the kept row; the
    // rows from keys_of are copies.
    json::Array& keys = dev_user_list(r, "account_keys", "keys");
    for (auto& v : keys) {
      auto row = json::from_value<ak::AccountKeyRow>(v);
      if (!row.ok() || row->id != r.params.at(0)) continue;
      // The row is marked, not removed: the log count and the numbering of new ids both depend on
      // revoked rows staying. With a single key, the sequence goes from 2 to 3.
      row->revoked_at = dev_now_text();
      v = json::build_value(*row);
      r.service.save();
      return dev_json(200, json::to_text(ak::RevokeAccountKeyResponse{log_seq(r)}));
    }
    return dev_error(404, "key_not_found");
  });

  s.add("GET", "/api/account/profile", [](DevRequest& r) {
    ak::AccountProfile p = key_profile_of(r);
    // Settles only the copy that is sent; reading a profile stores nothing.
    settle_profile(p);
    return dev_json(200, json::to_text(p));
  });
  s.add("PUT", "/api/account/profile", [](DevRequest& r) {
    auto body = dev_read_body<ak::UpdateAccountProfileBody>(r);
    if (!body) return dev_error(400, "invalid_body");
    // The changes are made to a copy and stored at the end, so a refused country also drops a
    // birth date sent in the same request.
    ak::AccountProfile p = key_profile_of(r);
    if (body->birthdate) {
      // The birth date can be set once, since the consents a user needs are decided from it at
      // that moment. The country may be changed again later.
      if (p.birthdate) return dev_error(400, "birthdate_already_set");
      if (body->birthdate->size() != 10) return dev_error(400, "invalid_birthdate");
      p.birthdate = body->birthdate;
      const int age = age_on_birthdate(*p.birthdate);
      // The two limits overlap: at 14 both consents are required, at 16 only the premium one, and
      // at 18 neither.
      if (age < 15) p.parental_consent = ak::ParentalConsent{true, "required", {}, {}, {}, {}};
      if (age < 18) p.premium_consent = ak::ParentalConsent{true, "required", {}, {}, {}, {}};
    }
    if (body->country) {
      if (body->country->size() != 2) return dev_error(400, "invalid_country");
      p.country = body->country;
    }
    return save_profile(r, std::move(p));
  });
  s.add("POST", "/api/account/parental-consent", [](DevRequest& r) {
    auto body = dev_read_body<ak::ParentalConsentRequestBody>(r);
    if (!body) return dev_error(400, "invalid_body");
    if (!body->minor_consented) return dev_error(400, "minor_consent_required");
    if (body->parent_email.find('@') == std::string::npos) return dev_error(400, "invalid_parent_email");
    ak::AccountProfile p = key_profile_of(r);
    // Any purpose other than "premium" is taken as the account consent. The entry exists only if
    // the birth date called for it, so an adult, or a user who has not given a birth date, is
    // refused here.
    auto& slot = body->purpose == "premium" ? p.premium_consent : p.parental_consent;
    if (!slot) return dev_error(400, "parental_consent_unavailable");
    // Asking again starts over: whatever state the entry had, it becomes pending with a new
    // address and a new seven-day term.
    slot->state = "pending";
    slot->parent_email = body->parent_email;
    slot->requested_at = dev_now_text();
    slot->expires_at = dev_now_text(7 * 24 * 3600);
    json::Value& links = dev_user_part(r, "account_keys")["consent_links"];
    if (!links.is_object()) links = json::Value(json::Object{});
    // Replaces both tokens of this purpose, so the link of an earlier e-mail is no longer found.
    // The other purpose keeps its own.
    links[body->purpose == "premium" ? "premium" : "account"] = json::Value(new_consent_link());
    // The entry was stored just above, so the value is there to dereference.
    const std::string link = *consent_part(r, body->purpose == "premium" ? "premium" : "account", "link");
    // The e-mail the parent would get: its link, on the service's error
    // output (its standard output carries its origin to scripts/run).
    std::fprintf(stderr,
                 "[dev-service] parental consent (%s) for %s sent to %s: to agree, open %s/dev/parental-consent/%s\n",
                 body->purpose == "premium" ? "premium" : "account", r.user->name.c_str(), body->parent_email.c_str(),
                 r.origin.c_str(), link.c_str());
    // The save made in here also covers the new link, which was put into the same user's part
    // without a save of its own.
    return save_profile(r, std::move(p));
  });
  // The parent's side of the e-mail: the link shows what is asked, and its
  // button agrees (a link followed alone changes nothing).
  auto find_request = [](DevRequest& r, std::string_view token) -> std::optional<std::pair<DevUser, std::string>> {
    // The link alone has to tell whose consent is meant, so each user is tried in turn through a
    // request made in that user's name, for both purposes. The user is returned as a copy, and the
    // handlers look the service's own entry up again by name.
    for (const DevUser& u : r.service.users()) {
      DevRequest as{r.http, {}, &u, r.service, r.seed, r.origin};
      for (std::string_view purpose : {"premium", "account"})
        if (consent_part(as, purpose, "link") == token) return std::pair{u, std::string(purpose)};
    }
    return std::nullopt;
  };
  s.add(
      "GET", "/dev/parental-consent/{}",
      [find_request](DevRequest& r) {
        const auto found = find_request(r, r.params.at(0));
        if (!found) return consent_page(404, "Unknown link", "<p>This consent link is not known.</p>");
        // Escaped here because consent_page inserts its body unchanged.
        const std::string name = html_escaped(found->first.name);
        const std::string what =
            found->second == "premium" ? "subscribe to Pylora Cloud Saves Premium" : "use Pylora Quenfel";
        // The tokens lie in the minor's part of the store, so the form token is read through a
        // request that stands for the minor.
        DevRequest as{r.http, {}, &r.service.user_named(found->first.name), r.service, r.seed, r.origin};
        const std::string form = consent_part(as, found->second, "form").value_or("");
        return consent_page(200, "A parent's consent",
                            fmt::format("<p>{0} asks for your permission to {1}.</p>"
                                        "<form method=\"post\"><input type=\"hidden\" name=\"form_token\" "
                                        "value=\"{2}\"><button type=\"submit\">Allow</button></form>",
                                        name, what, html_escaped(form)));
      },
      DevAccess::Open);
  s.add(
      "POST", "/dev/parental-consent/{}",
      [find_request](DevRequest& r) {
        const auto found = find_request(r, r.params.at(0));
        if (!found) return consent_page(404, "Unknown link", "<p>This consent link is not known.</p>");
        DevRequest as{r.http, {}, &r.service.user_named(found->first.name), r.service, r.seed, r.origin};
        // This has to come before any change: knowing the link is not enough, since the form token
        // is handed out only within the page.
        if (!from_consent_page(r, consent_part(as, found->second, "form").value_or("")))
          return consent_page(403, "Not from this page",
                              "<p>Consent is given only with the button of the page its link opens.</p>");
        ak::AccountProfile p = key_profile_of(as);
        auto& slot = found->second == "premium" ? p.premium_consent : p.parental_consent;
        // Only a pending request can be confirmed, so an entry in any other state is left as it
        // is.
        if (!slot || slot->state != "pending")
          return consent_page(409, "Nothing to allow", "<p>No request is waiting for your answer.</p>");
        slot->state = "confirmed";
        slot->confirmed_at = dev_now_text();
        // Settling happens in here, so a user under 15 with country and birth date set becomes
        // complete at this point. The JSON reply is dropped, as the parent gets a page instead.
        save_profile(as, std::move(p));
        if (json::Value& links = dev_user_part(as, "account_keys")["consent_links"]; links.is_object())
          links.as_object().erase(found->second);
        std::fprintf(stderr, "[dev-service] parental consent (%s) for %s given\n", found->second.c_str(),
                     found->first.name.c_str());
        return consent_page(
            200, "Thank you",
            fmt::format("<p>{} may now go ahead. You can close this page.</p>", html_escaped(found->first.name)));
      },
      DevAccess::Open);
}

}  // namespace pq::testing
