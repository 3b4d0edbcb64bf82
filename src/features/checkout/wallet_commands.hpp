#pragma once
// The wallet: its balance, a top-up and its confirmation, a purchase paid
// from it in full.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "checkout/paying.hpp"

namespace pq::checkout::detail {

rt::Task<api::ApiResult<BalanceResponse>> wallet_balance(Features f);
rt::Task<api::ApiResult<DepositResponse>> create_deposit(Features f, std::int64_t amount);

// A top-up whose answer was lost was credited when the balance grew past
// the one read just before it was sent.
struct BalanceBefore {
  std::optional<BalanceResponse> balance;
};

rt::Task<Finding<ConfirmDepositResponse>> deposit_credited(Features f, std::shared_ptr<const BalanceBefore> before);
rt::Task<api::ApiResult<ConfirmDepositResponse>> confirm_deposit(Features f, Guard guard,
                                                                 std::string payment_intent_id);
rt::Task<api::ApiResult<CompleteWalletPaymentResponse>> complete_wallet_payment(Features f, Guard guard,
                                                                                Consent consent,
                                                                                std::string payment_transaction_id);

}  // namespace pq::checkout::detail
