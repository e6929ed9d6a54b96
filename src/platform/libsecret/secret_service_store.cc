#include "platform/libsecret/secret_service_store.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <string_view>

namespace qb::platform {

namespace {

using app::StoreFailure;

// DONT_MATCH_NAME so that items written by other tools with the same two
// attributes (secret-tool, for instance) are found too.
const SecretSchema kSchema = {
    .name = "org.freedesktop.Secret.Generic",
    .flags = SECRET_SCHEMA_DONT_MATCH_NAME,
    .attributes = {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                   {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                   {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    .reserved = 0,
    .reserved1 = nullptr,
    .reserved2 = nullptr,
    .reserved3 = nullptr,
    .reserved4 = nullptr,
    .reserved5 = nullptr,
    .reserved6 = nullptr,
    .reserved7 = nullptr,
};

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
struct GObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;
struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;
struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

constexpr const char* kBusName = "org.freedesktop.secrets";

StoreFailure failure_from(GError* raw) {
  ErrorPtr error(raw);
  // D-Bus errors arrive as "GDBus.Error:<name>: <text>"; keep the text.
  g_dbus_error_strip_remote_error(error.get());
  return StoreFailure{error->message};
}

class SecretServiceEntry final : public app::CredentialEntry {
 public:
  SecretServiceEntry(ConnectionPtr bus, std::string_view service_name, std::string_view account)
      : bus_(std::move(bus)), service_name_(service_name), account_(account) {}

  Result<std::optional<std::string>, StoreFailure> read() override {
    GError* error = nullptr;
    ValuePtr value(secret_password_lookup_binary_sync(&kSchema, nullptr, &error, "service", service_name_.c_str(),
                                                      "account", account_.c_str(), nullptr));
    if (error) return failure_from(error);
    if (value) {
      gsize length = 0;
      const gchar* data = secret_value_get(value.get(), &length);
      return std::optional<std::string>(std::in_place, data, length);
    }
    // A locked keyring answers "nothing" too; only an open one means no entry.
    if (auto usable = default_collection_usable(); !usable.ok()) return std::move(usable).error();
    return std::optional<std::string>();
  }

  Result<Unit, StoreFailure> write(std::string_view secret) override {
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    const std::string label = account_ + " for " + service_name_;
    GError* error = nullptr;
    const gboolean stored = secret_password_store_binary_sync(
        &kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &error, "service",
        service_name_.c_str(), "account", account_.c_str(), nullptr);
    if (error) return failure_from(error);
    if (stored) return Unit{};
    if (auto usable = default_collection_usable(); !usable.ok()) return usable;
    return StoreFailure{"The Secret Service did not store the secret"};
  }

  Result<bool, StoreFailure> remove() override {
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(&kSchema, nullptr, &error, "service", service_name_.c_str(),
                                                        "account", account_.c_str(), nullptr);
    if (error) return failure_from(error);
    if (removed) return true;
    // As with read: "nothing removed" from a locked keyring is no success.
    if (auto usable = default_collection_usable(); !usable.ok()) return std::move(usable).error();
    return false;
  }

 private:
  // Succeeds when the default keyring is unlocked, else fails with why it
  // cannot answer. Asks the service afresh over D-Bus: cached collection
  // objects learn of a lock only through signals that nothing dispatches
  // during a blocking call.
  Result<Unit, StoreFailure> default_collection_usable() {
    GError* error = nullptr;
    VariantPtr alias(call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                          g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), &error));
    if (error) return failure_from(error);
    const gchar* path = nullptr;
    g_variant_get(alias.get(), "(&o)", &path);
    if (std::string_view(path) == "/") return StoreFailure{"The Secret Service has no default keyring"};

    VariantPtr reply(call(path, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
                          &error));
    if (error) return failure_from(error);
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    VariantPtr locked(boxed);
    if (!g_variant_is_of_type(locked.get(), G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(locked.get())) {
      return StoreFailure{"The default keyring is locked"};
    }
    return Unit{};
  }

  GVariant* call(const char* path, const char* interface, const char* method, GVariant* parameters,
                 const GVariantType* reply_type, GError** error) {
    return g_dbus_connection_call_sync(bus_.get(), kBusName, path, interface, method, parameters, reply_type,
                                       G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
  }

  ConnectionPtr bus_;
  std::string service_name_;
  std::string account_;
};

}  // namespace

void SecretServiceStore::connect_in_background() {
  connecting_ = std::async(std::launch::async, [] {
    // A lookup that matches nothing: it connects to the bus and opens the
    // session that libsecret keeps for every later lookup, store and clear,
    // so that the page's first read, answered on the main thread, finds them
    // ready. (libsecret's password calls keep their own service object, apart
    // from secret_service_get's: warming that one would open a second session.)
    ValuePtr nothing(
        secret_password_lookup_binary_sync(&kSchema, nullptr, nullptr, "service", "", "account", "", nullptr));
  });
}

Result<std::unique_ptr<app::CredentialEntry>, app::StoreFailure> SecretServiceStore::open(std::string_view service,
                                                                                          std::string_view account) {
  if (connecting_.valid()) connecting_.get();
  // The process's shared session bus connection, the one libsecret uses too.
  GError* error = nullptr;
  ConnectionPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (error) return failure_from(error);
  if (!bus) return StoreFailure{"The Secret Service could not be reached"};
  std::unique_ptr<app::CredentialEntry> entry = std::make_unique<SecretServiceEntry>(std::move(bus), service, account);
  return entry;
}

}  // namespace qb::platform
