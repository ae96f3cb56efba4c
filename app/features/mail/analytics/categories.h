// The analytics dashboard's categories: a stacked bar of the shares and one row per category
// that opens it.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

#include "core/models/mail_models.h"
#include "core/ui/app_context.h"

namespace velmorin::analytics {

// The stacked bar and the rows; a tapped row gives its category id to `onCategory`.
Gtk::Widget* categories(const AppContext& context, const MailAnalytics& a,
                        std::function<void(const std::string& category)> onCategory);

}  // namespace velmorin::analytics
