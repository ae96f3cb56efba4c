// The analytics dashboard as a user meets it: over a fixed summary (states, panels, taps,
// tooltips, narrow and right-to-left layouts, the entrance animation) and inside the signed-in
// workspace against the stand-in service (entering the view, category and sender taps, looks).
#include "features/mail/analytics_dashboard.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/app_text.h"
#include "core/async/main_loop.h"
#include "core/locale_store.h"
#include "core/mail_display.h"
#include "core/mail_intelligence.h"
#include "core/settings_store.h"
#include "core/ui/app_root.h"
#include "core/ui/appearance.h"
#include "core/ui/fade_slide_in.h"
#include "core/ui/hover.h"
#include "features/mail/analytics/flow_chart.h"
#include "features/mail/analytics/heatmap.h"
#include "features/mail/analytics_charts_state.h"
#include "features/mail/mail_shell.h"
#include "support/data_folder.h"
#include "support/dev_service_fixture.h"
#include "support/memory_secure_store.h"
#include "support/signed_in_app.h"
#include "support/view_support.h"

namespace velmorin {
namespace {

using namespace velmorin::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Texts of the labels under a widget, in order.
std::vector<std::string> labelsUnder(Gtk::Widget& root) {
  // Collects the text of every label under root, mapped or not, in the order allOf returns them. A
  // row's whole content can then be compared as one list.
  std::vector<std::string> texts;
  for (auto* label : allOf<Gtk::Label>(root)) texts.push_back(label->get_text());
  return texts;
}

// Like a visibility check by text, but it only searches labels found by allOf and needs them to be
// mapped.
bool mappedText(Gtk::Widget& root, const std::string& text) {
  for (auto* label : allOf<Gtk::Label>(root)) {
    if (label->get_mapped() && label->get_text() == text) return true;
  }
  return false;
}

// A summary with every panel filled: 40 messages, a falling week, two mailboxes.
MailAnalytics sampleSummary() {
  // 40 total with 7 unread gives 33/40 = 82.5%, which the page shows as "83% read".
  MailAnalytics a;
  a.total = 40;
  a.unread = 7;
  a.attachments = 5;
  a.today = 3;
  // The category counts sum to 40, so finance 8 is 20%, social 6 is 15% and security 0 is 0%.
  a.categories = {{"primary", 20}, {"finance", 8}, {"social", 6}, {"newsletters", 6}, {"security", 0}};
  // Finance holds the most unread mail (4), which gives the insight line about Finance.
  a.unreadCategories = {{"finance", 4}, {"primary", 3}};
  a.topSenders = {{"Ann Lee <ann@x.io>", 9}, {"bob@y.io", 5}};
  // Fourteen daily counts on consecutive day keys. The key's day is 3 + i padded to two digits.
  // Index 2 is zero, so it is drawn as a stub, and index 5 (6) is the tallest of the first six.
  const int counts[14] = {2, 3, 0, 1, 4, 6, 2, 5, 0, 3, 4, 2, 5, 3};
  for (int i = 0; i < 14; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "2026-12-%02d", 3 + i);
    a.daily.push_back({key, counts[i]});
  }
  // 12 against 16 is (12 − 16) / 16 = −25%, which the caption shows with the "falling" class.
  a.lastWeek = 12;
  a.previousWeek = 16;
  // Six messages, four of them unread; the unread panel shows this as "4 / 6".
  a.noisySenders = {{"News Desk <news@z.io>", 6, 4}};
  // Two mailboxes make the By mailbox panel appear. The first shows "30 · unread 5".
  a.accounts = {{"a@gmail.com", 30, 5}, {"b@yandex.ru", 10, 2}};
  // 168 cells are 7 days × 24 hours, indexed day * 24 + hour. Cell 4 * 24 + 18 = 114 holds the
  // largest value, 8, which gives "Peak: Fri, 18:00".
  a.heatmap.assign(168, 0);
  a.heatmap[9] = 5;        // Monday 09:00
  a.heatmap[24 + 14] = 2;  // Tuesday 14:00
  a.heatmap[4 * 24 + 18] = 8;
  return a;
}

// Builds the dashboard alone in a 1240x900 window with a memory secure store and a fresh data
// folder. Its callbacks count retries and record category ids and sender addresses in click order.
class DashboardViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = freshDataHome("analytics-view");
    PlatformChannels channels;
    channels.secureStorage = std::make_shared<MemorySecureStore>();
    scope = createAppScope(
        channels, AppScopeOptions{(dir / "prefs.json").string(), "http://127.0.0.1:9", (dir / "saved-mail").string()});
    // Waits until language and settings are loaded before the appearance controller and dashboard
    // are built.
    ASSERT_TRUE(runUntil([&] { return scope->localeStore->loaded() && scope->settings->loaded(); }));
    appearance = std::make_unique<AppearanceController>(scope);
    // spawn starts the theme write without waiting for it.
    spawn(scope->settings->setThemeMode(ThemeMode::light));
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(1240, 900);
    dashboard = std::make_unique<AnalyticsDashboard>(AppContext{scope, nullptr});
    dashboard->onRetry = [this] { ++retries; };
    dashboard->onCategory = [this](const std::string& id) { categories.push_back(id); };
    dashboard->onSender = [this](const std::string& address) { senders.push_back(address); };
    window->add(*dashboard);
    window->show_all();
    settle();
  }
  void TearDown() override {
    // The window is emptied before the dashboard it holds is destroyed. The default text direction
    // is global, so it is reset to left-to-right for the next test before the scope goes and the
    // folder is removed.
    if (window) window->remove();
    dashboard.reset();
    window.reset();
    appearance.reset();
    Gtk::Widget::set_default_direction(Gtk::TEXT_DIR_LTR);
    scope.reset();
    fs::remove_all(dir);
  }

  void showSummary(MailAnalytics summary) {
    // The update carries a summary, a loading flag and an optional error. Waiting until every
    // mapped FadeSlideIn has run means the entrance is complete before anything is measured.
    dashboard->update({std::move(summary), false, std::nullopt});
    ASSERT_TRUE(runUntil([&] {
      auto sections = allOf<FadeSlideIn>(*dashboard);
      return !sections.empty() &&
             std::all_of(sections.begin(), sections.end(), [](FadeSlideIn* s) { return !s->get_mapped() || s->ran(); });
    }));
    settle(100ms);
  }

  // Finds a row by its name; the category and sender rows are named by their titles.
  Gtk::Button* row(const std::string& name) { return findByName<Gtk::Button>(*dashboard, name); }

  fs::path dir;
  std::shared_ptr<AppScope> scope;
  std::unique_ptr<AppearanceController> appearance;
  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<AnalyticsDashboard> dashboard;
  int retries = 0;
  std::vector<std::string> categories;
  std::vector<std::string> senders;
};

TEST_F(DashboardViewTest, SpinnerRetryAndErrorStates) {
  // Loading with no summary shows only the spinner.
  dashboard->update({std::nullopt, true, std::nullopt});
  settle();
  EXPECT_EQ(dashboard->shown(), AnalyticsDashboard::Shown::loading);
  EXPECT_NE(onScreen<Gtk::Spinner>(*dashboard, "Loading"), nullptr);
  EXPECT_EQ(onScreen<Gtk::Button>(*dashboard, "Retry"), nullptr);

  // Not loading and no error: only the Retry button.
  dashboard->update({std::nullopt, false, std::nullopt});
  settle();
  EXPECT_EQ(dashboard->shown(), AnalyticsDashboard::Shown::retry);
  EXPECT_EQ(onScreen<Gtk::Spinner>(*dashboard, "Loading"), nullptr);
  auto* retry = onScreen<Gtk::Button>(*dashboard, "Retry");
  ASSERT_NE(retry, nullptr);
  // No mapped label is empty, so no blank error line takes up room.
  EXPECT_FALSE(mappedText(*dashboard, "")) << "no empty error line";
  click(*retry);
  EXPECT_EQ(retries, 1);

  dashboard->update({std::nullopt, false, std::string("Server unreachable")});
  settle();
  EXPECT_TRUE(mappedText(*dashboard, "Server unreachable"));
  EXPECT_NE(onScreen<Gtk::Button>(*dashboard, "Retry"), nullptr);

  // Loading again with a summary present shows the summary, not the spinner.
  dashboard->update({sampleSummary(), true, std::nullopt});
  settle();
  EXPECT_EQ(dashboard->shown(), AnalyticsDashboard::Shown::page);
  EXPECT_TRUE(mappedText(*dashboard, "Mail over 14 days"));
}

TEST_F(DashboardViewTest, PageShowsFiguresPanelsAndRoutesTaps) {
  showSummary(sampleSummary());
  EXPECT_TRUE(dashboard->wide());
  EXPECT_TRUE(mappedText(*dashboard,
                         "Last 14 days \u00b7 A clear view of volume, categories and the senders that take "
                         "most attention."));
  for (const char* text : {"All mail", "40", "Unread", "7", "83% read", "Today", "3", "Files", "5", "Mail over 14 days",
                           "When mail arrives", "Peak: Fri, 18:00", "Distribution", "Insights", "Top senders",
                           "Unread is piling up", "By mailbox", "a@gmail.com", "30 \u00b7 unread 5"}) {
    EXPECT_TRUE(mappedText(*dashboard, text)) << text;
  }
  // A falling week: the caption is green.
  Gtk::Label* trend = nullptr;
  for (auto* label : allOf<Gtk::Label>(*dashboard)) {
    // Only the label with the kpi-caption class counts as the trend, even when another label reads
    // the same text.
    if (label->get_text() == "\u221225% vs previous week" && label->get_style_context()->has_class("kpi-caption")) {
      trend = label;
    }
  }
  ASSERT_NE(trend, nullptr);
  EXPECT_TRUE(trend->get_style_context()->has_class("falling"));
  EXPECT_TRUE(mappedText(*dashboard, "Most unread mail is in Finance (4)."));

  // Category rows: a pill only where something is unread; a tap gives the id.
  ASSERT_NE(row("Finance"), nullptr);
  // Finance shows title, unread pill 4, and "8 · 20%". Security and Social have nothing unread, so
  // they show no pill.
  EXPECT_EQ(labelsUnder(*row("Finance")), (std::vector<std::string>{"Finance", "4", "8 \u00b7 20%"}));
  ASSERT_NE(row("Security"), nullptr);
  EXPECT_EQ(labelsUnder(*row("Security")), (std::vector<std::string>{"Security", "0 \u00b7 0%"}));
  EXPECT_EQ(labelsUnder(*row("Social")), (std::vector<std::string>{"Social", "6 \u00b7 15%"}));
  click(*row("Finance"));
  click(*row("Primary"));
  // Taps report the lowercase ids from the summary, in click order.
  EXPECT_EQ(categories, (std::vector<std::string>{"finance", "primary"}));

  // Sender rows give the bare address; the unread panel shows unread / all.
  ASSERT_NE(row("News Desk"), nullptr);
  EXPECT_EQ(labelsUnder(*row("News Desk")), (std::vector<std::string>{"News Desk", "4 / 6"}));
  click(*row("News Desk"));
  click(*row("Ann Lee"));
  // Taps hand over only the address inside the angle brackets.
  EXPECT_EQ(senders, (std::vector<std::string>{"news@z.io", "ann@x.io"}));
  screenshot(*window, "analytics-fixed-light");
  // Scrolls to the bottom for a second screenshot, then back to the top.
  auto* scroller = allOf<Gtk::ScrolledWindow>(*dashboard).front();
  auto adjustment = scroller->get_vadjustment();
  adjustment->set_value(adjustment->get_upper());
  screenshot(*window, "analytics-fixed-bottom-light");
  adjustment->set_value(0);

  // The pointer over a card lifts it; moving onto a row inside keeps it lifted.
  auto surfaces = allOf<HoverSurface>(*dashboard);
  ASSERT_FALSE(surfaces.empty());
  HoverSurface& card = *surfaces.front();
  // Sends a synthetic crossing event to the card. gdk_event_free drops a reference to the event's
  // window, hence the g_object_ref when the window is set.
  const auto cross = [&](GdkEventType type, GdkNotifyType detail) {
    GdkEvent* event = gdk_event_new(type);
    event->crossing.window = GDK_WINDOW(g_object_ref(card.get_window()->gobj()));
    event->crossing.detail = detail;
    event->crossing.mode = GDK_CROSSING_NORMAL;
    gtk_widget_event(GTK_WIDGET(card.gobj()), event);
    gdk_event_free(event);
  };
  cross(GDK_ENTER_NOTIFY, GDK_NOTIFY_NONLINEAR);
  EXPECT_TRUE(card.hovered());
  // An INFERIOR leave means the pointer moved into a child window of the card, so the card stays
  // lifted. A NONLINEAR leave ends the hover.
  cross(GDK_LEAVE_NOTIFY, GDK_NOTIFY_INFERIOR);
  EXPECT_TRUE(card.hovered()) << "a pointer over the card's own rows is still over the card";
  cross(GDK_LEAVE_NOTIFY, GDK_NOTIFY_NONLINEAR);
  EXPECT_FALSE(card.hovered());

  // One mailbox only: no mailboxes panel; no unread sender: no unread panel.
  MailAnalytics single = sampleSummary();
  single.accounts.resize(1);
  single.noisySenders.clear();
  // With one mailbox and no noisy senders, both of those panels disappear while Top senders
  // remains.
  dashboard->update({single, false, std::nullopt});
  settle(100ms);
  EXPECT_FALSE(mappedText(*dashboard, "By mailbox"));
  EXPECT_FALSE(mappedText(*dashboard, "Unread is piling up"));
  EXPECT_TRUE(mappedText(*dashboard, "Top senders"));
}

TEST_F(DashboardViewTest, EmptySummaryShowsFullRingBlankTrendAndStubs) {
  MailAnalytics empty;
  // Fourteen zero days keep all chart slots present with nothing to draw.
  for (int i = 0; i < 14; ++i) empty.daily.push_back({"2026-12-" + std::to_string(10 + i), 0});
  showSummary(empty);
  // Zero mail counts as fully read.
  EXPECT_TRUE(mappedText(*dashboard, "100% read"));
  // An all-zero week invents no peak from the first cell.
  EXPECT_FALSE(mappedText(*dashboard, "Peak: Mon, 00:00"));
  auto charts = allOf<FlowChart>(*dashboard);
  ASSERT_EQ(charts.size(), 1u);
  // Bar heights are read only after the rising animation has ended. Every bar is then the 4 px
  // stub.
  ASSERT_TRUE(runUntil([&] { return !charts[0]->rising(); }));
  for (double height : charts[0]->barHeights()) EXPECT_EQ(height, 4);
  EXPECT_TRUE(mappedText(*dashboard, "All mail"));
  // No week before: the caption holds a blank so that the cards keep their height.
  bool blankCaption = false;
  for (auto* label : allOf<Gtk::Label>(*dashboard)) {
    if (label->get_style_context()->has_class("kpi-caption") && label->get_text() == " ") blankCaption = true;
  }
  EXPECT_TRUE(blankCaption);
}

TEST_F(DashboardViewTest, ChartTooltipsAndRisingBars) {
  showSummary(sampleSummary());
  auto charts = allOf<FlowChart>(*dashboard);
  ASSERT_EQ(charts.size(), 1u);
  FlowChart& flow = *charts[0];
  ASSERT_TRUE(runUntil([&] { return !flow.rising(); }));
  // Each of the 14 days owns an equal slot. x = slot / 2 hits the first bar and slot * 13.5 the
  // last. The tooltip reads day.month: count.
  const double slot = flow.get_allocated_width() / 14.0;
  EXPECT_EQ(flow.tooltipAt(slot / 2, 100), "03.12: 2");
  EXPECT_EQ(flow.tooltipAt(slot * 13.5, 100), "16.12: 3");
  EXPECT_EQ(flow.tooltipAt(slot * 2.5, 100), "05.12: 0");
  const auto heights = flow.barHeights();
  EXPECT_EQ(heights[2], 4) << "an empty day is a stub";
  // The bar for a count of 6 is taller than the bar for a count of 2.
  EXPECT_GT(heights[5], heights[0]);

  auto maps = allOf<Heatmap>(*dashboard);
  ASSERT_EQ(maps.size(), 1u);
  Heatmap& heat = *maps[0];
  const double width = heat.get_allocated_width();
  // heatCellRect(day, hour, width) gives a cell's rectangle. Probing 2 px inside its corner stays
  // off the cell's edges. Monday 09:00 is index 9 with value 5. Sunday 00:00 is index 144 with
  // value 0.
  const CellRect monday9 = heatCellRect(0, 9, width);
  EXPECT_EQ(heat.tooltipAt(monday9.x + 2, monday9.y + 2), "Mon 09:00 \u2014 5");
  const CellRect sunday0 = heatCellRect(6, 0, width);
  EXPECT_EQ(heat.tooltipAt(sunday0.x + 2, sunday0.y + 2), "Sun 00:00 \u2014 0");
  // Point (5, 5) lies in the weekday label column.
  EXPECT_EQ(heat.tooltipAt(5, 5), std::nullopt) << "the weekday column has no tooltip";
  EXPECT_FALSE(flow.get_accessible()->get_description().empty());
}

TEST_F(DashboardViewTest, NarrowStacksPairsAndEntranceRunsOncePerShowing) {
  showSummary(sampleSummary());
  auto sections = allOf<FadeSlideIn>(*dashboard);
  // The page has five entrance sections, all finished after showSummary.
  ASSERT_EQ(sections.size(), 5u);
  for (auto* section : sections) EXPECT_EQ(section->progress(), 1.0);

  // New figures redraw without a new entrance.
  MailAnalytics more = sampleSummary();
  more.total = 41;
  // New figures redraw in place without restarting the entrance.
  dashboard->update({more, false, std::nullopt});
  settle(30ms);
  EXPECT_TRUE(mappedText(*dashboard, "41"));
  for (auto* section : sections) EXPECT_EQ(section->progress(), 1.0);

  // Shown anew: it runs again.
  dashboard->hide();
  settle();
  dashboard->show();
  settle(10ms);
  // After hide and show, the last section has restarted and is mid-way 10 ms later.
  EXPECT_LT(sections[4]->progress(), 1.0);
  ASSERT_TRUE(runUntil([&] { return sections[4]->ran() && sections[4]->progress() == 1.0; }));

  // 760 px is narrow enough to leave the wide layout. The charts stack at the same left edge, the
  // heat map at least 170 px below the flow chart.
  window->resize(760, 900);
  ASSERT_TRUE(runUntil([&] { return !dashboard->wide(); }));
  settle(600ms);
  auto flows = allOf<FlowChart>(*dashboard);
  auto maps = allOf<Heatmap>(*dashboard);
  ASSERT_EQ(flows.size(), 1u);
  ASSERT_EQ(maps.size(), 1u);
  int fx = 0, fy = 0, hx = 0, hy = 0;
  flows[0]->translate_coordinates(*window, 0, 0, fx, fy);
  maps[0]->translate_coordinates(*window, 0, 0, hx, hy);
  EXPECT_EQ(fx, hx) << "stacked panels start at the same edge";
  EXPECT_GT(hy, fy + 170) << "the heat map is under the flow chart";
  EXPECT_FALSE(allOf<Gtk::FlowBox>(*dashboard).empty()) << "the key figures wrap";
  screenshot(*window, "analytics-narrow-light");
}

TEST_F(DashboardViewTest, ArabicIsMirroredAndFollowsTheLanguageLive) {
  showSummary(sampleSummary());
  // The language changes while the page is open; the dashboard follows without being rebuilt by
  // the test.
  spawn(scope->localeStore->setLocale(std::string("ar")));
  ASSERT_TRUE(runUntil([&] { return mappedText(*dashboard, appText("ar", "mailFlow")); }));
  settle(800ms);
  EXPECT_EQ(dashboard->get_direction(), Gtk::TEXT_DIR_RTL);
  EXPECT_TRUE(mappedText(*dashboard, appText("ar", "byMailbox")));
  auto flows = allOf<FlowChart>(*dashboard);
  ASSERT_EQ(flows.size(), 1u);
  ASSERT_TRUE(runUntil([&] { return !flows[0]->rising(); }));
  const double slot = flows[0]->get_allocated_width() / 14.0;
  // In right-to-left the bars are mirrored, so the first slot holds the last day.
  EXPECT_EQ(flows[0]->tooltipAt(slot / 2, 100), "16.12: 3") << "today stands at the left in right-to-left";
  ASSERT_NE(row(appText("ar", "categoryFinance")), nullptr);
  click(*row(appText("ar", "categoryFinance")));
  // The row is found by its Arabic title, but a tap still reports the id "finance".
  EXPECT_EQ(categories, (std::vector<std::string>{"finance"}));
  screenshot(*window, "analytics-arabic-light");
  // Back to English so the shared settings do not carry Arabic on.
  spawn(scope->localeStore->setLocale(std::string("en")));
  ASSERT_TRUE(runUntil([&] { return mappedText(*dashboard, "Mail over 14 days"); }));
}

// ---- Inside the workspace, against the stand-in service.

class DashboardWorkspaceTest : public SignedInAppTest {
 protected:
  // Signed in at 1600x1000. Waits until the mail shell exists with accounts and messages loaded
  // and at least one message, then switches to the light theme.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startSignedIn("analytics-shell", 1600, 1000));
    ASSERT_TRUE(runUntil([&] {
      for (auto* found : allOf<MailShell>(*window)) shell = found;
      return shell != nullptr && !shell->state().loadingMessages() && !shell->state().loadingAccounts() &&
             !shell->state().messages().empty();
    }));
    spawn(scope->settings->setThemeMode(ThemeMode::light));
    settle(100ms);
  }

  // EXPECT is used instead of ASSERT because gtest's ASSERT macros only work in functions
  // returning void. The wait ends once the dashboard is mapped, shows the page and analytics is no
  // longer loading. The 900 ms lets the entrance finish.
  AnalyticsDashboard& openAnalytics() {
    auto* entry = findByName<Gtk::Button>(*window, "Analytics");
    EXPECT_NE(entry, nullptr);
    if (entry != nullptr) click(*entry);
    AnalyticsDashboard* found = nullptr;
    EXPECT_TRUE(runUntil([&] {
      for (auto* dashboard : allOf<AnalyticsDashboard>(*window)) found = dashboard;
      return found != nullptr && found->get_mapped() && found->shown() == AnalyticsDashboard::Shown::page &&
             !shell->state().loadingAnalytics();
    }));
    settle(900ms);
    return *found;
  }

  MailShell* shell = nullptr;
};

TEST_F(DashboardWorkspaceTest, CategoryAndSenderRowsLeadBackToTheMail) {
  AnalyticsDashboard& dashboard = openAnalytics();
  const auto& state = shell->state();
  EXPECT_EQ(state.view(), ShellView::analytics);
  // The summary is copied here and reused after the view changes.
  const auto summary = state.effectiveAnalytics();
  ASSERT_TRUE(summary.has_value());
  EXPECT_TRUE(mappedText(dashboard, std::to_string(summary->total)));
  // By mailbox appears exactly when the summary holds more than one mailbox.
  EXPECT_EQ(mappedText(dashboard, "By mailbox"), summary->accounts.size() > 1);
  screenshot(*window, "analytics-wide-light");

  // A category row: back to the mail, filtered by it.
  std::string category;
  // Takes the first category that is a filter key, is not "primary" and has mail.
  for (const auto& bucket : summary->categories) {
    const bool filterable =
        std::find(categoryFilterKeys.begin(), categoryFilterKeys.end(), bucket.label) != categoryFilterKeys.end();
    if (filterable && bucket.label != "primary" && bucket.count > 0) {
      category = bucket.label;
      break;
    }
  }
  ASSERT_FALSE(category.empty());
  auto* categoryRow = findByName<Gtk::Button>(dashboard, categoryTitle("en", category));
  ASSERT_NE(categoryRow, nullptr);
  click(*categoryRow);
  ASSERT_TRUE(runUntil([&] { return state.view() == ShellView::mail; }));
  // The tap returned to the mail view with that category as the filter.
  EXPECT_EQ(state.category(), category);

  // A sender row: back to the mail, searching for the bare address.
  openAnalytics();
  ASSERT_FALSE(summary->topSenders.empty());
  const std::string from = summary->topSenders.front().label;
  // The row is named by the sender's display name. Searching uses the bare address from
  // senderEmail.
  auto* senderRow = findByName<Gtk::Button>(*window, senderName(from));
  ASSERT_NE(senderRow, nullptr);
  click(*senderRow);
  ASSERT_TRUE(runUntil([&] { return state.view() == ShellView::mail; }));
  EXPECT_EQ(state.query(), senderEmail(from));
  // The search field shows the same address as the shell's query.
  EXPECT_EQ(shell->searchEntry().get_text(), senderEmail(from));
}

TEST_F(DashboardWorkspaceTest, LooksInDarkCompactAndArabic) {
  // Screenshots in dark wide, dark compact at 900x800, and Arabic wide light, then a return to
  // English.
  openAnalytics();
  spawn(scope->settings->setThemeMode(ThemeMode::dark));
  settle(400ms);
  screenshot(*window, "analytics-wide-dark");

  window->resize(900, 800);
  ASSERT_TRUE(runUntil([&] { return shell->compact(); }));
  settle(900ms);
  screenshot(*window, "analytics-compact-dark");

  window->resize(1600, 1000);
  spawn(scope->settings->setThemeMode(ThemeMode::light));
  spawn(scope->localeStore->setLocale(std::string("ar")));
  ASSERT_TRUE(runUntil([&] { return mappedText(*window, appText("ar", "mailFlow")); }));
  settle(900ms);
  screenshot(*window, "analytics-arabic-wide-light");
  spawn(scope->localeStore->setLocale(std::string("en")));
  ASSERT_TRUE(runUntil([&] { return mappedText(*window, "Mail over 14 days"); }));
}

}  // namespace
}  // namespace velmorin
