// PlatformChannel over the engine's messenger: JSON arguments become GVariants (objects are
// a{sv}) and results come back as JSON.
#pragma once

#include <glib.h>

#include <string>

#include "core/platform/platform_channel.h"

// NOLINTNEXTLINE(modernize-use-using): the engine's C declaration, repeated
typedef struct _VelmorinMessenger VelmorinMessenger;
// NOLINTNEXTLINE(modernize-use-using): the engine's C declaration, repeated
typedef struct _VelmorinMethodCall VelmorinMethodCall;

namespace velmorin {

GVariant* jsonToVariant(const nlohmann::json& value);
nlohmann::json variantToJson(GVariant* value);

class EngineChannel : public PlatformChannel {
 public:
  EngineChannel(VelmorinMessenger* messenger, std::string channel);
  ~EngineChannel() override;
  Task<nlohmann::json> invoke(std::string method, nlohmann::json args) override;

 private:
  VelmorinMessenger* messenger_;
  std::string channel_;
};

// The notifications channel: calls go to the plug-in as on EngineChannel; the plug-in's calls on
// `eventsChannel` reach the listeners (the messenger's handler of that channel is this object's
// while it lives).
class EngineEventChannel : public PlatformEventChannel {
 public:
  EngineEventChannel(VelmorinMessenger* messenger, std::string channel, std::string eventsChannel);
  ~EngineEventChannel() override;
  EngineEventChannel(const EngineEventChannel&) = delete;
  EngineEventChannel& operator=(const EngineEventChannel&) = delete;
  Task<nlohmann::json> invoke(std::string method, nlohmann::json args) override;

 private:
  static void handleCall(VelmorinMethodCall* call, gpointer self);
  EngineChannel calls_;
  VelmorinMessenger* messenger_;
  std::string eventsChannel_;
};

PlatformChannels engineChannels(VelmorinMessenger* messenger);

}  // namespace velmorin
