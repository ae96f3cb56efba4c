// The analytics dashboard's insights: one sentence per line, each after a sparkle.
#pragma once

#include <gtkmm.h>

#include "core/models/mail_models.h"
#include "core/ui/app_context.h"

namespace velmorin::analytics {

Gtk::Widget* insights(const AppContext& context, const MailAnalytics& a);

}  // namespace velmorin::analytics
