/*
 * Defines, in one translation unit, the codec and the catalogue shape that the header's closing
 * blocks declare for the eight chat records; a record added there needs a line in both blocks
 * here.
 */
#include "social/chat_records.hpp"

PQ_JSON_DEFINE_CODEC(pq::social::ChatMember);
PQ_JSON_DEFINE_CODEC(pq::social::ChatLastMessage);
PQ_JSON_DEFINE_CODEC(pq::social::ChatConversation);
PQ_JSON_DEFINE_CODEC(pq::social::ChatMessageMetadata);
PQ_JSON_DEFINE_CODEC(pq::social::ChatMessage);
PQ_JSON_DEFINE_CODEC(pq::social::SendMessageMetadata);
PQ_JSON_DEFINE_CODEC(pq::social::SendMessageBody);
PQ_JSON_DEFINE_CODEC(pq::social::CreateConversationBody);
PQ_BINDINGS_DEFINE_SHAPE(pq::social::ChatMember);
PQ_BINDINGS_DEFINE_SHAPE(pq::social::ChatLastMessage);
PQ_BINDINGS_DEFINE_SHAPE(pq::social::ChatConversation);
PQ_BINDINGS_DEFINE_SHAPE(pq::social::ChatMessageMetadata);
PQ_BINDINGS_DEFINE_SHAPE(pq::social::ChatMessage);
PQ_BINDINGS_DEFINE_SHAPE(pq::social::SendMessageMetadata);
PQ_BINDINGS_DEFINE_SHAPE(pq::social::SendMessageBody);
PQ_BINDINGS_DEFINE_SHAPE(pq::social::CreateConversationBody);
