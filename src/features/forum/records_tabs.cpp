// The codecs and catalogue shapes of the official and community tabs, compiled here once.
#include "forum/records.hpp"

PQ_JSON_DEFINE_CODEC(pq::forum::ForumPatchNote);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumPollOption);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumPoll);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumRoadmap);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumKnownIssue);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumOfficialTab);
PQ_JSON_DEFINE_CODEC(pq::forum::PollVoteBody);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumPollVoteResult);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumStaffMember);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumCommunityChallenge);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumCommunityEvent);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumEventSignupResult);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumActivityItem);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumCommunityProfile);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumLfgPost);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumLfgJoinResult);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumLeaderboardMember);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumCommunityTab);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumPatchNote);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumPollOption);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumPoll);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumRoadmap);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumKnownIssue);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumOfficialTab);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumPollVoteResult);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumStaffMember);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumCommunityChallenge);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumCommunityEvent);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumEventSignupResult);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumActivityItem);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumCommunityProfile);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumLfgPost);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumLfgJoinResult);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumLeaderboardMember);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumCommunityTab);
