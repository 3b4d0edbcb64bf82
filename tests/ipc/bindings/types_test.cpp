// The named types of the catalogue: every one has its definition and every
// reference resolves, and a sample of shapes is pinned field by field with
// their doc texts, kinds, nullability and optional flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "launchers/steam_appinfo.hpp"
#include "program/catalogue.hpp"
#include "program/commands.hpp"
#include "records/collections.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/records/sync_records.hpp"
#include "social/lobby_records.hpp"

namespace pq::ipc {
namespace {

using bindings::ShapeKind;
using bindings::TypeShape;

// A shape as one line: "string", "nullable string", "list SaveTemplate".
std::string spelled(const TypeShape& s) {
  // Wrapping kinds spell their parts recursively through `inner`, so a nullable list of strings
  // comes out as "nullable list string". A map reads `inner[0]` and then `inner[1]`, so both must
  // be present.
  switch (s.kind) {
    case ShapeKind::Any:
      return "any";
    case ShapeKind::Primitive:
      return std::string(bindings::primitive_name(s.primitive));
    case ShapeKind::Nullable:
      return "nullable " + spelled(s.inner[0]);
    case ShapeKind::List:
      return "list " + spelled(s.inner[0]);
    case ShapeKind::Map:
      return "map " + spelled(s.inner[0]) + " " + spelled(s.inner[1]);
    // The separator goes before every element but the first: a bool and a string give "(bool,
    // string)", and a tuple with no elements gives "()".
    case ShapeKind::Tuple: {
      std::string out = "(";
      for (std::size_t i = 0; i < s.inner.size(); ++i) out += (i ? ", " : "") + spelled(s.inner[i]);
      return out + ")";
    }
    // Named kinds stop at their name and don't open their definition, so a type that refers to
    // itself still spells in finite steps.
    case ShapeKind::Reference:
    case ShapeKind::Struct:
    case ShapeKind::Enum:
      return std::string(s.reference.name);
  }
  // The switch has no default, so a kind without a case lands here. "?" equals none of the
  // expected spellings below, so such a field fails its comparison.
  return "?";
}

// Calls `see` for each reference found within one shape, the shape itself included. It doesn't
// follow a reference into the type it names, so mutually referring types can't make it loop; the
// caller covers those definitions by walking every description in turn.
void visit_references(const TypeShape& s, const std::function<void(const TypeShape&)>& see) {
  if (s.kind == ShapeKind::Reference) see(s);
  for (const auto& i : s.inner) visit_references(i, see);
  // `type_shape()` may be null, here and for the fields of variants, and such a field has nothing
  // to walk.
  for (const auto& f : s.fields)
    if (f.type_shape()) visit_references(*f.type_shape(), see);
  for (const auto& v : s.variants)
    for (const auto& f : v.fields)
      if (f.type_shape()) visit_references(*f.type_shape(), see);
}

// Shares one catalogue among the tests below. It is built on first use and never deleted, so the
// pointers that `named` hands out stay valid across tests; treat it as read-only.
struct Types : ::testing::Test {
  static const CommandCatalogue& catalogue() {
    // The table has to come first, since the catalogue is described from it. Both are
    // function-local statics and are initialized once, in this order.
    static auto* table = new CommandTable(program::build_command_table());
    static auto* built = new CommandCatalogue(program::describe_commands(*table));
    return *built;
  }
  // The one description exported as `name`.
  static const bindings::TypeDescription* named(std::string_view name) {
    // Stays null when no description matches, which callers must check before use. The loop
    // doesn't stop at a match, so the last of several equal names would win.
    const bindings::TypeDescription* found = nullptr;
    for (const auto* d : catalogue().types.descriptions())
      if (d->exported_name() == name) found = d;
    return found;
  }
};

// Closes the graph of types: every reference reachable from a description, a command's arguments
// or result, or an event's payload is looked up in the same type set.
TEST_F(Types, EveryTypeIsDefinedAndEveryReferenceResolves) {
  const auto& cat = catalogue();
  EXPECT_FALSE(cat.types.has_placeholders());
  // An ASSERT inside a lambda leaves only the lambda, so one unresolved reference is reported and
  // the walk continues. The lookup goes by key; the name is compared afterwards, because a
  // reference carries its own copy of it that could differ.
  auto resolves = [&](const TypeShape& ref) {
    const auto* d = cat.types.find(ref.reference.key);
    ASSERT_NE(d, nullptr) << ref.reference.name;
    EXPECT_EQ(d->name, ref.reference.name);
  };
  for (const auto* d : cat.types.descriptions()) {
    SCOPED_TRACE(d->name);
    // A description's shape also carries a reference, which must point back at the description
    // itself.
    EXPECT_EQ(d->shape.reference.key, d->key);
    visit_references(d->shape, resolves);
  }
  // A signature may have no result, so it is tested before its `ok` side is walked.
  for (const auto& sig : cat.commands) {
    for (const auto& a : sig.arguments) visit_references(a.type, resolves);
    if (sig.result) visit_references(sig.result->ok, resolves);
  }
  for (const auto& e : cat.events) visit_references(e.payload, resolves);
}

TEST_F(Types, SampleShapesFieldByField) {
  // The operating system record's doc text: a first line, an empty one,
  // four more.
  static constexpr std::string_view kSixLines = "six lines";
  // `type` and `optional` are separate claims. In AuthProfile, `email` is "nullable string" and
  // not optional, so its key is expected even when the value is null, while `avatar_url` is
  // nullable and may also be missing. A row that gives no `doc` claims that the field has no doc
  // text.
  struct Field {
    std::string_view name, type;
    bool optional;
    std::string_view doc = {};
  };
  // Fields are matched by position, so they must be listed in the catalogue's order and without
  // gaps.
  struct Case {
    std::string_view type, doc;
    std::vector<Field> fields;
  };
  // Doc texts are compared byte for byte, including the leading space of each line and the "\n"
  // between lines.
  const Case cases[] = {
      {"AuthResult",
       " Auth result type for commands",
       {{"success", "bool", false},
        {"error", "nullable string", false},
        {"error_code", "nullable AuthErrorCode", false},
        {"user", "nullable User", false},
        {"offline", "bool", false, " True when the account was activated from cache without a token refresh."}}},
      {"User",
       " User information from the ID token",
       {{"id", "string", false},
        {"email", "nullable string", false},
        {"name", "nullable string", false},
        {"pseudo", "nullable string", false},
        {"avatar_url", "nullable string", false}}},
      {"AuthSnapshot",
       " Snapshot of the auth state for the UI, in a single IPC round trip.",
       {{"authenticated", "bool", false}, {"offline", "bool", false}, {"user", "nullable User", false}}},
      {"RestoreSessionResult",
       " Result of silently restoring the last active account on startup.",
       {{"restored", "bool", false}, {"offline", "bool", false}}},
      {"RememberedAccountsList",
       " List of accounts remembered on this device, plus the active one.",
       {{"active", "nullable string", false}, {"accounts", "list RememberedAccount", false}}},
      {"AuthProfile",
       " Profile payload from GET/PATCH /auth/profile.\n Backend currently returns `emailVerified` in camelCase.",
       {{"id", "string", false},
        {"email", "nullable string", false},
        {"name", "nullable string", false},
        {"pseudo", "nullable string", false},
        {"avatar_url", "nullable string", true},
        {"emailVerified", "nullable bool", true}}},
      {"RememberedAccount",
       " Non-secret display metadata for a remembered account (shown in the picker).",
       {{"id", "string", false},
        {"email", "nullable string", false},
        {"name", "nullable string", false},
        {"pseudo", "nullable string", false},
        {"avatar_url", "nullable string", true},
        {"created_at", "u64", false}}},
      {"ModInstallState",
       " Compact per-user state returned by install/active/update mutations.",
       {{"id", "string", false},
        {"installed", "bool", false},
        {"active", "bool", false},
        {"order", "nullable i32", false},
        {"updateAvailable", "bool", true}}},
      // Only the edition may be null; it is always written (null when none).
      {"OsDisplayInfo",
       kSixLines,
       {{"label", "string", false},
        {"name", "string", false},
        {"version", "string", false},
        {"edition", "nullable string", false}}},
      {"SteamCloudInfo",
       "",
       {{"supported", "bool", false}, {"templates", "list SaveTemplate", false}, {"proven", "bool", true}}},
      // The request bodies no command signature names.
      {"SetActiveBody", "", {{"active", "bool", false}}},
      {"ReorderBody", "", {{"order", "list string", false}}},
      {"ProfileBody", "", {{"active_ids", "list string", false}}},
      {"HelpfulBody", "", {{"voted", "bool", false}}},
      {"ReactToNewsBody", "", {{"reaction_type", "string", false}}},
      {"AddNewsCommentBody", "", {{"content", "string", false}}},
  };
  // The ASSERTs in this loop end the whole test, so a missing type or a wrong field count leaves
  // the later rows and the AuthErrorCode part unchecked.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const auto* d = named(c.type);
    ASSERT_NE(d, nullptr) << "not in the catalogue";
    // `kSixLines` is a marker and not a doc text. For it only the opening and the line count are
    // checked: one line, an empty one and four more make six lines, hence five newlines and none
    // at the end.
    if (c.doc == kSixLines) {
      EXPECT_TRUE(d->doc.starts_with(" User-facing OS label for the store compatibility checker.\n\n")) << d->doc;
      EXPECT_EQ(std::count(d->doc.begin(), d->doc.end(), '\n'), 5) << d->doc;
    } else {
      EXPECT_EQ(d->doc, c.doc);
    }
    ASSERT_EQ(d->shape.kind, ShapeKind::Struct);
    // Equal sizes are required before the loop below uses one index for both lists.
    ASSERT_EQ(d->shape.fields.size(), c.fields.size());
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
      const auto& f = d->shape.fields[i];
      const auto& want = c.fields[i];
      SCOPED_TRACE(want.name);
      EXPECT_EQ(f.name, want.name);
      // Checked ahead of `spelled`, which needs a shape to dereference.
      ASSERT_NE(f.type_shape(), nullptr);
      EXPECT_EQ(spelled(*f.type_shape()), want.type);
      EXPECT_EQ(f.optional, want.optional);
      EXPECT_EQ(f.doc, want.doc);
    }
  }

  // The sign-in failure's kinds, each with its text, the ellipsis kept.
  const auto* code = named("AuthErrorCode");
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->doc,
            " Machine-readable reason a sign-in or refresh failed. The UI branches on\n"
            " this, never on the human-readable `error` string.");
  // The order is part of the check. The ellipsis is given as its three UTF-8 bytes; the ")" after
  // it isn't a hex digit, so it ends the last escape.
  const std::pair<std::string_view, std::string_view> variants[] = {
      {"GrantInvalid", " The stored grant is dead: the user must sign in again."},
      {"Network", " The identity provider or the API could not be reached."},
      {"Server", " The server answered with a 5xx."},
      {"Rejected", " The server refused the request (4xx that is not a dead grant)."},
      {"Config", " The local flow is misconfigured or out of step (state mismatch, \xE2\x80\xA6)."},
  };
  ASSERT_EQ(code->shape.variants.size(), std::size(variants));
  for (std::size_t i = 0; i < std::size(variants); ++i) {
    EXPECT_EQ(code->shape.variants[i].name, variants[i].first);
    EXPECT_EQ(code->shape.variants[i].doc, variants[i].second);
  }
}

// A Steam Cloud description has two writing orders. As stored text (a
// mirror entry's row in the library cache, the appinfo cache file) its keys
// and its templates' keys keep their declaration order; as a value (each
// game of the external-library sync body) they are sorted by their bytes.
// Both write `proven` although a reader may find it missing, and a template
// without a pattern with a null one.
TEST_F(Types, SteamCloudInfoIsWrittenInTwoOrders) {
  // `proven` is false and the pattern is empty on purpose: these are the values a writer might
  // leave out, and both texts below require them to be written.
  const save_sync::SteamCloudInfo info{true, {{"windows", "<home>/Saves", std::nullopt, false, "save"}}, false};
  const std::string as_text =
      R"({"supported":true,"templates":[{"os":"windows","path_template":"<home>/Saves","pattern":null,)"
      R"("is_glob":false,"kind":"save"}],"proven":false})";
  // Sorted order puts `proven` before `supported` and `templates`. Inside the template
  // `path_template` precedes `pattern`, because they first differ at "h" against "t".
  const std::string as_value =
      R"({"proven":false,"supported":true,"templates":[{"is_glob":false,"kind":"save","os":"windows",)"
      R"("path_template":"<home>/Saves","pattern":null}]})";

  // The record's bytes inside what a writer wrote, found after `member`.
  const auto after = [](const std::string& written, std::string_view member, std::size_t length) {
    // When `member` is absent, the result is a message that can't equal the expected text, so the
    // failure shows what was written. Otherwise it cuts `length` bytes after the first occurrence,
    // which is why callers pass the expected text's size.
    const auto at = written.find(member);
    return at == std::string::npos ? "no " + std::string(member) + " in " + written
                                   : written.substr(at + member.size(), length);
  };
  save_sync::MirrorEntry entry;
  entry.key = "steam:70";
  entry.source = records::LibrarySource::Steam;
  entry.external_id = "70";
  entry.title = "Half-Light";
  entry.steam_cloud = info;
  // The cache holds a single app, so "70" is the first key under `apps` and the search text
  // `"apps":{"70":` can find it.
  const launchers::AppinfoCache cache{"/steam/appcache/appinfo.vdf|1|2", {"70"}, {{"70", info}}};
  save_sync::SyncGamePayload game;
  game.source = records::LibrarySource::Steam;
  game.external_id = "70";
  game.title = "Half-Light";
  game.steam_cloud = info;

  // `written` owns its text, while `expected` refers to `as_text` or `as_value`, which must
  // outlive the table. The first three rows use `to_text`; the last two build a value first and
  // then print it compactly.
  const struct {
    std::string_view writer;
    std::string written;
    const std::string& expected;
  } cases[] = {
      {"the record as text", json::to_text(info), as_text},
      {"a mirror entry's row", after(json::to_text(entry), R"("steam_cloud":)", as_text.size()), as_text},
      {"the appinfo cache file", after(json::to_text(cache), R"("apps":{"70":)", as_text.size()), as_text},
      {"the record as a value", json::to_compact(json::build_value(info)), as_value},
      {"a game of the library sync body", json::to_compact(*json::build_value(game).find("steam_cloud")), as_value},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected) << c.writer;
}

// The lobby the player is in goes out with its join code null, not left out.
TEST_F(Types, MyLobbyWritesItsJoinCodeAsNull) {
  const auto* d = named("MyLobby");
  ASSERT_NE(d, nullptr);
  const bindings::ShapeField* join = nullptr;
  for (const auto& f : d->shape.fields)
    if (f.name == "join_code") join = &f;
  // `join` points into the shared catalogue and is null if the lobby has no such field.
  ASSERT_NE(join, nullptr);
  EXPECT_EQ(spelled(*join->type_shape()), "nullable string");
  // Nullable without optional tells the page that the key is there. The next check holds the
  // writer to that with a default lobby, which has no code to write.
  EXPECT_FALSE(join->optional);
  EXPECT_NE(json::to_text(social::MyLobby{}).find("\"join_code\":null"), std::string::npos);
}

// The collection rule's eighteen conditions: the catalogue's variants are the
// names its reader lists when a condition names none of them.
TEST_F(Types, RuleConditionVariantsAreTheReadersNames) {
  const auto* d = named("RuleCondition");
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->shape.kind, ShapeKind::Enum);
  // The tag is the key that selects the variant, and the same key is used in the JSON that is read
  // below.
  EXPECT_EQ(d->shape.tag, "type");
  // The count is pinned, so adding or removing a condition means changing this number too.
  ASSERT_EQ(d->shape.variants.size(), 18u);
  // Rebuilds the reader's message from the catalogue. Variants `a` and `b` would end it with "one
  // of `a`, `b`", so the names must agree in order as well as in spelling.
  std::string expected = "unknown variant `nope`, expected one of ";
  for (std::size_t i = 0; i < d->shape.variants.size(); ++i)
    expected += (i ? ", `" : "`") + std::string(d->shape.variants[i].name) + "`";
  auto read = json::from_text<records::RuleCondition>(R"({"type":"nope"})");
  ASSERT_FALSE(read);
  // A substring search leaves room for other text around the message, while the list of names must
  // appear whole.
  EXPECT_NE(read.error().find(expected), std::string::npos) << read.error() << "\n" << expected;
}

}  // namespace
}  // namespace pq::ipc
