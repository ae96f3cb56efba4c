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
#include "core/ui/widgets.h"

namespace velmorin {

struct AnalyticsDashboardInput {
  std::optional<MailAnalytics> analytics;
  bool loading = false;
  std::optional<std::string> error;
  bool operator==(const AnalyticsDashboardInput&) const = default;
};

class FadeSlideIn;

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
  Spinner spinner_;
  Gtk::Box retryBox_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Label errorText_;
  Gtk::Button* retry_ = nullptr;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Label hint_;
  std::vector<FadeSlideIn*> sections_;
};

}  // namespace velmorin
