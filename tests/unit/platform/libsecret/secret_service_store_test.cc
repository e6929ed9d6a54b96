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

#include <cstdlib>
#include <sstream>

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
