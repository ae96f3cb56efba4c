// Views set tooltips and accessible names on every render; only a change reaches GTK, where a
// tooltip costs a round trip to the display and a name a message to assistive technology.
#include "core/ui/widgets.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

namespace velmorin {
namespace {

TEST(RenderHelpers, TooltipsAndNamesChangeOnlyWhenTheyDiffer) {
  Gtk::Button button;
  int tooltipChanges = 0;
  button.property_tooltip_text().signal_changed().connect([&] { ++tooltipChanges; });
  setTooltip(button, "Refresh");
  setTooltip(button, "Refresh");
  EXPECT_EQ(button.get_tooltip_text(), "Refresh");
  EXPECT_EQ(tooltipChanges, 1);
  setTooltip(button, "");
  setTooltip(button, "");
  EXPECT_FALSE(button.get_has_tooltip());
  EXPECT_EQ(tooltipChanges, 2);

  auto accessible = button.get_accessible();
  ASSERT_TRUE(accessible);
  int nameChanges = 0;
  accessible->property_accessible_name().signal_changed().connect([&] { ++nameChanges; });
  // The toolkit tells of no first name, only of changes.
  setAccessibleName(button, "Refresh");
  setAccessibleName(button, "Refresh");
  EXPECT_EQ(accessible->get_name(), "Refresh");
  EXPECT_EQ(nameChanges, 0);
  setAccessibleName(button, "Reload");
  setAccessibleName(button, "Reload");
  EXPECT_EQ(accessible->get_name(), "Reload");
  EXPECT_EQ(nameChanges, 1);
}

}  // namespace
}  // namespace velmorin
