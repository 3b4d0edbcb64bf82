/*
 * Words the failure for a value of the wrong kind, reading a scalar first so that the failure's
 * place falls after it.
 */
#include "json/source.hpp"

namespace pq::json {

bool TextSource::invalid_type(std::string_view expecting) {
  Kind k;
  if (!r_.peek(k)) return false;
  std::string found;
  switch (k) {
    case Kind::Null:
      // A read that fails here returns before type_fault_ is set, so broken text is not taken for
      // a wrong type.
      if (!r_.read_null()) return false;
      found = "null";
      break;
    case Kind::Bool: {
      bool b;
      if (!r_.read_bool(b)) return false;
      found = b ? "boolean `true`" : "boolean `false`";
      break;
    }
    case Kind::Number: {
      Number n;
      if (!r_.read_number(n)) return false;
      found = describe_number(n);
      break;
    }
    case Kind::String: {
      std::string_view s;
      if (!r_.read_string(s)) return false;
      found = describe_string(s);
      break;
    }
    case Kind::Array:
    case Kind::Object: {
      // Nothing of the container is read: the place is the last byte before it.
      std::string msg = k == Kind::Array ? "invalid type: sequence, expected " : "invalid type: map, expected ";
      msg += expecting;
      type_fault_ = true;
      return r_.fail(msg);
    }
  }
  // With `true` read and "a string" expected: "invalid type: boolean `true`, expected a string".
  std::string msg = "invalid type: " + found + ", expected ";
  msg += expecting;
  type_fault_ = true;
  return r_.fail(msg);
}

}  // namespace pq::json
