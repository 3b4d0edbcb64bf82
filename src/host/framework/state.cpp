/*
 * Words the two fatal texts of the state registry and hands them to panic; neither function
 * returns to its caller.
 */
#include "framework/state.hpp"

#include <fmt/format.h>

namespace pq::fw {

void StateRegistry::already_managed(std::string_view type_name) {
  panic(fmt::format("state for type '{}' is already being managed", type_name));
}

void StateRegistry::not_managed(std::string_view type_name) {
  panic(fmt::format("state() called before manage() for {}", type_name));
}

}  // namespace pq::fw
