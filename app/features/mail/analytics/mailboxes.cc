/*
 * Builds a flow box of 260-pixel tiles, one per entry of the accounts list, each with a provider
 * avatar, the address and a caption of total and unread counts. The flow box's child wrappers are
 * made unfocusable and start-aligned, as in the key-figure cards.
 */
#include "features/mail/analytics/mailboxes.h"

#include <string>

#include "core/mail_provider_catalog.h"
#include "core/ui/widgets.h"
#include "features/accounts/provider_avatar.h"
#include "features/mail/analytics/panel.h"

namespace velmorin::analytics {

Gtk::Widget* mailboxes(const AppContext& context, const MailAnalytics& a) {
  auto* flow = Gtk::make_managed<Gtk::FlowBox>();
  flow->set_selection_mode(Gtk::SELECTION_NONE);
  flow->set_column_spacing(12);
  flow->set_row_spacing(12);
  flow->set_homogeneous(true);
  flow->set_max_children_per_line(20);
  flow->set_halign(Gtk::ALIGN_START);
  // The localized word for unread is lowercased once and reused in every caption, giving for
  // example "120 · unread 7" in English.
  const Glib::ustring unreadWord = context.text("unread").lowercase();
  for (const SenderStats& entry : a.accounts) {
    auto* tile = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    addClasses(*tile, {"mailbox-tile"});
    tile->set_size_request(260, -1);
    // The avatar's service is chosen from the address alone, with the account kind passed as
    // "custom".
    auto* avatar = Gtk::make_managed<ProviderAvatar>(mailServiceForAccount("custom", entry.label), 36);
    avatar->set_valign(Gtk::ALIGN_CENTER);
    tile->pack_start(*avatar, Gtk::PACK_SHRINK);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    texts->set_valign(Gtk::ALIGN_CENTER);
    auto* address = label(entry.label);
    address->set_ellipsize(Pango::ELLIPSIZE_END);
    // A maximum of one character lets the address shrink and ellipsize inside the tile instead of
    // widening it.
    address->set_max_width_chars(1);
    texts->pack_start(*address, Gtk::PACK_SHRINK);
    const std::string caption =
        std::to_string(entry.count) + " \u00b7 " + unreadWord + " " + std::to_string(entry.unread);
    texts->pack_start(*label(caption, {"mailbox-caption"}), Gtk::PACK_SHRINK);
    tile->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    setAccessibleName(*tile, entry.label + ", " + caption);
    flow->add(*tile);
  }
  for (Gtk::Widget* child : flow->get_children()) {
    child->set_can_focus(false);
    child->set_halign(Gtk::ALIGN_START);
  }
  return flow;
}

}  // namespace velmorin::analytics
