/*
 * Builds the light or dark colour theme and turns it into GTK CSS. velmorinTheme fills the role
 * map first from the generated table for the chosen brightness and then from the brand overrides,
 * so an override replaces the generated value of the same role while every other generated role
 * stays. cssColor formats one ARGB value as an rgba() string, and themeCss writes each role as a
 * named colour ahead of fixed widget rules that refer to those names by @role.
 */
#include "core/theme/velmorin_theme.h"

#include <array>
#include <cstdio>
#include <utility>
#include <vector>

namespace velmorin {

namespace {

using RoleTable = std::vector<std::pair<const char*, std::uint32_t>>;

// Tonal-spot roles of the seed 0xFFF26B3A, light then dark.
const std::array<RoleTable, 2>& generatedRoles() {
  // The included file supplies the two RoleTable initialisers, light first and dark second; as a
  // function-local static the array is built once, on the first call.
  static const std::array<RoleTable, 2> kRoles = {{
#include "core/theme/theme_scheme.inc"
  }};
  return kRoles;
}

// The brand's own values for the roles that differ from the generated scheme.
const RoleTable kLightOverrides = {
    {"primary", 0xFFD95125},
    {"onPrimary", 0xFFFFFFFF},
    {"primaryContainer", 0xFFFFE7DB},
    {"onPrimaryContainer", 0xFF873514},
    {"surface", 0xFFFAF8F6},
    {"onSurface", 0xFF24211F},
    {"onSurfaceVariant", 0xFF706966},
    {"surfaceContainerLowest", 0xFFFFFFFF},
    {"surfaceContainerLow", 0xFFFFFFFF},
    {"surfaceContainer", 0xFFF2EEEA},
    {"surfaceContainerHigh", 0xFFEAE4DF},
    {"surfaceContainerHighest", 0xFFDDD5CF},
    {"outline", 0xFF8B817C},
    {"outlineVariant", 0xFFDED6D0},
};

// The dark overrides name the same fourteen roles as the light ones, so both brightnesses replace
// the same set of generated values.
const RoleTable kDarkOverrides = {
    {"primary", 0xFFFF713D},
    {"onPrimary", 0xFFFFFFFF},
    {"primaryContainer", 0xFF39241D},
    {"onPrimaryContainer", 0xFFFFB295},
    {"surface", 0xFF0B0C0D},
    {"onSurface", 0xFFF2F0EE},
    {"onSurfaceVariant", 0xFFA9A6A5},
    {"surfaceContainerLowest", 0xFF090A0B},
    {"surfaceContainerLow", 0xFF0F1011},
    {"surfaceContainer", 0xFF101112},
    {"surfaceContainerHigh", 0xFF1B1C1E},
    {"surfaceContainerHighest", 0xFF27282A},
    {"outline", 0xFF777476},
    {"outlineVariant", 0xFF2B2C2E},
};

}  // namespace

std::uint32_t VelmorinTheme::color(std::string_view role) const {
  // The map's std::less<> comparator lets find take the string_view directly, with no temporary
  // std::string.
  auto it = colors.find(role);
  // An unknown role gives 0, which cssColor turns into rgba(0,0,0,0.000), or into
  // rgba(0,0,0,0.920) when an alpha of 0.92 is passed.
  return it == colors.end() ? 0u : it->second;
}

VelmorinTheme velmorinTheme(Brightness brightness) {
  VelmorinTheme theme;
  theme.brightness = brightness;
  const bool dark = brightness == Brightness::dark;
  // Index 1 is the dark table and 0 the light one, matching the table's order; operator[] inserts
  // or overwrites, so a role listed twice keeps its later value.
  for (const auto& [role, argb] : generatedRoles()[dark ? 1 : 0]) theme.colors[role] = argb;
  // Runs after the generated roles so the brand values win for the roles both define.
  for (const auto& [role, argb] : dark ? kDarkOverrides : kLightOverrides) theme.colors[role] = argb;
  return theme;
}

std::string cssColor(std::uint32_t argb, double alpha) {
  // Example: 0xFFD95125 gives r = 0xD9 = 217, g = 0x51 = 81 and b = 0x25 = 37.
  const unsigned r = (argb >> 16) & 0xFF;
  const unsigned g = (argb >> 8) & 0xFF;
  const unsigned b = argb & 0xFF;
  // A negative alpha, the default -1, keeps the colour's own alpha byte scaled to 0..1 (0xFF gives
  // 1.0); a non-negative alpha is used as given.
  const double a = alpha >= 0 ? alpha : ((argb >> 24) & 0xFF) / 255.0;
  char buffer[64];
  // %.3f rounds the alpha to three decimals, so cssColor(0xFFD95125) yields
  // "rgba(217,81,37,1.000)".
  std::snprintf(buffer, sizeof buffer, "rgba(%u,%u,%u,%.3f)", r, g, b, a);
  return buffer;
}

namespace {
std::string px(double value) {
  char buffer[32];
  // %g drops trailing zeros: 25 becomes "25px" and 12.5 becomes "12.5px".
  std::snprintf(buffer, sizeof buffer, "%gpx", value);
  return buffer;
}
}  // namespace

std::string themeCss(const VelmorinTheme& theme) {
  std::string css;
  // The map iterates in role-name order; every role is defined here, before the rules below refer
  // to it as @role.
  for (const auto& [role, argb] : theme.colors) css += "@define-color " + role + " " + cssColor(argb) + ";\n";
  // Shorthand for a role's colour; the default alpha of -1 keeps the role's own alpha.
  const auto c = [&](const char* role, double alpha = -1) { return cssColor(theme.color(role), alpha); };
  // The divider's outlineVariant colour is given a lower alpha on dark themes than on light ones.
  const double dividerAlpha = theme.isDark() ? 0.3 : 0.55;
  // Hover and focus are translucent tints of primary, 6% and 16% opaque, that the button, list and
  // entry rules below use.
  css += "@define-color hoverColor " + c("primary", 0.06) + ";\n";
  css += "@define-color focusColor " + c("primary", 0.16) + ";\n";
  css += "@define-color dividerColor " + c("outlineVariant", dividerAlpha) + ";\n";

  // Only each TextStyle's size reaches the CSS, through px; font weights and letter spacing are
  // written as literals in the rules. The tooltip background is formatted with c() rather than
  // @inverseSurface so that it can carry its own alpha of 0.92.
  css += R"(
* { font-family: ")" +
         theme.fontFamily + R"(", "Noto Sans", "Noto Sans CJK SC", sans-serif; }
window, .velmorin-page, .velmorin-root { background-color: @surface; color: @onSurface; }
.velmorin-root label { color: inherit; }
.headline-small { font-size: )" +
         px(theme.headlineSmall.size) + R"(; letter-spacing: -0.5px; }
.title-medium { font-size: )" +
         px(theme.titleMedium.size) + R"(; font-weight: 600; }
.body-large { font-size: )" +
         px(theme.bodyLarge.size) + R"(; }
.body-medium { font-size: )" +
         px(theme.bodyMedium.size) + R"(; }
.body-small { font-size: )" +
         px(theme.bodySmall.size) + R"(; }
.muted { color: @onSurfaceVariant; }
.error-text { color: @error; }
.velmorin-topbar { background-color: @surface; min-height: 68px; padding: 0 12px; }
.velmorin-topbar .title { font-size: )" +
         px(theme.titleMedium.size) + R"(; font-weight: 600; }
separator { background-color: @dividerColor; min-width: 1px; min-height: 1px; }
/* The toolkit's check and radio marks from its PNG drawings: its SVG ones need an SVG renderer. */
check:checked { -gtk-icon-source: -gtk-recolor(url("resource:///org/gtk/libgtk/theme/Adwaita/assets/check-symbolic.symbolic.png")); }
radio:checked { -gtk-icon-source: -gtk-recolor(url("resource:///org/gtk/libgtk/theme/Adwaita/assets/bullet-symbolic.symbolic.png")); }
check:indeterminate, radio:indeterminate { -gtk-icon-source: -gtk-recolor(url("resource:///org/gtk/libgtk/theme/Adwaita/assets/dash-symbolic.symbolic.png")); }
entry { background-color: @surfaceContainer; color: @onSurface; border: 2px solid transparent; border-radius: 10px;
        padding: 12px 14px; box-shadow: none; caret-color: @primary; }
entry:focus { border-color: @primary; }
entry selection { background-color: @focusColor; color: @onSurface; }
entry image { color: @onSurfaceVariant; }
textview text { color: @onSurface; caret-color: @primary; }
button { border-radius: 9px; padding: 8px 14px; background-image: none; box-shadow: none; text-shadow: none;
         border: 1px solid transparent; color: @primary; background-color: transparent; }
button:hover { background-color: @hoverColor; }
button:focus { outline-color: @focusColor; }
button:disabled { opacity: 0.45; }
button.filled { background-color: @primary; color: @onPrimary; }
button.filled:hover { background-color: shade(@primary, 1.06); }
button.tonal { background-color: @primaryContainer; color: @onPrimaryContainer; }
button.outlined { border-color: @outlineVariant; color: @onSurface; }
button.flat-icon { padding: 6px; color: @onSurfaceVariant; }
.segmented button { border-radius: 0; border: 1px solid @outlineVariant; color: @onSurface; }
.segmented button:first-child { border-radius: 9px 0 0 9px; }
.segmented button:last-child { border-radius: 0 9px 9px 0; }
.segmented button:checked { background-color: @primaryContainer; color: @onPrimaryContainer; }
.chip { border-radius: 8px; background-color: @surfaceContainerHigh; padding: 2px 8px; }
list, list row { background-color: transparent; }
list row { border-radius: 9px; padding-top: 8px; padding-bottom: 8px; }
list row:hover { background-color: @hoverColor; }
list row:selected { background-color: @primary; color: @onPrimary; }
menu, .menu, popover { background-color: @surfaceContainerHigh; border-radius: 12px; color: @onSurface; }
popover { border: 1px solid @outlineVariant; }
tooltip { background-color: )" +
         c("inverseSurface", 0.92) + R"(; color: @inverseOnSurface; border-radius: 8px; }
tooltip * { color: @inverseOnSurface; }
.card { background-color: @surfaceContainerLow; border-radius: 16px; border: 1px solid @outlineVariant; }
.notice { background-color: @inverseSurface; color: @inverseOnSurface; border-radius: 8px; padding: 12px 16px; }
.notice label { color: @inverseOnSurface; }
.notice button.notice-action { margin-left: 16px; padding: 2px 10px; min-height: 0; }
.notice button.notice-action label { color: @primaryContainer; font-weight: bold; }
.warning-box { background-color: @errorContainer; color: @onErrorContainer; border-radius: 10px; padding: 12px; }
spinner { color: @primary; }
scrollbar slider { background-color: @outline; }
)";
  return css;
}

}  // namespace velmorin
