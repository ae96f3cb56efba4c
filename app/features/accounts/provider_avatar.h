// The small pieces that show a mail service: its badge and the row of quick picks.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/mail_provider_catalog.h"

namespace velmorin {

// A rounded square in the service's colour with its badge (a server glyph for Other), and an
// optional status dot in the bottom-right corner that sticks out by 2 pixels.
class ProviderAvatar : public Gtk::DrawingArea {
 public:
  ProviderAvatar(MailServiceInfo service, int size, std::optional<std::uint32_t> statusColor = std::nullopt);

  const MailServiceInfo& service() const { return service_; }
  // Shows another service (rows that are reused for other items).
  void setService(MailServiceInfo service);
  void setStatusColor(std::optional<std::uint32_t> color);
  std::optional<std::uint32_t> statusColor() const { return statusColor_; }
  // Whether the avatar is drawn with dark-theme colours (read from the window's theme).
  bool darkTheme() const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  MailServiceInfo service_;
  int size_;
  std::optional<std::uint32_t> statusColor_;
};

// One chip per real service (every one but Other), wrapped and centred; a press gives the
// service's id.
class ServiceQuickPick : public Gtk::FlowBox {
 public:
  explicit ServiceQuickPick(std::function<void(const std::string& serviceId)> onPick);

 private:
  std::function<void(const std::string&)> onPick_;
};

// A colour as "rgba(r,g,b,a)" CSS with `alpha` in place of its own.
std::string cssRgba(std::uint32_t argb, double alpha);

}  // namespace velmorin
