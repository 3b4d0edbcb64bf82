#include "records/collections.hpp"

PQ_JSON_DEFINE_CODEC(pq::records::CollectionKind);
PQ_JSON_DEFINE_CODEC(pq::records::CollectionItemRole);
PQ_JSON_DEFINE_CODEC(pq::records::RuleGroup);
PQ_JSON_DEFINE_CODEC(pq::records::RuleNode);
PQ_JSON_DEFINE_CODEC(pq::records::RuleCondition);
PQ_JSON_DEFINE_CODEC(pq::records::CollectionManualItem);
PQ_JSON_DEFINE_CODEC(pq::records::LibraryCollection);
PQ_JSON_DEFINE_CODEC(pq::records::CollectionPreview);
PQ_JSON_DEFINE_CODEC(pq::records::CreateCollectionBody);
PQ_JSON_DEFINE_CODEC(pq::records::UpdateCollectionBody);
PQ_JSON_DEFINE_CODEC(pq::records::PreviewCollectionBody);
PQ_JSON_DEFINE_CODEC(pq::records::SetCollectionItemsBody);
PQ_JSON_DEFINE_CODEC(pq::records::SetFavoriteForm);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::CollectionKind);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::CollectionItemRole);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::RuleGroup);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::RuleNode);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::RuleCondition);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::CollectionManualItem);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::LibraryCollection);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::CollectionPreview);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::SetFavoriteForm);
