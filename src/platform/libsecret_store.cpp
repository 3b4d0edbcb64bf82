#include "platform/libsecret_store.hpp"

#include <libsecret/secret.h>

namespace pq::platform {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"com.kolvat.pylora-quenfel.Credential",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown failure";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

LibsecretCredentialStore::LibsecretCredentialStore(std::function<std::string()> service_name)
    : service_name_(std::move(service_name)) {}

std::optional<std::string> LibsecretCredentialStore::read(std::string_view entry) {
  const std::string service = service_name_();
  const std::string name(entry);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "entry",
                                              name.c_str(), nullptr);
  if (error) g_error_free(error);
  if (!secret) return std::nullopt;
  std::string text(secret);
  secret_password_free(secret);
  return text;
}

Status LibsecretCredentialStore::write(std::string_view entry, std::string_view text) {
  const std::string service = service_name_();
  const std::string name(entry);
  const std::string value(text);
  const std::string label = service + ": " + name;
  GError* error = nullptr;
  const gboolean stored =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &error,
                                 "service", service.c_str(), "entry", name.c_str(), nullptr);
  if (!stored || error) return err(take_error(error));
  return {};
}

void LibsecretCredentialStore::remove(std::string_view entry) {
  const std::string service = service_name_();
  const std::string name(entry);
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "entry", name.c_str(), nullptr);
  if (error) g_error_free(error);
}

}  // namespace pq::platform
