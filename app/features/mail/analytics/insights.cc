/*
 * Builds a vertical list with one row per sentence from buildInsights in the context's language,
 * each sentence wrapped to the available width and led by a small drawn sparkle.
 */
#include "features/mail/analytics/insights.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/mail_intelligence.h"
#include "core/ui/painting.h"
#include "features/mail/analytics/panel.h"
#include "features/mail/analytics_dashboard_state.h"

namespace velmorin::analytics {

namespace {

// A four-pointed sparkle in the primary colour.
Canvas* sparkle(int size) {
  auto* canvas = Gtk::make_managed<Canvas>(size, size, [](Canvas& self, const auto& cr, double w, double h) {
    const double cx = w / 2, cy = h / 2, outer = std::min(w, h) * 0.45, inner = outer * 0.3;
    // Eight points alternate between the outer and inner radius every 45 degrees, starting
    // straight up at -π/2, so the even points form the four tips and the odd ones the notches
    // between them.
    for (int i = 0; i < 8; ++i) {
      const double angle = -M_PI / 2 + i * M_PI / 4;
      const double r = i % 2 == 0 ? outer : inner;
      const double x = cx + r * std::cos(angle), y = cy + r * std::sin(angle);
      if (i == 0) {
        cr->move_to(x, y);
      } else {
        cr->line_to(x, y);
      }
    }
    cr->close_path();
    setSource(cr, themeColor(self, "primary"));
    cr->fill();
  });
  // Top alignment keeps the sparkle beside the first line when a sentence wraps.
  canvas->set_valign(Gtk::ALIGN_START);
  return canvas;
}

}  // namespace

Gtk::Widget* insights(const AppContext& context, const MailAnalytics& a) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  for (const std::string& sentence : velmorin::buildInsights(context.language(), a)) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    row->pack_start(*sparkle(18), Gtk::PACK_SHRINK);
    auto* text = label(sentence);
    text->set_line_wrap(true);
    text->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    box->pack_start(*row, Gtk::PACK_SHRINK);
  }
  return box;
}

}  // namespace velmorin::analytics
