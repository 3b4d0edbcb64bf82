// The bug-report log sample: which lines of which files fall in the window,
// how they are masked, the size budget, and the gzip packing.
#include "support/bug_report_logs.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/encoding.hpp"
#include "core/time.hpp"
#include "support/temp_dir.hpp"

namespace pq::support {
namespace {

namespace fs = std::filesystem;

// 2026-12-19T12:00:00Z
constexpr std::int64_t kNowSecs = 1'797'681'600;
const UtcTime kNow{kNowSecs, 0};

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

std::string inflate_gzip(const std::vector<std::uint8_t>& data) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  std::string out(8 << 20, '\0');
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

TEST(BugReportLogs, TheWindowKeepsStampedLinesAndTheirContinuations) {
  testing::TempDir dir;
  // 15 minutes before now: 11:45:00Z is the cutoff.
  write(dir / "pylora.log",
        "orphan at the start\n"
        "[2026-12-19T11:45:00.000Z][INFO] at the cutoff\n"
        "continuation\n"
        "\n"
        "  after an empty line\n"
        "[2026-12-19T11:44:59.999999999Z][INFO] a nanosecond early\n"
        "dropped continuation\n"
        "[2026-12-19][11:50:00][WARN] split stamp\n"
        "[2026-13-19T11:50:00.000Z][INFO] month 13 follows its kept line\n"
        "[2026-12-19][11:00:00][WARN] split and early\n"
        "[2026-13-19T11:50:00.000Z][INFO] month 13 after a dropped line\r\n"
        "[2026-12-19T11:59:00.000Z][INFO] last, no line feed");
  // An old file is not opened, whatever it holds; other names never are.
  write(dir / "pylora.1.log", "unstamped but old\n");
  fs::last_write_time(dir / "pylora.1.log", fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  write(dir / "other.log", "[2026-12-19T11:59:00.000Z][INFO] not ours\n");
  write(dir / "pylora.txt", "[2026-12-19T11:59:00.000Z][INFO] not ours\n");

  const std::vector<std::string> expected = {
      "[2026-12-19T11:45:00.000Z][INFO] at the cutoff",
      "continuation",
      "  after an empty line",
      "[2026-12-19][11:50:00][WARN] split stamp",
      "[2026-13-19T11:50:00.000Z][INFO] month 13 follows its kept line",
      "[2026-12-19T11:59:00.000Z][INFO] last, no line feed",
  };
  // The file's own write time is the real clock's; the window is the injected one's.
  const UtcTime now{static_cast<std::int64_t>(kNowSecs), 0};
  EXPECT_EQ(collect_bug_report_logs(dir.path(), 15, now, {}), expected);
  EXPECT_TRUE(collect_bug_report_logs(dir / "missing", 15, now, {}).empty());
}

TEST(BugReportLogs, MaskingReplacesSecretsAndLeavesLookAlikes) {
  LogEnvironment env;
  env.home = "C:\\Users\\Ann";
  env.username = "annika";
  struct Case {
    std::string line, masked;
  };
  const std::string jwt = "eyJhbGciOi.eyJzdWIiOiIx.c2lnbmF0dXJl";
  const Case cases[] = {
      {"Authorization: Bearer " + jwt, "Authorization: Bearer <jwt>"},
      {"auth bearer abc.DEF~12", "auth bearer <token>"},
      {"url?access_token=" + jwt + "&x=1", "url?access_token=<redacted>&x=1"},
      {R"({"password": "hunter2", "ok":1})", R"({"password": "<redacted>", "ok":1})"},
      {"password: anything here", "password: <redacted>"},
      {"mytoken=abc", "mytoken=abc"},
      {"write to ann@example.org now", "write to <email> now"},
      {R"(path "C:\\Users\\Ann\\saves")", R"(path "<home>\\saves")"},
      {"path C:/Users/Ann/saves and C:\\Users\\Ann", "path <home>/saves and <home>"},
      {"D:\\Games\\ANNIKA\\x and annikas and /run/media/Annika.",
       "D:\\Games\\<user>\\x and annikas and /run/media/<user>."},
      {"Annika said hi", "Annika said hi"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_log_line(c.line, env), c.masked) << c.line;

  // $USER decides when set, even blank; two bytes are never masked.
  struct Name {
    std::optional<std::string> user, username;
    std::string masked;
  };
  const Name names[] = {
      {std::nullopt, "bob", "/u/<user> C:\\<user>"},
      {"  ", "bob", "/u/bob C:\\BOB"},
      {"bo", std::nullopt, "/u/bob C:\\BOB"},
      {"bob", "zed", "/u/<user> C:\\<user>"},
  };
  for (const Name& n : names) {
    LogEnvironment e;
    e.user = n.user;
    e.username = n.username;
    EXPECT_EQ(mask_log_line("/u/bob C:\\BOB", e), n.masked);
  }
}

// The forms a secret takes beyond the basic patterns, each masked where it stands.
TEST(BugReportLogs, MaskingCoversEveryFormASecretIsWrittenIn) {
  LogEnvironment env;
  env.home = "/home/Ann Lee";
  struct Case {
    std::string line, masked;
  };
  const std::string words24 =
      "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful legal "
      "winner thank year wave sausage worth title";
  const std::string words12 = "abandon ability able about above absent absorb abstract absurd abuse access accident";
  const Case cases[] = {
      // Credential keys in any case and with any separator, in JSON, headers and environments.
      {R"({"accessToken":"a1.b2","refreshToken":"r3","idToken":"i4"})",
       R"({"accessToken":"<redacted>","refreshToken":"<redacted>","idToken":"<redacted>"})"},
      {"AccessToken=a1 ACCESS-TOKEN: a2 X-Auth-Token: a3 session.token=a4",
       "AccessToken=<redacted> ACCESS-TOKEN: <redacted> X-Auth-Token: <redacted> session.token=<redacted>"},
      {"clientSecret: 's1' apiKey=k1 APIKey=k2 private_key=k3 dbPassword=p1",
       "clientSecret: '<redacted>' apiKey=<redacted> APIKey=<redacted> private_key=<redacted> dbPassword=<redacted>"},
      {"GET /v1/items?page=2&api_token=s3cr3t&sort=asc", "GET /v1/items?page=2&api_token=<redacted>&sort=asc"},
      {"spawn env PYLORA_GAME_ID=g1 PYLORA_SDK_TOKEN=0f1e2d3c4b5a",
       "spawn env PYLORA_GAME_ID=g1 PYLORA_SDK_TOKEN=<redacted>"},
      // Percent-encoded keys, e-mail addresses and the home folder.
      {"next=%2Fcb%3Faccess_token%3Dz9%26state%3Dok", "next=%2Fcb%3Faccess_token%3D<redacted>%26state%3Dok"},
      {"mailto:ann.lee%40example.org and ?email=ann%2Blist%40example.org&x=1", "mailto:<email> and ?email=<email>&x=1"},
      {"file:///home/Ann%20Lee/saves and %2Fhome%2FAnn%20Lee%2Fsaves and %2fhome%2fAnn%20Lee",
       "file://<home>/saves and <home>%2Fsaves and <home>"},
      // Card numbers, bare or grouped; a run failing the check stays.
      {"card 4111111111111111 and 5555-5555-5555-4444 and 3782 822463 10005",
       "card <card number> and <card number> and <card number>"},
      {"order 4111111111111112 at 1797681600123", "order 4111111111111112 at 1797681600123"},
      // A recovery phrase of 24 or 12 words, wherever it stands.
      {"pasted: " + words24 + " done", "pasted: <recovery phrase> done"},
      {"[\"" + words12 + "\"]", "[\"<recovery phrase>\"]"},
      {"words: " + words12.substr(0, words12.rfind(' ')), "words: " + words12.substr(0, words12.rfind(' '))},
      // Look-alikes stay.
      {"tokens_used=3 token_type=refresh mytoken=1 keyboard=us monkey=2 exit_code=1 broken=0",
       "tokens_used=3 token_type=refresh mytoken=1 keyboard=us monkey=2 exit_code=1 broken=0"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_log_line(c.line, env), c.masked) << c.line;
}

// Lines as real logs hold them (HTTP dumps, JSON bodies, environments, URLs
// with queries): each secret masked where it stands, and the harmless lines
// that look like secrets left as they were.
TEST(BugReportLogs, RealisticLinesKeepTheirMeaningAndLoseTheirSecrets) {
  LogEnvironment env;
  env.home = "/home/deck";
  env.user = "deck";
  struct Case {
    std::string line, masked;
  };
  const std::string words12 = "abandon ability able about above absent absorb abstract absurd abuse access accident";
  auto joined = [&](std::string_view by) {
    std::string out = words12;
    std::string result;
    for (char c : out) result += c == ' ' ? std::string(by) : std::string(1, c);
    return result;
  };
  const Case cases[] = {
      // Card numbers followed by their code or expiry, after a number, inside encoded quotes.
      {"pay card=4111111111111111 cvc=123", "pay card=<card number> cvc=<redacted>"},
      {"paid with 4111 1111 1111 1111 123 exp 12/28", "paid with <card number> 123 exp 12/28"},
      {"qty 2 4111111111111111 ok", "qty 2 <card number> ok"},
      {"body=%7B%22pan%22%3A%224111111111111111%22%7D", "body=%7B%22pan%22%3A%22<card number>%22%7D"},
      {R"(msg "{\"card\":\"5555555555554444\"}")", R"(msg "{\"card\":\"<card number>\"}")"},
      // Escaped JSON, as logs hold bodies inside strings.
      {R"(body: "{\"access_token\":\"tok.abc-123\",\"ok\":true}")",
       R"(body: "{\"access_token\":\"<redacted>\",\"ok\":true}")"},
      {R"(resp "{\"password\":\"two words\",\"user\":\"x\"}")",
       R"(resp "{\"password\":\"<redacted>\",\"user\":\"x\"}")"},
      // Authorization of every scheme, in headers and encoded in queries.
      {"> Authorization: Basic dXNlcjpwYXNz", "> Authorization: Basic <redacted>"},
      {"> Proxy-Authorization: Basic dXNlcjpwYXNz", "> Proxy-Authorization: Basic <redacted>"},
      {"> authorization: Token 9f8e7d6c5b4a", "> authorization: Token <redacted>"},
      {R"({"Authorization":"Digest 0a1b2c3d"})", R"({"Authorization":"Digest <redacted>"})"},
      {"GET /cb?h=Bearer%20abc.def123&x=1", "GET /cb?h=Bearer%20<token>&x=1"},
      {"form auth=Bearer+abc.def123&x=1", "form auth=Bearer+<token>&x=1"},
      // Cookies: every value a request sends, the value a response sets.
      {"> Cookie: sessionid=abc123; csrftoken=XyZ987; theme=dark",
       "> Cookie: sessionid=<redacted>; csrftoken=<redacted>; theme=<redacted>"},
      {"< Set-Cookie: sid=s3cr3t; Path=/; HttpOnly; Secure", "< Set-Cookie: sid=<redacted>; Path=/; HttpOnly; Secure"},
      {R"(headers {"cookie":"a=1; b=2","accept":"*/*"})",
       R"(headers {"cookie":"a=<redacted>; b=<redacted>","accept":"*/*"})"},
      // Codes, PINs and passwords under their other names; a password with blanks.
      {R"({"otp_code":"482913","pin":"4321","mfaCode":"771234"})",
       R"({"otp_code":"<redacted>","pin":"<redacted>","mfaCode":"<redacted>"})"},
      {"POST /login user=x&pwd=hunter2&pin=1234", "POST /login user=x&pwd=<redacted>&pin=<redacted>"},
      {"env PGPASSWORD=pgs3cret MYSQL_PWD=mys3cret PWD=/tmp/build LANG=C.UTF-8",
       "env PGPASSWORD=<redacted> MYSQL_PWD=<redacted> PWD=/tmp/build LANG=C.UTF-8"},
      {R"({"password": "correct horse battery staple", "remember": true})",
       R"({"password": "<redacted>", "remember": true})"},
      {"password: correct horse battery staple", "password: <redacted>"},
      {"password=correct horse user=x", "password=<redacted> user=x"},
      // A token written after its name.
      {"using refresh token 8c1f0e2a9b7d4c3e for renewal", "using refresh token <redacted> for renewal"},
      {"refresh token expired, signing in again", "refresh token expired, signing in again"},
      // Recovery phrases numbered, joined, escaped.
      {"typed 1. abandon 2. ability 3. able 4. about 5. above 6. absent 7. absorb 8. abstract 9. absurd 10. abuse "
       "11. access 12. accident",
       "typed 1. <recovery phrase>"},
      {"q=" + joined("+") + "&x=1", "q=<recovery phrase>&x=1"},
      {"q=" + joined("-"), "q=<recovery phrase>"},
      {"q=" + joined("%20") + "&x=1", "q=<recovery phrase>&x=1"},
      {R"({"phrase":")" + joined("\\n") + R"("})", R"({"phrase":"<recovery phrase>"})"},
      {R"({"phrase":")" + joined("\\t") + R"("})", R"({"phrase":"<recovery phrase>"})"},
      // Twice encoded.
      {"next=%2Fcb%3Faccess_token%253Dz9%2526state%253Dok",
       "next=%2Fcb%3Faccess_token%253D<redacted>%2526state%253Dok"},
      {"r=%2Fme%3Femail%253Dann%2540example.org", "r=%2Fme%3Femail%253D<email>"},
      // Bank accounts, grouped or not; a look-alike failing the check stays.
      {"iban DE89370400440532013000 and GB82 WEST 1234 5698 7654 32 paid", "iban <iban> and <iban> paid"},
      {"ref DE89370400440532013001", "ref DE89370400440532013001"},
      // A private key on one line.
      {R"(loaded pem "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA\n-----END RSA PRIVATE KEY-----" ok)",
       R"(loaded pem "<private key>" ok)"},
      // Harmless lines keep their meaning.
      {"HTTP/1.1 503 status code=503 code: 0", "HTTP/1.1 503 status code=503 code: 0"},
      {R"({"code":0,"message":"ok"})", R"({"code":0,"message":"ok"})"},
      {"bind key: F12 overlayHotKey: Shift+Tab sort_key=title_lower hotkey=Ctrl+Alt+F5",
       "bind key: F12 overlayHotKey: Shift+Tab sort_key=title_lower hotkey=Ctrl+Alt+F5"},
      {R"(tags ["casual","puzzle","strategy","sport","horror","family","fantasy","music","space","trip","comic","fiction"])",
       R"(tags ["casual","puzzle","strategy","sport","horror","family","fantasy","music","space","trip","comic","fiction"])"},
      {"ids 4712128852136459333 5785846489742829405 5055063264046778028 677323294819555255",
       "ids 4712128852136459333 5785846489742829405 5055063264046778028 677323294819555255"},
      {"ratio 0.4111111111111111 and v4111111111111111", "ratio 0.4111111111111111 and v4111111111111111"},
      // The user's name only inside paths (and as the user's own key).
      {"Steam Deck found, saves in /home/deck/.local/share/x and /run/media/deck/sd",
       "Steam Deck found, saves in <home>/.local/share/x and /run/media/<user>/sd"},
      {"env HOME=/home/deck USER=deck STEAM_API_KEY=abcd1234", "env HOME=<home> USER=<user> STEAM_API_KEY=<redacted>"},
      // The fixed key pattern masks any value of "secret", a flag too.
      {R"({"secret":true})", R"({"secret":<redacted>})"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_log_line(c.line, env), c.masked) << c.line;
}

// A private key block and a recovery phrase written over several lines.
TEST(BugReportLogs, MaskingFollowsASecretOverItsLines) {
  testing::TempDir dir;
  write(dir / "pylora.log",
        "[2026-12-19T11:50:00.000Z][INFO] key file:\n"
        "-----BEGIN OPENSSH PRIVATE KEY-----\n"
        "b3BlbnNzaC1rZXktdjEAAAAA\n"
        "-----END OPENSSH PRIVATE KEY-----\n"
        "[2026-12-19T11:50:01.000Z][INFO] unended:\n"
        "-----BEGIN PRIVATE KEY-----\n"
        "MIIEvQIBADANBg\n"
        "[2026-12-19T11:50:02.000Z][WARN] phrase typed: abandon ability able about above absent\n"
        "absorb abstract absurd abuse access accident\n"
        "[2026-12-19T11:50:03.000Z][INFO] game about music\n"
        "above absent absorb\n");
  const std::vector<std::string> expected = {
      "[2026-12-19T11:50:00.000Z][INFO] key file:",
      "<private key>",
      "<private key>",
      "<private key>",
      "[2026-12-19T11:50:01.000Z][INFO] unended:",
      "<private key>",
      "<private key>",
      "[2026-12-19T11:50:02.000Z][WARN] phrase typed: <recovery phrase>",
      "<recovery phrase>",
      "[2026-12-19T11:50:03.000Z][INFO] game about music",
      "above absent absorb",
  };
  EXPECT_EQ(collect_bug_report_logs(dir.path(), 15, kNow, {}), expected);
}

TEST(BugReportLogs, TheBudgetKeepsTheNewestWholeLines) {
  testing::TempDir dir;
  const std::string body(1'000'000, 'x');
  std::string text;
  for (int i = 0; i < 30; ++i) text += "[2026-12-19T11:59:00.000Z][INFO] " + std::to_string(100 + i) + body + "\n";
  write(dir / "pylora.log", text);
  const auto lines = collect_bug_report_logs(dir.path(), 60, kNow, {});
  std::uint64_t total = 0;
  for (const auto& l : lines) total += l.size() + 1;
  EXPECT_LE(total, kLogSampleBudget);
  EXPECT_GT(total + lines.front().size() + 1, kLogSampleBudget);  // one more would not fit
  EXPECT_EQ(lines.back().substr(33, 3), "129");
}

TEST(BugReportLogs, PackingSendsUpToTheLimitWholeAndHalvesBeyond) {
  EXPECT_EQ(inflate_gzip(gzip_bytes("\n").value()), "\n");
  EXPECT_EQ(gzip_log_lines({}).value(), gzip_bytes("\n").value().size());

  // Random lines hardly compress: find the most lines whose gzip fits.
  std::mt19937 random(7);
  auto line = [&] {
    std::string s(1000, ' ');
    for (char& c : s) c = static_cast<char>('!' + random() % 90);
    return s;
  };
  std::vector<std::string> pool;
  for (int i = 0; i < 3200; ++i) pool.push_back(line());
  auto first = [&](std::size_t n) { return std::vector<std::string>(pool.begin(), pool.begin() + n); };
  std::size_t lo = 1, hi = pool.size();  // gzip(first(lo)) fits, gzip(first(hi)) does not
  ASSERT_GT(gzip_log_lines(first(hi)).value(), kLogUploadLimit);
  while (hi - lo > 1) {
    const std::size_t mid = (lo + hi) / 2;
    (gzip_log_lines(first(mid)).value() <= kLogUploadLimit ? lo : hi) = mid;
  }
  std::vector<std::string> whole = first(lo);
  auto packed = pack_log_lines_for_upload(whole).value();
  EXPECT_EQ(whole.size(), lo);
  EXPECT_LE(packed.compressed_bytes, kLogUploadLimit);
  auto decoded = base64_decode(packed.base64);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), packed.compressed_bytes);

  // One line more: the older half goes, the newest lines stay in order.
  std::vector<std::string> over = first(hi);
  auto halved = pack_log_lines_for_upload(over).value();
  EXPECT_EQ(over.size(), hi - hi / 2);
  std::string text;
  for (std::size_t i = hi / 2; i < hi; ++i) text += pool[i] + "\n";
  EXPECT_EQ(inflate_gzip(*base64_decode(halved.base64)), text);

  // One line over the limit goes whole.
  std::string big;
  for (int i = 0; i < 3000; ++i) big += pool[i];
  std::vector<std::string> single = {big};
  EXPECT_GT(pack_log_lines_for_upload(single).value().compressed_bytes, kLogUploadLimit);
  EXPECT_EQ(single.size(), 1u);
}

}  // namespace
}  // namespace pq::support
