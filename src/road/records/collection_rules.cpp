// The rule tree of smart collections: its codecs and catalogue shapes,
// compiled here once.
#include "records/collections.hpp"

PQ_JSON_DEFINE_CODEC(pq::records::RuleGroup);
PQ_JSON_DEFINE_CODEC(pq::records::RuleNode);
PQ_JSON_DEFINE_CODEC(pq::records::RuleCondition);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::RuleGroup);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::RuleNode);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::RuleCondition);
