/*
 * Converts JSON to GVariant and back, and wraps the engine messenger's calls as tasks that resolve
 * with a JSON result or fail with `PlatformChannelError`. `EngineEventChannel` adds a handler that
 * answers each plug-in call on its events channel and passes the call's name and arguments to the
 * listeners. `engineChannels` builds the four channels the app scope uses.
 */
#include "platform/engine_channel.h"

#include "velmorin_engine/method_channel.h"

namespace velmorin {

GVariant* jsonToVariant(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      // JSON null becomes an empty maybe variant, which `variantToJson` reads back as null.
      return g_variant_new_maybe(G_VARIANT_TYPE_VARIANT, nullptr);
    case nlohmann::json::value_t::boolean:
      return g_variant_new_boolean(value.get<bool>());
    case nlohmann::json::value_t::number_integer:
      // Signed and unsigned integers stay apart, so an unsigned value above the int64 range keeps
      // its value.
      return g_variant_new_int64(value.get<gint64>());
    case nlohmann::json::value_t::number_unsigned:
      return g_variant_new_uint64(value.get<guint64>());
    case nlohmann::json::value_t::number_float:
      return g_variant_new_double(value.get<double>());
    case nlohmann::json::value_t::string:
      return g_variant_new_string(value.get_ref<const std::string&>().c_str());
    case nlohmann::json::value_t::array: {
      GVariantBuilder builder;
      // Arrays become `av`, with each element boxed in its own variant so mixed types fit: [1,"a"]
      // becomes [<int64 1>, <'a'>].
      g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
      for (const auto& item : value) g_variant_builder_add(&builder, "v", jsonToVariant(item));
      return g_variant_builder_end(&builder);
    }
    case nlohmann::json::value_t::object: {
      GVariantBuilder builder;
      // Objects become `a{sv}`, with entries added in the JSON object's iteration order.
      g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
      for (const auto& [key, item] : value.items()) {
        g_variant_builder_add(&builder, "{sv}", key.c_str(), jsonToVariant(item));
      }
      return g_variant_builder_end(&builder);
    }
    default:
      // Binary and discarded JSON values map to the same empty maybe variant as null.
      return g_variant_new_maybe(G_VARIANT_TYPE_VARIANT, nullptr);
  }
}

nlohmann::json variantToJson(GVariant* value) {
  // A missing result, as well as any basic type not tested below (such as bytes or 16-bit
  // integers), ends as JSON null.
  if (value == nullptr) return nullptr;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    nlohmann::json result = variantToJson(inner);
    g_variant_unref(inner);
    return result;
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return static_cast<bool>(g_variant_get_boolean(value));
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64)) return g_variant_get_int64(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64)) return g_variant_get_uint64(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) return g_variant_get_double(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    return std::string(g_variant_get_string(value, nullptr));
  }
  // A maybe variant with nothing in it becomes null; one holding a value is unwrapped.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_MAYBE)) {
    GVariant* inner = g_variant_get_maybe(value);
    if (inner == nullptr) return nullptr;
    nlohmann::json result = variantToJson(inner);
    g_variant_unref(inner);
    return result;
  }
  // Tested before the generic container case so that dictionaries become objects. Entries whose
  // key is not a string are skipped, and a repeated key keeps its last value.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_DICTIONARY)) {
    nlohmann::json result = nlohmann::json::object();
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    while (GVariant* entry = g_variant_iter_next_value(&iter)) {
      GVariant* key = g_variant_get_child_value(entry, 0);
      GVariant* item = g_variant_get_child_value(entry, 1);
      if (g_variant_is_of_type(key, G_VARIANT_TYPE_STRING)) {
        result[g_variant_get_string(key, nullptr)] = variantToJson(item);
      }
      g_variant_unref(key);
      g_variant_unref(item);
      g_variant_unref(entry);
    }
    return result;
  }
  // Every other container, such as an array or a tuple, becomes a JSON array: the tuple (1, 'a')
  // gives [1,"a"].
  if (g_variant_is_container(value)) {
    nlohmann::json result = nlohmann::json::array();
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    while (GVariant* item = g_variant_iter_next_value(&iter)) {
      result.push_back(variantToJson(item));
      g_variant_unref(item);
    }
    return result;
  }
  return nullptr;
}

EngineChannel::EngineChannel(VelmorinMessenger* messenger, std::string channel)
    : messenger_(VELMORIN_MESSENGER(g_object_ref(messenger))), channel_(std::move(channel)) {}

EngineChannel::~EngineChannel() { g_object_unref(messenger_); }

namespace {
void onResult(GVariant* result, const gchar* code, const gchar* message, gpointer data) {
  // Takes back ownership of the heap copy made in `invoke`, which is deleted when this returns.
  std::unique_ptr<Completer<nlohmann::json>> completer(static_cast<Completer<nlohmann::json>*>(data));
  if (code != nullptr) {
    // A non-null error code always means failure; a null message becomes an empty one.
    completer->fail(std::make_exception_ptr(PlatformChannelError(code, message != nullptr ? message : "")));
  } else {
    completer->complete(variantToJson(result));
  }
}
}  // namespace

Task<nlohmann::json> EngineChannel::invoke(std::string method, nlohmann::json args) {
  Completer<nlohmann::json> completer;
  // The messenger answers every call exactly once; the heap copy shares the completer's state.
  velmorin_messenger_invoke(messenger_, channel_.c_str(), method.c_str(),
                            args.is_null() ? nullptr : jsonToVariant(args), onResult,
                            std::make_unique<Completer<nlohmann::json>>(completer).release());
  // The local completer shares its state with the heap copy, so completion by `onResult` resumes
  // this wait.
  co_return co_await completer.wait();
}

EngineEventChannel::EngineEventChannel(VelmorinMessenger* messenger, std::string channel, std::string eventsChannel)
    : calls_(messenger, std::move(channel)),
      messenger_(VELMORIN_MESSENGER(g_object_ref(messenger))),
      eventsChannel_(std::move(eventsChannel)) {
  // The messenger keeps `this` as the handler's data, which is why copying is deleted.
  velmorin_messenger_set_method_call_handler(messenger_, eventsChannel_.c_str(), handleCall, this, nullptr);
}

EngineEventChannel::~EngineEventChannel() {
  // Calls dispatched later find no handler and are answered "unimplemented".
  velmorin_messenger_set_method_call_handler(messenger_, eventsChannel_.c_str(), nullptr, nullptr, nullptr);
  g_object_unref(messenger_);
}

Task<nlohmann::json> EngineEventChannel::invoke(std::string method, nlohmann::json args) {
  return calls_.invoke(std::move(method), std::move(args));
}

void EngineEventChannel::handleCall(VelmorinMethodCall* call, gpointer self) {
  nlohmann::json args = variantToJson(velmorin_method_call_get_args(call));
  // The arguments are converted first. The plug-in then gets a success with no value before the
  // listeners run, so its reply never waits on them.
  velmorin_method_call_respond_success(call, nullptr);
  static_cast<EngineEventChannel*>(self)->deliver(velmorin_method_call_get_name(call), std::move(args));
}

PlatformChannels engineChannels(VelmorinMessenger* messenger) {
  // Channels are built in the order of the `PlatformChannels` members they initialise.
  return PlatformChannels{
      std::make_shared<EngineChannel>(messenger, kFileChooserChannel),
      std::make_shared<EngineChannel>(messenger, kSecureStorageChannel),
      std::make_shared<EngineChannel>(messenger, kUrlOpenerChannel),
      std::make_shared<EngineEventChannel>(messenger, kNotificationsChannel, kNotificationEventsChannel)};
}

}  // namespace velmorin
