/*
 * Builds the GTK reply panel and keeps its text field and a ReplyDraftState in step in both
 * directions. Edits and caret moves go through readField into state_->setDraft, and button presses
 * call the state's insert, surround, moveCaretToEnd or send. Every state change comes back through
 * the subscription to render, which rewrites the buffer and selection; syncing_ stops the buffer
 * signals raised there from feeding the value back. build must run before startOver, because
 * render writes into field_, hint_ and send_, and renderTexts fills every label again on each
 * locale change.
 */
#include "features/mail/reply_draft_panel.h"

#include "core/async/main_loop.h"
#include "core/locale_store.h"
#include "core/ui/widgets.h"
#include "features/mail/spell_checking.h"

namespace velmorin {

namespace {

// Pixel sizes that setCompact picks between by the compact flag; the bottom line height below
// applies in both forms.
constexpr int kHeightCompact = 220;
constexpr int kHeight = 415;
constexpr int kMarginBottomCompact = 8;
constexpr int kMarginBottom = 40;
constexpr int kHeaderHeightCompact = 43;
constexpr int kHeaderHeight = 58;
constexpr int kBottomLineHeight = 59;

// The `first` class styles only the first quick reply, since build adds it to index 0 alone.
const char* const kCss = R"(
.reply-panel { background-color: @surfaceContainerLow; border: 1px solid @outlineVariant; border-radius: 16px; }
.reply-panel .reply-title { font-weight: 700; font-size: 15px; }
.reply-panel .ai-item { padding: 4px 8px; border-radius: 8px; background: transparent; border: none; color: @primary; }
.reply-panel .ai-item label { color: @primary; font-weight: 600; }
.reply-panel .ai-item:hover { background-color: @hoverColor; }
.reply-panel .ask-ai { padding: 4px 6px; border-radius: 8px; background: transparent; border: none; }
.reply-panel .ask-ai label, .reply-panel .ask-ai image { color: @onSurfaceVariant; }
.reply-panel .ask-ai:hover { background-color: @hoverColor; }
.reply-panel button.quick-reply { border-radius: 18px; padding: 4px 14px; }
.reply-panel button.quick-reply.first { color: @primary; border-color: @primary; }
.reply-panel .reply-field, .reply-panel .reply-field text { background-color: transparent; font-size: 15px; }
.reply-panel .reply-hint { color: @onSurfaceVariant; font-size: 15px; }
.reply-panel .reply-divider { background-color: @outlineVariant; min-height: 1px; }
)";

// With surround set, `text` is written on both sides of the range; otherwise it replaces the
// range, including any selected text.
struct FormatAction {
  const char* tooltip;  // fixed English texts, not localised
  const char* icon;
  bool surround;
  const char* text;
};

constexpr std::array<FormatAction, 7> kFormatActions = {{
    {"Bold", "format_bold", true, "**"},
    {"Italic", "format_italic", true, "*"},
    {"Underline", "format_underlined", true, "_"},
    {"Bulleted list", "format_list_bulleted", false, "\u2022 "},
    {"Numbered list", "format_list_numbered", false, "1. "},
    {"Link", "link", false, "https://"},
    {"Emoji", "sentiment_satisfied", false, "\U0001F642"},
}};
// Index before which build inserts one expanding spacer; with 7 actions and 5 here, five buttons
// sit at the start and two at the end.
constexpr std::size_t kLeftFormatActions = 5;

// Used both as button labels and as the text a button inserts; build and renderTexts index it with
// the button index, so its size must match quickReplyButtons_.
constexpr std::array<const char*, 3> kQuickReplyKeys = {"soundsGood", "scheduleCall", "thanksReview"};

// A flat button around `content` that leaves the keyboard focus where it is, centred in its row.
void setUpFlatButton(Gtk::Button& button, Gtk::Widget& content, const char* styleClass) {
  button.add(content);
  button.set_relief(Gtk::RELIEF_NONE);
  button.set_focus_on_click(false);
  button.set_valign(Gtk::ALIGN_CENTER);
  addClasses(button, {styleClass});
}

}  // namespace

ReplyDraftPanel::ReplyDraftPanel(AppContext context, ReplyDraftState::SendOperation onSend, bool compact)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      context_(std::move(context)),
      onSend_(std::move(onSend)),
      compact_(compact) {
  installCss("reply-draft-panel", kCss);
  // build comes first because startOver's render writes into widgets created there.
  build();
  startOver();
  localeSubscription_ = context_.scope->localeStore->subscribe([this] { renderTexts(); });
  renderTexts();
  // Runs last, so its hiding of the compact rows follows the show_all done in build.
  setCompact(compact);
}

ReplyDraftPanel::~ReplyDraftPanel() = default;

void ReplyDraftPanel::startOver() {
  // Each message gets its own state object, so a send still waiting on onSend_ finishes on the old
  // object and cannot clear the new draft.
  state_ = ReplyDraftState::create(onSend_);
  stateSubscription_ = state_->subscribe([this] { render(); });
  // Renders at once, so the field empties without waiting for a change notification.
  render();
}

void ReplyDraftPanel::build() {
  addClasses(*this, {"reply-panel"});
  set_vexpand(false);
  set_valign(Gtk::ALIGN_END);

  // Header: title, AI chat, Expand.
  header_.set_margin_start(16);
  header_.set_margin_end(8);
  title_.set_xalign(0);
  addClasses(title_, {"reply-title"});
  header_.pack_start(title_, Gtk::PACK_SHRINK);
  auto* aiBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  aiBox->pack_start(*makeIcon("wand_stars", 18), Gtk::PACK_SHRINK);
  aiBox->pack_start(aiChatLabel_, Gtk::PACK_SHRINK);
  setUpFlatButton(aiChat_, *aiBox, "ai-item");
  // Both AI items only show a notice.
  aiChat_.signal_clicked().connect([this] { aiUnavailable(); });
  header_.pack_start(aiChat_, Gtk::PACK_SHRINK);
  setUpFlatButton(expand_, *makeIcon("open_in_full", 20), "flat-icon");
  // Expand only moves the caret to the end of the draft; render then selects that spot and scrolls
  // the field to it.
  expand_.signal_clicked().connect([this] { state_->moveCaretToEnd(); });
  header_.pack_end(expand_, Gtk::PACK_SHRINK);
  pack_start(header_, Gtk::PACK_SHRINK);

  // Quick replies.
  quickReplies_.set_margin_start(16);
  quickReplies_.set_margin_end(16);
  quickReplies_.set_margin_bottom(6);
  for (std::size_t i = 0; i < quickReplyButtons_.size(); ++i) {
    Gtk::Button& button = quickReplyButtons_[i];
    addClasses(button, {"outlined", "quick-reply"});
    if (i == 0) addClasses(button, {"first"});
    button.set_focus_on_click(false);
    // The inserted text is looked up at click time, so it is in the interface language then
    // current.
    button.signal_clicked().connect([this, i] { state_->insert(context_.text(kQuickReplyKeys[i]).raw()); });
    quickReplies_.pack_start(button, Gtk::PACK_SHRINK);
  }
  // The row scrolls sideways in a narrow pane instead of widening it.
  quickRepliesScroller_.set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_NEVER);
  // Makes the row as high as its buttons rather than the scrolled window's minimum height.
  quickRepliesScroller_.set_propagate_natural_height(true);
  quickRepliesScroller_.add(quickReplies_);
  pack_start(quickRepliesScroller_, Gtk::PACK_SHRINK);

  // Formatting toolbar: five buttons at the start, Link and Emoji at the end.
  toolbar_.set_margin_start(10);
  toolbar_.set_margin_end(10);
  for (std::size_t i = 0; i < kFormatActions.size(); ++i) {
    const FormatAction& action = kFormatActions[i];
    Gtk::Button& button = toolButton(action.icon, action.tooltip);
    // `action` is captured by value; its pointers refer to string literals in the constant table.
    button.signal_clicked().connect([this, action] {
      if (action.surround) {
        state_->surround(action.text);
      } else {
        state_->insert(action.text);
      }
    });
    // The spacer goes in once, just before the Link button.
    if (i == kLeftFormatActions) toolbar_.pack_start(*Gtk::make_managed<Gtk::Box>(), Gtk::PACK_EXPAND_WIDGET);
    toolbar_.pack_start(button, Gtk::PACK_SHRINK);
  }
  pack_start(toolbar_, Gtk::PACK_SHRINK);

  // The draft field with its hint.
  field_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  field_.set_left_margin(16);
  field_.set_right_margin(16);
  field_.set_top_margin(8);
  field_.set_bottom_margin(8);
  // Tab moves the focus out of the field instead of inserting a tab character.
  field_.set_accepts_tab(false);
  addClasses(field_, {"reply-field"});
  // No horizontal scrolling: the text wraps at the field's width.
  fieldScroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  fieldScroller_.add(field_);
  fieldArea_.add(fieldScroller_);
  hint_.set_xalign(0);
  hint_.set_yalign(0);
  hint_.set_halign(Gtk::ALIGN_FILL);
  hint_.set_valign(Gtk::ALIGN_START);
  hint_.set_margin_start(16);
  hint_.set_margin_end(16);
  hint_.set_margin_top(8);
  hint_.set_ellipsize(Pango::ELLIPSIZE_END);
  addClasses(hint_, {"reply-hint"});
  fieldArea_.add_overlay(hint_);
  // Clicks on the hint fall through to the field beneath it.
  fieldArea_.set_overlay_pass_through(hint_, true);
  pack_start(fieldArea_, Gtk::PACK_EXPAND_WIDGET);
  auto buffer = field_.get_buffer();
  // Spelling also starts on the first change, covering edits made through the buttons before the
  // field was ever focused.
  buffer->signal_changed().connect([this] {
    startSpelling();
    readField();
  });
  // Connected before the default handler and returning false, so normal focus handling still runs.
  field_.signal_focus_in_event().connect(
      [this](GdkEventFocus*) {
        startSpelling();
        return false;
      },
      false);
  // mark_set fires for every mark in the buffer; only the insert and selection-bound marks are
  // caret or selection moves.
  buffer->signal_mark_set().connect([this](const Gtk::TextBuffer::iterator&, const Glib::RefPtr<Gtk::TextMark>& mark) {
    auto b = field_.get_buffer();
    if (mark == b->get_insert() || mark == b->get_selection_bound()) readField();
  });

  // Bottom line: Ask AI, Review and send.
  auto* divider = Gtk::make_managed<Gtk::Box>();
  addClasses(*divider, {"reply-divider"});
  pack_start(*divider, Gtk::PACK_SHRINK);
  bottom_.set_size_request(-1, kBottomLineHeight);
  bottom_.set_margin_start(10);
  bottom_.set_margin_end(12);
  auto* askBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  askBox->pack_start(*makeIcon("wand_stars", 18), Gtk::PACK_SHRINK);
  askAiLabel_.set_ellipsize(Pango::ELLIPSIZE_END);
  askAiLabel_.set_single_line_mode(true);
  askAiLabel_.set_xalign(0);
  askBox->pack_start(askAiLabel_, Gtk::PACK_EXPAND_WIDGET);
  setUpFlatButton(askAi_, *askBox, "ask-ai");
  askAi_.signal_clicked().connect([this] { aiUnavailable(); });
  bottom_.pack_start(askAi_, Gtk::PACK_EXPAND_WIDGET);
  addClasses(send_, {"filled"});
  send_.set_valign(Gtk::ALIGN_CENTER);
  // The send task runs on its own; the state ignores a second send, and render greys out the
  // button while one is under way.
  send_.signal_clicked().connect([this] { spawn(state_->send()); });
  bottom_.pack_end(send_, Gtk::PACK_SHRINK);
  pack_start(bottom_, Gtk::PACK_SHRINK);

  // show_all runs before no_show_all is set, so the hidden rows still have their children shown
  // when setCompact shows them.
  show_all();
  // Rows that the compact form hides, and the hint, keep their own visibility when a parent
  // shows everything.
  quickRepliesScroller_.show_all();
  quickRepliesScroller_.set_no_show_all(true);
  for (Gtk::Widget* child : toolbar_.get_children()) child->show_all();
  toolbar_.set_no_show_all(true);
  // The hint's visibility is then set only by render, from whether the draft is empty.
  hint_.set_no_show_all(true);
}

Gtk::Button& ReplyDraftPanel::toolButton(const char* icon, const char* tooltip) {
  Gtk::Button* button = makeIconButton(icon, tooltip, 20);
  button->set_relief(Gtk::RELIEF_NONE);
  button->set_focus_on_click(false);
  return *button;
}

void ReplyDraftPanel::setCompact(bool compact) {
  compact_ = compact;
  // For example, compact asks for 220 pixels of height and a margin of 8, the full form 415 and
  // 40.
  set_size_request(-1, compact ? kHeightCompact : kHeight);
  set_margin_bottom(compact ? kMarginBottomCompact : kMarginBottom);
  header_.set_size_request(-1, compact ? kHeaderHeightCompact : kHeaderHeight);
  // These rows have no_show_all set, so a parent's show_all does not undo their hiding.
  quickRepliesScroller_.set_visible(!compact);
  toolbar_.set_visible(!compact);
}

// The dictionary is loaded when the field is first focused or filled, not for every message
// opened: loading one takes about 50 ms and several MiB.
void ReplyDraftPanel::startSpelling() {
  // Checks are set up once per panel; later language changes go through renderTexts.
  if (spelling_) return;
  spelling_ = true;
  checkSpelling(field_, context_.language());
}

void ReplyDraftPanel::renderTexts() {
  title_.set_text(context_.text("replyAction"));
  aiChatLabel_.set_text(context_.text("aiChat"));
  setAccessibleName(aiChat_, context_.text("aiChat"));
  setTooltip(expand_, context_.text("expand"));
  setAccessibleName(expand_, context_.text("expand"));
  for (std::size_t i = 0; i < quickReplyButtons_.size(); ++i) {
    setButtonContent(quickReplyButtons_[i], context_.text(kQuickReplyKeys[i]));
  }
  hint_.set_text(context_.text("writeReply"));
  setAccessibleName(field_, context_.text("writeReply"));
  // Only after spelling has started, so a language change loads no dictionary for a field never
  // used.
  if (spelling_) checkSpelling(field_, context_.language());
  askAiLabel_.set_text(context_.text("askAiImprove"));
  setAccessibleName(askAi_, context_.text("askAiImprove"));
  setButtonContent(send_, context_.text("mailReviewSend"), "send");
}

// The field after a user edit or caret move. Until a caret has been placed (the field focused
// or an edit made through the buttons) the draft has no selection.
void ReplyDraftPanel::readField() {
  // Signals raised by render's own set_text and select_range are ignored, so a half-updated buffer
  // is not written back into the state.
  if (syncing_) return;
  auto buffer = field_.get_buffer();
  DraftValue value;
  value.text = buffer->get_text(true).raw();
  // A selection is recorded once the field has focus or the state already holds one; until then
  // button inserts land at the end of the text, as draftRange rules.
  if (field_.has_focus() || state_->draft().selection) {
    // The base is the selection bound and the extent the insert mark, so a backwards selection
    // keeps its direction.
    value.selection = DraftSelection{static_cast<std::size_t>(buffer->get_selection_bound()->get_iter().get_offset()),
                                     static_cast<std::size_t>(buffer->get_insert()->get_iter().get_offset())};
  }
  // setDraft notifies only on a change, so reporting a value the state already holds causes no
  // render.
  state_->setDraft(std::move(value));
}

void ReplyDraftPanel::render() {
  const DraftValue& draft = state_->draft();
  auto buffer = field_.get_buffer();
  syncing_ = true;
  // The buffer is rewritten only when it differs, so a keystroke readField already stored does not
  // reset the buffer and its caret.
  if (buffer->get_text(true).raw() != draft.text) buffer->set_text(draft.text);
  if (draft.selection) {
    // Draft offsets count code points, the same unit GTK's character offsets use.
    const auto base = buffer->get_iter_at_offset(static_cast<int>(draft.selection->base));
    const auto extent = buffer->get_iter_at_offset(static_cast<int>(draft.selection->extent));
    // select_range puts the insert mark at extent and the selection bound at base, as readField
    // reads them; skipping an unchanged selection avoids scrolling on every caret move the user
    // makes.
    if (buffer->get_insert()->get_iter() != extent || buffer->get_selection_bound()->get_iter() != base) {
      buffer->select_range(extent, base);
      field_.scroll_to(buffer->get_insert());
    }
  }
  syncing_ = false;
  hint_.set_visible(draft.text.empty());
  // Send is disabled while a send is under way.
  send_.set_sensitive(!state_->sending());
}

void ReplyDraftPanel::aiUnavailable() { context_.navigator->showNotice(context_.text("aiUnavailable")); }

}  // namespace velmorin
