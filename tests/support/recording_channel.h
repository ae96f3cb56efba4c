// Platform channels in place of plug-ins (URL opener, file chooser; notifications): record each
// call and answer with what the test set, or fail as a plug-in that cannot do it. GTK-free.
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

// The notifications plug-in's place: records each call with its arguments and lets the test
// make the plug-in's calls back (a click on a notification).
class RecordingEventChannel : public PlatformEventChannel {
 public:
  struct Call {
    std::string method;
    nlohmann::json args;
  };

  Task<nlohmann::json> invoke(std::string method, nlohmann::json args) override {
    calls.push_back({std::move(method), std::move(args)});
    if (fail) throw PlatformChannelError("unavailable", "no notification server");
    co_return true;
  }

  // What the plug-in calls when the notification with `target` is clicked.
  void click(const std::string& target) { deliver("activated", {{"target", target}}); }

  std::vector<Call> calls;
  bool fail = false;
};

}  // namespace velmorin::testing
