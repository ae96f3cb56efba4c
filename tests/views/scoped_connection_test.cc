#include "core/ui/scoped_connection.h"

#include <gtest/gtest.h>
#include <sigc++/signal.h>

#include <functional>
#include <optional>

namespace velmorin {
namespace {

TEST(ScopedConnection, DisconnectsWhenDestroyedOrReplacedAndMovesWithItsOwner) {
  sigc::signal<void()> changed;
  // Glib's signals hand back a sigc::connection; a plain sigc++ signal an iterator to make one of.
  const auto connect = [&](std::function<void()> handler) { return sigc::connection(changed.connect(handler)); };
  int first = 0;
  int second = 0;
  std::optional<ScopedConnection> held(std::in_place, connect([&] { ++first; }));
  changed.emit();
  ScopedConnection moved = std::move(*held);
  held.reset();  // the moved-from one holds nothing any more
  changed.emit();
  EXPECT_EQ(first, 2);

  moved = connect([&] { ++second; });  // replacing disconnects the first handler
  changed.emit();
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 1);
  EXPECT_TRUE(moved.connected());

  {
    ScopedConnection scoped = connect([&] { ++first; });
  }
  moved = ScopedConnection();
  changed.emit();
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 1);
  EXPECT_FALSE(moved.connected());
}

}  // namespace
}  // namespace velmorin
