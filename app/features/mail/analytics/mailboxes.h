// The analytics dashboard's mailboxes: one tile per connected mailbox with its counts.
#pragma once

#include <gtkmm.h>

#include "core/models/mail_models.h"
#include "core/ui/app_context.h"

namespace velmorin::analytics {

Gtk::Widget* mailboxes(const AppContext& context, const MailAnalytics& a);

}  // namespace velmorin::analytics
