// The look as data: colour roles, text styles and component sizes for light and dark, and
// the GTK CSS made from them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace velmorin {

enum class Brightness { light, dark };

struct TextStyle {
  double size;
  int weight;
  double letterSpacing;
  double lineHeight;  // multiple of the size; 0 for the font's own
};

struct VelmorinTheme {
  Brightness brightness = Brightness::light;
  // Colour roles by name, 0xAARRGGBB.
  std::map<std::string, std::uint32_t, std::less<>> colors;
  std::string fontFamily = "Segoe UI";
  TextStyle headlineSmall{25, 400, -0.5, 1.25};
  TextStyle titleMedium{17, 600, 0, 0};
  TextStyle bodyLarge{16, 400, 0, 1.65};
  TextStyle bodyMedium{14, 400, 0, 1.4};
  TextStyle bodySmall{12, 400, 0, 1.45};

  // A role's colour; transparent black for an unknown name.
  std::uint32_t color(std::string_view role) const;
  bool isDark() const { return brightness == Brightness::dark; }
};

VelmorinTheme velmorinTheme(Brightness brightness);

// "rgba(r,g,b,a)" of an ARGB colour, with the alpha replaced when `alpha` is given (0..1).
std::string cssColor(std::uint32_t argb, double alpha = -1);

// GTK CSS for the whole window: named colours (@define-color <role>) and widget rules.
std::string themeCss(const VelmorinTheme& theme);

}  // namespace velmorin
