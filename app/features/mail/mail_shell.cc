#include "features/mail/mail_shell.h"

#include "core/auth_store.h"
#include "core/main_loop.h"
#include "core/ui/widgets.h"
#include "features/settings/settings_screen.h"

namespace velmorin {

MailShell::MailShell(AppContext context) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), context_(std::move(context)) {
  addClasses(*this, {"velmorin-page", "mail-shell"});
  auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  addClasses(*bar, {"velmorin-topbar"});
  title_ = Gtk::make_managed<Gtk::Label>("Velmorin");
  addClasses(*title_, {"title"});
  settings_ = makeIconButton("settings", "");
  settings_->signal_clicked().connect([this] { openSettings(); });
  bar->pack_start(*title_, Gtk::PACK_SHRINK);
  bar->pack_end(*settings_, Gtk::PACK_SHRINK);
  pack_start(*bar, Gtk::PACK_SHRINK);

  account_ = Gtk::make_managed<Gtk::Label>();
  account_->set_vexpand(true);
  account_->set_selectable(true);
  addClasses(*account_, {"body-large"});
  pack_start(*account_, Gtk::PACK_EXPAND_WIDGET);
  show_all();

  auto scope = context_.scope;
  for (ChangeNotifier* store : std::initializer_list<ChangeNotifier*>{scope->localeStore.get(), scope->auth.get()}) {
    listeners_.emplace_back(store, store->addListener([this] { refresh(); }));
  }
  refresh();
}

MailShell::~MailShell() {
  for (auto [store, id] : listeners_) store->removeListener(id);
}

void MailShell::openSettings() {
  spawn(context_.navigator->push(Gtk::make_managed<SettingsScreen>(context_)));
}

void MailShell::refresh() {
  settings_->set_tooltip_text(context_.text("settings"));
  setAccessibleName(*settings_, context_.text("settings"));
  const auto email = context_.scope->auth->email();
  account_->set_text(context_.text("signedInAs") + ": " + (email ? *email : "—"));
}

}  // namespace velmorin
