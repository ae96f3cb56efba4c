// The analytics dashboard's key figures: all mail, unread with its read share, today and
// attachments, each on a hover card.
#pragma once

#include <gtkmm.h>

#include "core/models/mail_models.h"
#include "core/ui/app_context.h"

namespace velmorin::analytics {

// The four key figures in one row (wide) or in cards of 220 pixels that wrap.
Gtk::Widget* kpis(const AppContext& context, const MailAnalytics& a, bool wide);

}  // namespace velmorin::analytics
