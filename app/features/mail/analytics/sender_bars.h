// The analytics dashboard's sender rows: avatar, name and a bar of each sender's share.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>
#include <vector>

#include "core/models/mail_models.h"

namespace velmorin::analytics {

// One row per sender, the bar in the sender's colour, or in the primary colour with the
// unread count in `unreadMode`; a tapped row gives the sender's address to `onSender`.
Gtk::Widget* senderBars(const std::vector<SenderStats>& senders, bool unreadMode,
                        std::function<void(const std::string& address)> onSender);

}  // namespace velmorin::analytics
