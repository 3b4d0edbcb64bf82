/*
 * Models the chat JSON as plain structs, each paired with a constexpr json_describe that ties key
 * names to members and says which keys must be present. Answers nest by value: a conversation
 * holds its members and its message previews, and previews and full messages alike hold their
 * sender as a ChatMember. In the other direction, SendMessageBody and CreateConversationBody carry
 * what the page asks for. A new record needs its struct, its descriptor, a line in both declare
 * blocks at the end and the matching define lines in the source file.
 */
#pragma once
// The chat service's records: conversations, their members and messages as
// the chat commands hand them to the web interface, the card a message may
// carry, and the two request bodies the page sends.
#include <optional>
#include <string>
#include <vector>

#include "bindings/describe.hpp"
#include "json/codec.hpp"

namespace pq::social {

// The person shape shared by conversation members and message senders, so a change here reaches
// both.
struct ChatMember {
  std::string id;
  std::string pseudo;
  // The member's account id at the sign-in service.
  std::optional<std::string> logto_id;
  std::optional<std::string> avatar_url;
};
// Found by argument-dependent lookup: json::Of<ChatMember> brings in the namespace of ChatMember,
// so the descriptor has to sit in pq::social next to its struct. Its return type is deduced, so a
// caller must see this body and not just a declaration.
constexpr auto json_describe(json::Of<ChatMember>) {
  using R = ChatMember;
  return json::record<R>("ChatMember", json::required("id", &R::id), json::required("pseudo", &R::pseudo),
                         json::optional("logto_id", &R::logto_id), json::defaulted("avatar_url", &R::avatar_url));
}

// A message as a conversation lists it.
struct ChatLastMessage {
  std::string content;
  std::optional<std::string> message_type;
  // Kept as the text that came; nothing here parses or compares it.
  std::string sent_at;
  // Held by value, so ChatMember has to be complete above this struct.
  ChatMember sender;
};
constexpr auto json_describe(json::Of<ChatLastMessage>) {
  using R = ChatLastMessage;
  // Declares no id, metadata or status, unlike ChatMessage, so a preview cannot be matched to a
  // full message by id or show its card.
  return json::record<R>("ChatLastMessage", json::required("content", &R::content),
                         json::optional("message_type", &R::message_type), json::required("sent_at", &R::sent_at),
                         json::required("sender", &R::sender));
}

struct ChatConversation {
  std::string id;
  std::string name;
  // False is just the C++ starting value; the descriptor requires the key, so a missing one does
  // not quietly mean a direct conversation.
  bool is_group = false;
  std::optional<std::string> avatar_url;
  std::string created_at;
  std::vector<ChatMember> members;
  // Previews, not ChatMessage records. A conversation with no messages still needs the key, with
  // an empty array.
  std::vector<ChatLastMessage> messages;
};
constexpr auto json_describe(json::Of<ChatConversation>) {
  using R = ChatConversation;
  return json::record<R>("ChatConversation", json::required("id", &R::id), json::required("name", &R::name),
                         json::required("is_group", &R::is_group), json::optional("avatar_url", &R::avatar_url),
                         json::required("created_at", &R::created_at), json::required("members", &R::members),
                         json::required("messages", &R::messages));
}

// The card of a sharing message: one flat union of every card kind's fields
// (the kind is the message's `message_type`). Prices are in minor units.
struct ChatMessageMetadata {
  std::optional<std::string> game_id;
  std::optional<std::string> listing_id;
  std::optional<std::string> game_title;
  std::optional<std::string> game_image;
  // With minor units, 1999 stands for 19.99 in a currency of two decimals.
  std::optional<double> game_price;
  std::optional<double> game_sale_price;
  std::optional<double> game_promo;
  std::optional<std::string> seller_pseudo;
  std::optional<double> marketplace_price;
  std::optional<std::string> news_id;
  std::optional<std::string> news_title;
  std::optional<std::string> news_excerpt;
  std::optional<std::string> news_image;
  std::optional<std::string> update_id;
  std::optional<std::string> update_version;
  std::optional<std::string> update_status;
  std::optional<std::string> update_excerpt;
  std::optional<std::string> guide_id;
  std::optional<std::string> guide_title;
  std::optional<std::string> guide_summary;
  std::optional<std::string> guide_category;
  std::optional<std::string> guide_author;
  std::optional<std::string> guide_avatar;
  std::optional<std::string> guide_cover;
  // A float, unlike the double prices above: 4.3 is stored as about 4.3000002, so compare it with
  // a tolerance and not for equality.
  std::optional<float> guide_rating;
  std::optional<std::string> share_id;
  std::optional<std::string> share_status;
  std::optional<std::string> share_title;
  std::optional<std::string> share_version_created_at;
};
constexpr auto json_describe(json::Of<ChatMessageMetadata>) {
  using R = ChatMessageMetadata;
  // Not one key is required, so a card can fill its own group and leave the others empty. A field
  // for a new card kind has to be optional too; a required one would make the cards of the other
  // kinds unreadable.
  return json::record<R>(
      "ChatMessageMetadata", json::optional("game_id", &R::game_id), json::optional("listing_id", &R::listing_id),
      json::optional("game_title", &R::game_title), json::optional("game_image", &R::game_image),
      json::optional("game_price", &R::game_price), json::optional("game_sale_price", &R::game_sale_price),
      json::optional("game_promo", &R::game_promo), json::optional("seller_pseudo", &R::seller_pseudo),
      json::optional("marketplace_price", &R::marketplace_price), json::optional("news_id", &R::news_id),
      json::optional("news_title", &R::news_title), json::optional("news_excerpt", &R::news_excerpt),
      json::optional("news_image", &R::news_image), json::optional("update_id", &R::update_id),
      json::optional("update_version", &R::update_version), json::optional("update_status", &R::update_status),
      json::optional("update_excerpt", &R::update_excerpt), json::optional("guide_id", &R::guide_id),
      json::optional("guide_title", &R::guide_title), json::optional("guide_summary", &R::guide_summary),
      json::optional("guide_category", &R::guide_category), json::optional("guide_author", &R::guide_author),
      json::optional("guide_avatar", &R::guide_avatar), json::optional("guide_cover", &R::guide_cover),
      json::optional("guide_rating", &R::guide_rating), json::optional("share_id", &R::share_id),
      json::optional("share_status", &R::share_status), json::optional("share_title", &R::share_title),
      json::optional("share_version_created_at", &R::share_version_created_at));
}

struct ChatMessage {
  std::string id;
  std::string content;
  std::optional<std::string> message_type;
  // Empty for a message without a card. The metadata itself does not name its kind, so read it
  // together with message_type.
  std::optional<ChatMessageMetadata> metadata;
  std::optional<std::string> status;
  std::string sent_at;
  ChatMember sender;
};
constexpr auto json_describe(json::Of<ChatMessage>) {
  using R = ChatMessage;
  return json::record<R>("ChatMessage", json::required("id", &R::id), json::required("content", &R::content),
                         json::optional("message_type", &R::message_type), json::optional("metadata", &R::metadata),
                         json::optional("status", &R::status), json::required("sent_at", &R::sent_at),
                         json::required("sender", &R::sender));
}

// What a card points at, as the page sends it; the backend fills in the rest.
struct SendMessageMetadata {
  // These six ids have the same names as in ChatMessageMetadata, but the titles, prices and images
  // of that record are not sent.
  std::optional<std::string> game_id;
  std::optional<std::string> listing_id;
  std::optional<std::string> news_id;
  std::optional<std::string> update_id;
  std::optional<std::string> guide_id;
  std::optional<std::string> share_id;
};
constexpr auto json_describe(json::Of<SendMessageMetadata>) {
  using R = SendMessageMetadata;
  return json::record<R>("SendMessageMetadata", json::optional("game_id", &R::game_id),
                         json::optional("listing_id", &R::listing_id), json::optional("news_id", &R::news_id),
                         json::optional("update_id", &R::update_id), json::optional("guide_id", &R::guide_id),
                         json::optional("share_id", &R::share_id));
}

// The body of POST "/chat/conversations/{id}/messages": "message_type" and
// "metadata" go out only when set.
struct SendMessageBody {
  std::string content;
  // Nothing here checks that message_type and the id set in metadata belong together.
  std::optional<std::string> message_type;
  std::optional<SendMessageMetadata> metadata;
};
constexpr auto json_describe(json::Of<SendMessageBody>) {
  using R = SendMessageBody;
  // A plain text message goes out as {"content":"hi"}. With a card, content is still written, and
  // metadata's own keys lack omit_if_absent, so the unset ids inside it are not dropped the way an
  // unset metadata is.
  return json::record<R>("SendMessageBody", json::required("content", &R::content),
                         json::defaulted("message_type", &R::message_type).omit_if_absent(),
                         json::defaulted("metadata", &R::metadata).omit_if_absent());
}

// The body of POST "/chat/conversations": a friend for a direct conversation,
// or a name and members for a group; all three keys always go out.
struct CreateConversationBody {
  std::optional<std::string> friend_id;
  std::optional<std::string> name;
  // An empty optional and an empty vector are different requests: the first writes null, the
  // second an empty array.
  std::optional<std::vector<std::string>> member_ids;
};
constexpr auto json_describe(json::Of<CreateConversationBody>) {
  using R = CreateConversationBody;
  // A direct conversation goes out as {"friend_id":"u7","name":null,"member_ids":null}. The type
  // does not stop a caller from filling both forms or neither.
  return json::record<R>("CreateConversationBody", json::optional("friend_id", &R::friend_id),
                         json::optional("name", &R::name), json::optional("member_ids", &R::member_ids));
}

}  // namespace pq::social

// The macros take fully qualified names and stand outside the namespace.
PQ_JSON_DECLARE_CODEC(pq::social::ChatMember);
PQ_JSON_DECLARE_CODEC(pq::social::ChatLastMessage);
PQ_JSON_DECLARE_CODEC(pq::social::ChatConversation);
PQ_JSON_DECLARE_CODEC(pq::social::ChatMessageMetadata);
PQ_JSON_DECLARE_CODEC(pq::social::ChatMessage);
PQ_JSON_DECLARE_CODEC(pq::social::SendMessageMetadata);
PQ_JSON_DECLARE_CODEC(pq::social::SendMessageBody);
PQ_JSON_DECLARE_CODEC(pq::social::CreateConversationBody);
// Names the same eight records as the codec block, since each of them also crosses to the web
// interface.
PQ_BINDINGS_DECLARE_SHAPE(pq::social::ChatMember);
PQ_BINDINGS_DECLARE_SHAPE(pq::social::ChatLastMessage);
PQ_BINDINGS_DECLARE_SHAPE(pq::social::ChatConversation);
PQ_BINDINGS_DECLARE_SHAPE(pq::social::ChatMessageMetadata);
PQ_BINDINGS_DECLARE_SHAPE(pq::social::ChatMessage);
PQ_BINDINGS_DECLARE_SHAPE(pq::social::SendMessageMetadata);
PQ_BINDINGS_DECLARE_SHAPE(pq::social::SendMessageBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::social::CreateConversationBody);
