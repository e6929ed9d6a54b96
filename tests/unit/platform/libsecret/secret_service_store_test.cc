// The credential store against a real Secret Service. The tests that need one
// run only with QB_SECRET_SERVICE=1, inside a private session bus whose
// gnome-keyring-daemon has an unlocked login keyring, for example:
//   dbus-run-session -- bash -c 'export XDG_DATA_HOME=$(mktemp -d) XDG_RUNTIME_DIR=$(mktemp -d);
//     eval "$(printf %s pw | gnome-keyring-daemon --daemonize --unlock --components=secrets)";
//     eval "$(gnome-keyring-daemon --start --components=secrets)";
//     QB_SECRET_SERVICE=1 ./secret_service_store_test'
// The locked-keyring test locks that keyring for good, so it is defined (and runs) last.

#include "platform/libsecret/secret_service_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/command_dispatcher.h"
#include "tests/unit/app/fakes.h"

namespace qb::platform {
namespace {

using nlohmann::json;
using namespace qb::app;

bool have_secret_service() {
  const char* flag = std::getenv("QB_SECRET_SERVICE");
  return flag && std::string(flag) == "1";
}

// A service name of this run only, so runs never see each other's entries.
const std::string& test_service() {
  static const std::string name = "test.quillbrook.desktop." + std::to_string(getpid());
  return name;
}

std::unique_ptr<CredentialEntry> open_entry(SecretServiceStore& store, std::string_view account) {
  auto opened = store.open(test_service(), account);
  if (!opened.ok()) {
    ADD_FAILURE() << "open failed: " << opened.error().description;
    return nullptr;
  }
  return std::move(opened).value();
}

std::string answer(CommandDispatcher& dispatcher, const std::string& command, const json& args) {
  auto reply = std::make_shared<testing::FakeReply>();
  shell::Invocation call{command, args, reply, nullptr};
  EXPECT_TRUE(dispatcher.dispatch(call));
  EXPECT_TRUE(reply->wait());
  return reply->json();
}

TEST(SecretServiceStore, UnreachableBusIsAnOpenFailure) {
  // In a child process: the bus address must be set before libsecret's first connection.
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qb-test-bus", 1);
        SecretServiceStore store;
        // A failed connection made ahead is met again, and reported, by open().
        store.connect_in_background();
        auto opened = store.open("x", "api_key");
        std::exit(!opened.ok() && opened.error().description.find("Could not connect") != std::string::npos ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The tests that need a Secret Service. Without one they skip, and their CTest
// entry reports them as skipped (the test script, which provides one, fails then).
class SecretServiceKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_secret_service()) GTEST_SKIP() << "set QB_SECRET_SERVICE=1 inside a session with a Secret Service";
  }
};

// Counts the calls of one Secret Service method that this process's shared
// bus connection makes, seen from a monitor connection of its own.
class SecretServiceCalls {
 public:
  explicit SecretServiceCalls(const std::string& member) : member_(member) {
    GError* error = nullptr;
    // Held for the counter's life: the shared connection goes with its last reference.
    shared_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (shared_ == nullptr) throw std::runtime_error(error->message);
    caller_ = g_dbus_connection_get_unique_name(shared_);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    monitor_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (monitor_ == nullptr) throw std::runtime_error(error->message);
    g_dbus_connection_add_filter(monitor_, &SecretServiceCalls::seen, this, nullptr);
    const std::string rule = "type='method_call',interface='org.freedesktop.Secret.Service',member='" + member + "'";
    const gchar* rules[] = {rule.c_str(), nullptr};
    GVariant* became = g_dbus_connection_call_sync(
        monitor_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
        g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (became == nullptr) throw std::runtime_error(error->message);
    g_variant_unref(became);
  }
  ~SecretServiceCalls() {
    g_dbus_connection_close_sync(monitor_, nullptr, nullptr);
    g_object_unref(monitor_);
    g_object_unref(shared_);
  }
  // The count once the bus has had a moment to pass on the copies.
  int settled() const {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return count_;
  }

 private:
  static GDBusMessage* seen(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer user) {
    auto& self = *static_cast<SecretServiceCalls*>(user);
    const char* sender = g_dbus_message_get_sender(message);
    const char* member = g_dbus_message_get_member(message);
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    if (sender && member && self.caller_ == sender && self.member_ == member) ++self.count_;
    // A watched call is consumed here: dispatched, it would be answered, and
    // the bus ends a monitor that sends anything.
    g_object_unref(message);
    return nullptr;
  }

  std::string member_;
  std::string caller_;
  GDBusConnection* shared_ = nullptr;
  GDBusConnection* monitor_ = nullptr;
  std::atomic<int> count_{0};
};

// Run in a process of its own (a CTest entry of its own): libsecret's
// connection and session live as long as the process.
TEST_F(SecretServiceKeyring, TheFirstReadUsesTheSessionOfTheWarmUp) {
  SecretServiceCalls sessions("OpenSession");
  SecretServiceStore store;
  store.connect_in_background();
  auto entry = open_entry(store, "api_key");
  ASSERT_TRUE(entry);
  (void)entry->read();  // found or not, or a failure once the locking test has run
  EXPECT_EQ(sessions.settled(), 1);
}

TEST_F(SecretServiceKeyring, StoredCredentialsAreReadBackThroughANewStore) {
  SecretServiceStore store;
  std::ostringstream out, err;
  const Services services = testing::credential_services(test_service(), store, out, err);
  {
    CommandDispatcher first_run(services, command_table(), 1);
    EXPECT_EQ(answer(first_run, "get_api_key", json::object()), "null");
    EXPECT_EQ(answer(first_run, "set_api_key", {{"key", "qb_live_r\xC3\xA9\x61l"}}), "null");
    EXPECT_EQ(answer(first_run, "set_openai_token", {{"token", " tok "}}), "null");
  }
  SecretServiceStore another_store;
  another_store.connect_in_background();
  CommandDispatcher second_run(testing::credential_services(test_service(), another_store, out, err), command_table(),
                               1);
  EXPECT_EQ(answer(second_run, "get_api_key", json::object()), "\"qb_live_r\xC3\xA9\x61l\"");
  EXPECT_EQ(answer(second_run, "get_openai_token", json::object()), R"(" tok ")");
  EXPECT_EQ(answer(second_run, "delete_api_key", json::object()), "null");
  EXPECT_EQ(answer(second_run, "delete_api_key", json::object()), "null");
  EXPECT_EQ(answer(second_run, "get_api_key", json::object()), "null");
  EXPECT_EQ(answer(second_run, "delete_openai_token", json::object()), "null");
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(out.str(),
            "[keychain] Read credential for 'api_key': not found\n"
            "[keychain] Writing credential for 'api_key' (13 chars)\n"
            "[keychain] Writing credential for 'openai_token' (5 chars)\n"
            "[keychain] Read credential for 'api_key': present (13 chars)\n"
            "[keychain] Read credential for 'openai_token': present (5 chars)\n"
            "[keychain] Read credential for 'api_key': not found\n");
}

TEST_F(SecretServiceKeyring, SecretsRoundTripByteForByte) {
  SecretServiceStore store;
  auto entry = open_entry(store, "anthropic_token");
  ASSERT_TRUE(entry);
  const std::string secret("a\0b \xE6\x97\xA5\n", 8);
  ASSERT_TRUE(entry->write(secret).ok());
  auto read = entry->read();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), secret);

  // Bytes that are not UTF-8 come back as stored; read_credential refuses them.
  ASSERT_TRUE(entry->write("\xFF\xFE").ok());
  std::ostringstream out, err;
  auto text = read_credential(CredentialAccess{store, test_service(), out, err}, "anthropic_token");
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(error_message(text.error()), "The stored secret is not valid UTF-8 text");

  auto removed = entry->remove();
  ASSERT_TRUE(removed.ok());
  EXPECT_TRUE(removed.value());
  auto removed_again = entry->remove();
  ASSERT_TRUE(removed_again.ok());
  EXPECT_FALSE(removed_again.value());
  auto gone = entry->read();
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(gone.value(), std::nullopt);
}

TEST_F(SecretServiceKeyring, LockedKeyringIsAFailureNeverAMissingEntry) {
  SecretServiceStore store;
  auto entry = open_entry(store, "api_key");
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->write("qb_live_locked").ok());

  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_EQ(error, nullptr);
  SecretCollection* keyring =
      secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_EQ(error, nullptr);
  ASSERT_NE(keyring, nullptr);
  GList* objects = g_list_append(nullptr, keyring);
  EXPECT_EQ(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1);
  g_list_free(objects);
  g_object_unref(keyring);
  g_object_unref(service);
  ASSERT_EQ(error, nullptr);

  const auto read = entry->read();
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().description, "The default keyring is locked");
  const auto missing = open_entry(store, "openai_token")->read();  // no such entry, but we cannot know
  EXPECT_FALSE(missing.ok());
  const auto removal = entry->remove();
  EXPECT_FALSE(removal.ok() && !removal.value()) << "a locked keyring reported no entry";
  EXPECT_FALSE(entry->write("qb_live_other").ok());

  std::ostringstream out, err;
  CommandDispatcher dispatcher(testing::credential_services(test_service(), store, out, err), command_table(), 1);
  EXPECT_EQ(answer(dispatcher, "get_api_key", json::object()),
            R"({"kind":"keychain","message":"The default keyring is locked"})");
  EXPECT_EQ(err.str(), "[keychain] Read credential for 'api_key' failed: The default keyring is locked\n");
}

}  // namespace
}  // namespace qb::platform
