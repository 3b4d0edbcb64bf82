#pragma once
// The text of OpenSSL's last error, after `what`; the error queue is cleared.
#include <string>

namespace pq::account_crypto::detail {

std::string openssl_error(const char* what);

}  // namespace pq::account_crypto::detail
