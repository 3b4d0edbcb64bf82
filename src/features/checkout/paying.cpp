/*
 * Builds what the payment templates hand to the guard: its key, the consent check, the note for
 * the disk and the items to settle first.
 */
#include "checkout/paying.hpp"

#include "api/path.hpp"

namespace pq::checkout::detail {

// held_purchases.cpp spells out the same prefix when it asks about a hold, so both must change
// together.
std::string payment_key(std::string_view id) { return "payment:" + std::string(id); }

// may_pay runs when send_payment calls the closure, not here.
Consented signed_for(Consent consent, std::string transaction, Paying way) {
  return [consent, transaction, way]() { return consent->may_pay(transaction, way); };
}

Note note_of(std::string command, json::Value params, std::vector<std::string> items) {
  return [command = std::move(command), params = std::move(params),
          items = std::move(items)]() -> std::optional<api::HeldNote> {
    return api::HeldNote{command, params, items};
  };
}

// held_transactions looks for this member name; a note without it is skipped.
json::Value transaction_params(const std::string& transaction) {
  json::Value params{json::Object{}};
  params["transaction"] = json::Value(transaction);
  return params;
}

std::vector<std::string> held_items_of(const BuyBody& body) {
  std::vector<std::string> out;
  for (const auto& a : body.assets) out.push_back(api::store_item(a.id));
  return out;
}
std::vector<std::string> held_items_of(const EditionCheckoutBody& body) { return {api::store_item(body.edition_id)}; }

}  // namespace pq::checkout::detail
