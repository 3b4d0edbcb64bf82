/*
 * Defines the codecs and binding shapes that the header declares for the game records. The member
 * lists themselves come from the json_describe functions in the header, so a changed member is
 * edited there and not here.
 */
#include "records/game.hpp"

PQ_JSON_DEFINE_CODEC(pq::records::Publisher);
PQ_JSON_DEFINE_CODEC(pq::records::LibraryGameTag);
PQ_JSON_DEFINE_CODEC(pq::records::GameLanguage);
PQ_JSON_DEFINE_CODEC(pq::records::GameBasic);
PQ_JSON_DEFINE_CODEC(pq::records::GameName);
PQ_JSON_DEFINE_CODEC(pq::records::DLCType);
PQ_JSON_DEFINE_CODEC(pq::records::DLC);
PQ_JSON_DEFINE_CODEC(pq::records::StorageType);
PQ_JSON_DEFINE_CODEC(pq::records::Game);
PQ_JSON_DEFINE_CODEC(pq::records::Achievement);
PQ_JSON_DEFINE_CODEC(pq::records::GameRequirements);
// The same eleven types as above; GameDetails and GameOwner are described in the header but have
// neither codec nor shape.
PQ_BINDINGS_DEFINE_SHAPE(pq::records::Publisher);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::LibraryGameTag);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::GameLanguage);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::GameBasic);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::GameName);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::DLCType);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::DLC);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::StorageType);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::Game);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::Achievement);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::GameRequirements);
