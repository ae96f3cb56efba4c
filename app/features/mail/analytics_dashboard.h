// The analytics view of the workspace: one scrolling page of key figures, the 14-day flow, the
// local-time heat map, categories, insights, top and unread senders and the mailboxes, drawn
// from a summary handed in by the workspace. It keeps no mailbox state; taps on category and
// sender rows go back to the workspace through callbacks.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/async/change_notifier.h"
#include "core/models/mail_models.h"
#include "core/ui/app_context.h"
#include "core/ui/scoped_connection.h"

namespace velmorin {

struct AnalyticsDashboardInput {
  std::optional<MailAnalytics> analytics;
  bool loading = false;
  std::optional<std::string> error;
  bool operator==(const AnalyticsDashboardInput&) const = default;
};

// A card that lifts, tints its fill and border and casts a shadow while the pointer is over it
// (240 ms, ease-out). `padding` is start, top, end, bottom.
class HoverSurface : public Gtk::EventBox {
 public:
  HoverSurface(int start, int top, int end, int bottom);
  ~HoverSurface() override;
  bool hovered() const { return hovered_; }
  // The padded column that holds the card's content.
  Gtk::Box& inner() { return inner_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_enter_notify_event(GdkEventCrossing* event) override;
  bool on_leave_notify_event(GdkEventCrossing* event) override;

 private:
  void setHovered(bool hovered);
  double look() const;

  Gtk::Box inner_{Gtk::ORIENTATION_VERTICAL, 0};
  bool hovered_ = false;
  double from_ = 0, to_ = 0;
  gint64 startUs_ = 0;
  guint tick_ = 0;
  double shown_ = 0;
};

// Fades its child in while sliding it up by `offset` pixels, once each time it is shown.
class FadeSlideIn : public Gtk::EventBox {
 public:
  FadeSlideIn(double delayMs, double offset);
  ~FadeSlideIn() override;
  void setContent(Gtk::Widget* content);  // managed; replaces (and destroys) the previous one
  double progress() const { return progress_; }
  bool ran() const { return ran_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_map() override;
  void on_unmap() override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  void apply();

  double delayMs_;
  double offset_;
  double progress_ = 0;
  bool ran_ = false;
  gint64 startUs_ = -1;
  guint tick_ = 0;
};

// The 14-day bars with their average line, axis and tooltips.
class FlowChart : public Gtk::DrawingArea {
 public:
  FlowChart(std::vector<AnalyticsBucket> daily, Glib::ustring title);
  ~FlowChart() override;
  // The tooltip over a point (widget coordinates), if any.
  std::optional<std::string> tooltipAt(double x, double y) const;
  // Drawn height of each bar at this moment (after the rise animation).
  std::vector<double> barHeights() const;
  bool rising() const { return tick_ != 0; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_map() override;
  void on_unmap() override;
  bool on_motion_notify_event(GdkEventMotion* event) override;
  bool on_leave_notify_event(GdkEventCrossing* event) override;

 private:
  double startX(double x) const;
  void animate();

  std::vector<AnalyticsBucket> daily_;
  std::vector<std::int64_t> counts_;
  std::vector<double> hover_;  // HoverBar look per bar, 0..1
  std::optional<std::size_t> hoveredBar_;
  double elapsedMs_ = 0;
  gint64 startUs_ = -1;
  gint64 lastUs_ = -1;
  guint tick_ = 0;
};

// The weekday-by-hour heat map in local time.
class Heatmap : public Gtk::DrawingArea {
 public:
  Heatmap(std::vector<std::int64_t> cells, std::vector<std::string> weekdays);
  std::optional<std::string> tooltipAt(double x, double y) const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  double startX(double x) const;

  std::vector<std::int64_t> cells_;
  std::vector<std::string> weekdays_;
};

class AnalyticsDashboard : public Gtk::Box {
 public:
  explicit AnalyticsDashboard(AppContext context);
  ~AnalyticsDashboard() override;

  // Shows the summary, the loading spinner or the retry state; rebuilds the page only when the
  // figures, the language or the arrangement changed.
  void update(AnalyticsDashboardInput input);

  std::function<void()> onRetry;
  std::function<void(const std::string& category)> onCategory;
  std::function<void(const std::string& address)> onSender;

  // For tests and the workspace: what is shown.
  enum class Shown { loading, retry, page };
  Shown shown() const { return shown_; }
  bool wide() const { return wide_; }

 private:
  void render(bool force);
  void rebuildPage();
  void onWidth(int width);

  Gtk::Widget* buildKpis(const MailAnalytics& a);
  Gtk::Widget* buildPair(Gtk::Widget* first, Gtk::Widget* second);
  Gtk::Widget* buildPanel(const Glib::ustring& title, const std::optional<Glib::ustring>& subtitle,
                          Gtk::Widget* content);
  Gtk::Widget* buildCategories(const MailAnalytics& a);
  Gtk::Widget* buildInsights(const MailAnalytics& a);
  Gtk::Widget* buildSenderBars(const std::vector<SenderStats>& senders, bool unreadMode);
  Gtk::Widget* buildMailboxes(const MailAnalytics& a);

  AppContext context_;
  std::vector<Subscription> subscriptions_;
  AnalyticsDashboardInput input_;
  Shown shown_ = Shown::loading;
  bool wide_ = true;
  int width_ = 0;
  // What the page was last built from.
  std::optional<MailAnalytics> builtFrom_;
  std::string builtLanguage_;
  bool builtWide_ = false;
  std::string retryLanguage_;
  ScopedConnection pendingWidth_;

  Gtk::Stack stack_;
  Gtk::Spinner spinner_;
  Gtk::Box retryBox_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Label errorText_;
  Gtk::Button* retry_ = nullptr;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Label hint_;
  std::vector<FadeSlideIn*> sections_;
};

}  // namespace velmorin
