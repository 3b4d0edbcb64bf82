// The bug-report log sample: which lines of which files fall in the window,
// how they are masked, the size budget, and the gzip packing.
#include "support/bug_report_logs.hpp"

#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "account_crypto/bip39.hpp"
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
      {"Annika said hi, annikas stays", "<user> said hi, annikas stays"},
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
      // The user's name wherever it stands as a whole word.
      {"Steam Deck found, saves in /home/deck/.local/share/x and /run/media/deck/sd",
       "Steam <user> found, saves in <home>/.local/share/x and /run/media/<user>/sd"},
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

// ---- Masking by kind ----------------------------------------------------
// Each kind of secret in several shapes, written from what the kind is, and
// beside it harmless lines of the same look that stay as they are.

std::string luhn_completed(std::string digits) {
  int sum = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    int d = digits[digits.size() - 1 - i] - '0';
    if (i % 2 == 0 && (d *= 2) > 9) d -= 9;
    sum += d;
  }
  return digits + static_cast<char>('0' + (10 - sum % 10) % 10);
}

std::string joined_words(const std::vector<std::string>& words, std::string_view by) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : std::string(by)) + w;
  return out;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    if (c == ' ') {
      if (!word.empty()) out.push_back(std::exchange(word, {}));
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

// Phrases that carry their checksum (the published test vectors).
const std::vector<std::string> kPhrase12 =
    split_words("legal winner thank year wave sausage worth useful legal winner thank yellow");
const std::vector<std::string> kPhrase24 = split_words(
    "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor acoustic avoid "
    "letter advice cage absurd amount doctor acoustic bless");

struct KindCase {
  const char* kind;
  std::string line, masked;
};

TEST(BugReportLogs, EveryKindOfSecretIsMaskedInItsShapes) {
  LogEnvironment env;
  env.home = "/home/deck";
  const std::string nbsp = "\u00A0", narrow = "\u202F", thin = "\u2009";
  std::string numbered = "{";
  for (std::size_t i = 0; i < kPhrase12.size(); ++i)
    numbered += (i ? ", \"" : "\"") + std::to_string(i + 1) + "\": \"" + kPhrase12[i] + "\"";
  numbered += "}";
  const KindCase cases[] = {
      // A key naming a secret: any case, any separator (blanks too), quoted,
      // in JSON, a key of several words, after a label word.
      {"key", "config: client_secret = s3cr3tV4lue", "config: client_secret = <redacted>"},
      {"key", "token: api_signing_key = 9f86d081", "token: <redacted> = <redacted>"},
      {"key", "label: db_password = hunter2 next", "label: db_password = <redacted>"},
      {"key", "Client Secret : abc123xyz", "Client Secret : <redacted>"},
      {"key", R"({"ApiKey": "AbC123dEf456", "Recovery Key":"RK-7781-AB12"})",
       R"({"ApiKey": "<redacted>", "Recovery Key":"<redacted>"})"},
      {"key", "SECURITY_CODE=9931 seed=8812345 session_id=77aa",
       "SECURITY_CODE=<redacted> seed=<redacted> session_id=<redacted>"},
      {"key", "x-api-key:abcdEF123456 license key = QWER-TYUI", "x-api-key:<redacted> license key = <redacted>"},
      // A command line: a flag and its value after a blank, an argument
      // list as JSON, a user and password handed to a tool.
      {"argv", "launch: Game -AUTH_PASSWORD hunter2 -windowed", "launch: Game -AUTH_PASSWORD <redacted> -windowed"},
      {"argv", "exec game --token abc123def --fullscreen", "exec game --token <redacted> --fullscreen"},
      {"argv", R"(argv ["--password","hunter2","--verbose"])", R"(argv ["--password","<redacted>","--verbose"])"},
      {"argv", "args: ['-auth_code', '4fZ9q', '-log']", "args: ['-auth_code', '<redacted>', '-log']"},
      {"argv", "curl -u alice:s3cret https://api.example.com", "curl -u alice:<redacted> https://api.example.com"},
      {"argv", "run --user=bob:pw123 --api-key K9x2", "run --user=bob:<redacted> --api-key <redacted>"},
      // A URL's user part, whatever the scheme and the host.
      {"url", "ftp://backup:Pa55word@192.168.1.20/files", "ftp://<redacted>@192.168.1.20/files"},
      {"url", "redis://:s3cr3t@10.0.0.5:6379/0 up", "redis://<redacted>@10.0.0.5:6379/0 up"},
      {"url", "clone https://u:tok@git.example.com/r.git", "clone https://<redacted>@git.example.com/r.git"},
      {"url", "mongodb+srv://svc:p%40ss@cluster0.example.net/db", "mongodb+srv://<redacted>@cluster0.example.net/db"},
      // Tokens that say what they are by their prefix, standing alone.
      {"prefix", "pushed with ghp_aB3dE5fG7hI9jK1lM3nO5pQ7rS9tU1vW3xY5 ok", "pushed with <token> ok"},
      {"prefix", "ci glpat-xY7_aB3dE5fG7hI9jK1l done", "ci <token> done"},
      {"prefix", "charge sk_live_51Hx9aB3dE5fG7hI9jK1lM3n", "charge <token>"},
      {"prefix", "aws AKIAIOSFODNN7EXAMPLE used", "aws <token> used"},
      {"prefix", "slack xoxb-123456789012-1234567890123-AbCdEfGhIjKl", "slack <token>"},
      {"prefix", "(npm_aB3dE5fG7hI9jK1lM3nO5pQ7rS9tU1vW3xY5)", "(<token>)"},
      // A value that looks random beside a secret-looking word.
      {"random", "sk=4c1d9e2f7a8b3c6d5e0f1a2b3c4d5e6f", "sk=<redacted>"},
      {"random", "secret seed 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b", "secret seed <redacted>"},
      {"random", "signing key is Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5 now", "signing key is <redacted> now"},
      {"random", "wallet seed: 0x9f86d081884c7d659a2feaa0c55ad015", "wallet seed: <redacted>"},
      // Recovery phrases: on a line, numbered, as a JSON array or object, as
      // a comma list of words that carry the checksum.
      {"phrase", "restore " + joined_words(kPhrase24, " ") + " ok", "restore <recovery phrase> ok"},
      {"phrase", "[\"" + joined_words(kPhrase12, "\", \"") + "\"]", "[\"<recovery phrase>\"]"},
      {"phrase", numbered, "{\"1\": \"<recovery phrase>\"}"},
      {"phrase", "words: " + joined_words(kPhrase12, ", "), "words: <recovery phrase>"},
      {"phrase", "mnemonic=" + joined_words(kPhrase12, " "), "mnemonic=<recovery phrase>"},
      // Card numbers, whatever space parts their groups.
      {"card", "card 4111" + nbsp + "1111" + nbsp + "1111" + nbsp + "1111 ok", "card <card number> ok"},
      {"card", "pan 5555" + narrow + "5555" + narrow + "5555" + narrow + "4444", "pan <card number>"},
      {"card", "amex 3782" + thin + "822463" + thin + "10005", "amex <card number>"},
      {"card", "disc 6011 1111 1111 1117 / 6011-0009-9013-9424", "disc <card number> / <card number>"},
      // The home folder, encoded once and twice.
      {"home", "r=%252Fhome%252Fdeck%252Fsaves and %2Fhome%2Fdeck", "r=<home>%252Fsaves and <home>"},
      // E-mail addresses in any script.
      {"email", "from jürgen.müller@example.de and 用户@例子.广告", "from <email> and <email>"},
      {"email", "to josé@correo.es, ann@bücher.de", "to <email>, <email>"},
      // PKCE verifiers and OAuth codes, also inside an encoded redirect.
      {"oauth", "code_verifier=dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk&x=1", "code_verifier=<redacted>&x=1"},
      {"oauth", "next=https%3A%2F%2Fapp%2Fcb%3Fcode%3DSplxlOBeZQQ%26state%3Dab",
       "next=https%3A%2F%2Fapp%2Fcb%3Fcode%3D<redacted>%26state%3Dab"},
      {"oauth", "r=%2Fcb%253Fcode%253DSplxlOBeZQQ%2526s%253D1", "r=%2Fcb%253Fcode%253D<redacted>%2526s%253D1"},
      {"oauth", R"({"codeVerifier":"x9Y8z7W6v5U4t3S2r1","pkce_verifier": "abcDEF123"})",
       R"({"codeVerifier":"<redacted>","pkce_verifier": "<redacted>"})"},
      // A webhook's token in its path.
      {"webhook", "post https://discord.com/api/webhooks/1122334455/AbCdEf_gh-IJ123 ok",
       "post https://discord.com/api/webhooks/<redacted> ok"},
      {"webhook", "notify https://hooks.slack.com/services/T0001/B0002/XXXXyyyyZZZZ",
       "notify https://hooks.slack.com/services/<redacted>"},
      {"webhook", "hook http://10.0.0.2:8080/hooks/abc123def456?x=1", "hook http://10.0.0.2:8080/hooks/<redacted>?x=1"},
      // A session's id in a URL's path parameters or segments.
      {"session", "GET /shop;jsessionid=1A2B3C4D5E6F7A8B9C0D", "GET /shop;jsessionid=<redacted>"},
      {"session", "GET /a;sid=abcDEF1234567890/b", "GET /a;sid=<redacted>"},
      {"session", "PUT /api/sessions/9f8e7d6c5b4a39281706f5e4d3c2b1a0/beat", "PUT /api/sessions/<redacted>/beat"},
      // Codes written with blanks, with or without a separator.
      {"code", "Steam Guard code F4K2P accepted", "Steam Guard code <redacted> accepted"},
      {"code", "backup codes: 8123 4567, 9876 5432", "backup codes: <redacted>"},
      {"code", "security code 482 913 for ann", "security code <redacted> for ann"},
      {"code", "verification code is 123-456", "verification code is <redacted>"},
      {"code", "2FA code 771 234, PIN 4321", "2FA code <redacted>, PIN <redacted>"},
      // Cookies kept in a cookie jar written as JSON.
      {"cookie", R"([{"domain":".example.com","name":"sessionid","value":"abc123XYZ","httpOnly":true}])",
       R"([{"domain":".example.com","name":"sessionid","value":"<redacted>","httpOnly":true}])"},
      {"cookie", R"(jar {\"value\":\"s3cr3t\",\"name\":\"sid\",\"domain\":\"x\"})",
       R"(jar {\"value\":\"<redacted>\",\"name\":\"sid\",\"domain\":\"x\"})"},
  };
  for (const KindCase& c : cases) EXPECT_EQ(mask_log_line(c.line, env), c.masked) << c.kind << ": " << c.line;
}

TEST(BugReportLogs, HarmlessLinesOfTheSameLookStayAsTheyAre) {
  LogEnvironment env;
  env.home = "/home/deck";
  // Valid by the check, but outside every issuer's range.
  const std::string ids = luhn_completed("712345678901234") + " " + luhn_completed("900000000000001") + " " +
                          luhn_completed("570000000000001");
  const std::string lines[] = {
      "loaded icon@2x.png, logo@1.5x.webp and Banner@3X.JPG",
      "about able above absent absorb abstract absurd abuse access accident account accuse achieve",
      "tags: casual, puzzle, strategy, sport, horror, family, fantasy, music, space, trip, comic, fiction",
      "ids " + ids,
      "sha256=9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
      "digest: sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 md5 "
      "d41d8cd98f00b204e9800998ecf8427e",
      "commit 4c1d9e2f7a8b3c6d5e0f1a2b3c4d5e6f7a8b9c0d etag \"33a64df551425fcc55e4d42a148795d9f25f89d4\"",
      "guid {123e4567-e89b-12d3-a456-426614174000} session 123e4567-e89b-12d3-a456-426614174000 opened",
      "version 2.14.3-rc.1+build.5567 api v1.2.3",
      "security code expired, verification code sent, backup codes left: 3",
      "sort_key = title_lower token_type: refresh exit code: 1 tokens_used=12 seed_count=3",
      "--width 1920 --height 1080 --key-file /etc/pq/x.pem --code-path /src",
      "open https://cdn.example.com/a/b?c=d and src/hooks/useAuth.ts",
      "ghp_short sk_live AKIA1 glpat- xoxb",
      "GET /api/sessions/current/state",
      "curl -u deck https://x -o out",
      "shadow pass: 3.2ms, user auth: ok",
  };
  for (const std::string& line : lines) EXPECT_EQ(mask_log_line(line, env), line);
}

// A phrase written over several lines (a word a line, a JSON array an item
// a line, three lines of eight) is masked in every line; lines of list words
// that make no phrase stay.
TEST(BugReportLogs, APhraseOverAnyNumberOfLinesIsMasked) {
  testing::TempDir dir;
  std::string text = "[2026-12-19T11:50:00.000Z][INFO] one a line:\n";
  for (const auto& w : kPhrase12) text += w + "\n";
  text += "[2026-12-19T11:50:01.000Z][INFO] as JSON: [\n";
  for (const auto& w : kPhrase12) text += "  \"" + w + "\",\n";
  text += "]\n[2026-12-19T11:50:02.000Z][INFO] in three:\n";
  for (int row = 0; row < 3; ++row)
    text += joined_words(std::vector<std::string>(kPhrase24.begin() + row * 8, kPhrase24.begin() + row * 8 + 8), " ") +
            "\n";
  text += "[2026-12-19T11:50:03.000Z][INFO] words:\nabout\nable\nabove\n";
  write(dir / "pylora.log", text);
  const auto lines = collect_bug_report_logs(dir.path(), 15, kNow, {});
  std::vector<std::string> expected = {"[2026-12-19T11:50:00.000Z][INFO] one a line:"};
  for (std::size_t i = 0; i < kPhrase12.size(); ++i) expected.push_back("<recovery phrase>");
  expected.push_back("[2026-12-19T11:50:01.000Z][INFO] as JSON: [");
  for (std::size_t i = 0; i < kPhrase12.size(); ++i) expected.push_back("  \"<recovery phrase>\",");
  expected.push_back("]");
  expected.push_back("[2026-12-19T11:50:02.000Z][INFO] in three:");
  for (int row = 0; row < 3; ++row) expected.push_back("<recovery phrase>");
  for (const char* l : {"[2026-12-19T11:50:03.000Z][INFO] words:", "about", "able", "above"}) expected.push_back(l);
  EXPECT_EQ(lines, expected);
}

// The user's name is masked wherever it stands as a whole word, in any
// case; a longer word holding it, and the placeholders, stay.
TEST(BugReportLogs, TheUsersNameIsMaskedAsAWholeWordAnywhere) {
  LogEnvironment env;
  env.user = "alice";
  struct Case {
    std::string line, masked;
  };
  const Case cases[] = {
      {"signed in as alice", "signed in as <user>"},
      {"Alice is online; ALICE left", "<user> is online; <user> left"},
      {"malice aliceson alice_1 alice.", "malice aliceson alice_1 <user>."},
      {"/home/alice/x %2Falice%2F", "/home/<user>/x %2F<user>%2F"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_log_line(c.line, env), c.masked) << c.line;
  // A name that is the word of a placeholder leaves the placeholder whole.
  env.user = "redacted";
  EXPECT_EQ(mask_log_line("Redacted set password=x", env), "<user> set password=<redacted>");
}

// What the preview shows is what the upload sends: both are the same
// collection, and the sample of the preview is the upload's last lines.
TEST(BugReportLogs, ThePreviewShowsWhatTheUploadSends) {
  testing::TempDir dir;
  std::string text;
  for (int i = 0; i < 20; ++i)
    text += "[2026-12-19T11:5" + std::to_string(i % 10) + ":00.000Z][INFO] line " + std::to_string(i) + " password=p" +
            std::to_string(i) + " ghp_aB3dE5fG7hI9jK1lM3nO5pQ7rS9tU1vW3xY5\n";
  write(dir / "pylora.log", text);
  auto shown = collect_bug_report_logs(dir.path(), 15, kNow, {});
  auto sent = collect_bug_report_logs(dir.path(), 15, kNow, {});
  ASSERT_EQ(shown, sent);
  auto packed = pack_log_lines_for_upload(sent).value();
  std::string joined;
  for (const auto& l : shown) joined += l + "\n";
  EXPECT_EQ(inflate_gzip(*base64_decode(packed.base64)), joined);
  EXPECT_EQ(joined.find("ghp_"), std::string::npos);
  EXPECT_EQ(joined.find("=p1"), std::string::npos);
}

// ---- The guarantee, over inputs nobody listed ----------------------------

// Random text of the log around a secret: words, numbers, paths and marks
// that are no secret of any kind.
rc::Gen<std::string> surrounding_text() {
  static const std::vector<std::string> kWords = {"[INFO]",
                                                  "launcher",
                                                  "started",
                                                  "window",
                                                  "loaded",
                                                  "frames",
                                                  "render",
                                                  "queued",
                                                  "ok",
                                                  "42",
                                                  "3.5",
                                                  "/tmp/x",
                                                  "path=/var/log",
                                                  "—",
                                                  "é",
                                                  "(",
                                                  ")",
                                                  "->",
                                                  ":",
                                                  "retry",
                                                  "status=200",
                                                  "GET",
                                                  "/api/v1/games",
                                                  "x=1&y=2",
                                                  "done.",
                                                  "{",
                                                  "}",
                                                  "\"name\":\"x\"",
                                                  "12ms",
                                                  "user-agent",
                                                  "WebKit"};
  return rc::gen::map(rc::gen::container<std::vector<std::size_t>>(rc::gen::inRange<std::size_t>(0, kWords.size())),
                      [](const std::vector<std::size_t>& picks) {
                        std::string out;
                        for (std::size_t k : picks) out += kWords[k] + " ";
                        return out;
                      });
}

struct Embedded {
  std::string line;                  // the secret in its shape
  std::vector<std::string> secrets;  // what must not be in the masked line
};

rc::Gen<std::string> alnum(int min, int max) {
  return rc::gen::mapcat(rc::gen::inRange(min, max + 1), [](int n) {
    return rc::gen::container<std::string>(
        static_cast<std::size_t>(n),
        rc::gen::elementOf(std::string("abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789")));
  });
}

// A secret of one kind, in one of its shapes.
rc::Gen<Embedded> embedded_secret() {
  return rc::gen::mapcat(rc::gen::inRange(0, 10), [](int kind) -> rc::Gen<Embedded> {
    switch (kind) {
      case 0:  // a key naming a secret, any separator
        return rc::gen::map(
            rc::gen::tuple(alnum(10, 24), rc::gen::elementOf(std::vector<std::string>{
                                              "password=", "client_secret = ", "\"apiKey\": \"",
                                              "Access-Token: ", "db_pass : ", "'refresh_token':'",
                                              "seed=", "security_code=", "code_verifier="})),
            [](const auto& t) {
              const auto& [value, key] = t;
              return Embedded{key + value + (key.ends_with('"') ? "\"" : key.ends_with('\'') ? "'" : ""), {value}};
            });
      case 1:  // a flag and its value
        return rc::gen::map(rc::gen::tuple(alnum(10, 24), rc::gen::elementOf(std::vector<std::string>{
                                                              "--token ", "-AUTH_PASSWORD ", "[\"--api-key\",\"",
                                                              "--auth-code=", "-u bob:"})),
                            [](const auto& t) {
                              const auto& [value, flag] = t;
                              return Embedded{flag + value + (flag.starts_with('[') ? "\"]" : ""), {value}};
                            });
      case 2:  // a URL's user part
        return rc::gen::map(
            rc::gen::tuple(alnum(10, 20), rc::gen::elementOf(std::vector<std::string>{
                                              "https://u:", "ftp://:", "redis://admin:", "postgres://svc:"})),
            [](const auto& t) {
              const auto& [value, head] = t;
              return Embedded{head + value + "@10.1.2.3:5432/db", {value}};
            });
      case 3:  // a prefixed token
        return rc::gen::map(rc::gen::tuple(alnum(36, 40), rc::gen::elementOf(std::vector<std::string>{
                                                              "ghp_", "sk_live_", "glpat-", "npm_", "xoxb-1-"})),
                            [](const auto& t) {
                              const auto& [body, prefix] = t;
                              const std::string token = prefix + body.substr(0, prefix == "npm_" ? 36 : body.size());
                              return Embedded{token, {body.substr(0, 12)}};
                            });
      case 4:  // a random value beside a secret-looking word
        return rc::gen::map(
            rc::gen::tuple(
                rc::gen::container<std::string>(32, rc::gen::elementOf(std::string("0123456789abcdef"))),
                rc::gen::elementOf(std::vector<std::string>{"sk=", "secret seed ", "signing key ", "private key: "})),
            [](const auto& t) {
              const auto& [value, word] = t;
              return Embedded{word + value, {value.substr(0, 16)}};
            });
      case 5:  // a recovery phrase, as text or a list, on one line
        return rc::gen::map(
            rc::gen::tuple(rc::gen::container<std::vector<std::uint8_t>>(32, rc::gen::arbitrary<std::uint8_t>()),
                           rc::gen::elementOf(std::vector<std::string>{" ", ", ", "\",\"", "\\n", "+"})),
            [](const auto& t) {
              const auto& [bytes, by] = t;
              std::array<std::uint8_t, 32> entropy{};
              std::copy(bytes.begin(), bytes.end(), entropy.begin());
              const auto words = account_crypto::bip39_words(entropy, account_crypto::bip39_english_words());
              return Embedded{"\"" + joined_words(words, by) + "\"",
                              {joined_words(std::vector<std::string>(words.begin(), words.begin() + 3), by),
                               joined_words(std::vector<std::string>(words.end() - 3, words.end()), by)}};
            });
      case 6:  // a card number, grouped by any space
        return rc::gen::map(
            rc::gen::tuple(rc::gen::container<std::string>(14, rc::gen::elementOf(std::string("0123456789"))),
                           rc::gen::elementOf(std::vector<std::string>{"", " ", "-", "\u00A0", "\u202F", "\u2009"})),
            [](const auto& t) {
              const auto& [digits, by] = t;
              const std::string card = luhn_completed("4" + digits);
              std::string grouped;
              for (std::size_t i = 0; i < card.size(); i += 4) grouped += (i ? by : "") + card.substr(i, 4);
              return Embedded{grouped, {card.substr(4, 8), card.substr(8, 4) + by + card.substr(12, 4)}};
            });
      case 7:  // an e-mail address in another script
        return rc::gen::map(
            rc::gen::tuple(rc::gen::elementOf(std::vector<std::string>{"jürgen", "zoë", "用户", "élodie"}),
                           alnum(4, 8)),
            [](const auto& t) {
              const auto& [name, tail] = t;
              return Embedded{name + "." + tail + "@beispiel.de", {tail}};
            });
      case 8:  // a code written in groups after its name
        return rc::gen::map(
            rc::gen::tuple(rc::gen::container<std::string>(3, rc::gen::elementOf(std::string("0123456789"))),
                           rc::gen::container<std::string>(3, rc::gen::elementOf(std::string("0123456789"))),
                           rc::gen::elementOf(std::vector<std::string>{
                               "security code ", "backup codes: ", "verification code is ", "2FA code="})),
            [](const auto& t) {
              const auto& [a, b, name] = t;
              return Embedded{name + "7" + a + " 8" + b, {"7" + a, "8" + b}};
            });
      default:  // a webhook's or a session's token in a URL's path
        return rc::gen::map(
            rc::gen::tuple(alnum(24, 32),
                           rc::gen::elementOf(std::vector<std::string>{
                               "https://chat.example.com/api/webhooks/99/", "http://10.0.0.2/hooks/",
                               "https://x.example/shop;jsessionid=", "https://x.example/api/sessions/"})),
            [](const auto& t) {
              const auto& [value, head] = t;
              return Embedded{head + value + "9z", {value}};
            });
    }
  });
}

RC_GTEST_PROP(BugReportLogsProperty, ASecretOfAnyKindInAnyLogTextNeverGoesOut, ()) {
  const Embedded secret = *embedded_secret();
  const std::string before = *surrounding_text(), after = *surrounding_text();
  const std::string line = "[2026-12-19T11:50:00.000Z][INFO] " + before + secret.line + " " + after;
  const std::string masked = mask_log_line(line, {});
  RC_LOG() << line << "\n -> " << masked << "\n";
  for (const std::string& s : secret.secrets) RC_ASSERT(masked.find(s) == std::string::npos);
}

RC_GTEST_PROP(BugReportLogsProperty, HarmlessLogTextStaysAsItIs, ()) {
  const std::string line = "[2026-12-19T11:50:00.000Z][INFO] " + *surrounding_text();
  RC_ASSERT(mask_log_line(line, {}) == line);
}

}  // namespace
}  // namespace pq::support
