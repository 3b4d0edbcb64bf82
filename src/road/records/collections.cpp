// Collections, their previews and request bodies: their codecs and catalogue
// shapes, compiled here once (the rule tree is in collection_rules.cpp).
#include "records/collections.hpp"

PQ_JSON_DEFINE_CODEC(pq::records::CollectionKind);
PQ_JSON_DEFINE_CODEC(pq::records::CollectionItemRole);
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
PQ_BINDINGS_DEFINE_SHAPE(pq::records::CollectionManualItem);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::LibraryCollection);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::CollectionPreview);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::SetFavoriteForm);
