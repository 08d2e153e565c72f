// Secret Service backend: see secret_credential_store.h.
#include "src/platform/linux/secret_credential_store.h"

#include <libsecret/secret.h>

#include <memory>

namespace tessaly::platform::linux_backend {
namespace {

// The attribute list ends at the entry with the null name. Because of the DONT_MATCH_NAME flag,
// items are found by their attributes alone, not by the schema's name. The object is static, so
// the pointer handed out stays valid for every call.
const SecretSchema *schema() {
  static const SecretSchema kSchema = {"com.tessaly.desktop.Credential",
                                       SECRET_SCHEMA_DONT_MATCH_NAME,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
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
  return &kSchema;
}

struct ErrorFree {
  void operator()(GError *error) const { g_error_free(error); }
};
struct ValueFree {
  void operator()(SecretValue *value) const { secret_value_unref(value); }
};

// Accepts null, because set can fail with nothing but a false result; the fixed text then stands
// in for the missing message.
std::string error_text(GError *error) {
  return error != nullptr && error->message != nullptr ? error->message
                                                       : "the secret service failed";
}

} // namespace

// Has three outcomes: an error when the service fails, an empty optional when no entry matches,
// and otherwise the stored bytes.
Result<std::optional<std::string>> SecretCredentialStore::get(std::string_view service,
                                                              std::string_view user) {
  // A string_view need not end in NUL, while libsecret takes C strings, so both names are copied
  // first.
  const std::string service_text(service), user_text(user);
  GError *raw_error = nullptr;
  std::unique_ptr<SecretValue, ValueFree> value(
      secret_password_lookup_binary_sync(schema(), nullptr, &raw_error, "service",
                                         service_text.c_str(), "user", user_text.c_str(), nullptr));
  // The library writes the error through the raw pointer, so ownership can only be taken after the
  // call.
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (error) return fail(error_text(error.get()));
  // Null without an error means no entry. A stored secret of zero length is different: it comes
  // back as an optional holding an empty string.
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar *bytes = secret_value_get(value.get(), &length);
  // Built from the length, so NUL bytes inside the secret survive, and copied before the value is
  // released on return.
  return std::optional<std::string>(std::string(bytes, length));
}

// Storing under a service and user that already have an item updates that item, so callers need
// not remove the old secret first.
Status SecretCredentialStore::set(std::string_view service, std::string_view user,
                                  std::string_view secret) {
  const std::string service_text(service), user_text(user);
  std::unique_ptr<SecretValue, ValueFree> value(secret_value_new(
      secret.data(), static_cast<gssize>(secret.size()), "application/octet-stream"));
  // Shown to people in keyring programs; lookups do not use it. Service "mail" and user "ann" give
  // "mail (ann)".
  const std::string label = service_text + " (" + user_text + ")";
  GError *raw_error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &raw_error,
      "service", service_text.c_str(), "user", user_text.c_str(), nullptr);
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (error || !stored) return fail(error_text(error.get()));
  return {};
}

Status SecretCredentialStore::remove(std::string_view service, std::string_view user) {
  const std::string service_text(service), user_text(user);
  GError *raw_error = nullptr;
  // False without an error means there was nothing to remove, which is success.
  secret_password_clear_sync(schema(), nullptr, &raw_error, "service", service_text.c_str(), "user",
                             user_text.c_str(), nullptr);
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (error) return fail(error_text(error.get()));
  return {};
}

} // namespace tessaly::platform::linux_backend
