// The secure-storage plug-in on a bare messenger. RealSecretService.* runs inside a private
// session bus with an unlocked keyring; NoSecretService.* runs with no session bus at all.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <optional>
#include <string>

#include "velmorin_plugins/secure_storage_plugin.h"

namespace {

struct Answer {
  bool done = false;
  std::optional<std::string> value;  // the text, when one came back
  bool hadResult = false;
  std::string errorCode;
  std::string errorMessage;
};

void onAnswer(GVariant* result, const gchar* code, const gchar* message, gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  answer->done = true;
  if (code != nullptr) {
    answer->errorCode = code;
    answer->errorMessage = message != nullptr ? message : "";
    return;
  }
  answer->hadResult = result != nullptr;
  if (result != nullptr && g_variant_is_of_type(result, G_VARIANT_TYPE_STRING)) {
    answer->value = g_variant_get_string(result, nullptr);
  }
}

class SecureStorage {
 public:
  SecureStorage() : messenger_(velmorin_messenger_new()) {
    g_autoptr(VelmorinPluginRegistrar) registrar = velmorin_plugin_registrar_new(messenger_, "SecureStoragePlugin");
    secure_storage_plugin_register_with_registrar(registrar);
  }
  ~SecureStorage() { g_object_unref(messenger_); }

  Answer call(const char* method, const char* key, const char* value = nullptr) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    if (key != nullptr) g_variant_builder_add(&builder, "{sv}", "key", g_variant_new_string(key));
    if (value != nullptr) g_variant_builder_add(&builder, "{sv}", "value", g_variant_new_string(value));
    Answer answer;
    velmorin_messenger_invoke(messenger_, VELMORIN_SECURE_STORAGE_CHANNEL, method, g_variant_builder_end(&builder),
                              onAnswer, &answer);
    const gint64 deadline = g_get_monotonic_time() + gint64{30} * G_USEC_PER_SEC;
    while (!answer.done && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    EXPECT_TRUE(answer.done) << method << " got no answer";
    return answer;
  }

 private:
  VelmorinMessenger* messenger_;
};

TEST(RealSecretService, WriteReadOverwriteDelete) {
  SecureStorage store;
  const char* key = "velmorin_mail_token";
  EXPECT_EQ(store.call("delete", key).errorCode, "");  // deleting a missing key succeeds

  Answer missing = store.call("read", key);
  EXPECT_EQ(missing.errorCode, "");
  EXPECT_FALSE(missing.value.has_value());

  EXPECT_EQ(store.call("write", key, "first-token").errorCode, "");
  EXPECT_EQ(store.call("read", key).value, std::optional<std::string>("first-token"));
  EXPECT_EQ(store.call("write", key, "second ✓ token").errorCode, "");
  EXPECT_EQ(store.call("read", key).value, std::optional<std::string>("second ✓ token"));

  // Keys are separate items.
  EXPECT_EQ(store.call("write", "velmorin_mail_email", "user@example.com").errorCode, "");
  EXPECT_EQ(store.call("read", key).value, std::optional<std::string>("second ✓ token"));

  EXPECT_EQ(store.call("delete", key).errorCode, "");
  EXPECT_FALSE(store.call("read", key).value.has_value());
  EXPECT_EQ(store.call("read", "velmorin_mail_email").value, std::optional<std::string>("user@example.com"));
}

// Stores a value as the plug-in does, but behind its back.
void storeDirectly(const char* key, const char* value) {
  static const SecretSchema kSchema = {
      "com.velmorin.velmorin_mail_desktop.SecureStorage",
      SECRET_SCHEMA_NONE,
      {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  g_autoptr(GError) error = nullptr;
  ASSERT_TRUE(
      secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, key, value, nullptr, &error, "key", key, nullptr))
      << (error != nullptr ? error->message : "");
}

// The prefetch answers each key's first read only, and nothing after a write: every other
// read sees what the service holds then.
TEST(RealSecretService, PrefetchAnswersFirstReadsUntilAWrite) {
  SecureStorage store;
  const char* token = "velmorin_mail_token";
  const char* email = "velmorin_mail_email";
  ASSERT_EQ(store.call("write", token, "token-one").errorCode, "");
  ASSERT_EQ(store.call("write", email, "one@example.com").errorCode, "");
  ASSERT_EQ(store.call("delete", "velmorin_never_stored").errorCode, "");

  secure_storage_plugin_prefetch();
  // Asked at once, while the prefetch is most likely still reading: the read waits for it.
  EXPECT_EQ(store.call("read", token).value, std::optional<std::string>("token-one"));
  Answer missing = store.call("read", "velmorin_never_stored");
  EXPECT_EQ(missing.errorCode, "");
  EXPECT_FALSE(missing.value.has_value());

  // Changed behind the plug-in's back after the prefetch: a second read of a key asks the
  // service, and a key read for the first time still gets the prefetched value.
  storeDirectly(token, "token-two");
  storeDirectly(email, "two@example.com");
  EXPECT_EQ(store.call("read", token).value, std::optional<std::string>("token-two"));
  EXPECT_EQ(store.call("read", email).value, std::optional<std::string>("one@example.com"));

  // After a write, no read is answered from a prefetch.
  secure_storage_plugin_prefetch();
  EXPECT_EQ(store.call("write", email, "three@example.com").errorCode, "");
  EXPECT_EQ(store.call("read", email).value, std::optional<std::string>("three@example.com"));
  storeDirectly(token, "token-three");
  EXPECT_EQ(store.call("read", token).value, std::optional<std::string>("token-three"));
  EXPECT_EQ(store.call("delete", token).errorCode, "");
  EXPECT_EQ(store.call("delete", email).errorCode, "");
}

TEST(RealSecretService, BadArgumentsAreErrors) {
  SecureStorage store;
  EXPECT_EQ(store.call("read", nullptr).errorCode, "bad_arguments");
  EXPECT_EQ(store.call("write", "velmorin_mail_token", nullptr).errorCode, "bad_arguments");
  EXPECT_EQ(store.call("rename", "velmorin_mail_token").errorCode, "unimplemented");
}

TEST(NoSecretService, EveryOperationReportsAnError) {
  SecureStorage store;
  secure_storage_plugin_prefetch();  // fails: reads still report the service's error
  for (const char* method : {"read", "write", "delete"}) {
    Answer answer = store.call(method, "velmorin_mail_token", "value");
    EXPECT_FALSE(answer.errorCode.empty()) << method << " did not fail";
    EXPECT_FALSE(answer.errorMessage.empty()) << method;
    EXPECT_FALSE(answer.value.has_value());
  }
}

}  // namespace
