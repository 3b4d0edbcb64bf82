// libFuzzer entry for the payload decoder and the hex reader. Built only with
// clang (see CMakeLists.txt); run for example as
//   build/fuzz/tests/ownership_log/fuzz_ownership_payload -max_total_time=300
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "ownership_log/payload.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pq::ownership_log;
  const ByteView bytes(data, size);
  auto parsed = parse_ownership_payload(bytes);
  if (parsed.ok()) {
    // A decoded payload always has a body of its own event's layout.
    const auto& p = parsed.value();
    if (p.version != 1 || p.price_binding > 2 || size < kHeaderSize) std::abort();
    if (event_name(p.event_type) == "unknown") std::abort();
  }
  (void)ownership_signing_message(bytes);
  auto hex = decode_payload_hex(std::string_view(reinterpret_cast<const char*>(data), size));
  if (hex.ok()) (void)parse_ownership_payload(hex.value());
  return 0;
}
