// The lobby, chat and friend records read from the backend's text and written
// for the web interface: the edge cases of each form.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "json/codec.hpp"
#include "json/reader.hpp"
#include "records/friends.hpp"
#include "social/chat_records.hpp"
#include "social/lobby_records.hpp"

namespace pq::social {
namespace {

// Reads the text as T and writes it back; a failure gives its text.
template <class T>
std::string round_trip(const std::string& text) {
  // The result holds either a T or an error text. Reading and writing use the same T, so one row
  // covers both the reading rules and the written form.
  auto r = json::from_text<T>(text);
  // The "error: " prefix is what check() looks for to tell a failure from written JSON, so the two
  // must keep the same spelling.
  return r.ok() ? json::to_text(*r) : "error: " + r.error();
}
// Reads a JSON array of T. The wrapper lets a table row name the element type alone, as in
// list_round_trip<FriendUser>.
template <class T>
std::string list_round_trip(const std::string& text) {
  return round_trip<std::vector<T>>(text);
}

// One table row. The reader is a std::function so that a row can hold either a round_trip instance
// or a lambda that builds or inspects a record itself.
struct Case {
  std::function<std::string(const std::string&)> read;
  std::string input;
  std::string expected;  // the written text, or the start of "error: ..."
};

// Runs the rows in order. It uses EXPECT, not ASSERT, so one wrong row does not hide the results
// of the rows after it, and the input is printed because the line number is the same for the whole
// table.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string got = c.read(c.input);
    // rfind with position 0 can match at the start alone, which makes it a starts-with test.
    if (c.expected.rfind("error: ", 0) == 0) {
      // A failure is compared by its beginning, so "error: invalid type" also accepts a longer
      // message that goes on to name the value or its position. A text that was read with success
      // starts with JSON and cannot match.
      EXPECT_EQ(got.rfind(c.expected, 0), 0u) << c.input << "\n got " << got;
    } else {
      // Written text must match to the last character, which also pins key order, nulls and number
      // format.
      EXPECT_EQ(got, c.expected) << c.input;
    }
  }
}

// The payload is a string that itself contains JSON text. Its escaped quotes must come back
// escaped, so the same constant serves as input and as expected output.
const std::string kMember = R"({"user_id":"u","pseudo":"P","payload":"{\"x\":1}","joined_at":"t"})";
std::string lobby(const std::string& max, const std::string& members = "[]", const std::string& extra = "") {
  return R"({"lobby_id":"l",)" + extra + R"("host_user_id":"h","host_payload":"","visibility":"v","max_players":)" +
         max + R"(,"members":)" + members + R"(,"expires_at":"e"})";
}

// max_players is held to the signed 32-bit range: -2147483648 reads, 2147483648 is an invalid
// value, and 4.0 is an invalid type although it is whole. A lobby may also come as an array of
// eight elements in declared order, and seven are refused. Keys the record does not know, such as
// game_id, are dropped on writing.
TEST(LobbyRecords, ReadAndWriteTheirEdgeCases) {
  // Expected for both a lobby without join_code and one where it is null: the two read alike, and
  // the key is written as null in its declared place after lobby_id.
  const std::string written = R"({"lobby_id":"l","join_code":null,"host_user_id":"h","host_payload":"",)"
                              R"("visibility":"v","max_players":-1,"members":[],"expires_at":"e"})";
  check({
      {round_trip<Lobby>, lobby("-1"), written},
      {round_trip<Lobby>, lobby("-1", "[]", R"("join_code":null,"game_id":"g",)"), written},
      {round_trip<Lobby>, lobby("-2147483648", "[" + kMember + "]", R"("join_code":"J",)"),
       R"({"lobby_id":"l","join_code":"J","host_user_id":"h","host_payload":"","visibility":"v",)"
       R"("max_players":-2147483648,"members":[)" +
           kMember + R"(],"expires_at":"e"})"},
      {round_trip<Lobby>, lobby("4.0"), "error: invalid type"},
      {round_trip<Lobby>, lobby("2147483648"), "error: invalid value"},
      {round_trip<Lobby>, lobby("\"4\""), "error: invalid type"},
      {round_trip<Lobby>, lobby("4", R"([{"user_id":"u","pseudo":"P","payload":""}])"),
       "error: missing field `joined_at`"},
      {round_trip<Lobby>, lobby("4", R"([{"user_id":"u","pseudo":"P","payload":{},"joined_at":"t"}])"),
       "error: invalid type"},
      {round_trip<Lobby>, R"(["l",null,"h","","v",2,[],"e"])",
       written.substr(0, 0) + R"({"lobby_id":"l","join_code":null,"host_user_id":"h","host_payload":"",)"
                              R"("visibility":"v","max_players":2,"members":[],"expires_at":"e"})"},
      {round_trip<Lobby>, R"(["l",null,"h","","v",2,[]])",
       "error: invalid length 7, expected struct Lobby with 8 elements"},
      {round_trip<MyLobbyEnvelope>, R"({"lobby":{}})", "error: missing field `lobby_id`"},
      {round_trip<InviteOk>, R"({"ok":true,"x":[1]})", R"({"ok":true})"},
      {round_trip<InviteOk>, R"({})", "error: missing field `ok`"},
      {round_trip<InviteOk>, R"({"ok":null})", "error: invalid type"},
      {round_trip<InviteOk>, R"({"ok":true,"ok":true})", "error: duplicate field `ok`"},
  });
}

// The sender with its two required keys. kSenderOut is the same person as written, where the
// absent optional keys appear as null.
const std::string kSender = R"({"id":"u","pseudo":"P"})";
const std::string kSenderOut = R"({"id":"u","pseudo":"P","logto_id":null,"avatar_url":null})";
// Here `body` is placed between two commas already in the frame, so it must hold at least one key
// and carry no comma at either end, unlike the `extra` of lobby().
std::string conversation(const std::string& body) {
  return R"({"id":"c",)" + body + R"(,"created_at":"t","messages":[]})";
}

TEST(ChatRecords, ReadAndWriteTheirEdgeCases) {
  // The expected text is built from the record's own field list, so it follows the declared order
  // without a long literal to maintain.
  std::string all_null = "{";
  for (const auto& f : json::field_infos<ChatMessageMetadata>()) {
    // While the text is still the lone "{" its size is 1 and no comma is put in front, so the
    // first key gives "key":null and the later ones ,"key":null.
    all_null += (all_null.size() > 1 ? ",\"" : "\"") + std::string(f.key) + "\":null";
  }
  all_null += "}";
  // The null arrays and the "28 ... 29 elements" message below are written for this count. ASSERT
  // stops the test here if a field is added or removed, before those rows fail with less clear
  // messages.
  ASSERT_EQ(json::field_infos<ChatMessageMetadata>().size(), 29u);
  // Left without its closing bracket, so that the shorter array can be cut from it and each row
  // adds the "]" itself.
  std::string nulls29 = "[null";
  // The loop starts at 1 because the opening text already holds the first null: 1 + 28 = 29.
  for (int i = 1; i < 29; ++i) nulls29 += ",null";
  // Five characters are the length of ",null", so this drops exactly one element.
  const std::string nulls28 = nulls29.substr(0, nulls29.size() - 5);
  check({
      {round_trip<ChatConversation>, conversation(R"("name":"","is_group":false,"members":[])"),
       R"({"id":"c","name":"","is_group":false,"avatar_url":null,"created_at":"t","members":[],"messages":[]})"},
      {round_trip<ChatConversation>, conversation(R"("name":null,"is_group":false,"members":[])"),
       "error: invalid type"},
      {round_trip<ChatConversation>, conversation(R"("name":"n","is_group":1,"members":[])"), "error: invalid type"},
      {round_trip<ChatConversation>, conversation(R"("name":"n","is_group":"true","members":[])"),
       "error: invalid type"},
      {round_trip<ChatConversation>, conversation(R"("name":"n","is_group":true,"members":null)"),
       "error: invalid type"},
      {round_trip<ChatConversation>, conversation(R"("is_group":true)"), "error: missing field `name`"},
      {round_trip<ChatConversation>, conversation(R"("name":"n","isGroup":true,"members":[])"),
       "error: missing field `is_group`"},
      {round_trip<ChatConversation>,
       conversation(R"("name":"n","is_group":true,"avatar_url":null,"avatar_url":null,"members":[])"),
       "error: duplicate field `avatar_url`"},
      // Keys match exactly: a capitalised or unknown key is skipped.
      {round_trip<ChatConversation>, conversation(R"("ID":"x","Name":"y","name":"n","is_group":true,"members":[])"),
       R"({"id":"c","name":"n","is_group":true,"avatar_url":null,"created_at":"t","members":[],"messages":[]})"},
      {round_trip<ChatMember>, R"(["u","P","L"])", R"({"id":"u","pseudo":"P","logto_id":"L","avatar_url":null})"},
      {round_trip<ChatMember>, R"(["u","P"])", "error: invalid length 2, expected struct ChatMember with 4 elements"},
      {round_trip<ChatMessage>, R"({"id":"m","content":"c","sent_at":"s","sender":)" + kSender + "}",
       R"({"id":"m","content":"c","message_type":null,"metadata":null,"status":null,"sent_at":"s","sender":)" +
           kSenderOut + "}"},
      {round_trip<ChatMessage>,
       R"({"id":"m","content":"c","message_type":"ODD","status":"??","metadata":null,"sent_at":"s","sender":)" +
           kSender + "}",
       R"({"id":"m","content":"c","message_type":"ODD","metadata":null,"status":"??","sent_at":"s","sender":)" +
           kSenderOut + "}"},
      {round_trip<ChatMessage>, R"({"id":"m","content":"c","sent_at":1,"sender":)" + kSender + "}",
       "error: invalid type"},
      {round_trip<ChatMessage>, R"({"id":"m","content":"c","sent_at":"s","sender":{"id":"u"}})",
       "error: missing field `pseudo`"},
      {round_trip<ChatMessageMetadata>, "{}", all_null},
      {round_trip<ChatMessageMetadata>, nulls29 + "]", all_null},
      {round_trip<ChatMessageMetadata>, nulls28 + "]",
       "error: invalid length 28, expected struct ChatMessageMetadata with 29 elements"},
      {round_trip<ChatMessageMetadata>, R"("card")", "error: invalid type"},
      {round_trip<ChatMessageMetadata>, R"({"game_id":null,"game_id":"g"})", "error: duplicate field `game_id`"},
      {round_trip<ChatMessageMetadata>, R"({"game_price":"1999"})", "error: invalid type"},
      {[](const std::string& t) {
         // Writes two members instead of the whole record, which keeps the number format in view.
         // The whole number 1999 comes back as 1999.0, and 4.7 keeps its short form with no extra
         // digits.
         auto m = json::from_text<ChatMessageMetadata>(t);
         return m.ok() ? json::to_text(m->game_price) + " " + json::to_text(m->guide_rating) : m.error();
       },
       R"({"game_price":1999,"guide_rating":4.7})", "1999.0 4.7"},
      {[](const std::string& t) {
         // 1e39 fits a double but is beyond the largest 32-bit float, about 3.4e38. Reading still
         // succeeds, and the rating is then written as null.
         auto m = json::from_text<ChatMessageMetadata>(t);
         return m.ok() ? json::to_text(m->guide_rating) : m.error();
       },
       R"({"guide_rating":1e39,"lobby_id":"l","join_code":"j"})", "null"},
      {[](const std::string&) {
         // The input is ignored: JSON has no literal for NaN or infinity, so these values can be
         // put in the record only from code.
         ChatMessageMetadata m;
         m.game_price = std::numeric_limits<double>::quiet_NaN();
         m.guide_rating = -std::numeric_limits<double>::infinity();
         // Numbers that are not finite must be written as null, because anything else would make
         // the output invalid JSON.
         return json::to_text(m.game_price) + " " + json::to_text(m.guide_rating);
       },
       "", "null null"},
  });
}

// The two bodies treat absent values differently. CreateConversationBody writes null for an absent
// key and keeps an empty member_ids list distinct from null. SendMessageBody leaves out an absent
// message_type or metadata, yet a metadata object that is present, even as {}, is written with its
// six keys.
TEST(ChatBodies, ReadAsThePageSendsThemAndWriteAsTheBackendWants) {
  check({
      {round_trip<CreateConversationBody>, "{}", R"({"friend_id":null,"name":null,"member_ids":null})"},
      {round_trip<CreateConversationBody>, R"({"member_ids":[]})", R"({"friend_id":null,"name":null,"member_ids":[]})"},
      {round_trip<CreateConversationBody>, R"({"member_ids":["a",1]})", "error: invalid type"},
      {round_trip<CreateConversationBody>, R"({"member_ids":"a"})", "error: invalid type"},
      {round_trip<SendMessageBody>, R"({"content":"hi"})", R"({"content":"hi"})"},
      {round_trip<SendMessageBody>, R"({"content":null})", "error: invalid type"},
      {round_trip<SendMessageBody>, R"({"message_type":"X"})", "error: missing field `content`"},
      {round_trip<SendMessageBody>, R"({"content":1,"message_type":2})", "error: invalid type"},
      {round_trip<SendMessageBody>, R"({"content":"c","metadata":{}})",
       R"({"content":"c","metadata":{"game_id":null,"listing_id":null,"news_id":null,"update_id":null,"guide_id":null,"share_id":null}})"},
      {round_trip<SendMessageBody>, R"({"content":"c","metadata":"x"})", "error: invalid type"},
      {round_trip<SendMessageBody>, R"(["c",null,[null,null,null,null,null,"s"]])",
       R"({"content":"c","metadata":{"game_id":null,"listing_id":null,"news_id":null,"update_id":null,"guide_id":null,"share_id":"s"}})"},
  });
}

// is_online is required, while online may be left out and becomes false, though an explicit null
// for it is refused. In array form FriendUser may stop after is_online and the rest take their
// defaults, but FriendRequest must give its three elements, even the created_at that its object
// form may omit.
TEST(FriendRecords, ReadAndWriteTheirEdgeCases) {
  using records::FriendRequest;
  using records::FriendRequests;
  using records::FriendUser;
  using records::InviteCodeResponse;
  // The smallest user these records accept: dropping email fails. user_out adds the avatar_url
  // that is written as null.
  const std::string user = R"({"id":"u","pseudo":"P","email":"e"})";
  const std::string user_out = R"({"id":"u","pseudo":"P","email":"e","avatar_url":null})";
  // The tail of a written FriendUser, from the comma after `online` to the closing brace, shared
  // by the rows that leave those keys out.
  const std::string defaults = R"(,"playing_game_id":null,"lobby_id":null,"joinable":false,"current_game_id":null,)"
                               R"("current_game_title":null,"current_game_cover":null})";
  check({
      {round_trip<FriendUser>, R"({"friendship_id":"f","user":)" + user + R"(,"is_online":true})",
       R"({"friendship_id":"f","user":)" + user_out + R"(,"since":null,"is_online":true,"online":false)" + defaults},
      {round_trip<FriendUser>, R"({"friendship_id":"f","user":)" + user + R"(,"online":true})",
       "error: missing field `is_online`"},
      {round_trip<FriendUser>, R"({"friendship_id":"f","user":)" + user + R"(,"is_online":true,"online":null})",
       "error: invalid type"},
      {round_trip<FriendUser>, R"(["f",)" + user + R"(,null,true])",
       R"({"friendship_id":"f","user":)" + user_out + R"(,"since":null,"is_online":true,"online":false)" + defaults},
      {round_trip<FriendUser>, R"({"friendship_id":"f","user":{"id":"u","pseudo":"P"},"is_online":true})",
       "error: missing field `email`"},
      {round_trip<FriendRequests>, R"({"incoming":[]})", "error: missing field `outgoing`"},
      {round_trip<FriendRequest>, R"({"friendship_id":"f","user":)" + user + "}",
       R"({"friendship_id":"f","user":)" + user_out + R"(,"created_at":null})"},
      {round_trip<FriendRequest>, R"(["f",)" + user + "]",
       "error: invalid length 2, expected struct FriendRequest with 3 elements"},
      {round_trip<InviteCodeResponse>, R"({"code":"1"})", "error: missing field `invite_code`"},
      {list_round_trip<FriendUser>, R"({})", "error: invalid type"},
  });
}

// The pseudo is kept character for character: an empty string and the spaces in "012 345 678" come
// back untouched, and no rule on its content is applied at this stage.
TEST(FriendRequestBody, ReadsThePseudoAsTyped) {
  using records::SendFriendRequestBody;
  check({
      {round_trip<SendFriendRequestBody>, R"({"pseudo":"thunderbolt"})", R"({"pseudo":"thunderbolt"})"},
      {round_trip<SendFriendRequestBody>, R"(["thunderbolt"])", R"({"pseudo":"thunderbolt"})"},
      {round_trip<SendFriendRequestBody>, R"({"pseudo":""})", R"({"pseudo":""})"},
      {round_trip<SendFriendRequestBody>, R"({"pseudo":"012 345 678","invite":true})", R"({"pseudo":"012 345 678"})"},
      {round_trip<SendFriendRequestBody>, R"({"pseudo":null})", "error: invalid type: null"},
      {round_trip<SendFriendRequestBody>, R"({})", "error: missing field `pseudo`"},
      // Two texts: too many, read from the text and from the command's buffered arguments.
      {round_trip<SendFriendRequestBody>, R"(["a","b"])", "error: trailing characters"},
      {[](const std::string& t) {
         // Goes through a parsed value instead of the text, which changes the message: the extra
         // element is reported as a length, not as trailing characters. The parse result is
         // dereferenced unchecked, so the input of this row must be valid JSON.
         auto r = json::from_value<SendFriendRequestBody>(*json::parse(t));
         return r.ok() ? json::to_text(*r) : "error: " + r.error();
       },
       R"(["a","b"])", "error: invalid length 2"},
      {round_trip<SendFriendRequestBody>, R"("a")",
       "error: invalid type: string \"a\", expected struct SendFriendRequestBody"},
  });
}

}  // namespace
}  // namespace pq::social
