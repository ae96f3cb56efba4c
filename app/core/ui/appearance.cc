/*
 * Keeps the window's CSS and text direction in step with the theme setting, the desktop's
 * light/dark preference and the effective language. SystemAppearance watches GTK's dark-theme flag
 * and theme name, and asynchronously, over the session bus, the desktop portal's colour scheme.
 * Whichever of these changes, it calls its one changed_ callback. AppearanceController sets that
 * callback and subscribes to the settings and locale stores, so all of them re-run apply().
 * apply() reloads a single application-priority CSS provider only when the brightness differs, and
 * resets direction and gettext only when the language differs.
 */
#include "core/ui/appearance.h"

#include <clocale>

#include "core/locale_store.h"
#include "core/settings_store.h"

namespace velmorin {

namespace {
// Used for every cross-faded property below, so background, text and border colours all change
// over the same time.
constexpr int kThemeAnimationMs = 280;

// Rules that only the window needs: theme changes cross-fade instead of jumping.
std::string transitionCss() {
  const std::string duration = std::to_string(kThemeAnimationMs) + "ms";
  // Loaded into the same provider right after the theme CSS, so the @-named colours here are
  // looked up among the colours defined in that theme part.
  return "window, .velmorin-page, .velmorin-root, .card, entry, button, list row, .velmorin-topbar {"
         " transition: background-color " +
         duration + " ease-in-out, color " + duration + " ease-in-out, border-color " + duration +
         " ease-in-out; }\n"
         ".brand-mark { background-color: @primary; border-radius: 9px; color: @onPrimary; }\n"
         ".primary-icon { color: @primary; }\n"
         ".login-card { padding: 28px; }\n"
         ".field-label { letter-spacing: 0.6px; }\n"
         "entry.read-only { color: @onSurfaceVariant; }\n"
         ".dialog-scrim { background-color: rgba(0,0,0,0.4); }\n"
         ".dialog { background-color: @surfaceContainerLow; border-radius: 20px; padding: 24px; }\n";
}
}  // namespace

SystemAppearance::SystemAppearance() {
  auto settings = Gtk::Settings::get_default();
  if (settings) {
    // GTK changes only trigger a re-apply while the portal gives no choice; once portalDark_ holds
    // a value, prefersDark() ignores GTK, so there would be nothing new to apply.
    connections_.push_back(settings->property_gtk_application_prefer_dark_theme().signal_changed().connect([this] {
      if (changed_ && !portalDark_) changed_();
    }));
    connections_.push_back(settings->property_gtk_theme_name().signal_changed().connect([this] {
      if (changed_ && !portalDark_) changed_();
    }));
  }
  // One cancellable serves both the proxy creation and the Read call. The destructor cancels it,
  // so both callbacks see a failure (null proxy or null reply) and return before touching self.
  cancellable_ = g_cancellable_new();
  // The proxy is built without starting the portal service; if no portal answers, Read fails,
  // portalDark_ stays empty and GTK's settings decide.
  g_dbus_proxy_new_for_bus(
      G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START_AT_CONSTRUCTION, nullptr,
      "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
      cancellable_,
      [](GObject*, GAsyncResult* result, gpointer data) {
        GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, nullptr);
        if (proxy == nullptr) return;  // cancelled (self gone) or no bus
        auto* self = static_cast<SystemAppearance*>(data);
        // Kept so the destructor can disconnect the g-signal handler connected with self as data
        // and drop the proxy reference.
        self->portal_ = proxy;
        g_signal_connect(proxy, "g-signal", G_CALLBACK(&SystemAppearance::onPortalSignal), self);
        // The current value is read once, with a 2000 ms timeout; later changes arrive as
        // SettingChanged signals handled in onPortalSignal.
        g_dbus_proxy_call(
            proxy, "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_DBUS_CALL_FLAGS_NONE,
            2000, self->cancellable_,
            [](GObject* source, GAsyncResult* readResult, gpointer selfData) {
              GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), readResult, nullptr);
              if (reply == nullptr) return;
              GVariant* value = nullptr;
              // Read replies with a tuple holding one variant; value is a new reference, released
              // once setPortalScheme has used it.
              g_variant_get(reply, "(v)", &value);
              static_cast<SystemAppearance*>(selfData)->setPortalScheme(value);
              g_variant_unref(value);
              g_variant_unref(reply);
            },
            self);
      },
      this);
}

SystemAppearance::~SystemAppearance() {
  for (auto& connection : connections_) connection.disconnect();
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (portal_ != nullptr) {
    g_signal_handlers_disconnect_by_data(portal_, this);
    g_object_unref(portal_);
  }
}

// Fallback used only when the portal states no preference. The explicit prefer-dark flag wins;
// otherwise a theme name containing "dark" in any case counts, so "Adwaita-dark" gives true.
bool SystemAppearance::gtkPrefersDark() const {
  auto settings = Gtk::Settings::get_default();
  if (!settings) return false;
  if (settings->property_gtk_application_prefer_dark_theme().get_value()) return true;
  const Glib::ustring theme = settings->property_gtk_theme_name().get_value();
  return theme.lowercase().find("dark") != Glib::ustring::npos;
}

void SystemAppearance::setPortalScheme(GVariant* value) {
  // The value may arrive wrapped in one more variant.
  while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) value = g_variant_get_variant(value);
  // Anything but a uint32 is ignored and leaves the previous portal state in place.
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return;
  const guint32 scheme = g_variant_get_uint32(value);  // 0 no preference, 1 dark, 2 light
  // No preference clears portalDark_, handing the choice back to GTK's settings through
  // prefersDark().
  if (scheme == 0) {
    portalDark_.reset();
  } else {
    // Any non-zero value other than 1 counts as light.
    portalDark_ = scheme == 1;
  }
  // Fires for every portal value, including an unchanged one; apply() reloads CSS only when the
  // brightness really changes.
  if (changed_) changed_();
}

void SystemAppearance::onPortalSignal(GDBusProxy*, gchar*, gchar* signal, GVariant* parameters, gpointer self) {
  // The proxy reports every signal of the Settings interface; only SettingChanged for the
  // appearance namespace's color-scheme key is acted on.
  if (g_strcmp0(signal, "SettingChanged") != 0) return;
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // ns and key borrow strings owned by parameters (&s); only value is a new reference, which is
  // why it alone is released.
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
  if (g_strcmp0(ns, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0) {
    static_cast<SystemAppearance*>(self)->setPortalScheme(value);
  }
  g_variant_unref(value);
}

AppearanceController::AppearanceController(std::shared_ptr<AppScope> scope)
    : scope_(std::move(scope)), provider_(Gtk::CssProvider::create()) {
  // Application priority puts these rules above the GTK theme's own CSS, so the app's colours win
  // over the desktop theme.
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider_,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  system_.onChanged([this] { apply(); });
  subscriptions_.push_back(scope_->settings->subscribe([this] { apply(); }));
  subscriptions_.push_back(scope_->localeStore->subscribe([this] { apply(); }));
  // Applies once now, so the window is styled before any store or desktop change arrives.
  apply();
}

AppearanceController::~AppearanceController() {
  Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), provider_);
}

void AppearanceController::apply() {
  // The switch has no default branch: a mode outside the three cases leaves brightness dark.
  Brightness brightness = Brightness::dark;
  switch (scope_->settings->themeMode()) {
    case ThemeMode::light:
      brightness = Brightness::light;
      break;
    case ThemeMode::dark:
      brightness = Brightness::dark;
      break;
    case ThemeMode::system:
      brightness = system_.prefersDark() ? Brightness::dark : Brightness::light;
      break;
  }
  // applied_ forces the first load. brightness_ also starts as dark, so a dark first result would
  // otherwise match it and skip loading the CSS.
  if (!applied_ || brightness != brightness_) {
    brightness_ = brightness;
    provider_->load_from_data(themeCss(velmorinTheme(brightness)) + transitionCss());
    applied_ = true;
  }
  const std::string language = scope_->localeStore->effectiveLanguage();
  // Compared with the last applied language, so direction and the gettext environment are touched
  // only when it actually changes.
  if (language != language_) {
    language_ = language;
    // Arabic turns the whole window right to left; widgets that follow the default direction
    // are told of the change.
    Gtk::Widget::set_default_direction(language == "ar" ? Gtk::TEXT_DIR_RTL : Gtk::TEXT_DIR_LTR);
    // The toolkit's own texts (entry menus, file chooser) follow through gettext: LANGUAGE
    // names the catalogue, and a round trip of the message locale through "C" drops the
    // translations gettext has cached (setting the same locale again does not).
    g_setenv("LANGUAGE", language.c_str(), TRUE);
    // The string setlocale returns may be overwritten by the next call, so it is copied into
    // current before switching to "C".
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    const std::string current = messages != nullptr ? messages : "";
    std::setlocale(LC_MESSAGES, "C");
    std::setlocale(LC_MESSAGES, current.c_str());
  }
}

}  // namespace velmorin
