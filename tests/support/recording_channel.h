// A platform channel in place of a plug-in (URL opener, file chooser): records each call and
// answers with what the test set, or fails as a plug-in that cannot do it. GTK-free.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/async/task.h"
#include "core/platform/platform_channel.h"

namespace velmorin::testing {

class RecordingChannel : public PlatformChannel {
 public:
  Task<nlohmann::json> invoke(std::string method, nlohmann::json args) override {
    calls.push_back(args.contains("url") ? method + " " + args["url"].get<std::string>() : method);
    if (fail) throw PlatformChannelError("failed", "the plug-in cannot do it");
    co_return answer;
  }

  // Each call's method, with its "url" argument after a space where it has one.
  std::vector<std::string> calls;
  nlohmann::json answer = true;
  bool fail = false;
};

}  // namespace velmorin::testing
