#include "account_keys/account_key_commands.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "account_crypto/commands.hpp"
#include "account_crypto/key_store.hpp"
#include "api/feature_context.hpp"
#include "runtime/runtime.hpp"

namespace pq::account_keys {

using namespace ipc;

namespace {

namespace ac = account_crypto;
using Features = std::shared_ptr<api::FeatureContext>;
using Keys = std::shared_ptr<ac::AccountKeys>;

// Runs jobs one at a time, in the order they were posted, on a thread pool:
// the key commands keep the order and exclusivity they would have on the
// main thread without holding it.
class SerialJobs : public std::enable_shared_from_this<SerialJobs> {
 public:
  void post(boost::asio::thread_pool& pool, std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(job));
      if (running_) return;
      running_ = true;
    }
    boost::asio::post(pool, [self = shared_from_this()] { self->drain(); });
  }

 private:
  void drain() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mu_);
        if (jobs_.empty()) {
          running_ = false;
          return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mu_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;
};

ipc::CommandTable::Offload serial_blocking_pool() {
  auto jobs = std::make_shared<SerialJobs>();
  return [jobs](fw::Invoke& invoke, std::function<void()> job) {
    jobs->post(invoke.message.app->runtime().blocking_pool(), std::move(job));
  };
}

Status bind_enrolled_key(Features features, Keys keys, const std::string& key_id, const std::string& key_type,
                         const std::string& trust_level, const std::string& public_key_fpr_hex,
                         const std::string& public_key_spki_hex) {
  return ac::bind_enrolled_account_key(*keys, features->session.account_id(), key_id, key_type, trust_level,
                                       public_key_fpr_hex, public_key_spki_hex);
}

Result<ac::LocalAccountKeyInfo> local_key_info(Features features, Keys keys) {
  return ac::get_local_account_key_info(*keys, features->session.account_id());
}

Result<ac::AccountKeyPublic> ephemeral_key(Features features, Keys keys) {
  return ac::create_ephemeral_account_key(*keys, features->session.account_id());
}

Result<ac::RecoveryPhrase> recovery_phrase(Features features, Keys keys) {
  return ac::generate_recovery_phrase(*keys, features->session.account_id());
}

Result<ac::AccountKeyPublic> confirm_phrase(Features features, Keys keys,
                                            const std::vector<ac::RecoveryChallengeWord>& answers) {
  return ac::confirm_recovery_phrase(*keys, features->session.account_id(), answers);
}

Result<std::string> device_id(Features features, Keys keys) {
  return ac::get_device_id(*keys, features->session.account_id());
}

}  // namespace

void register_account_key_commands(ipc::CommandTable& table) {
  const SharedState<api::FeatureContext> features{"features"};
  const SharedState<ac::AccountKeys> keys{"keys"};
  const auto pool = serial_blocking_pool();

  table.add_sync(
      "decode_ownership_payload",
      [](const std::string& payload_hex) { return ac::decode_ownership_payload(payload_hex); },
      Arg<std::string>{"payload_hex"});
  table.add_sync_offloaded("bind_enrolled_account_key", pool, &bind_enrolled_key, features, keys,
                           Arg<std::string>{"key_id"}, Arg<std::string>{"key_type"}, Arg<std::string>{"trust_level"},
                           Arg<std::string>{"public_key_fpr_hex"}, Arg<std::string>{"public_key_spki_hex"});
  table.add_sync_offloaded("get_local_account_key_info", pool, &local_key_info, features, keys);
  table.add_sync_offloaded("create_ephemeral_account_key", pool, &ephemeral_key, features, keys);
  table.add_sync_offloaded("generate_recovery_phrase", pool, &recovery_phrase, features, keys);
  table.add_sync_offloaded("confirm_recovery_phrase", pool, &confirm_phrase, features, keys,
                           Arg<std::vector<ac::RecoveryChallengeWord>>{"answers"});
  table.add_sync_offloaded("get_device_id", pool, &device_id, features, keys);
}

}  // namespace pq::account_keys
