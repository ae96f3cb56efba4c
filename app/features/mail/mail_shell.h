// The mail workspace of a signed-in user.
#pragma once

#include <gtkmm.h>

#include "core/ui/app_context.h"

namespace velmorin {

class MailShell : public Gtk::Box {
 public:
  explicit MailShell(AppContext context);
  ~MailShell() override;

  void openSettings();

 private:
  void refresh();

  AppContext context_;
  Gtk::Label* title_ = nullptr;
  Gtk::Label* account_ = nullptr;
  Gtk::Button* settings_ = nullptr;
  std::vector<std::pair<ChangeNotifier*, ChangeNotifier::ListenerId>> listeners_;
};

}  // namespace velmorin
