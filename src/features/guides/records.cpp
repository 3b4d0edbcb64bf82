// The guide records' codecs and catalogue shapes, compiled here once.
#include "guides/records.hpp"

// Each line here answers a `PQ_JSON_DECLARE_CODEC` in the header; a new record that is sent or
// received as JSON needs both.
PQ_JSON_DEFINE_CODEC(pq::guides::GuideImage);
PQ_JSON_DEFINE_CODEC(pq::guides::GuideKeybind);
PQ_JSON_DEFINE_CODEC(pq::guides::GuideBlock);
PQ_JSON_DEFINE_CODEC(pq::guides::GuideSection);
PQ_JSON_DEFINE_CODEC(pq::guides::Guide);
PQ_JSON_DEFINE_CODEC(pq::guides::GuideUserState);
PQ_JSON_DEFINE_CODEC(pq::guides::GuideViewResult);
PQ_JSON_DEFINE_CODEC(pq::guides::PopularGuide);
PQ_JSON_DEFINE_CODEC(pq::guides::PopularGuidesResponse);
PQ_JSON_DEFINE_CODEC(pq::guides::GuideDetail);
PQ_JSON_DEFINE_CODEC(pq::guides::GuideImageUpload);
PQ_JSON_DEFINE_CODEC(pq::guides::GuideDeleted);
PQ_JSON_DEFINE_CODEC(pq::guides::CreateGuideInput);
PQ_JSON_DEFINE_CODEC(pq::guides::UpdateGuideInput);
PQ_JSON_DEFINE_CODEC(pq::guides::SavedBody);
PQ_JSON_DEFINE_CODEC(pq::guides::HelpfulBody);
PQ_JSON_DEFINE_CODEC(pq::guides::GuideImageBody);
// Shapes exist for the thirteen records below only. `PopularGuidesResponse`, `SavedBody`,
// `HelpfulBody` and `GuideImageBody` have a codec but no shape line, here or in the header. The
// first never reaches the page, because `popular` unwraps it; the other three are bodies that the
// commands build themselves. Keep this list in step with the header's.
PQ_BINDINGS_DEFINE_SHAPE(pq::guides::GuideImage);
PQ_BINDINGS_DEFINE_SHAPE(pq::guides::GuideKeybind);
PQ_BINDINGS_DEFINE_SHAPE(pq::guides::GuideBlock);
PQ_BINDINGS_DEFINE_SHAPE(pq::guides::GuideSection);
PQ_BINDINGS_DEFINE_SHAPE(pq::guides::Guide);
PQ_BINDINGS_DEFINE_SHAPE(pq::guides::GuideUserState);
PQ_BINDINGS_DEFINE_SHAPE(pq::guides::GuideViewResult);
PQ_BINDINGS_DEFINE_SHAPE(pq::guides::PopularGuide);
PQ_BINDINGS_DEFINE_SHAPE(pq::guides::GuideDetail);
PQ_BINDINGS_DEFINE_SHAPE(pq::guides::GuideImageUpload);
PQ_BINDINGS_DEFINE_SHAPE(pq::guides::GuideDeleted);
PQ_BINDINGS_DEFINE_SHAPE(pq::guides::CreateGuideInput);
PQ_BINDINGS_DEFINE_SHAPE(pq::guides::UpdateGuideInput);
