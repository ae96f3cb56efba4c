/*
 * The message column of the mail workspace: a list that builds widgets only for the messages near
 * the view, with day headers, a bar for loading or searching older mail, and separate loading,
 * error and empty pages. update() takes the whole state at once. layoutEntries() gives every
 * header, row and footer a y offset. bindVisible() then hands the entries near the view to a pool
 * of reusable MessageRow widgets and header labels inside a Gtk::Layout. Scrolling rebinds at
 * once, while size changes rebind and check the fill from idle callbacks that run after
 * allocation. Each MessageRow renders one item and tracks its own hover, swapping the time for a
 * read toggle. OlderMailBar picks its spinner, text and buttons from a mode derived from the same
 * input.
 */
#include "features/mail/message_list.h"

#include <algorithm>
#include <cmath>

#include "core/mail_display.h"
#include "core/mail_intelligence.h"
#include "core/mail_provider_catalog.h"
#include "core/text/regex.h"
#include "core/text/unicode.h"
#include "core/ui/sender_avatar.h"
#include "core/ui/widgets.h"
#include "features/accounts/provider_avatar.h"

namespace velmorin {

namespace {

// Height of a day header entry: layoutEntries advances y by it, and bindVisible sizes the header
// labels to it.
constexpr int kHeaderHeight = 36;
// Height of the footer entry at the end of the list, which holds the older-mail bar.
constexpr int kProgressHeight = 48;
// Rows built above and below the visible part, so that short scrolls find them ready.
constexpr int kOverscan = 2 * MessageRow::kHeight;

// One stylesheet for the rows, headers and state pages, installed under the name "message-list" by
// both MessageRow and MessageList. The dark-theme rule overrides the selected background only when
// render finds the theme dark.
const char* kCss = R"(
.message-row { border-left: 3px solid transparent; border-bottom: 1px solid alpha(@outline, 0.42);
               transition: background-color 140ms ease-out, border-color 140ms ease-out; }
.message-row.hovered { background-color: alpha(@onSurface, 0.045); }
.message-row.selected { border-left-color: @primary; background-color: @primaryContainer; }
.message-row:dir(rtl) { border-left-width: 0; border-right: 3px solid transparent; }
.message-row.selected:dir(rtl) { border-right-color: @primary; }
.message-row.selected.dark-theme { background-color: #211A18; }
.message-row > overlay > button.row-button { border-radius: 0; padding: 0; background: transparent; border: none;
                                             color: @onSurface; }
.message-row .unread-dot { background-color: @primary; border-radius: 4px; min-width: 7px; min-height: 7px; }
.message-row .sender { font-size: 16px; font-weight: 500; color: @onSurface; }
.message-row .sender.unread { font-weight: 700; }
.message-row .time { font-size: 9pt; color: @onSurfaceVariant; }
.message-row .time.unread { color: @primary; font-weight: 600; }
.message-row.selected .time { color: @onSurfaceVariant; }
.message-row .subject { color: @onSurfaceVariant; }
.message-row .subject.unread { color: @onSurface; font-weight: 600; }
.message-row .snippet { font-size: 13px; color: @onSurfaceVariant; }
.message-row .clip { color: @onSurfaceVariant; }
.message-row .tag { border-radius: 6px; padding: 2px 6px; background-color: alpha(@surfaceContainerHighest, 0.6);
                    color: @onSurfaceVariant; font-size: 9pt; }
.message-row .tag label, .message-row .tag image { color: @onSurfaceVariant; }
.message-row.selected .tag { background-color: alpha(@primary, 0.09); }
.message-row.selected .tag label, .message-row.selected .tag image { color: @onPrimaryContainer; }
.message-row button.read-toggle { min-height: 18px; min-width: 26px; padding: 0 4px; color: @primary; }
.message-row.selected button.read-toggle { color: @onPrimaryContainer; }
.day-header { font-size: 9pt; font-weight: 600; color: @onSurfaceVariant; padding: 12px 20px 4px 20px; }
.message-list-state { color: @onSurfaceVariant; }
)";

// Takes the luminance of the "surface" colour with weights 0.2126, 0.7152 and 0.0722, and calls
// the theme dark below 0.5. For example, a grey of 0.4 on each channel gives 0.4, which is dark,
// and white gives 1.0, which is light. If the colour can't be looked up, the theme counts as dark.
bool themeIsDark(Gtk::Widget& widget) {
  Gdk::RGBA surface;
  if (!widget.get_style_context()->lookup_color("surface", surface)) return true;
  return 0.2126 * surface.get_red() + 0.7152 * surface.get_green() + 0.0722 * surface.get_blue() < 0.5;
}

// Lets render mirror each boolean state as a style class on every pass, whether the state turns on
// or off.
void setClass(Gtk::Widget& widget, const char* name, bool on) {
  auto style = widget.get_style_context();
  if (on) {
    style->add_class(name);
  } else {
    style->remove_class(name);
  }
}

// Only the locale is taken from the app context; it feeds the list times and the day labels.
MailDisplayContext displayContext(const AppContext& context) {
  MailDisplayContext display;
  display.locale = context.language();
  return display;
}

// The snippet with every run of white space made one space, trimmed.
std::string collapseWhitespace(const std::string& text) {
  // Compiled once, on the first call. For example, "  Hi\n\n there " becomes "Hi there".
  static const text::Regex whitespace("\\s+");
  const std::string out = text::replaceAll(whitespace, text, " ");
  return std::string(text::trim(out));
}

}  // namespace

// ---- MessageRow

MessageRow::MessageRow(const AppContext& context) : context_(context) {
  // The row's widgets are built once here; showing another message later only rebinds and
  // re-renders them.
  installCss("message-list", kCss);
  addClasses(*this, {"message-row"});
  // Enter and leave events drive the hover state, and the hover state is what reveals the read
  // toggle.
  add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
  set_visible_window(true);
  signal_enter_notify_event().connect([this](GdkEventCrossing*) {
    setHovered(true);
    return false;
  });
  signal_leave_notify_event().connect([this](GdkEventCrossing* event) {
    // A leave with detail GDK_NOTIFY_INFERIOR means the pointer moved into a child widget, so the
    // row keeps its hover.
    if (event->detail != GDK_NOTIFY_INFERIOR) setHovered(false);
    return false;
  });

  // The overlay puts the read toggle above the full-row button instead of inside it, so a click on
  // the toggle reaches the toggle.
  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  add(*overlay);

  button_ = Gtk::make_managed<Gtk::Button>();
  button_->set_relief(Gtk::RELIEF_NONE);
  addClasses(*button_, {"row-button"});
  // Reports item_ as it is at click time, because a pooled row shows different messages over its
  // life.
  button_->signal_clicked().connect([this] {
    if (onTap) onTap(item_);
  });
  overlay->add(*button_);

  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  line->set_margin_top(14);
  line->set_margin_end(18);
  button_->add(*line);

  auto* dotColumn = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  dotColumn->set_size_request(14, -1);
  dot_ = Gtk::make_managed<Gtk::Box>();
  addClasses(*dot_, {"unread-dot"});
  dot_->set_halign(Gtk::ALIGN_CENTER);
  dot_->set_valign(Gtk::ALIGN_START);
  dot_->set_margin_top(19);
  dotColumn->pack_start(*dot_, Gtk::PACK_SHRINK);
  line->pack_start(*dotColumn, Gtk::PACK_SHRINK);

  avatar_ = Gtk::make_managed<SenderAvatar>("", 50);
  line->pack_start(*avatar_, Gtk::PACK_SHRINK);

  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->set_margin_start(17);
  line->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);

  auto* first = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  name_ = Gtk::make_managed<Gtk::Label>();
  name_->set_xalign(0);
  name_->set_ellipsize(Pango::ELLIPSIZE_END);
  addClasses(*name_, {"sender"});
  first->pack_start(*name_, Gtk::PACK_SHRINK);
  clip_ = makeIcon("attach_file", 14);
  clip_->set_margin_start(6);
  addClasses(*clip_, {"clip"});
  first->pack_start(*clip_, Gtk::PACK_SHRINK);
  auto* gap = Gtk::make_managed<Gtk::Box>();
  gap->set_size_request(8, -1);
  first->pack_start(*gap, Gtk::PACK_EXPAND_WIDGET);
  // The time and the toggle's placeholder share one slot, crossfading over 140 ms to match the CSS
  // transitions. The slot is not horizontally homogeneous, so its width follows the child that is
  // shown.
  timeSlot_ = Gtk::make_managed<Gtk::Stack>();
  timeSlot_->set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  timeSlot_->set_transition_duration(140);
  timeSlot_->set_hhomogeneous(false);
  time_ = Gtk::make_managed<Gtk::Label>();
  addClasses(*time_, {"time"});
  timeSlot_->add(*time_, "time");
  // The read toggle's place in the slot; the toggle itself lies over the row button.
  auto* togglePlace = Gtk::make_managed<Gtk::Box>();
  togglePlace->set_size_request(26, 18);
  timeSlot_->add(*togglePlace, "toggle");
  first->pack_start(*timeSlot_, Gtk::PACK_SHRINK);
  column->pack_start(*first, Gtk::PACK_SHRINK);

  subject_ = Gtk::make_managed<Gtk::Label>();
  subject_->set_xalign(0);
  subject_->set_ellipsize(Pango::ELLIPSIZE_END);
  subject_->set_margin_top(5);
  addClasses(*subject_, {"subject"});
  column->pack_start(*subject_, Gtk::PACK_SHRINK);

  snippet_ = makeWrappedLabel();
  snippet_->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  snippet_->set_lines(2);
  snippet_->set_ellipsize(Pango::ELLIPSIZE_END);
  snippet_->set_max_width_chars(1);  // take the column's width, not the text's
  snippet_->set_margin_top(4);
  addClasses(*snippet_, {"snippet"});
  column->pack_start(*snippet_, Gtk::PACK_SHRINK);

  tags_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  tags_->set_margin_top(6);
  categoryTag_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 5);
  addClasses(*categoryTag_, {"tag"});
  categoryIcon_ = makeIcon("inbox", 12);
  categoryText_ = Gtk::make_managed<Gtk::Label>();
  categoryText_->set_ellipsize(Pango::ELLIPSIZE_END);
  categoryTag_->pack_start(*categoryIcon_, Gtk::PACK_SHRINK);
  categoryTag_->pack_start(*categoryText_, Gtk::PACK_SHRINK);
  tags_->pack_start(*categoryTag_, Gtk::PACK_SHRINK);
  accountTag_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 5);
  addClasses(*accountTag_, {"tag"});
  // Starts with the "other" service; render replaces it with the service for each account.
  accountBadge_ = Gtk::make_managed<ProviderAvatar>(mailServiceById("other"), 14);
  accountText_ = Gtk::make_managed<Gtk::Label>();
  accountText_->set_ellipsize(Pango::ELLIPSIZE_END);
  accountTag_->pack_start(*accountBadge_, Gtk::PACK_SHRINK);
  accountTag_->pack_start(*accountText_, Gtk::PACK_SHRINK);
  tags_->pack_start(*accountTag_, Gtk::PACK_SHRINK);
  column->pack_start(*tags_, Gtk::PACK_SHRINK);

  toggle_ = Gtk::make_managed<Gtk::Button>();
  toggle_->set_relief(Gtk::RELIEF_NONE);
  addClasses(*toggle_, {"read-toggle"});
  toggleIcon_ = makeIcon("mark_email_read", 17);
  toggle_->add(*toggleIcon_);
  toggle_->set_halign(Gtk::ALIGN_END);
  toggle_->set_valign(Gtk::ALIGN_START);
  toggle_->set_margin_top(14);
  toggle_->set_margin_end(18);
  // With no_show_all, the row's show_all skips the toggle; render shows it only while the row is
  // hovered.
  toggle_->set_no_show_all(true);
  toggleIcon_->show();  // show_all() of the row stops at the toggle, which only the hover shows
  toggle_->signal_clicked().connect([this] {
    if (onToggleRead) onToggleRead(item_);
  });
  overlay->add_overlay(*toggle_);

  // Every row has the same fixed height, because MessageList places rows at multiples of kHeight.
  // A row of another height would overlap its neighbours or leave gaps.
  set_size_request(-1, kHeight);
  show_all();
}

// Returns early when nothing changed, since bindVisible rebinds every row in range on each scroll.
// A row that gets a message with a different id drops its hover: for example, a row moving from id
// "a" to id "b" starts unhovered until the pointer enters again.
void MessageRow::bind(const MessageListItem& item, bool selected, bool showAccount) {
  if (bound_ && item == item_ && selected == selected_ && showAccount == showAccount_) return;
  if (bound_ && item.id != item_.id) hovered_ = false;
  bound_ = true;
  item_ = item;
  selected_ = selected;
  showAccount_ = showAccount;
  render();
}

// Re-renders only when the hover state actually changes.
void MessageRow::setHovered(bool hovered) {
  if (hovered == hovered_) return;
  hovered_ = hovered;
  render();
}

// Re-renders so translated texts pick up the current language; a row never bound has nothing to
// show.
void MessageRow::refreshTexts() {
  if (bound_) render();
}

// Sets every shown property from item_, selected_, showAccount_ and hovered_, so it can run any
// number of times. A reused row keeps nothing from the message it showed before.
void MessageRow::render() {
  const bool unread = !item_.isRead;
  setClass(*this, "selected", selected_);
  // The theme is checked on every render, so a theme change shows on a row at its next render.
  setClass(*this, "dark-theme", themeIsDark(*this));
  setClass(*this, "hovered", hovered_ && !selected_);
  // Opacity rather than visibility keeps the dot's space, so read and unread rows stay aligned.
  dot_->set_opacity(unread ? 1.0 : 0.0);
  avatar_->setFrom(item_.fromAddress);

  const std::string sender = senderName(item_.fromAddress);
  name_->set_text(sender);
  setClass(*name_, "unread", unread);
  clip_->set_visible(item_.hasAttachments);

  time_->set_text(mailListTime(displayContext(context_), item_.sentAt));
  setClass(*time_, "unread", unread);
  // The toggle offers the opposite of the current state: an unread message gets the "markRead"
  // text and icon.
  const Glib::ustring toggleText = context_.text(unread ? "markRead" : "markUnread");
  setIcon(*toggleIcon_, unread ? "mark_email_read" : "mark_email_unread", 17);
  setTooltip(*toggle_, toggleText);
  setAccessibleName(*toggle_, toggleText);
  // While hovered, the slot shows an empty box of the toggle's size, and the toggle itself appears
  // in the overlay above it.
  timeSlot_->set_visible_child(hovered_ ? "toggle" : "time");
  toggle_->set_visible(hovered_);

  const std::string subject = item_.subject.empty() ? context_.text("noSubject").raw() : item_.subject;
  subject_->set_text(subject);
  setClass(*subject_, "unread", unread);

  const std::string snippet = collapseWhitespace(item_.snippet);
  snippet_->set_text(snippet);
  // A snippet that is empty after collapsing hides its label, so the row has no blank line there.
  snippet_->set_visible(!snippet.empty());

  const bool hasCategory = !item_.category.empty();
  // The account tag needs both the list's showAccount flag and a non-empty account address.
  const bool hasAccount = showAccount_ && item_.accountEmail && !item_.accountEmail->empty();
  if (hasCategory) {
    setIcon(*categoryIcon_, categoryIcon(item_.category), 12);
    // The "primary" category shows the short Inbox text instead of its category title.
    categoryText_->set_text(item_.category == "primary" ? context_.text("inboxShort").raw()
                                                        : categoryTitle(context_.language(), item_.category));
  }
  categoryTag_->set_visible(hasCategory);
  if (hasAccount) {
    // The service is found from the account's address, with "custom" passed as the provider.
    const MailServiceInfo& service = mailServiceForAccount("custom", *item_.accountEmail);
    accountText_->set_text(service.name);
    accountBadge_->setService(service);
  }
  accountTag_->set_visible(hasAccount);
  // The tag line is hidden when neither tag shows, which also removes its top margin.
  tags_->set_visible(hasCategory || hasAccount);

  // The row button's accessible name joins sender, subject and, when unread, the unread word, for
  // example "Ann, Lunch, unread".
  Glib::ustring name = sender + ", " + subject;
  if (unread) name += ", " + context_.text("unread");
  setAccessibleName(*button_, name);
  setTooltip(*button_, "");
}

// ---- MessageList

OlderMailBar::OlderMailBar(const AppContext& context) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12), context_(context) {
  set_halign(Gtk::ALIGN_FILL);
  auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  inner->set_halign(Gtk::ALIGN_CENTER);
  inner->set_valign(Gtk::ALIGN_CENTER);
  inner->set_hexpand(true);
  spinner_ = Gtk::make_managed<Spinner>();
  spinner_->set_size_request(24, 24);
  setAccessibleName(*spinner_, "Loading more");
  text_ = Gtk::make_managed<Gtk::Label>();
  addClasses(*text_, {"body-small", "muted"});
  text_->set_ellipsize(Pango::ELLIPSIZE_END);
  search_ = makeButton("", "search", {"flat", "text-button"});
  search_->signal_clicked().connect([this] {
    if (onSearch) onSearch();
  });
  stop_ = makeButton("", "", {"flat", "text-button"});
  stop_->signal_clicked().connect([this] {
    if (onStop) onStop();
  });
  inner->pack_start(*spinner_, Gtk::PACK_SHRINK);
  inner->pack_start(*text_, Gtk::PACK_SHRINK);
  inner->pack_start(*search_, Gtk::PACK_SHRINK);
  inner->pack_start(*stop_, Gtk::PACK_SHRINK);
  pack_start(*inner, Gtk::PACK_EXPAND_WIDGET);
  show_all();
  // The children were shown just before, but from here on a parent's show_all leaves the bar
  // alone, so only show() makes it visible.
  set_no_show_all(true);
  refreshTexts();
  hide();
}

OlderMailBar::Mode OlderMailBar::modeFor(const MessageListInput& input) {
  // Loading more or searching older shows a spinner: "searching" when the list is narrowed,
  // "paging" otherwise.
  if (input.loadingMore || input.searchingOlder) return input.narrowed ? Mode::searching : Mode::paging;
  // The offer needs a narrowed list with more to fetch and nothing loading or failed. For example,
  // narrowed with hasMore set, not loading and no error gives offer; the same with an error gives
  // hidden.
  if (input.narrowed && input.hasMore && !input.loading && !input.error) return Mode::offer;
  return Mode::hidden;
}

void OlderMailBar::show(Mode mode, std::size_t loaded) {
  // Repeated calls with the same mode and count do nothing, so update and bindVisible can call
  // this every time.
  if (mode == mode_ && loaded == loaded_) return;
  mode_ = mode;
  loaded_ = loaded;
  set_visible(mode != Mode::hidden);
  const bool busy = mode == Mode::paging || mode == Mode::searching;
  spinner_->set_visible(busy);
  spinner_->setSpinning(busy);
  text_->set_visible(mode == Mode::searching);
  stop_->set_visible(mode == Mode::searching);
  search_->set_visible(mode == Mode::offer);
  // Only the searching mode shows the loaded count, so only that mode refreshes its text.
  if (mode == Mode::searching) refreshTexts();
}

void OlderMailBar::refreshTexts() {
  // The "loaded" placeholder receives the number of messages loaded so far.
  text_->set_text(context_.text("searchingOlderMessages", {{"loaded", std::to_string(loaded_)}}));
  setButtonContent(*search_, context_.text("searchOlderMessages"), "search");
  setButtonContent(*stop_, context_.text("stopSearch"));
}

void MessageList::searchOlder() {
  if (!onSearchOlder) return;
  // A column's worth of further results: as many rows as the list shows at once.
  const double page = scroller_->get_vadjustment()->get_page_size();
  // Rounds up and asks for at least one row. For example, a view two and a half rows tall asks for
  // 3 rows, and a view with page size 0 (not yet allocated) asks for 1.
  const auto rows = static_cast<std::size_t>(std::max(1.0, std::ceil(page / MessageRow::kHeight)));
  onSearchOlder(rows);
}

// A stack of four pages (loading, error, empty and list) without a transition; update() picks
// which one shows.
MessageList::MessageList(AppContext context) : context_(std::move(context)) {
  installCss("message-list", kCss);
  addClasses(*this, {"message-list"});
  set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);

  loadingPage_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  auto* spinner = Gtk::make_managed<Spinner>();
  spinner->set_size_request(32, 32);
  spinner->set_halign(Gtk::ALIGN_CENTER);
  spinner->set_valign(Gtk::ALIGN_CENTER);
  spinner->setSpinning(true);
  setAccessibleName(*spinner, "Loading");
  loadingPage_->pack_start(*spinner, Gtk::PACK_EXPAND_WIDGET);
  add(*loadingPage_, "loading");

  errorPage_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  errorPage_->set_valign(Gtk::ALIGN_CENTER);
  errorPage_->set_margin_start(24);
  errorPage_->set_margin_end(24);
  errorText_ = Gtk::make_managed<Gtk::Label>();
  errorText_->set_line_wrap(true);
  errorText_->set_justify(Gtk::JUSTIFY_CENTER);
  addClasses(*errorText_, {"message-list-state"});
  retry_ = makeButton("", "", {"filled"});
  retry_->set_halign(Gtk::ALIGN_CENTER);
  retry_->signal_clicked().connect([this] {
    if (onRetry) onRetry();
  });
  errorPage_->pack_start(*errorText_, Gtk::PACK_SHRINK);
  errorPage_->pack_start(*retry_, Gtk::PACK_SHRINK);
  add(*errorPage_, "error");

  emptyPage_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  emptyPage_->set_valign(Gtk::ALIGN_CENTER);
  auto* inbox = makeIcon("inbox", 40);
  addClasses(*inbox, {"message-list-state"});
  emptyText_ = Gtk::make_managed<Gtk::Label>();
  addClasses(*emptyText_, {"message-list-state"});
  emptyPage_->pack_start(*inbox, Gtk::PACK_SHRINK);
  emptyPage_->pack_start(*emptyText_, Gtk::PACK_SHRINK);
  // The empty page has its own bar, so older mail can still be searched when every loaded message
  // is filtered out.
  emptyFooter_ = Gtk::make_managed<OlderMailBar>(context_);
  emptyPage_->pack_start(*emptyFooter_, Gtk::PACK_SHRINK);
  add(*emptyPage_, "empty");

  scroller_ = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller_->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // Children of the layout sit at fixed positions. Rows and headers are put at 0,0 and then moved
  // by place() in bindVisible.
  layout_ = Gtk::make_managed<Gtk::Layout>();
  scroller_->add(*layout_);
  add(*scroller_, "list");

  footer_ = Gtk::make_managed<OlderMailBar>(context_);
  // The footer is added once and moved to its entry on each bind, or hidden when it is out of
  // range.
  layout_->put(*footer_, 0, 0);
  // Both bars send their Search and Stop actions through the same handlers.
  for (OlderMailBar* bar : {footer_, emptyFooter_}) {
    bar->onSearch = [this] { searchOlder(); };
    bar->onStop = [this] {
      if (onStopOlderSearch) onStopOlderSearch();
    };
  }

  auto adjustment = scroller_->get_vadjustment();
  // On scroll, rows are rebound to the new range at once, and the position is reported so the
  // owner can load more.
  connections_.push_back(adjustment->signal_value_changed().connect([this] {
    bindVisible();
    reportScroll();
  }));
  // The page size and range change while the list is being allocated; rows placed or resized
  // from inside an allocation would be drawn before they are laid out, so that is done right after.
  connections_.push_back(adjustment->signal_changed().connect([this] {
    scheduleBind();
    scheduleFillCheck();
  }));
  // Mapping the list checks whether it already reaches its end.
  connections_.push_back(signal_map().connect([this] { scheduleFillCheck(); }));
  // Only a change of width needs a rebind, because each row and header is sized to the layout's
  // width.
  connections_.push_back(layout_->signal_size_allocate().connect([this](Gtk::Allocation& allocation) {
    if (allocation.get_width() != width_) {
      width_ = allocation.get_width();
      scheduleBind();
    }
  }));
  show_all();
  refreshTexts();
  set_visible_child("loading");
}

MessageList::~MessageList() {
  // Disconnecting the signal handlers and both pending idle sources keeps them from calling into a
  // destroyed list.
  for (auto& connection : connections_) connection.disconnect();
  pendingBind_.disconnect();
  pendingFill_.disconnect();
}

void MessageList::scheduleFillCheck() {
  // At most one fill check is pending at a time; further requests made before it runs merge into
  // it.
  if (pendingFill_.connected()) return;
  pendingFill_ = Glib::signal_idle().connect([this] {
    checkFill();
    return false;
  });
}

void MessageList::checkFill() {
  // Not while a page loads, nor after a failed one: that would ask again and again; the
  // error's Retry or a scroll does.
  if (!onScroll || !get_mapped() || input_.loading || input_.loadingMore || input_.error) return;
  const Glib::ustring page = get_visible_child_name();
  if (page == "empty") {
    // Everything loaded is filtered away: nothing reaches the visible end.
    onScroll(0, 0);
  } else if (page == "list" && scroller_->get_vadjustment()->get_page_size() > 0) {
    reportScroll();
  }
}

void MessageList::scheduleBind() {
  // At most one bind is pending at a time.
  if (pendingBind_.connected()) return;
  pendingBind_ = Glib::signal_idle().connect(
      [this] {
        bindVisible();
        return false;
      },
      G_PRIORITY_HIGH_IDLE);
}

// Re-reads every translated text, then lays out again because day labels depend on the locale, and
// rebinds the rows.
void MessageList::refreshTexts() {
  errorText_->set_text(input_.error.value_or(""));
  setButtonContent(*retry_, context_.text("retry"));
  emptyText_->set_text(context_.text("noMessages"));
  footer_->refreshTexts();
  emptyFooter_->refreshTexts();
  for (MessageRow* row : rows_) row->refreshTexts();
  layoutEntries();
  bindVisible();
}

const VisibleItems& MessageList::items() const {
  static const VisibleItems none;
  // Without a messages value the list is empty. The static empty value lets callers hold a
  // reference that stays valid.
  return input_.messages ? *input_.messages : none;
}

void MessageList::update(MessageListInput input) {
  const bool selectionChanged = input.selectedId != input_.selectedId;
  // The same items in the same arrangement keep their places: only the rows are bound again.
  const bool sameLayout = input.messages == input_.messages && input.groupByDay == input_.groupByDay &&
                          OlderMailBar::modeFor(input) == OlderMailBar::modeFor(input_) &&
                          input.loadedCount == input_.loadedCount && !entries_.empty();
  input_ = std::move(input);
  errorText_->set_text(input_.error.value_or(""));
  const char* page = "list";
  // The list page shows whenever there are items, even while loading or after an error. With no
  // items, loading gives "loading", then an error gives "error", and otherwise "empty".
  if (items().empty()) {
    if (input_.loading) {
      page = "loading";
    } else if (input_.error) {
      page = "error";
    } else {
      page = "empty";
    }
  }
  set_visible_child(page);
  emptyFooter_->show(OlderMailBar::modeFor(input_), input_.loadedCount);
  if (!sameLayout) layoutEntries();
  bindVisible();
  // Scrolls only when the selected id changed, so other updates leave the view where it is.
  if (selectionChanged) scrollToSelection();
  scheduleFillCheck();
}

// Lays out the entries top to bottom. For example, three messages where the first two share a day,
// with grouping on, a row height of H and a visible footer: header at 0, rows at 36 and 36+H,
// header at 36+2H, row at 72+2H, footer at 72+3H, total height 120+3H.
void MessageList::layoutEntries() {
  entries_.clear();
  headerTexts_.clear();
  DayLabeler labels(displayContext(context_), std::chrono::system_clock::now());
  int y = 0;
  const std::string* previous = nullptr;
  for (std::size_t i = 0; i < items().size(); ++i) {
    if (input_.groupByDay) {
      const std::string& label = labels.label(items()[i].sentAt);
      // A header is added at the first item and wherever the day label differs from the previous
      // item's. headerTexts_ keeps the label texts in header order.
      if (i == 0 || label != *previous) {
        entries_.push_back({Entry::header, i, y, kHeaderHeight});
        y += kHeaderHeight;
        headerTexts_.push_back(label);
      }
      previous = &label;
    }
    entries_.push_back({Entry::row, i, y, MessageRow::kHeight});
    y += MessageRow::kHeight;
  }
  // The footer entry needs items, because the empty page carries its own bar. Its index is one
  // past the last item.
  if (!items().empty() && OlderMailBar::modeFor(input_) != OlderMailBar::Mode::hidden) {
    entries_.push_back({Entry::footer, items().size(), y, kProgressHeight});
    y += kProgressHeight;
  }
  totalHeight_ = y;
  // Never smaller than 1 by 1, even for an empty list before the first allocation.
  layout_->set_size(std::max(width_, 1), std::max(totalHeight_, 1));
}

void MessageList::bindVisible() {
  auto adjustment = scroller_->get_vadjustment();
  // The range is the view plus kOverscan on each side, and the page counts as at least 600 so rows
  // get bound before an allocation gives a page size. For example, value 1000 and page 400 give
  // 1000-2H to 1600+2H.
  const int top = static_cast<int>(adjustment->get_value()) - kOverscan;
  const int bottom =
      static_cast<int>(adjustment->get_value() + std::max(adjustment->get_page_size(), 600.0)) + kOverscan;
  const int width = std::max(width_, 1);

  // The entries in range: the first whose bottom is below `top`, up to the first starting past `bottom`.
  auto first = std::lower_bound(entries_.begin(), entries_.end(), top,
                                [](const Entry& entry, int value) { return entry.y + entry.height <= value; });
  std::vector<const Entry*> wanted;
  for (auto it = first; it != entries_.end() && it->y < bottom; ++it) wanted.push_back(&*it);

  // Rows keep the item they show when it stays in range; the others are handed out again.
  std::map<std::string, MessageRow*> byId;
  // Maps each item id to the row that was showing it. Every row is then marked free, and a row is
  // claimed again below when its item is still in range.
  for (MessageRow* row : rows_) {
    if (rowInUse_[row]) byId[row->item().id] = row;
    rowInUse_[row] = false;
  }
  std::vector<std::pair<const Entry*, MessageRow*>> placed;
  std::vector<const Entry*> unplaced;
  for (const Entry* entry : wanted) {
    if (entry->kind != Entry::row) continue;
    auto found = byId.find(items()[entry->index].id);
    // When two entries carry the same id, only the first gets the existing row; the other goes to
    // the free rows.
    if (found != byId.end() && !rowInUse_[found->second]) {
      rowInUse_[found->second] = true;
      placed.emplace_back(entry, found->second);
    } else {
      unplaced.push_back(entry);
    }
  }
  std::size_t next = 0;
  for (const Entry* entry : unplaced) {
    MessageRow* row = nullptr;
    while (next < rows_.size() && rowInUse_[rows_[next]]) ++next;
    if (next < rows_.size()) {
      row = rows_[next];
    } else {
      row = Gtk::make_managed<MessageRow>(context_);
      row->onTap = [this](const MessageListItem& item) {
        if (onSelect) onSelect(item);
      };
      row->onToggleRead = [this](const MessageListItem& item) {
        if (onToggleRead) onToggleRead(item);
      };
      layout_->put(*row, 0, 0);
      rows_.push_back(row);
    }
    rowInUse_[row] = true;
    placed.emplace_back(entry, row);
  }
  for (auto [entry, row] : placed) {
    const auto& item = items()[entry->index];
    // Each row learns whether it holds the selected message and whether account tags show.
    row->bind(item, input_.selectedId && *input_.selectedId == item.id, input_.showAccount);
    row->set_size_request(width, MessageRow::kHeight);
    place(*row, 0, entry->y);
    row->show();
  }
  // Rows left out of the range are hidden, not removed, and stay in the pool.
  for (MessageRow* row : rows_) {
    if (!rowInUse_[row]) row->hide();
  }
  // The layout places its children only when it is itself allocated: a new column width
  // changes the children's size requests alone, so ask for that allocation.
  if (width != boundWidth_) {
    boundWidth_ = width;
    layout_->queue_resize();
  }

  // Day headers and the progress row.
  std::size_t headerIndex = 0;
  std::size_t headerOrdinal = 0;
  bool progressShown = false;
  for (const Entry& entry : entries_) {
    // Stops after the last entry in range. Headers before the range still advance headerOrdinal,
    // so it keeps indexing headerTexts_ correctly.
    if (&entry >= &*first && (wanted.empty() || &entry > wanted.back())) break;
    if (entry.kind == Entry::header) {
      if (&entry >= &*first) {
        if (headerIndex == headers_.size()) {
          auto* label = Gtk::make_managed<Gtk::Label>();
          label->set_xalign(0);
          addClasses(*label, {"day-header"});
          layout_->put(*label, 0, 0);
          headers_.push_back(label);
        }
        Gtk::Label* label = headers_[headerIndex++];
        // The text is set only when it differs, so an unchanged header isn't laid out again.
        if (label->get_text() != headerTexts_[headerOrdinal]) label->set_text(headerTexts_[headerOrdinal]);
        label->set_size_request(width, kHeaderHeight);
        place(*label, 0, entry.y);
        label->show();
      }
      ++headerOrdinal;
    } else if (entry.kind == Entry::footer) {
      footer_->set_size_request(width, kProgressHeight);
      place(*footer_, 0, entry.y);
      footer_->show(OlderMailBar::modeFor(input_), input_.loadedCount);
      progressShown = true;
    }
  }
  // Labels not used in this pass are hidden. The footer is hidden when its entry is out of range
  // or absent.
  for (std::size_t i = headerIndex; i < headers_.size(); ++i) headers_[i]->hide();
  if (!progressShown) footer_->show(OlderMailBar::Mode::hidden, 0);
}

// Moving a child, even to where it is, makes the layout lay it out again; the list binds after
// every allocation, so an unconditional move would keep it doing that frame after frame.
void MessageList::place(Gtk::Widget& child, int x, int y) {
  int currentX = 0;
  int currentY = 0;
  // Reads the child's current x and y through the C child-property API.
  gtk_container_child_get(GTK_CONTAINER(layout_->gobj()), child.gobj(), "x", &currentX, "y", &currentY, nullptr);
  if (currentX != x || currentY != y) layout_->move(child, x, y);
}

void MessageList::scrollToSelection() {
  // Scrolls as little as possible. A row above the view is aligned to the top, and a row below is
  // aligned to the bottom: with top 500, page 400 and a row at 950 of height H, the value becomes
  // 550+H. A row already fully in view, or a missing id, leaves the view alone.
  if (!input_.selectedId) return;
  for (const Entry& entry : entries_) {
    if (entry.kind != Entry::row || items()[entry.index].id != *input_.selectedId) continue;
    auto adjustment = scroller_->get_vadjustment();
    const double top = adjustment->get_value();
    const double page = adjustment->get_page_size();
    if (entry.y < top) {
      adjustment->set_value(entry.y);
    } else if (page > 0 && entry.y + entry.height > top + page) {
      adjustment->set_value(entry.y + entry.height - page);
    }
    return;
  }
}

void MessageList::reportScroll() {
  if (!onScroll) return;
  auto adjustment = scroller_->get_vadjustment();
  // Sends the position and the largest reachable value, clamped at 0. For example, upper 3000 and
  // page 800 give 2200.
  onScroll(adjustment->get_value(), std::max(0.0, adjustment->get_upper() - adjustment->get_page_size()));
}

// Returns the rows currently bound to entries, ordered by their y in the layout, as they appear on
// screen.
std::vector<MessageRow*> MessageList::shownRows() const {
  std::vector<MessageRow*> shown;
  for (MessageRow* row : rows_) {
    auto found = rowInUse_.find(row);
    if (found != rowInUse_.end() && found->second) shown.push_back(row);
  }
  std::sort(shown.begin(), shown.end(), [this](MessageRow* a, MessageRow* b) {
    return layout_->child_property_y(*a) < layout_->child_property_y(*b);
  });
  return shown;
}

// Returns the texts of the shown day headers, from top to bottom.
std::vector<std::string> MessageList::shownDayHeaders() const {
  std::vector<std::pair<int, std::string>> shown;
  for (Gtk::Label* label : headers_) {
    if (label->get_visible()) shown.emplace_back(layout_->child_property_y(*label), label->get_text());
  }
  std::sort(shown.begin(), shown.end());
  std::vector<std::string> texts;
  for (auto& [y, text] : shown) texts.push_back(text);
  return texts;
}

}  // namespace velmorin
