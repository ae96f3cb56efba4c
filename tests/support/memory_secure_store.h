// An in-memory secure store on the plug-in channel protocol, for tests that need a working one.
#pragma once

#include <map>
#include <string>

#include "core/platform/platform_channel.h"

namespace velmorin::testing {

class MemorySecureStore : public PlatformChannel {
 public:
  Task<nlohmann::json> invoke(std::string method, nlohmann::json args) override {
    const std::string key = args.value("key", "");
    if (method == "read") {
      auto it = values.find(key);
      co_return it == values.end() ? nlohmann::json(nullptr) : nlohmann::json(it->second);
    }
    if (method == "write") {
      values[key] = args.value("value", "");
      co_return nullptr;
    }
    if (method == "delete") {
      values.erase(key);
      co_return nullptr;
    }
    throw PlatformChannelError("unimplemented", method);
  }

  std::map<std::string, std::string> values;
};

}  // namespace velmorin::testing
