// PlatformChannel over the engine's messenger: JSON arguments become GVariants (objects are
// a{sv}) and results come back as JSON.
#pragma once

#include <glib.h>

#include <string>

#include "core/platform/platform_channel.h"

// NOLINTNEXTLINE(modernize-use-using): the engine's C declaration, repeated
typedef struct _VelmorinMessenger VelmorinMessenger;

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

PlatformChannels engineChannels(VelmorinMessenger* messenger);

}  // namespace velmorin
