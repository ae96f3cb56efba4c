// A round avatar of a message's sender: the sender's initials in the sender's colour on a
// light fill of it; lighter in a dark theme.
#pragma once

#include <gtkmm.h>

#include <string>

namespace velmorin {

class SenderAvatar : public Gtk::DrawingArea {
 public:
  SenderAvatar(const std::string& from, int size);
  void setFrom(const std::string& from);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  std::string initials_;
  std::uint32_t color_ = 0;
  int size_;
};

// The avatar's base colour for a sender colour: saturation 0.32 and lightness 0.72 (dark theme)
// or 0.35 (light theme), as red, green and blue in [0, 1].
Gdk::RGBA senderAvatarColor(std::uint32_t argb, bool dark);

}  // namespace velmorin
