// The development service as the stages reach it beside the window: as a
// seeded user through its test hooks, as a parent with a mailed link.
#pragma once

#include <string>

namespace pq::e2e {

// What `command`, run by the shell, writes on its standard output.
std::string command_output(const std::string& command);

// A request to the service as one of its seeded users (its test hooks
// take the user's name for a token); gives the answer's body.
std::string act_as(const std::string& user, const std::string& method, const std::string& path,
                   const std::string& body = "");

// A parent following a consent link the service mailed: the page is read as
// a browser would, and its button's form sent from it (its address as the
// referrer, its form token); gives the answer's body.
std::string parent_consents(const std::string& path);

// A catalogue game `user` does not own that sells a Deluxe Edition: its
// id, the edition's id and what the edition costs now, in cents.
struct EditionToBuy {
  std::string game, edition;
  long long cents = 0;
};

EditionToBuy edition_to_buy(const std::string& user);

// The whole cents of a shown amount: "$33.06" and "33.06 USD" are 3306.
long long cents_of(const std::string& money);

}  // namespace pq::e2e
