// Easing of the views' short animations, apart from any toolkit so that the curves can be
// checked without a display.
#pragma once

#include <algorithm>

namespace velmorin {

// 1 - (1 - t)^3 for t in [0, 1] (clamped).
inline double easeOutCubic(double t) {
  t = std::clamp(t, 0.0, 1.0);
  const double u = 1.0 - t;
  return 1.0 - u * u * u;
}

// ---- Entrance of a section: opacity t and a slide of offset × (1 − t).

inline constexpr double kFadeSlideMs = 360;

// Progress after `elapsedMs` of a run that waits `delayMs` and then eases out over 360 ms.
inline double fadeSlideProgress(double elapsedMs, double delayMs) {
  if (elapsedMs <= delayMs) return 0;
  return easeOutCubic((elapsedMs - delayMs) / kFadeSlideMs);
}

}  // namespace velmorin
