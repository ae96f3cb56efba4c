// The bundled icons are PNGs that GTK colours like its own symbolic icons, at every drawn size
// and at twice it, and what the workspace shows comes from them, never from the icon theme.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstddef>
#include <string>

#include "core/ui/widgets.h"
#include "support/signed_in_app.h"
#include "support/view_support.h"

namespace velmorin {
namespace {

using namespace velmorin::testing;

// The icon's picture as GTK draws it in pure red, with its size.
Glib::RefPtr<Gdk::Pixbuf> inRed(const std::string& name, int size, int scale, bool& symbolic) {
  auto info = Gtk::IconTheme::get_default()->lookup_icon(bundledIcon(name, size, scale), size * scale,
                                                         Gtk::ICON_LOOKUP_FORCE_SIZE);
  if (!info) return {};
  Gdk::RGBA red("#ff0000");
  return info.load_symbolic(red, red, red, red, symbolic);
}

// Whether some pixel is opaque pure-ish red and none is any other opaque colour.
bool onlyRed(const Glib::RefPtr<Gdk::Pixbuf>& pixbuf, bool& anyInk) {
  anyInk = false;
  const int channels = pixbuf->get_n_channels();
  const guint8* pixels = pixbuf->get_pixels();
  for (int y = 0; y < pixbuf->get_height(); ++y) {
    for (int x = 0; x < pixbuf->get_width(); ++x) {
      const guint8* p = pixels + (static_cast<std::ptrdiff_t>(y) * pixbuf->get_rowstride()) +
                        (static_cast<std::ptrdiff_t>(x) * channels);
      if (channels == 4 && p[3] < 128) continue;
      anyInk = true;
      if (p[0] < 200 || p[1] > 60 || p[2] > 60) return false;
    }
  }
  return true;
}

TEST(BundledIcons, AreColouredLikeTextAtEverySizeAndScale) {
  struct Case {
    std::string name;
    int size;
    int scale;
    int pixels;
  };
  const Case cases[] = {
      {"mail", 20, 1, 20},   {"mail", 20, 2, 40},      {"dns", 7, 1, 7},        {"arrow_back", 22, 1, 22},
      {"search", 16, 2, 32}, {"cloud_off", 56, 1, 56}, {"settings", 19, 1, 19},  // 19: the nearest drawn, scaled
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.size) + "@" + std::to_string(c.scale));
    bool symbolic = false;
    auto pixbuf = inRed(c.name, c.size, c.scale, symbolic);
    ASSERT_TRUE(pixbuf);
    EXPECT_TRUE(symbolic) << "GTK must take it for a symbolic icon, or it keeps its drawn colour";
    EXPECT_EQ(pixbuf->get_width(), c.pixels);
    EXPECT_EQ(pixbuf->get_height(), c.pixels);
    bool anyInk = false;
    EXPECT_TRUE(onlyRed(pixbuf, anyInk));
    EXPECT_TRUE(anyInk);
  }
}

TEST(BundledIcons, AnImageFollowsItsIconAndAnEntryShowsOne) {
  Gtk::Image image;
  int changes = 0;
  image.property_gicon().signal_changed().connect([&] { ++changes; });
  setIcon(image, "mail", 20);
  EXPECT_EQ(shownIcon(image), "mail");
  EXPECT_EQ(image.get_pixel_size(), 20);
  const int afterFirst = changes;
  setIcon(image, "mail", 20);
  EXPECT_EQ(changes, afterFirst) << "the same icon again must leave the drawn one";
  setIcon(image, "star", 18);
  EXPECT_EQ(shownIcon(image), "star");
  EXPECT_EQ(image.get_pixel_size(), 18);
  image.set(Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, 4, 4));
  EXPECT_EQ(shownIcon(image), "") << "a picture set since is not the icon";

  Gtk::Entry entry;
  int entryChanges = 0;
  entry.property_primary_icon_gicon().signal_changed().connect([&] { ++entryChanges; });
  setEntryIcon(entry, Gtk::ENTRY_ICON_PRIMARY, "search");
  setEntryIcon(entry, Gtk::ENTRY_ICON_PRIMARY, "search");
  EXPECT_EQ(entry.get_icon_storage_type(Gtk::ENTRY_ICON_PRIMARY), Gtk::IMAGE_GICON);
  EXPECT_EQ(entryChanges, 1) << "the same icon again must leave the drawn one";
  setEntryIcon(entry, Gtk::ENTRY_ICON_PRIMARY, "");
  EXPECT_EQ(entry.get_icon_storage_type(Gtk::ENTRY_ICON_PRIMARY), Gtk::IMAGE_EMPTY);
}

class WorkspaceIconsTest : public SignedInAppTest {};

// A themed icon would be found among the theme's SVG files, and drawing one loads an SVG
// renderer into the program (several MiB and milliseconds at start).
TEST_F(WorkspaceIconsTest, TheWorkspaceShowsNoThemedIcon) {
  ASSERT_NO_FATAL_FAILURE(startAtInbox("workspace-icons", 1280, 720));
  ASSERT_TRUE(runUntil([&] { return !shell->messageList().shownRows().empty(); }));
  Gtk::Window& window = *this->window;
  for (Gtk::Image* image : allOf<Gtk::Image>(window)) {
    EXPECT_NE(image->get_storage_type(), Gtk::IMAGE_ICON_NAME) << image->get_icon_name();
    if (image->get_storage_type() == Gtk::IMAGE_GICON) {
      EXPECT_FALSE(shownIcon(*image).empty());
    }
  }
  for (Gtk::Entry* entry : allOf<Gtk::Entry>(window)) {
    for (auto position : {Gtk::ENTRY_ICON_PRIMARY, Gtk::ENTRY_ICON_SECONDARY}) {
      EXPECT_NE(entry->get_icon_storage_type(position), Gtk::IMAGE_ICON_NAME) << entry->get_icon_name(position);
    }
  }
}

}  // namespace
}  // namespace velmorin
