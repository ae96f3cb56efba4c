/*
 * Shows the outgoing page as a view over an OutgoingScreenState. The constructor lays out a top
 * bar, a pulsing progress bar, an error row with retry, and a stack that switches between a
 * scrolled list of rows and an empty text. It then subscribes to the state and to the locale
 * store. Every change runs refresh, which reapplies all texts, visibilities and sensitivities from
 * the state, then calls rebuildRows. Rows are rebuilt only when the items or the locale changed;
 * the expansion of each row is reapplied on every refresh. Map and unmap tell the state whether
 * the page is on screen.
 */
#include "features/mail/outgoing_screen.h"

#include "core/ui/widgets.h"
#include "features/mail/compose_dialog_state.h"

namespace velmorin {

namespace {

// The widest the list column grows; wider windows leave margins around it.
constexpr int kColumnWidth = 760;
// Interval between pulses of the progress bar while a load runs; each pulse moves it by the pulse
// step set below.
constexpr unsigned kPulseMs = 120;

// Scoped under the page's own class: a 3px progress bar, flat text buttons, and row headers that
// only show a background on hover.
const char* const kOutgoingCss = R"(
.outgoing-screen progressbar.thin-progress trough { min-height: 3px; border: none; background-color: @surfaceContainerHigh; }
.outgoing-screen progressbar.thin-progress progress { min-height: 3px; border: none; background-color: @primary; }
.outgoing-screen .text-button { background-color: transparent; color: @primary; padding: 6px 10px; }
.outgoing-screen .text-button:hover { background-color: @hoverColor; }
.outgoing-screen .outgoing-row-header { background-color: transparent; border-radius: 10px; padding: 10px 12px; }
.outgoing-screen .outgoing-row-header:hover { background-color: @hoverColor; }
.outgoing-screen .outgoing-row-header label { color: @onSurface; }
.outgoing-screen .outgoing-row-header label.muted, .outgoing-screen .outgoing-row-header image { color: @onSurfaceVariant; }
.outgoing-screen .outgoing-details { padding: 0 12px 12px 12px; }
)";

// Puts the separator only between parts: {"a", "b"} with ", " gives "a, b". One part gives it
// unchanged, none gives an empty text.
Glib::ustring joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += separator;
    text += parts[i];
  }
  return text;
}

}  // namespace

OutgoingScreen::OutgoingScreen(AppContext context) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), context_(std::move(context)) {
  installCss("outgoing-screen", kOutgoingCss);
  // The state is created here, so each page has its own list, loading and expansion state.
  state_ = OutgoingScreenState::create(context_.scope->mailRepository);
  state_->setSavedMail(context_.scope->savedMail);
  addClasses(*this, {"velmorin-page", "outgoing-screen"});

  // Created with empty texts: refresh sets every text, so a locale change relabels them all.
  const PageTopBar top = makePageTopBar("");
  back_ = top.back;
  back_->signal_clicked().connect([this] { context_.navigator->pop(); });
  title_ = top.title;
  refresh_ = makeIconButton("refresh", "");
  // The refresh button loads with true, while "load more" below loads with false.
  refresh_->signal_clicked().connect([this] { spawn(state_->load(true)); });
  top.bar->pack_end(*refresh_, Gtk::PACK_SHRINK);
  pack_start(*top.bar, Gtk::PACK_SHRINK);

  progress_ = Gtk::make_managed<Gtk::ProgressBar>();
  addClasses(*progress_, {"thin-progress"});
  progress_->set_pulse_step(0.08);
  pack_start(*progress_, Gtk::PACK_SHRINK);

  errorRow_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  errorRow_->set_margin_start(16);
  errorRow_->set_margin_end(16);
  errorRow_->set_margin_top(8);
  error_ = makeWrappedLabel();
  error_->set_selectable(true);
  // The alert role lets assistive technology announce the error when it appears.
  error_->get_accessible()->set_role(Atk::ROLE_ALERT);
  addClasses(*error_, {"error-text"});
  retry_ = makeButton("", "", {"text-button"});
  retry_->set_valign(Gtk::ALIGN_CENTER);
  retry_->signal_clicked().connect([this] { spawn(state_->retry()); });
  errorRow_->pack_start(*error_, Gtk::PACK_EXPAND_WIDGET);
  errorRow_->pack_end(*retry_, Gtk::PACK_SHRINK);
  pack_start(*errorRow_, Gtk::PACK_SHRINK);

  content_ = Gtk::make_managed<Gtk::Stack>();
  content_->set_vexpand(true);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  // Never scrolls sideways; long subjects and addresses are ellipsized instead.
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  column->set_halign(Gtk::ALIGN_FILL);
  setMargins(*column, 16, 8, 16, 16);
  list_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  column->pack_start(*list_, Gtk::PACK_SHRINK);
  loadMore_ = makeButton("", "", {"text-button"});
  loadMore_->set_halign(Gtk::ALIGN_CENTER);
  loadMore_->set_margin_top(8);
  loadMore_->signal_clicked().connect([this] { spawn(state_->load(false)); });
  column->pack_start(*loadMore_, Gtk::PACK_SHRINK);
  scroller->add(*makeMaxWidth(*column, kColumnWidth));
  content_->add(*scroller, "list");
  empty_ = Gtk::make_managed<Gtk::Label>();
  empty_->set_halign(Gtk::ALIGN_CENTER);
  empty_->set_valign(Gtk::ALIGN_CENTER);
  empty_->set_line_wrap(true);
  addClasses(*empty_, {"muted", "body-large"});
  content_->add(*empty_, "empty");
  pack_start(*content_, Gtk::PACK_EXPAND_WIDGET);

  // Runs before the first refresh: show_all would otherwise make visible the progress bar, error
  // row and "load more" that refresh hides.
  show_all();
  // Delivery is followed only while this page is what the user sees.
  state_->setTopmostCheck([this] { return context_.navigator->isTopmost(this); });
  // Map and unmap follow whether the page is actually on screen, not just whether it exists.
  signal_map().connect([this] { state_->setShown(true); });
  signal_unmap().connect([this] { state_->setShown(false); });
  // Both subscriptions live in members, so they end with the page and no callback reaches a
  // destroyed page.
  stateSubscription_ = state_->subscribe([this] { refresh(); });
  localeSubscription_ = context_.scope->localeStore->subscribe([this] {
    // Row texts (the "no subject" text, state names, dates) are built once in makeRow, so a locale
    // change must force a rebuild even when the items are unchanged.
    rowsStale_ = true;
    refresh();
  });
  refresh();
  // The first refresh shows the empty state before any data arrives; this load then fills it.
  spawn(state_->load(true));
}

void OutgoingScreen::setPulsing(bool pulsing) {
  progress_->set_visible(pulsing);
  // Connects only when no timer runs, so repeated refresh calls while loading never stack timers.
  // The handler returns true to keep repeating until disconnected.
  if (pulsing && !pulse_.connected()) {
    pulse_ = Glib::signal_timeout().connect(
        [this] {
          progress_->pulse();
          return true;
        },
        kPulseMs);
  } else if (!pulsing) {
    pulse_.disconnect();
  }
}

void OutgoingScreen::refresh() {
  const OutgoingScreenState& s = *state_;
  setTooltip(*back_, context_.text("back"));
  setAccessibleName(*back_, context_.text("back"));
  title_->set_text(context_.text("sentFolder"));
  setTooltip(*refresh_, context_.text("refresh"));
  setAccessibleName(*refresh_, context_.text("refresh"));
  refresh_->set_sensitive(!s.loading());
  setPulsing(s.loading());

  errorRow_->set_visible(s.error().has_value());
  // The state's error is a text key, translated here like the other texts.
  if (s.error()) error_->set_text(context_.text(*s.error()));
  setButtonContent(*retry_, context_.text("retry"));
  retry_->set_sensitive(!s.loading());

  content_->set_visible_child(s.showsList() ? "list" : "empty");
  empty_->set_text(context_.text("mailOutgoingEmpty"));
  loadMore_->set_visible(s.showsLoadMore());
  setButtonContent(*loadMore_, context_.text("loadMore"));
  loadMore_->set_sensitive(!s.loading());
  // Runs last, after the content stack and "load more" reflect the state.
  rebuildRows();
}

void OutgoingScreen::rebuildRows() {
  const auto& items = state_->items();
  // Compares the whole items, so a change of any message (such as its delivery state) rebuilds
  // every row, not just a change of the ids.
  if (rowsStale_ || shownItems_ != items) {
    rowsStale_ = false;
    shownItems_ = items;
    // rows_ is cleared together with the widgets, since makeRow appends a Row for each new widget.
    rows_.clear();
    discardChildren(*list_);
    for (const auto& item : items) list_->pack_start(*makeRow(item), Gtk::PACK_SHRINK);
  }
  // Runs on every refresh, so toggling a row's expansion needs no rebuild.
  for (const Row& row : rows_) {
    const bool expanded = state_->isExpanded(row.id);
    row.details->set_reveal_child(expanded);
    setIcon(*row.chevron, expanded ? "keyboard_arrow_up" : "keyboard_arrow_down", 20);
  }
}

Gtk::Widget* OutgoingScreen::makeRow(const OutgoingMessage& message) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  addClasses(*row, {"outgoing-row"});

  auto* header = Gtk::make_managed<Gtk::Button>();
  addClasses(*header, {"outgoing-row-header"});
  auto* headerBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  // An empty subject shows the localized "no subject" text, also used as the header's accessible
  // name.
  const Glib::ustring subject = message.subject.empty() ? context_.text("noSubject") : Glib::ustring(message.subject);
  auto* title = Gtk::make_managed<Gtk::Label>(subject);
  title->set_xalign(0);
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  addClasses(*title, {"body-large"});
  // Recipients joined, then the delivery state: to {"a@x", "b@y"} gives "a@x, b@y · " followed by
  // the state's text.
  const Glib::ustring subtitleText = joined(message.to, ", ") + " · " + context_.text(outgoingStateKey(message.state));
  auto* subtitle = Gtk::make_managed<Gtk::Label>(subtitleText);
  subtitle->set_xalign(0);
  subtitle->set_ellipsize(Pango::ELLIPSIZE_END);
  addClasses(*subtitle, {"body-medium", "muted"});
  texts->pack_start(*title, Gtk::PACK_SHRINK);
  texts->pack_start(*subtitle, Gtk::PACK_SHRINK);
  auto* chevron = makeIcon("keyboard_arrow_down", 20);
  headerBox->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  headerBox->pack_end(*chevron, Gtk::PACK_SHRINK);
  header->add(*headerBox);
  setAccessibleName(*header, subject);
  setTooltip(*header, subtitleText);
  // Captures a copy of the id, since `message` is only a reference for the length of this call.
  const std::string id = message.id;
  // Only flips the flag in the state; the revealer and chevron follow when rebuildRows next
  // applies isExpanded.
  header->signal_clicked().connect([this, id] { state_->setExpanded(id, !state_->isExpanded(id)); });
  row->pack_start(*header, Gtk::PACK_SHRINK);

  auto* details = Gtk::make_managed<Gtk::Revealer>();
  details->set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
  auto* detailBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  addClasses(*detailBox, {"outgoing-details"});
  // The date line is left out entirely when the message has no creation time.
  if (message.createdAt) {
    auto* date = Gtk::make_managed<Gtk::Label>(outgoingDateText(context_.language(), *message.createdAt));
    date->set_xalign(0);
    addClasses(*date, {"body-small", "muted", "outgoing-date"});
    detailBox->pack_start(*date, Gtk::PACK_SHRINK);
  }
  auto* body = Gtk::make_managed<Gtk::Label>(message.bodyText);
  body->set_xalign(0);
  body->set_line_wrap(true);
  body->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  body->set_selectable(true);
  // Selectable for copying, but not focusable, so keyboard focus does not stop on every body.
  body->set_can_focus(false);
  addClasses(*body, {"body-medium"});
  detailBox->pack_start(*body, Gtk::PACK_SHRINK);
  for (const auto& attachment : message.attachments) {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    line->pack_start(*makeIcon("attach_file", 16), Gtk::PACK_SHRINK);
    auto* text = Gtk::make_managed<Gtk::Label>(attachment.filename + " · " + kilobytesText(attachment.sizeBytes));
    text->set_xalign(0);
    // Middle ellipsis keeps both the start of a long file name and its end, with the size.
    text->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
    addClasses(*text, {"body-small"});
    line->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    detailBox->pack_start(*line, Gtk::PACK_SHRINK);
  }
  details->add(*detailBox);
  row->pack_start(*details, Gtk::PACK_SHRINK);
  // Needed because rows are added after the constructor's show_all, which covered only the widgets
  // present then.
  row->show_all();
  // Keeps the revealer and chevron so later refreshes can set expansion on this row.
  rows_.push_back(Row{message.id, details, chevron});
  return row;
}

Task<void> openOutgoingScreen(AppContext context) {
  co_await context.navigator->push(Gtk::make_managed<OutgoingScreen>(context));
}

}  // namespace velmorin
