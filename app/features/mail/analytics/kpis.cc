/*
 * Builds the four key-figure cards: all mail with its week trend, unread with its read share and a
 * ring, today, and attachments. Each card is a hover surface holding an icon and name, the number
 * and a caption line. Wide layouts pack the cards into one homogeneous row; narrow ones put each
 * card in a 220-pixel column inside a flow box of up to four per line.
 */
#include "features/mail/analytics/kpis.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/mail_intelligence.h"
#include "core/ui/centered_column.h"
#include "core/ui/hover.h"
#include "core/ui/painting.h"
#include "core/ui/widgets.h"
#include "features/mail/analytics/panel.h"
#include "features/mail/analytics_charts_state.h"
#include "features/mail/analytics_dashboard_state.h"

namespace velmorin::analytics {

namespace {

// The key figure's 46-pixel ring: a round-capped arc over a track.
Canvas* ring(double fraction) {
  // The track is a full circle in the outline colour at 35 %; the arc starts at twelve o'clock and
  // runs clockwise for the clamped share, so 0.25 ends at three o'clock, and a share of zero or
  // less draws only the track.
  auto* canvas = Gtk::make_managed<Canvas>(46, 46, [fraction](Canvas& self, const auto& cr, double w, double h) {
    constexpr double stroke = 5;
    // Subtracting the stroke keeps the 5-pixel line inside the canvas: 46 pixels give a radius of
    // 20.5.
    const double radius = (std::min(w, h) - stroke) / 2;
    cr->set_line_width(stroke);
    cr->arc(w / 2, h / 2, radius, 0, 2 * M_PI);
    setSource(cr, themeColor(self, "outline"), 0.35);
    cr->stroke();
    const double share = std::clamp(fraction, 0.0, 1.0);
    if (share <= 0) return;
    cr->set_line_cap(Cairo::LINE_CAP_ROUND);
    cr->arc(w / 2, h / 2, radius, -M_PI / 2, -M_PI / 2 + 2 * M_PI * share);
    setSource(cr, themeColor(self, "primary"));
    cr->stroke();
  });
  canvas->set_valign(Gtk::ALIGN_CENTER);
  return canvas;
}

}  // namespace

Gtk::Widget* kpis(const AppContext& context, const MailAnalytics& a, bool wide) {
  struct Card {
    const char* key;
    const char* icon;
    std::int64_t number;
    std::optional<std::string> caption;
    bool falling = false;
    std::optional<double> ring;
  };
  const auto trend = weekTrendLabel(a);
  // readSharePercent gives 100 when there is no mail at all, so the ring is then full rather than
  // empty.
  const long long share = readSharePercent(a.total, a.unread);
  // The trend caption is marked falling when its label starts with a minus sign, and the unread
  // card's ring takes the read share as a fraction of one, so 75 % becomes 0.75.
  std::vector<Card> cards = {
      {"allMail", "all_inbox", a.total,
       trend ? std::optional<std::string>(context.text("weekTrend", {{"value", *trend}})) : std::nullopt,
       trend && trendIsFalling(*trend), std::nullopt},
      {"unread", "mark_email_unread", a.unread, context.text("readShare", {{"value", std::to_string(share)}}), false,
       static_cast<double>(share) / 100.0},
      {"today", "calendar_today", a.today, std::nullopt, false, std::nullopt},
      {"categoryAttachments", "attach_file", a.attachments, std::nullopt, false, std::nullopt},
  };

  Gtk::Container* row = nullptr;
  if (wide) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, kSectionGap);
    box->set_homogeneous(true);
    row = box;
  } else {
    auto* flow = Gtk::make_managed<Gtk::FlowBox>();
    flow->set_selection_mode(Gtk::SELECTION_NONE);
    flow->set_column_spacing(12);
    flow->set_row_spacing(12);
    flow->set_homogeneous(true);
    flow->set_max_children_per_line(4);
    flow->set_halign(Gtk::ALIGN_START);
    row = flow;
  }
  for (const Card& card : cards) {
    auto* surface = Gtk::make_managed<HoverSurface>(18, 18, 18, 18);
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    auto* left = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    auto* head = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    auto* icon = makeIcon(card.icon, 18);
    addClasses(*icon, {"kpi-icon"});
    head->pack_start(*icon, Gtk::PACK_SHRINK);
    auto* name = label(context.text(card.key), {"kpi-label"});
    name->set_ellipsize(Pango::ELLIPSIZE_END);
    head->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
    left->pack_start(*head, Gtk::PACK_SHRINK);
    left->pack_start(*label(std::to_string(card.number), {"kpi-number"}), Gtk::PACK_SHRINK);
    // A single space keeps a card without a caption as tall as the cards that have one.
    auto* caption = label(card.caption.value_or(" "), {"kpi-caption"});
    caption->set_ellipsize(Pango::ELLIPSIZE_END);
    caption->set_single_line_mode(true);
    if (card.falling) addClasses(*caption, {"falling"});
    left->pack_start(*caption, Gtk::PACK_SHRINK);
    line->pack_start(*left, Gtk::PACK_EXPAND_WIDGET);
    if (card.ring) line->pack_end(*ring(*card.ring), Gtk::PACK_SHRINK);
    surface->inner().pack_start(*line, Gtk::PACK_SHRINK);
    // Screen readers get the name and number and, when present, the caption, joined by a colon and
    // a comma.
    setAccessibleName(*surface, context.text(card.key) + ": " + std::to_string(card.number) +
                                    (card.caption ? ", " + *card.caption : std::string()));
    if (wide) {
      static_cast<Gtk::Box*>(row)->pack_start(*surface, Gtk::PACK_EXPAND_WIDGET);
    } else {
      // Exactly 220 wide, whatever the texts would like.
      auto* fixed = Gtk::make_managed<CenteredColumn>(220, 0, nullptr);
      fixed->set_size_request(220, -1);
      fixed->add(*surface);
      static_cast<Gtk::FlowBox*>(row)->add(*fixed);
    }
  }
  if (!wide) {
    // The flow box wraps each card in a child of its own; these wrappers are kept out of keyboard
    // focus and start-aligned in their slots.
    for (Gtk::Widget* child : row->get_children()) {
      child->set_can_focus(false);
      child->set_halign(Gtk::ALIGN_START);
    }
  }
  return row;
}

}  // namespace velmorin::analytics
