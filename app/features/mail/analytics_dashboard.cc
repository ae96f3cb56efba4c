/*
 * Shows one of three stack pages: a spinner, an error text with a retry button, or a scrolling
 * column of five fade-in sections. The page is chosen from the latest input. update stores the
 * input and calls render, which switches pages and calls rebuildPage only when forced, or when the
 * summary, the interface language or the wide/narrow arrangement differs from what the page was
 * last built from. Width reports from the centred column reach onWidth, which puts off the rebuild
 * to an idle callback when the arrangement flips. Category and sender taps go to onCategory and
 * onSender, and each is skipped while unset.
 */
#include "features/mail/analytics_dashboard.h"

#include "core/mail_intelligence.h"
#include "core/ui/centered_column.h"
#include "core/ui/fade_slide_in.h"
#include "core/ui/widgets.h"
#include "features/mail/analytics/categories.h"
#include "features/mail/analytics/flow_chart.h"
#include "features/mail/analytics/heatmap.h"
#include "features/mail/analytics/insights.h"
#include "features/mail/analytics/kpis.h"
#include "features/mail/analytics/mailboxes.h"
#include "features/mail/analytics/panel.h"
#include "features/mail/analytics/sender_bars.h"
#include "features/mail/analytics_charts_state.h"
#include "features/mail/analytics_dashboard_state.h"

namespace velmorin {

using analytics::kSectionGap;

namespace {

// Horizontal padding handed to the centred column together with the maximum page width.
constexpr int kPagePadding = 24;

// Every rule is scoped under the dashboard's class except the pill rule, which matches anywhere.
const char* kCss = R"(
.analytics-dashboard .analytics-hint { color: @onSurfaceVariant; }
.analytics-dashboard .panel-title { font-weight: 600; }
.analytics-dashboard .panel-subtitle { color: @onSurfaceVariant; font-size: 12px; }
.analytics-dashboard .kpi-label { color: @onSurfaceVariant; font-size: 12px; }
.analytics-dashboard .kpi-icon { color: @primary; }
.analytics-dashboard .kpi-number { font-size: 28px; font-weight: 700; letter-spacing: -0.6px; }
.analytics-dashboard .kpi-caption { color: @onSurfaceVariant; font-size: 12px; }
.analytics-dashboard .kpi-caption.falling { color: #2E9E5B; }
.analytics-dashboard .analytics-row { padding: 6px 8px; border-radius: 10px; color: @onSurface; border: none; }
.analytics-dashboard .analytics-row:hover { background-color: @hoverColor; }
.analytics-dashboard .row-muted { color: @onSurfaceVariant; }
.analytics-dashboard .row-share { color: @onSurfaceVariant; font-size: 12px; }
.analytics-dashboard .row-figure { color: @onSurfaceVariant; font-weight: 600; }
.analytics-dashboard .mailbox-tile { background-color: @surface; border-radius: 14px; padding: 12px; }
.analytics-dashboard .mailbox-caption { color: @onSurfaceVariant; font-size: 12px; }
.analytics-dashboard flowbox, .analytics-dashboard flowboxchild { padding: 0; background: none; border: none; }
.analytics-pill { border-radius: 10px; padding: 1px 8px; font-size: 11px; font-weight: 700; }
)";

}  // namespace

AnalyticsDashboard::AnalyticsDashboard(AppContext context)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), context_(std::move(context)) {
  installCss("analytics-dashboard", kCss);
  addClasses(*this, {"analytics-dashboard"});
  pack_start(stack_, Gtk::PACK_EXPAND_WIDGET);
  // With no transition, switching between spinner, retry and page takes effect at once.
  stack_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);

  spinner_.set_size_request(32, 32);
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  setAccessibleName(spinner_, "Loading");
  stack_.add(spinner_, "loading");

  retryBox_.set_halign(Gtk::ALIGN_CENTER);
  retryBox_.set_valign(Gtk::ALIGN_CENTER);
  errorText_.set_line_wrap(true);
  errorText_.set_justify(Gtk::JUSTIFY_CENTER);
  errorText_.set_max_width_chars(60);
  addClasses(errorText_, {"error-text"});
  retryBox_.pack_start(errorText_, Gtk::PACK_SHRINK);
  // The label set here is set again in render whenever the language differs from retryLanguage_,
  // which starts empty, so the first render sets it too.
  retry_ = makeButton(context_.text("retry"), "refresh", {"tonal"});
  retry_->set_halign(Gtk::ALIGN_CENTER);
  retry_->signal_clicked().connect([this] {
    if (onRetry) onRetry();
  });
  retryBox_.pack_start(*retry_, Gtk::PACK_SHRINK);
  stack_.add(retryBox_, "retry");

  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  auto* centred =
      Gtk::make_managed<CenteredColumn>(kDashboardMaxWidth, kPagePadding, [this](int width) { onWidth(width); });
  centred->add(column_);
  column_.set_valign(Gtk::ALIGN_START);
  hint_.set_xalign(0);
  hint_.set_line_wrap(true);
  addClasses(hint_, {"analytics-hint"});
  // The hint should end 20 px above the first section, and each section already adds kSectionGap
  // as top margin, so the hint's bottom margin is the remainder.
  hint_.set_margin_bottom(20 - kSectionGap);
  column_.pack_start(hint_, Gtk::PACK_SHRINK);
  // Five sections with fade delays of 0 to 240 ms in 60 ms steps. rebuildPage addresses them by
  // index 0..4, so the count here must match.
  for (double delay : {0.0, 60.0, 120.0, 180.0, 240.0}) {
    auto* section = Gtk::make_managed<FadeSlideIn>(delay, 12);
    section->set_margin_top(kSectionGap);
    column_.pack_start(*section, Gtk::PACK_SHRINK);
    sections_.push_back(section);
  }
  scroller_.add(*centred);
  stack_.add(scroller_, "page");

  // Without a scope or locale store there is no subscription, and a language change only shows on
  // the next render from update or onWidth.
  if (context_.scope && context_.scope->localeStore) {
    ChangeNotifier* store = context_.scope->localeStore.get();
    // A language change forces a rebuild, since every text on the page comes from context_.text.
    subscriptions_.push_back(store->subscribe([this] { render(true); }));
  }
  show_all();
  // input_ starts with no summary and loading false, so this first render shows the retry page
  // with the error text hidden.
  render(true);
}

AnalyticsDashboard::~AnalyticsDashboard() = default;

void AnalyticsDashboard::update(AnalyticsDashboardInput input) {
  // Equal input is a no-op, and the comparison covers the whole summary, so an identical refresh
  // costs no rebuild.
  if (input == input_) return;
  input_ = std::move(input);
  render(false);
}

void AnalyticsDashboard::onWidth(int width) {
  if (width == width_) return;
  width_ = width;
  // Only a flip between wide and narrow needs a rebuild; other widths are left to layout.
  if (dashboardIsWide(width) == wide_) return;
  // Rebuilding inside a size allocation would resize during layout; do it right after.
  pendingWidth_.disconnect();
  // The disconnect just before keeps at most one idle rebuild pending. The callback reads width_
  // when it runs, so the latest width wins, and returning false runs it only once.
  pendingWidth_ = Glib::signal_idle().connect([this] {
    wide_ = dashboardIsWide(width_);
    render(false);
    return false;
  });
}

void AnalyticsDashboard::render(bool force) {
  // The retry text follows the language on every render, even while the page is shown.
  if (const std::string language = context_.language(); language != retryLanguage_) {
    retryLanguage_ = language;
    setButtonContent(*retry_, context_.text("retry"), "refresh");
  }
  // Without a summary, loading picks the spinner over retry. The spinner stops on the retry page,
  // and the error label hides when no error is given.
  if (!input_.analytics) {
    shown_ = input_.loading ? Shown::loading : Shown::retry;
    spinner_.setSpinning(input_.loading);
    errorText_.set_text(input_.error.value_or(""));
    errorText_.set_visible(input_.error.has_value());
    stack_.set_visible_child(input_.loading ? "loading" : "retry");
    return;
  }
  spinner_.setSpinning(false);
  shown_ = Shown::page;
  const std::string language = context_.language();
  // builtFrom_ holds a copy of the summary, so this compares contents, not identity.
  if (force || builtFrom_ != input_.analytics || builtLanguage_ != language || builtWide_ != wide_) {
    builtFrom_ = input_.analytics;
    builtLanguage_ = language;
    builtWide_ = wide_;
    rebuildPage();
  }
  stack_.set_visible_child("page");
}

// Requires input_.analytics to be set; render calls it only after checking that.
void AnalyticsDashboard::rebuildPage() {
  const MailAnalytics& a = *input_.analytics;
  const std::string locale = context_.language();
  hint_.set_text(context_.text("last14Days") + " \u00b7 " + context_.text("analyticsHint"));

  const auto openCategory = [this](const std::string& id) {
    if (this->onCategory) this->onCategory(id);
  };
  const auto openSender = [this](const std::string& address) {
    if (this->onSender) this->onSender(address);
  };

  sections_[0]->setContent(analytics::kpis(context_, a, wide_));

  const auto weekdays = weekdayNames(locale);
  auto* flow = analytics::panel(context_.text("mailFlow"), std::nullopt,
                                Gtk::make_managed<FlowChart>(a.daily, context_.text("mailFlow")));
  const auto peak = peakLabel(locale, a);
  auto* heatmap = Gtk::make_managed<Heatmap>(a.localHeatmap(), weekdays);
  setAccessibleName(*heatmap, context_.text("whenMailArrives"));
  // With no peak the accessible description is an em dash rather than empty.
  heatmap->get_accessible()->set_description(peak.value_or("\u2014"));
  auto* heat = analytics::panel(context_.text("whenMailArrives"),
                                peak ? std::optional<Glib::ustring>(*peak) : std::nullopt, heatmap);
  sections_[1]->setContent(analytics::pair(flow, heat, wide_));

  sections_[2]->setContent(analytics::pair(
      analytics::panel(context_.text("distribution"), std::nullopt, analytics::categories(context_, a, openCategory)),
      analytics::panel(context_.text("insights"), std::nullopt, analytics::insights(context_, a)), wide_));

  // Top-sender buckets become SenderStats with a trailing 0 and are drawn with unreadMode off.
  std::vector<SenderStats> top;
  for (const auto& bucket : a.topSenders) top.push_back(SenderStats{bucket.label, bucket.count, 0});
  auto* topPanel =
      analytics::panel(context_.text("topSenders"), std::nullopt, analytics::senderBars(top, false, openSender));
  // Stays null when there are no noisy senders, and the null is passed to pair as its second
  // widget.
  Gtk::Widget* noisyPanel = nullptr;
  if (!a.noisySenders.empty()) {
    noisyPanel = analytics::panel(context_.text("noisySenders"), Glib::ustring(context_.text("noisyHint")),
                                  analytics::senderBars(a.noisySenders, true, openSender));
  }
  sections_[3]->setContent(analytics::pair(topPanel, noisyPanel, wide_));

  // The mailbox panel appears only with two or more accounts. Otherwise the section is emptied and
  // hidden, so content from an earlier build does not linger.
  if (a.accounts.size() > 1) {
    sections_[4]->setContent(
        analytics::panel(context_.text("byMailbox"), std::nullopt, analytics::mailboxes(context_, a)));
    sections_[4]->show();
  } else {
    sections_[4]->setContent(nullptr);
    sections_[4]->hide();
  }
}

}  // namespace velmorin
