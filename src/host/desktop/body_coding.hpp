#pragma once
// A large answer's body coded on its way to the page. The web view reads a
// custom scheme's body in small pieces, a turn of the main loop and a message
// to the web process each (some 1.8 s for the 137 MB library list of 50,000
// games); the list coded as raw deflate is about a ninth as long, and the page
// decodes it as it arrives. A page asks for it with a request header; every
// other answer goes as it is.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pq::desktop {

// The request header by which a page says it reads a coding, and the answer
// header saying which one the body is in. Both hold kDeflateRaw (the name the
// page's DecompressionStream gives the format).
inline constexpr std::string_view kAcceptBodyCodingHeader = "X-Accept-Body-Coding";
inline constexpr std::string_view kBodyCodingHeader = "X-Body-Coding";
inline constexpr std::string_view kDeflateRaw = "deflate-raw";

// Bodies shorter than this go as they are: coding them saves less than it
// costs.
inline constexpr std::size_t kCodedBodyBytes = std::size_t{1} << 20;

// Whether HEADERS (a request's, names in any case) ask for kDeflateRaw.
bool accepts_deflate_raw(const std::vector<std::pair<std::string, std::string>>& headers);

// BODY as one raw deflate stream, coded by RANGES threads at once: the body
// is cut into RANGES pieces coded apart, each but the last ending on a byte
// boundary with an empty stored block, so the pieces read as one stream.
// None when zlib fails.
std::optional<std::string> deflate_raw(std::string_view body, unsigned ranges);

// How many pieces a body of N bytes is coded in (a few megabytes each, no
// more of them than there are processors, at most eight).
unsigned deflate_ranges(std::size_t n);

}  // namespace pq::desktop
