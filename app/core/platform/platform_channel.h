// The application's side of a native plug-in channel: a method name and JSON arguments in,
// a JSON result (null for "nothing") or a PlatformChannelError out.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/async/change_notifier.h"
#include "core/async/task.h"

namespace velmorin {

class PlatformChannelError : public std::runtime_error {
 public:
  PlatformChannelError(std::string code, const std::string& message)
      : std::runtime_error(message), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

class PlatformChannel {
 public:
  virtual ~PlatformChannel() = default;
  virtual Task<nlohmann::json> invoke(std::string method, nlohmann::json args) = 0;
};

// A channel whose plug-in also calls the application (a click on a notification it showed).
// The plug-in's calls reach every listener on the main loop, in the order they were made.
class PlatformEventChannel : public PlatformChannel, private ChangeNotifier {
 public:
  using EventHandler = std::function<void(const std::string& method, const nlohmann::json& args)>;

  // `handler` hears the plug-in's calls while the returned Subscription lives.
  Subscription listen(EventHandler handler) {
    return subscribe([this, handler = std::move(handler)] { handler(event_.first, event_.second); });
  }

 protected:
  // Hands one call of the plug-in to the listeners.
  void deliver(std::string method, nlohmann::json args) {
    event_ = {std::move(method), std::move(args)};
    notifyListeners();
  }

 private:
  std::pair<std::string, nlohmann::json> event_;
};

// The four native services the host registers, by role.
struct PlatformChannels {
  std::shared_ptr<PlatformChannel> fileChooser;
  std::shared_ptr<PlatformChannel> secureStorage;
  std::shared_ptr<PlatformChannel> urlOpener;
  // "show" {id, title, body, target}, "withdraw" {id}; calls back "activated" {target}.
  std::shared_ptr<PlatformEventChannel> notifications;
};

inline constexpr const char* kFileChooserChannel = "velmorin/file_chooser";
inline constexpr const char* kSecureStorageChannel = "velmorin/secure_storage";
inline constexpr const char* kUrlOpenerChannel = "velmorin/url_opener";
inline constexpr const char* kNotificationsChannel = "velmorin/notifications";
// The application's side, where the notifications plug-in reports a click.
inline constexpr const char* kNotificationEventsChannel = "velmorin/notifications/events";

}  // namespace velmorin
