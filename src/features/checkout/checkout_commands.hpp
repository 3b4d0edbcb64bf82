#pragma once
// The commands of paying: pricing and opening a purchase (an edition or the
// cart), preparing it, the card payment's confirmation, executing and
// abandoning it, the wallet (balance, top-up, paying in full), product keys,
// promo codes, the supported creator and the premium storage plan.
#include <memory>

#include "api/feature_context.hpp"
#include "api/in_flight.hpp"
#include "ipc/dispatcher.hpp"

namespace pq::checkout {

// Thirty-two asynchronous commands, each one backend request (two after a
// 401 and a refresh) on the signed-in road, except:
// - confirm_store_payment, bounded in time and size by its own limits, and
//   whose 409 naming a region mismatch is an answer;
// - get_local_public_key, which opens the wallet key with the PIN on the key
//   commands' line and sends nothing.
// The calls that pay or open a payment go through the managed
// api::InFlightGuard: an equal call joins the one on its way, another one
// for the same payment or account is refused, and a payment whose answer
// is lost answers what the backend's reads show happened (a key's
// activation and a top-up read their state just before they are sent).
void register_checkout_commands(ipc::CommandTable& table);

// The reads that find out, in a later run, a payment of these commands held
// on disk (a product key's only with the key, which its next activation brings).
void add_held_revivers(api::InFlightGuard& guard, std::weak_ptr<api::FeatureContext> features);

}  // namespace pq::checkout
