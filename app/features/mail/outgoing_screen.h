// The outgoing page: mail this user sent through the service, with its delivery states.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ui/app_context.h"
#include "core/ui/scoped_connection.h"
#include "features/mail/outgoing_screen_state.h"

namespace velmorin {

class OutgoingScreen : public Gtk::Box {
 public:
  explicit OutgoingScreen(AppContext context);

  const std::shared_ptr<OutgoingScreenState>& state() const { return state_; }

 private:
  struct Row {
    std::string id;
    Gtk::Revealer* details = nullptr;
    Gtk::Image* chevron = nullptr;
  };

  void refresh();
  void rebuildRows();
  Gtk::Widget* makeRow(const OutgoingMessage& message);
  void setPulsing(bool pulsing);

  AppContext context_;
  std::shared_ptr<OutgoingScreenState> state_;
  Subscription stateSubscription_;
  Subscription localeSubscription_;
  std::vector<Row> rows_;
  // The messages the rows were built from; rows are rebuilt when the list or any of them changes.
  std::vector<OutgoingMessage> shownItems_;
  bool rowsStale_ = true;
  ScopedConnection pulse_;

  Gtk::Button* back_ = nullptr;
  Gtk::Label* title_ = nullptr;
  Gtk::Button* refresh_ = nullptr;
  Gtk::ProgressBar* progress_ = nullptr;
  Gtk::Box* errorRow_ = nullptr;
  Gtk::Label* error_ = nullptr;
  Gtk::Button* retry_ = nullptr;
  Gtk::Stack* content_ = nullptr;
  Gtk::Box* list_ = nullptr;
  Gtk::Button* loadMore_ = nullptr;
  Gtk::Label* empty_ = nullptr;
};

// Opens the outgoing page and waits until the user leaves it.
Task<void> openOutgoingScreen(AppContext context);

}  // namespace velmorin
