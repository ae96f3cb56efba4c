/*
 * Builds the analytics categories block: first a full-width stacked bar whose segments come from
 * stackedSegments(). Below it comes one flat button per category with a colour swatch, an icon,
 * the title, an unread pill when there is unread mail, its share of the total and a chevron.
 * Pressing a row hands the category's label to the callback.
 */
#include "features/mail/analytics/categories.h"

#include <algorithm>
#include <vector>

#include "core/mail_display.h"
#include "core/mail_intelligence.h"
#include "core/ui/painting.h"
#include "core/ui/widgets.h"
#include "features/mail/analytics/panel.h"
#include "features/mail/analytics_charts_state.h"
#include "features/mail/analytics_dashboard_state.h"

namespace velmorin::analytics {

namespace {

// A rounded square in a fixed colour.
Canvas* swatch(std::uint32_t argb, int size, double radius) {
  // Fills the whole canvas with a rounded rectangle of the given colour; the rows use a 10-pixel
  // square with radius 3.
  auto* canvas = Gtk::make_managed<Canvas>(size, size, [argb, radius](Canvas&, const auto& cr, double w, double h) {
    roundedRect(cr, 0, 0, w, h, radius);
    setSource(cr, argbColor(argb));
    cr->fill();
  });
  canvas->set_valign(Gtk::ALIGN_CENTER);
  return canvas;
}

// The categories' stacked bar.
Canvas* stackedBar(std::vector<AnalyticsBucket> buckets) {
  return Gtk::make_managed<Canvas>(-1, 12,
                                   [buckets = std::move(buckets)](Canvas& self, const auto& cr, double w, double h) {
                                     // Clipping to the rounded outline gives the first and last
                                     // segments rounded ends. In right-to-left layout each segment
                                     // is mirrored; for example, with w = 200 a segment at x 0 of
                                     // width 50 is drawn from 150.
                                     roundedRect(cr, 0, 0, w, h, 6);
                                     cr->clip();
                                     for (const Segment& segment : stackedSegments(buckets, w)) {
                                       const double x = isRtl(self) ? w - segment.x - segment.width : segment.x;
                                       cr->rectangle(x, 0, segment.width, h);
                                       setSource(cr, argbColor(categoryColor(buckets[segment.bucket].label)));
                                       cr->fill();
                                     }
                                   });
}

}  // namespace

Gtk::Widget* categories(const AppContext& context, const MailAnalytics& a,
                        std::function<void(const std::string& category)> onCategory) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  // With no categories the result is an empty box, with no bar.
  if (a.categories.empty()) return box;
  const std::string locale = context.language();
  auto* bar = stackedBar(a.categories);
  // 10 pixels of margin plus the box's 2-pixel spacing put 12 pixels between the bar and the first
  // row.
  bar->set_margin_bottom(12 - 2);
  setAccessibleName(*bar, context.text("distribution"));
  box->pack_start(*bar, Gtk::PACK_SHRINK);
  // The chevron's direction follows the language, where only "ar" counts as right-to-left, while
  // the bar mirrors by the widget's own text direction.
  const bool rtl = locale == "ar";
  for (const AnalyticsBucket& bucket : a.categories) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_relief(Gtk::RELIEF_NONE);
    addClasses(*button, {"analytics-row"});
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    row->pack_start(*swatch(categoryColor(bucket.label), 10, 3), Gtk::PACK_SHRINK);
    auto* icon = makeIcon(categoryIcon(bucket.label), 18);
    addClasses(*icon, {"row-muted"});
    row->pack_start(*icon, Gtk::PACK_SHRINK);
    const std::string title = categoryTitle(locale, bucket.label);
    auto* name = label(title);
    name->set_ellipsize(Pango::ELLIPSIZE_END);
    row->pack_start(*name, Gtk::PACK_SHRINK);
    const std::int64_t unread = unreadFor(a.unreadCategories, bucket.label);
    if (unread >= 1) row->pack_start(*pill(std::to_string(unread), "@primary"), Gtk::PACK_SHRINK);
    // The expanding spacer pushes the share and chevron to the row's end; the share's fixed
    // 64-pixel, right-aligned label keeps the shares in one column across rows.
    row->pack_start(*Gtk::make_managed<Gtk::Box>(), Gtk::PACK_EXPAND_WIDGET);
    const std::string shareText = categoryShareText(bucket.count, a.total);
    auto* share = label(shareText, {"row-share"});
    share->set_xalign(1);
    share->set_size_request(64, -1);
    row->pack_start(*share, Gtk::PACK_SHRINK);
    auto* chevron = makeIcon(rtl ? "chevron_left" : "chevron_right", 18);
    addClasses(*chevron, {"row-muted"});
    row->pack_start(*chevron, Gtk::PACK_SHRINK);
    button->add(*row);
    setAccessibleName(*button, title);
    button->get_accessible()->set_description(shareText);
    // The label is copied into the handler; with no callback a press does nothing.
    button->signal_clicked().connect([onCategory, id = bucket.label] {
      if (onCategory) onCategory(id);
    });
    box->pack_start(*button, Gtk::PACK_SHRINK);
  }
  return box;
}

}  // namespace velmorin::analytics
