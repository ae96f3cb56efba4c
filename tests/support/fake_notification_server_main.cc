// The fake notification server as a program, for trying the real program by hand on a private
// session bus:
//
//   dbus-run-session -- sh -c 'build/dev/tests-bin/fake_notification_server & build/app/bundle/velmorin_mail_desktop'
//
// It prints one line per notification ("notify <id> replaces <id>: <summary> | <body>") and per
// withdrawal ("close <id>"), and reads commands from its standard input: "click <id>" invokes
// the notification's default action, as the user's click would.
#include <gio/gio.h>

#include <cstdio>
#include <string>

#include "support/fake_notification_server.h"

namespace {

struct Printer {
  velmorin::testing::FakeNotificationServer* server;
  std::size_t shown = 0;
  std::size_t closed = 0;
};

gboolean report(gpointer data) {
  auto* printer = static_cast<Printer*>(data);
  const auto& notifications = printer->server->notifications();
  for (; printer->shown < notifications.size(); ++printer->shown) {
    const auto& n = notifications[printer->shown];
    std::printf("notify %u replaces %u: %s | %s\n", n.id, n.replacesId, n.summary.c_str(), n.body.c_str());
  }
  const auto& closed = printer->server->closed();
  for (; printer->closed < closed.size(); ++printer->closed) std::printf("close %u\n", closed[printer->closed]);
  std::fflush(stdout);
  return G_SOURCE_CONTINUE;
}

gboolean command(GIOChannel* channel, GIOCondition, gpointer data) {
  gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) return G_SOURCE_REMOVE;
  unsigned id = 0;
  if (std::sscanf(line, "click %u", &id) == 1) static_cast<Printer*>(data)->server->invoke(id);
  g_free(line);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  velmorin::testing::FakeNotificationServer server;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  Printer printer{&server};
  g_timeout_add(100, report, &printer);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN, command, &printer);
  g_main_loop_run(loop);
  return 0;
}
