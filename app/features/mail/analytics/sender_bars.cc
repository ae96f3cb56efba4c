/*
 * Builds the clickable sender rows: avatar, display name over a thin progress bar, and a trailing
 * figure. Fractions and figure texts come from senderRowFigures and are read by the same index as
 * the senders, so both lists match in length and order. In unread mode the bars use the primary
 * colour, otherwise each sender's own colour, and a click passes the address taken from the sender
 * label to the callback.
 */
#include "features/mail/analytics/sender_bars.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/mail_display.h"
#include "core/ui/painting.h"
#include "core/ui/sender_avatar.h"
#include "core/ui/widgets.h"
#include "features/mail/analytics/panel.h"
#include "features/mail/analytics_charts_state.h"
#include "features/mail/analytics_dashboard_state.h"

namespace velmorin::analytics {

namespace {

// A thin bar filled to `fraction` over a track in the outline colour at 25 %.
Canvas* progressBar(double fraction, std::optional<std::uint32_t> argb) {
  auto* canvas = Gtk::make_managed<Canvas>(-1, 5, [fraction, argb](Canvas& self, const auto& cr, double w, double h) {
    roundedRect(cr, 0, 0, w, h, 3);
    setSource(cr, themeColor(self, "outline"), 0.25);
    cr->fill();
    // The fill is the clamped fraction of the width and hugs the start edge, growing from the
    // right in right-to-left layouts; a 200-pixel bar at 0.3 fills 60 pixels.
    const double filled = w * std::clamp(fraction, 0.0, 1.0);
    if (filled <= 0) return;
    const double x = isRtl(self) ? w - filled : 0;
    roundedRect(cr, x, 0, filled, h, 3);
    setSource(cr, argb ? argbColor(*argb) : themeColor(self, "primary"));
    cr->fill();
  });
  return canvas;
}

}  // namespace

Gtk::Widget* senderBars(const std::vector<SenderStats>& senders, bool unreadMode,
                        std::function<void(const std::string& address)> onSender) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  const auto figures = senderRowFigures(senders, unreadMode);
  for (std::size_t i = 0; i < senders.size(); ++i) {
    const std::string& from = senders[i].label;
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_relief(Gtk::RELIEF_NONE);
    addClasses(*button, {"analytics-row"});
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    auto* avatar = Gtk::make_managed<SenderAvatar>(from, 30);
    avatar->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*avatar, Gtk::PACK_SHRINK);
    auto* middle = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    middle->set_valign(Gtk::ALIGN_CENTER);
    const std::string name = senderName(from);
    auto* nameLabel = label(name);
    nameLabel->set_ellipsize(Pango::ELLIPSIZE_END);
    middle->pack_start(*nameLabel, Gtk::PACK_SHRINK);
    middle->pack_start(
        *progressBar(figures[i].fraction, unreadMode ? std::nullopt : std::optional<std::uint32_t>(senderColor(from))),
        Gtk::PACK_SHRINK);
    row->pack_start(*middle, Gtk::PACK_EXPAND_WIDGET);
    auto* trailing = label(figures[i].trailing, {"row-figure"});
    trailing->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*trailing, Gtk::PACK_SHRINK);
    button->add(*row);
    setAccessibleName(*button, name);
    // The trailing figure also becomes the accessible description, next to the name.
    button->get_accessible()->set_description(figures[i].trailing);
    // The address is captured when the row is built; an empty callback makes the click do nothing.
    button->signal_clicked().connect([onSender, address = senderEmail(from)] {
      if (onSender) onSender(address);
    });
    box->pack_start(*button, Gtk::PACK_SHRINK);
  }
  return box;
}

}  // namespace velmorin::analytics
