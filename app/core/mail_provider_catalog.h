// The catalog of known mail services: who they are, how they look, which domains they own and
// which servers to suggest. Constant data and lookups; nothing here can fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/mail_provider_presets.h"

namespace velmorin {

// One known mail service.
struct MailServiceInfo {
  std::string id;           // catalog key: "gmail", "outlook", ..., "other"
  std::string name;         // display name, never localized
  std::string provider;     // provider code for the service API: "gmail", "outlook", "yandex", "mailru", "custom"
  std::string badge;        // zero to two characters drawn in the avatar
  std::uint32_t color = 0;  // brand colour, 0xAARRGGBB
  std::vector<std::string> domains;          // lower-case domains the service owns
  std::optional<MailProviderPreset> preset;  // absent only for Other
  std::optional<std::string> securityUrl;    // where IMAP access and app passwords are set up

  bool operator==(const MailServiceInfo&) const = default;
};

// The nine services in catalog order. The first (Gmail) is the default choice; the last
// (Other, "other") is the fallback of the lookups.
const std::vector<MailServiceInfo>& mailServices();

// The services offered as quick picks: every service but Other, in catalog order.
std::vector<MailServiceInfo> quickPickServices();

// Security modes and their labels, in display order: "ssl", "starttls", "none".
const std::vector<std::pair<std::string, std::string>>& securityLabels();

// The lower-case, trimmed part after the last "@", or "" when there is none or it is empty.
std::string domainOf(std::string_view email);

// The service owning the address's domain (exact domain match), none when no service does.
std::optional<MailServiceInfo> detectMailService(std::string_view email);

// The service with this id, Other when there is none.
const MailServiceInfo& mailServiceById(std::string_view id);

// The service to show for a mailbox: by provider code unless that is "custom" or no catalog
// id, else by the address's domain, else Other.
const MailServiceInfo& mailServiceForAccount(std::string_view provider, std::string_view email);

// Conventional "imap."/"smtp." servers for the address's domain; none when the domain is empty
// or has no dot.
std::optional<MailProviderPreset> guessPresetForDomain(std::string_view email);

}  // namespace velmorin
