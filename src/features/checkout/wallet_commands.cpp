/*
 * Reads the wallet balance, opens and confirms deposits, and pays for purchases from the wallet.
 * Reads and the opening of a deposit are single authorized requests, while the two payments go
 * through pay with a key, a note and a way to find out the outcome. A deposit's outcome is judged
 * by comparing balances, so its balance is read first; a wallet payment's is looked up by its
 * transaction.
 */
#include "checkout/wallet_commands.hpp"

namespace pq::checkout::detail {

// ---- the wallet ----

rt::Task<api::ApiResult<BalanceResponse>> wallet_balance(Features f) {
  return api::authorized_get<BalanceResponse>(f->session, "/wallet/balance");
}

rt::Task<api::ApiResult<DepositResponse>> create_deposit(Features f, std::int64_t amount) {
  const DepositBody body{amount};
  return api::authorized_post<DepositResponse>(f->session, "/wallet/deposit", body);
}

namespace {

// Read first or send nothing: a hold without the balance before could
// never be found out.
rt::Task<api::ApiStatus> read_balance(Features f, std::shared_ptr<BalanceBefore> before) {
  auto read = co_await api::authorized_get<BalanceResponse>(f->session, "/wallet/balance");
  // Any failure other than Unauthorized becomes the local "not read before" error, so the caller
  // learns that the payment was not sent.
  if (!read.ok()) {
    // Signed out, the payment would not go either: said as the road says it.
    if (read.error().kind() == api::ErrorKind::Unauthorized) co_return make_err(std::move(read).error());
    co_return make_err(api::Error::local(std::string(api::kNotReadBefore)));
  }
  // Fills the record shared with the note and the find-out callable; until this line runs, both
  // see no balance.
  before->balance = std::move(read).value();
  co_return api::ApiStatus{};
}

}  // namespace

// Three outcomes: an error when it cannot tell, an empty optional when no credit shows, and the
// answer when the balance rose. With 10 before, a reading of 15 counts as credited, while 10 or 8
// does not.
rt::Task<Finding<ConfirmDepositResponse>> deposit_credited(Features f, std::shared_ptr<const BalanceBefore> before) {
  if (!before->balance) co_return make_err(api::Error::local(std::string(api::kOutcomeUnknown)));
  PQ_CO_TRY(auto now, co_await api::authorized_get<BalanceResponse>(f->session, "/wallet/balance"));
  if (now.balance > before->balance->balance)
    co_return std::optional<ConfirmDepositResponse>(ConfirmDepositResponse{now.balance, now.currency});
  co_return std::optional<ConfirmDepositResponse>();
}

rt::Task<api::ApiResult<ConfirmDepositResponse>> confirm_deposit(Features f, Guard guard,
                                                                 std::string payment_intent_id) {
  // Copies the id, because payment_key still needs it after the body is moved away.
  ConfirmDepositBody body{payment_intent_id};
  // The callables below capture this pointer by value, so they share one record and keep it alive.
  // Capturing the balance itself would freeze it as empty, since it is read later.
  auto before = std::make_shared<BalanceBefore>();
  FindOut<ConfirmDepositResponse> find_out = [f, before]() { return deposit_credited(f, before); };
  Before read_before = [f, before]() { return read_balance(f, before); };
  // Written once the balance before it is read: a later run compares with it.
  Note note = [before]() -> std::optional<api::HeldNote> {
    json::Value params;
    if (before->balance) params = json::build_value(*before->balance);
    return api::HeldNote{"confirm_wallet_deposit", std::move(params), {std::string(api::kWalletItem)}};
  };
  auto task = pay<ConfirmDepositResponse>(f, guard, payment_key(payment_intent_id), "confirm_wallet_deposit",
                                          "/wallet/deposit/confirm", std::move(body), std::move(find_out),
                                          std::move(note), std::move(read_before));
  co_return co_await std::move(task);
}

rt::Task<api::ApiResult<CompleteWalletPaymentResponse>> complete_wallet_payment(Features f, Guard guard,
                                                                                Consent consent,
                                                                                std::string payment_transaction_id) {
  CompleteWalletPaymentBody body{payment_transaction_id};
  const CompleteWalletPaymentResponse completed{"completed"};
  auto task = pay<CompleteWalletPaymentResponse>(
      f, guard, payment_key(payment_transaction_id), "complete_wallet_payment", "/store/complete-wallet-payment",
      std::move(body), by_transaction(f, payment_transaction_id, completed),
      note_of("complete_wallet_payment", transaction_params(payment_transaction_id), {std::string(api::kWalletItem)}),
      {}, {}, signed_for(consent, payment_transaction_id, Paying::Wallet));
  auto paid = co_await std::move(task);
  // Told only after success, with the same transaction and Paying::Wallet that signed_for was
  // given; a failure is returned without touching the consent here.
  if (paid.ok()) consent->paid(payment_transaction_id, Paying::Wallet);
  co_return paid;
}

}  // namespace pq::checkout::detail
