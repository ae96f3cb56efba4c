// The application's side of a native plug-in channel: a method name and JSON arguments in,
// a JSON result (null for "nothing") or a PlatformChannelError out.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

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

// The three native services the host registers, by role.
struct PlatformChannels {
  std::shared_ptr<PlatformChannel> fileChooser;
  std::shared_ptr<PlatformChannel> secureStorage;
  std::shared_ptr<PlatformChannel> urlOpener;
};

inline constexpr const char* kFileChooserChannel = "velmorin/file_chooser";
inline constexpr const char* kSecureStorageChannel = "velmorin/secure_storage";
inline constexpr const char* kUrlOpenerChannel = "velmorin/url_opener";

}  // namespace velmorin
