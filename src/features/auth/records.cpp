#include "auth/records.hpp"

PQ_JSON_DEFINE_CODEC(pq::auth::TokenResponse);
PQ_JSON_DEFINE_CODEC(pq::auth::IdTokenClaims);
PQ_JSON_DEFINE_CODEC(pq::auth::SubjectClaim);
PQ_JSON_DEFINE_CODEC(pq::auth::OAuthErrorBody);
PQ_JSON_DEFINE_CODEC(pq::auth::User);
PQ_JSON_DEFINE_CODEC(pq::auth::CachedSession);
PQ_JSON_DEFINE_CODEC(pq::auth::TokenSecrets);
PQ_JSON_DEFINE_CODEC(pq::auth::SessionStore);
PQ_JSON_DEFINE_CODEC(pq::auth::AuthResult);
PQ_JSON_DEFINE_CODEC(pq::auth::AuthSnapshot);
PQ_JSON_DEFINE_CODEC(pq::auth::RestoreSessionResult);
PQ_JSON_DEFINE_CODEC(pq::auth::AuthProfile);
PQ_JSON_DEFINE_CODEC(pq::auth::AuthProfileResponse);
PQ_JSON_DEFINE_CODEC(pq::auth::AuthProfileUpdateResponse);
PQ_JSON_DEFINE_CODEC(pq::auth::AccountAvatar);
PQ_JSON_DEFINE_CODEC(pq::auth::UpdateAuthProfileBody);
PQ_JSON_DEFINE_CODEC(pq::auth::SetAvatarBody);
