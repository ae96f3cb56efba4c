// The settings page: theme mode, interface language, whether mail loads remote images, whether
// mail is kept on this computer, whether new mail is notified, the signed-in address with
// sign-out, the fallback-storage warning and the version.
#pragma once

#include <gtkmm.h>

#include "core/ui/app_context.h"

namespace velmorin {

inline constexpr const char* kAppVersion = "1.1.1";
inline constexpr const char* kAppBuild = "15";

class SettingsScreen : public Gtk::Box {
 public:
  explicit SettingsScreen(AppContext context);
  ~SettingsScreen() override;

  Gtk::Switch* remoteImagesSwitch() const { return remoteImages_; }
  Gtk::Switch* keepMailSwitch() const { return keepMail_; }
  Gtk::Switch* newMailSwitch() const { return newMail_; }

 private:
  Gtk::Box* section(const std::string& icon, Gtk::Label*& title);
  // A line of a label, a muted hint under it and a switch at its end.
  Gtk::Switch* switchLine(Gtk::Box& into, Gtk::Label*& label, Gtk::Label*& hint);
  void refresh();

  AppContext context_;
  std::vector<Subscription> subscriptions_;
  bool syncing_ = false;

  Gtk::Label* topTitle_ = nullptr;
  Gtk::Button* back_ = nullptr;
  Gtk::Box* column_ = nullptr;
  Gtk::Label* appearanceTitle_ = nullptr;
  std::array<Gtk::ToggleButton*, 3> themeButtons_{};
  std::array<Gtk::Label*, 3> themeLabels_{};
  Gtk::Label* languageTitle_ = nullptr;
  Gtk::ComboBoxText* language_ = nullptr;
  Gtk::Label* privacyTitle_ = nullptr;
  Gtk::Label* remoteImagesLabel_ = nullptr;
  Gtk::Label* remoteImagesHint_ = nullptr;
  Gtk::Switch* remoteImages_ = nullptr;
  Gtk::Label* keepMailLabel_ = nullptr;
  Gtk::Label* keepMailHint_ = nullptr;
  Gtk::Switch* keepMail_ = nullptr;
  Gtk::Label* newMailLabel_ = nullptr;
  Gtk::Label* newMailHint_ = nullptr;
  Gtk::Switch* newMail_ = nullptr;
  Gtk::Label* accountTitle_ = nullptr;
  Gtk::Label* email_ = nullptr;
  Gtk::Button* logout_ = nullptr;
  Gtk::Box* fallbackBox_ = nullptr;
  Gtk::Label* fallbackLabel_ = nullptr;
  Gtk::Label* footer_ = nullptr;
};

}  // namespace velmorin
