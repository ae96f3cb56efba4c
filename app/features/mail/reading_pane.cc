#include "features/mail/reading_pane.h"

#include <cmath>

#include "core/async/main_loop.h"
#include "core/async/worker.h"
#include "core/locale_store.h"
#include "core/mail_display.h"
#include "core/platform/platform_channel.h"
#include "core/ui/sender_avatar.h"
#include "core/ui/widgets.h"
#include "features/mail/reading_pane_state.h"

namespace velmorin {

namespace {

constexpr int kBodyFontSize = 17;
constexpr double kBodyLineHeight = 1.5;
constexpr int kAttachmentNameMaxWidth = 220;
constexpr int kAttachmentGap = 10;
constexpr auto kCopiedNotice = std::chrono::milliseconds(2000);
// Bodies up to this size are prepared at once; larger ones on a worker.
constexpr std::size_t kPrepareOnMainLoopUpTo = std::size_t{64} * 1024;
// How long a message stays shown while the next one loads before the spinner takes its place.
// Most loads end sooner, so moving from message to message shows no spinner in between: one
// build of the pane per move instead of a spinner page and then the message.
constexpr unsigned kKeepShownWhileLoadingMs = 300;

const char* const kCss = R"(
.reading-pane .reader-subject { font-size: 22px; font-weight: 700; }
.reading-pane .reader-sender { font-size: 16px; font-weight: 700; }
.reading-pane .inbox-chip { background-color: @surfaceContainerHigh; border-radius: 8px; padding: 2px 8px; }
.reading-pane .inbox-chip label { font-size: 12px; font-weight: 600; color: @onSurfaceVariant; }
.reading-pane .inbox-dot { background-color: @primary; border-radius: 4px; min-width: 7px; min-height: 7px; }
.reading-pane .reader-divider { background-color: @outlineVariant; min-height: 1px; }
.reading-pane .empty-icon { color: @onSurfaceVariant; }
.reading-pane .smart-card { background-color: @surfaceContainer; border-radius: 16px; padding: 14px 16px; }
.reading-pane .smart-icon { background-color: @primaryContainer; color: @onPrimaryContainer; border-radius: 12px;
  padding: 8px; }
.reading-pane .smart-value { font-size: 26px; font-weight: 700; letter-spacing: 2px;
  font-feature-settings: "tnum"; }
.reading-pane .text-button { background: transparent; border: none; color: @primary; padding: 4px 10px; }
.reading-pane .text-button label { color: @primary; font-weight: 600; }
.reading-pane .text-button:hover { background-color: @hoverColor; }
.reading-pane .reading-text, .reading-pane .reading-text text { background-color: transparent; color: @onSurface;
  font-size: 17px; }
.reading-pane .link-chip { background-color: alpha(@primary, 0.10); border: none; border-radius: 8px;
  padding: 1px 7px; min-height: 0; box-shadow: none; }
.reading-pane .link-chip:hover { background-color: alpha(@primary, 0.18); }
.reading-pane .link-chip label, .reading-pane .link-chip image { color: @primary; font-size: 14px; }
.reading-pane .attachment-card { background-color: @surfaceContainerLow; border: 1px solid @outlineVariant;
  border-radius: 12px; padding: 10px 12px; }
.reading-pane button.attachment-card:hover { background-color: @surfaceContainer; }
.reading-pane .attachment-card .attachment-icon { color: @primary; }
.reading-pane flowboxchild { padding: 0; }
.reading-pane .remote-images-bar { background-color: @surfaceContainer; border-radius: 12px; padding: 6px 8px 6px 14px; }
.reading-pane .remote-images-bar image { color: @onSurfaceVariant; }
.reading-pane .link-target { background-color: @surfaceContainerHighest; color: @onSurface; font-size: 12px;
  border: 1px solid @outlineVariant; border-radius: 6px; padding: 3px 8px; margin: 4px; }
)";

Gtk::Label* makeLabel(std::initializer_list<const char*> classes = {}) {
  auto* label = Gtk::make_managed<Gtk::Label>();
  label->set_xalign(0);
  addClasses(*label, classes);
  return label;
}

Gtk::Widget* divider() {
  auto* line = Gtk::make_managed<Gtk::Box>();
  addClasses(*line, {"reader-divider"});
  return line;
}

// A box whose natural width is capped, so an ellipsized label inside it stops growing.
class CappedWidth : public Gtk::Box {
 public:
  CappedWidth(int maxWidth) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2), maxWidth_(maxWidth) {}

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    Gtk::Box::get_preferred_width_vfunc(minimum, natural);
    natural = std::max(minimum, std::min(natural, maxWidth_));
  }

 private:
  int maxWidth_;
};

Task<void> openLink(std::shared_ptr<PlatformChannel> opener, std::string url) {
  if (!opener) co_return;
  nlohmann::json args = nlohmann::json::object();
  args["url"] = std::move(url);
  std::string method = "openUrl";
  try {
    co_await opener->invoke(std::move(method), std::move(args));
  } catch (...) {
    // A link that cannot be opened is ignored.
  }
}

}  // namespace

// ---- LinkChip

LinkChip::LinkChip(const AppContext& context, MailUri link)
    : urlOpener_(context.scope->channels.urlOpener), link_(std::move(link)) {
  addClasses(*this, {"link-chip"});
  set_relief(Gtk::RELIEF_NONE);
  set_focus_on_click(false);
  set_valign(Gtk::ALIGN_CENTER);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  box->pack_start(*makeIcon(isMailtoLink(link_) ? "alternate_email" : "link", 16), Gtk::PACK_SHRINK);
  label_.set_text(linkChipLabel(link_));
  box->pack_start(label_, Gtk::PACK_SHRINK);
  add(*box);
  // GTK shows tooltips after the pointer has rested for half a second.
  setTooltip(*this, linkChipTooltip(link_));
  setAccessibleName(*this, label_.get_text());
  // Local files named in a mailto link never reach the desktop's mail program.
  signal_clicked().connect([this] { spawn(openLink(urlOpener_, withoutMailtoAttachments(link_.toString()))); });
  show_all();
}

// ---- LinkifiedText

LinkifiedText::LinkifiedText(const AppContext& context, std::shared_ptr<const std::vector<LinkifiedSegment>> segments)
    : context_(context) {
  addClasses(*this, {"reading-text"});
  set_editable(false);
  set_cursor_visible(false);
  set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  set_accepts_tab(false);
  // Chips sit lower than the text's baseline would put them, centred on the line.
  chipTag_ = get_buffer()->create_tag("chip");
  chipTag_->property_rise() = -4 * PANGO_SCALE;
  setSegments(std::move(segments));
}

void LinkifiedText::setSegments(std::shared_ptr<const std::vector<LinkifiedSegment>> segments) {
  filling_.disconnect();
  remeasure_.disconnect();
  // Deleting the text destroys the chips anchored in it.
  chips_.clear();
  get_buffer()->set_text("");
  segments_ = std::move(segments);
  next_ = 0;
  nextByte_ = 0;
  heightAskedFor_ = -1;
  // A short text is in at once; the rest of a long one follows on idle turns.
  if (fillSome()) {
    filling_ = Glib::signal_idle().connect([this] { return fillSome(); }, Glib::PRIORITY_DEFAULT_IDLE);
  }
}

LinkifiedText::~LinkifiedText() {
  filling_.disconnect();
  remeasure_.disconnect();
}

// A new width wraps the text into another number of lines, but the text view asks for its new
// height while it is being allocated, where the request is lost: the last lines would stay cut
// off. Once the allocation is over, it asks again.
void LinkifiedText::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::TextView::on_size_allocate(allocation);
  int y = 0;
  int height = 0;
  get_line_yrange(get_buffer()->end(), y, height);
  const int needed = y + height + get_top_margin() + get_bottom_margin();
  if (needed == allocation.get_height() || needed == heightAskedFor_ || remeasure_.connected()) return;
  heightAskedFor_ = needed;
  remeasure_ = Glib::signal_idle().connect([this] {
    queue_resize();
    return false;
  });
}

bool LinkifiedText::fillSome() {
  // A chip is a few widgets, each with its style to compute: a turn makes few of them.
  constexpr std::size_t kTextPerTurn = std::size_t{128} * 1024;
  constexpr int kChipsPerTurn = 24;
  auto buffer = get_buffer();
  std::size_t text = 0;
  int chips = 0;
  while (next_ < segments_->size() && text < kTextPerTurn && chips < kChipsPerTurn) {
    const LinkifiedSegment& segment = (*segments_)[next_];
    if (!segment.isLink()) {
      std::size_t end = std::min(segment.text.size(), nextByte_ + (kTextPerTurn - text));
      // Never split a character.
      while (end < segment.text.size() && (static_cast<unsigned char>(segment.text[end]) & 0xC0) == 0x80) ++end;
      buffer->insert(buffer->end(), segment.text.data() + nextByte_, segment.text.data() + end);
      text += end - nextByte_;
      nextByte_ = end;
      if (nextByte_ < segment.text.size()) continue;
    } else {
      auto anchor = buffer->create_child_anchor(buffer->end());
      auto start = buffer->end();
      start.backward_char();
      buffer->apply_tag(chipTag_, start, buffer->end());
      auto* chip = Gtk::make_managed<LinkChip>(context_, *segment.link);
      add_child_at_anchor(*chip, anchor);
      chips_.push_back(chip);
      ++chips;
    }
    ++next_;
    nextByte_ = 0;
  }
  return !filled();
}

std::string LinkifiedText::plainText() const {
  auto buffer = const_cast<LinkifiedText*>(this)->get_buffer();
  return buffer->get_text(false).raw();
}

// A wrapping text view asks for the width it was last laid out at, which would keep the pane
// from ever getting narrower: it needs no more than its widest chip.
void LinkifiedText::get_preferred_width_vfunc(int& minimum, int& natural) const {
  int widest = 0;
  for (LinkChip* chip : chips_) {
    int chipMinimum = 0;
    int chipNatural = 0;
    chip->get_preferred_width(chipMinimum, chipNatural);
    widest = std::max(widest, chipNatural);
  }
  minimum = widest + get_left_margin() + get_right_margin();
  natural = minimum;
}

// Line height 1.5 of the body text: the font's own line height plus the missing space.
void LinkifiedText::on_style_updated() {
  Gtk::TextView::on_style_updated();
  auto pango = get_pango_context();
  auto metrics = pango->get_metrics(pango->get_font_description());
  const double natural = static_cast<double>(metrics.get_ascent() + metrics.get_descent()) / PANGO_SCALE;
  const int extra = std::max(0, static_cast<int>(std::lround(kBodyFontSize * kBodyLineHeight - natural)));
  set_pixels_above_lines(extra / 2);
  set_pixels_below_lines(extra - extra / 2);
  set_pixels_inside_wrap(extra);
}

// ---- ReadingPane

ReadingPane::ReadingPane(AppContext context) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), context_(std::move(context)) {
  installCss("reading-pane", kCss);
  addClasses(*this, {"reading-pane"});
  set_hexpand(true);
  set_vexpand(true);

  spinner_.set_size_request(32, 32);
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  setAccessibleName(spinner_, "Loading");
  stack_.add(spinner_, "loading");

  error_.set_line_wrap(true);
  error_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  error_.set_justify(Gtk::JUSTIFY_CENTER);
  error_.set_selectable(true);
  error_.set_halign(Gtk::ALIGN_CENTER);
  error_.set_valign(Gtk::ALIGN_CENTER);
  error_.set_margin_start(32);
  error_.set_margin_end(32);
  addClasses(error_, {"error-text"});
  stack_.add(error_, "error");

  auto* icon = makeIcon("drafts", 40);
  addClasses(*icon, {"empty-icon"});
  empty_.pack_start(*icon, Gtk::PACK_SHRINK);
  addClasses(emptyText_, {"muted"});
  empty_.pack_start(emptyText_, Gtk::PACK_SHRINK);
  empty_.set_halign(Gtk::ALIGN_CENTER);
  empty_.set_valign(Gtk::ALIGN_CENTER);
  stack_.add(empty_, "empty");

  stack_.add(messageView_, "message");
  pack_start(stack_, Gtk::PACK_EXPAND_WIDGET);
  show_all();

  signal_size_allocate().connect([this](Gtk::Allocation& allocation) {
    const bool compact = allocation.get_height() < kReadingCompactBelow;
    if (compact == compact_) return;
    compact_ = compact;
    // Not while allocating: the panel's new size request would be ignored.
    compactIdle_.disconnect();
    compactIdle_ = Glib::signal_idle().connect([this] {
      if (replyPanel_ != nullptr && replyPanel_->compact() != compact_) replyPanel_->setCompact(compact_);
      return false;
    });
  });
  localeSubscription_ = context_.scope->localeStore->subscribe([this] { renderTexts(); });
  renderTexts();
  showState("empty");
}

ReadingPane::~ReadingPane() = default;

void ReadingPane::showState(const char* name) {
  if (stack_.get_visible_child_name() != name) stack_.set_visible_child(name);
  spinner_.setSpinning(std::string_view(name) == "loading");
}

void ReadingPane::update(ReadingPaneInput input) {
  input_ = std::move(input);
  if (input_.loading && shown_ && stack_.get_visible_child_name() == "message") {
    if (!loadingShownLater_.connected()) {
      loadingShownLater_ = Glib::signal_timeout().connect(
          [this] {
            clearMessage();
            showState("loading");
            return false;
          },
          kKeepShownWhileLoadingMs);
    }
    return;
  }
  loadingShownLater_.disconnect();
  if (input_.loading || input_.error || !input_.message) {
    // The message view goes away with its draft and scroll position.
    clearMessage();
    if (input_.error) error_.set_text(*input_.error);
    showState(input_.loading ? "loading" : (input_.error ? "error" : "empty"));
    return;
  }
  // The message moves out of the input: a body can be megabytes, and the pane keeps one copy,
  // which a preparation on a worker shares.
  MailMessage& message = *input_.message;
  if (!shown_ || shown_->id != message.id) {
    shownHtml_ = input_.showOriginalHtml;
    buildMessage(std::make_shared<const MailMessage>(std::move(message)));
  } else if (!(*shown_ == message) || shownHtml_ != input_.showOriginalHtml) {
    const bool headerChanged = !(*shown_ == message);
    if (headerChanged) shown_ = std::make_shared<const MailMessage>(std::move(message));
    shownHtml_ = input_.showOriginalHtml;
    if (headerChanged) buildHeader(*shown_);
    buildBody(headerChanged);
  }
  input_.message.reset();
  showState("message");
}

void ReadingPane::onText(std::function<void()> apply) {
  apply();
  textUpdaters_.push_back(std::move(apply));
}

void ReadingPane::renderTexts() {
  emptyText_.set_text(context_.text("selectMessage"));
  for (const auto& apply : textUpdaters_) apply();
  for (const auto& apply : bodyTextUpdaters_) apply();
}

void ReadingPane::clearMessage() {
  if (!shown_) return;
  shown_.reset();
  prepared_.reset();
  ++bodyGeneration_;
  // The body's widgets are deleted, not only removed: a removed child can outlive
  // its place (an HTML body would keep its web process). The header, the body's scrolled area
  // and the reply panel stay for the next message: making and realizing them again (windows of
  // their own, a text view, a spell checker) was most of the cost of showing a message.
  clearBodyColumn();
  if (linkTarget_ != nullptr) linkTarget_->hide();
  textUpdaters_.clear();
  bodyTextUpdaters_.clear();
  remoteBar_ = nullptr;
  showImages_ = nullptr;
  textBody_ = nullptr;
  htmlBody_ = nullptr;
}

// Deletes what the body column shows, except the text view, which is emptied and hidden for the
// next text body.
void ReadingPane::clearBodyColumn() {
  if (bodyColumn_ == nullptr) return;
  for (Gtk::Widget* child : bodyColumn_->get_children()) {
    if (child != keptText_) delete child;
  }
  if (keptText_ != nullptr) {
    keptText_->hide();
    keptText_->setSegments(std::make_shared<const std::vector<LinkifiedSegment>>());
  }
}

// The divider under the header and the scrolled body column, made once and kept.
void ReadingPane::ensureBodyArea() {
  if (bodyScroller_ != nullptr) return;
  Gtk::Widget* line = divider();
  messageView_.pack_start(*line, Gtk::PACK_SHRINK);
  bodyScroller_ = Gtk::make_managed<Gtk::ScrolledWindow>();
  bodyScroller_->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  bodyScroller_->set_vexpand(true);
  bodyColumn_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 16);
  setMargins(*bodyColumn_, 32, 20, 32, 24);
  bodyScroller_->add(*bodyColumn_);
  // The address of a hovered link shows at the bottom of the visible body, at the start side.
  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  overlay->add(*bodyScroller_);
  linkTarget_ = makeLabel({"link-target"});
  linkTarget_->set_halign(Gtk::ALIGN_START);
  linkTarget_->set_valign(Gtk::ALIGN_END);
  linkTarget_->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
  linkTarget_->set_max_width_chars(96);
  linkTarget_->set_single_line_mode(true);
  linkTarget_->set_no_show_all(true);
  overlay->add_overlay(*linkTarget_);
  overlay->set_overlay_pass_through(*linkTarget_, true);
  messageView_.pack_start(*overlay, Gtk::PACK_EXPAND_WIDGET);
  line->show();
  overlay->show_all();
}

// A new message: header, a body area that starts at the top, and an empty draft.
void ReadingPane::buildMessage(std::shared_ptr<const MailMessage> shown) {
  clearMessage();
  shown_ = std::move(shown);
  const MailMessage& message = *shown_;

  ensureBodyArea();
  buildHeader(message);
  bodyScroller_->get_vadjustment()->set_value(0);
  if (remoteShownFor_ != message.id) remoteShownFor_.reset();
  buildBody(true);

  if (replyPanel_ != nullptr) {
    // A fresh draft below the new message.
    replyPanel_->startOver();
    messageView_.reorder_child(*replyPanel_, -1);
    return;
  }
  // The draft replies to the message shown when it is sent.
  auto onReply = [this](std::string draft) -> Task<bool> {
    if (!input_.onReply || !shown_) return [](bool sent) -> Task<bool> { co_return sent; }(false);
    return input_.onReply(*shown_, std::move(draft));
  };
  replyPanel_ = Gtk::make_managed<ReplyDraftPanel>(context_, std::move(onReply), compact_);
  replyPanel_->set_margin_start(24);
  replyPanel_->set_margin_end(24);
  replyPanel_->set_margin_top(8);
  messageView_.pack_start(*replyPanel_, Gtk::PACK_SHRINK);
  replyPanel_->show_all();
  replyPanel_->setCompact(compact_);  // show_all brought back the rows a compact panel hides
}

// The header's widgets, made with the first message shown and kept: each message only gives
// them its texts.
void ReadingPane::ensureHeader() {
  if (header_.box != nullptr) return;
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  setMargins(*header, 32, 22, 32, 16);

  header_.subject = makeLabel({"reader-subject"});
  header_.subject->set_line_wrap(true);
  header_.subject->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  header_.subject->set_selectable(true);
  header_.subject->set_can_focus(false);
  header->pack_start(*header_.subject, Gtk::PACK_SHRINK);

  auto* meta = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  auto* chip = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  addClasses(*chip, {"inbox-chip"});
  auto* dot = Gtk::make_managed<Gtk::Box>();
  dot->set_valign(Gtk::ALIGN_CENTER);
  addClasses(*dot, {"inbox-dot"});
  chip->pack_start(*dot, Gtk::PACK_SHRINK);
  header_.inbox = makeLabel();
  chip->pack_start(*header_.inbox, Gtk::PACK_SHRINK);
  meta->pack_start(*chip, Gtk::PACK_SHRINK);
  header_.time = makeLabel({"body-small", "muted"});
  header_.time->set_xalign(1);
  header_.time->set_ellipsize(Pango::ELLIPSIZE_END);
  header_.time->set_single_line_mode(true);
  meta->pack_start(*header_.time, Gtk::PACK_EXPAND_WIDGET);
  header->pack_start(*meta, Gtk::PACK_SHRINK);

  auto* sender = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 14);
  header_.avatar = Gtk::make_managed<SenderAvatar>(std::string(), 52);
  header_.avatar->set_valign(Gtk::ALIGN_START);
  sender->pack_start(*header_.avatar, Gtk::PACK_SHRINK);
  auto* who = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  who->set_valign(Gtk::ALIGN_CENTER);
  header_.name = makeLabel({"reader-sender"});
  header_.name->set_ellipsize(Pango::ELLIPSIZE_END);
  who->pack_start(*header_.name, Gtk::PACK_SHRINK);
  header_.address = makeLabel({"body-small", "muted"});
  header_.address->set_selectable(true);
  header_.address->set_can_focus(false);
  header_.address->set_ellipsize(Pango::ELLIPSIZE_END);
  who->pack_start(*header_.address, Gtk::PACK_SHRINK);
  header_.to = makeLabel({"body-small", "muted"});
  header_.to->set_ellipsize(Pango::ELLIPSIZE_END);
  header_.to->set_single_line_mode(true);
  who->pack_start(*header_.to, Gtk::PACK_SHRINK);
  sender->pack_start(*who, Gtk::PACK_EXPAND_WIDGET);
  header->pack_start(*sender, Gtk::PACK_SHRINK);

  messageView_.pack_start(*header, Gtk::PACK_SHRINK);
  messageView_.reorder_child(*header, 0);
  header->show_all();
  header_.box = header;
}

void ReadingPane::buildHeader(const MailMessage& message) {
  ensureHeader();
  // Updaters of an earlier message go with it.
  textUpdaters_.clear();
  onText([this, text = message.subject] {
    header_.subject->set_text(text.empty() ? context_.text("noSubject").raw() : text);
  });
  onText([this] { header_.inbox->set_text(context_.text("inboxShort")); });
  onText([this, sentAt = message.sentAt] {
    MailDisplayContext display;
    display.locale = context_.language();
    header_.time->set_text(mailFullTime(display, sentAt));
  });
  header_.avatar->setFrom(message.fromAddress);
  const std::string name = senderName(message.fromAddress);
  const std::string email = senderEmail(message.fromAddress);
  header_.name->set_text(name);
  header_.address->set_text(name != email ? email : std::string());
  header_.address->set_visible(name != email);
  if (!message.toAddresses.empty()) {
    std::string joined;
    for (const auto& address : message.toAddresses) joined += (joined.empty() ? "" : ", ") + address;
    onText([this, joined] { header_.to->set_text(context_.text("to") + ": " + joined); });
  } else {
    header_.to->set_text({});
  }
  header_.to->set_visible(!message.toAddresses.empty());
}

void ReadingPane::buildBody(bool contentChanged) {
  const MailMessage& message = *shown_;
  clearBodyColumn();
  bodyTextUpdaters_.clear();
  textBody_ = nullptr;
  htmlBody_ = nullptr;
  remoteBar_ = nullptr;
  showImages_ = nullptr;
  if (linkTarget_ != nullptr) linkTarget_->hide();
  ++bodyGeneration_;
  if (contentChanged) prepared_.reset();
  if (prepared_) {
    fillBody(message);
  } else if (message.bodyText.size() + message.bodyHtml.size() <= kPrepareOnMainLoopUpTo) {
    prepared_ = std::make_shared<const PreparedBody>(prepareBody(message));
    fillBody(message);
  } else {
    auto* preparing = Gtk::make_managed<Spinner>();
    preparing->set_size_request(32, 32);
    preparing->set_halign(Gtk::ALIGN_CENTER);
    preparing->set_margin_top(24);
    setAccessibleName(*preparing, "Loading");
    bodyColumn_->pack_start(*preparing, Gtk::PACK_SHRINK);
    bodyColumn_->show_all();
    preparing->setSpinning(true);
    spawn(prepareAway(this, bodyGeneration_, shown_));
  }
}

// Deriving the text, its links and the smart card takes time in proportion to the body, so a
// large body is prepared on a worker. The result is dropped when the pane has gone or has built
// another body meanwhile.
Task<void> ReadingPane::prepareAway(ReadingPane* self, std::uint64_t generation,
                                    std::shared_ptr<const MailMessage> message) {
  co_await guardLifetime(self->lifetime_);
  // A named job: GCC 12 destroys some temporaries of a co_await operand twice. The message is
  // never changed once shown, so the worker may read it while the main loop goes on.
  std::function<PreparedBody()> job = [message = std::move(message)] {
    try {
      return prepareBody(*message);
    } catch (const std::bad_alloc&) {
      // Out of memory deriving it: the body as it came, without links or a smart card.
      PreparedBody raw;
      raw.content.readableText = message->bodyText.empty() ? message->bodyHtml : message->bodyText;
      raw.segments = std::make_shared<const std::vector<LinkifiedSegment>>(
          std::vector<LinkifiedSegment>{LinkifiedSegment{raw.content.readableText, std::nullopt}});
      return raw;
    }
  };
  PreparedBody prepared = co_await runOnWorker<PreparedBody>(job);
  if (self->bodyGeneration_ != generation || !self->shown_) co_return;
  self->prepared_ = std::make_shared<const PreparedBody>(std::move(prepared));
  self->clearBodyColumn();
  self->fillBody(*self->shown_);
}

void ReadingPane::fillBody(const MailMessage& message) {
  const ReadingContent& content = prepared_->content;
  auto bodyText = [this](std::function<void()> apply) {
    apply();
    bodyTextUpdaters_.push_back(std::move(apply));
  };

  if (auto card = smartCardValue(content)) bodyColumn_->pack_start(*smartCard(*card), Gtk::PACK_SHRINK);

  const bool showHtml = content.hasHtml && input_.showOriginalHtml;
  if (content.longLinks > 0 || content.hasHtml) {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    if (content.longLinks > 0) {
      auto* links = makeLabel({"body-small", "muted"});
      links->set_line_wrap(true);
      bodyText([this, links, count = content.longLinks] {
        links->set_text(context_.text("linksShortened", {{"count", std::to_string(count)}}));
      });
      line->pack_start(*links, Gtk::PACK_SHRINK);
    }
    if (content.hasHtml) {
      auto* toggle = Gtk::make_managed<Gtk::Button>();
      addClasses(*toggle, {"text-button"});
      toggle->set_relief(Gtk::RELIEF_NONE);
      toggle->signal_clicked().connect([this] {
        if (input_.onToggleHtml) input_.onToggleHtml();
      });
      bodyText([this, toggle, showHtml] {
        setButtonContent(*toggle, context_.text(showHtml ? "readableText" : "originalHtml"));
      });
      line->pack_end(*toggle, Gtk::PACK_SHRINK);
    }
    bodyColumn_->pack_start(*line, Gtk::PACK_SHRINK);
  }

  if (showHtml) {
    // Remote images the user asked to see stay shown while this message is; otherwise the
    // preference decides.
    std::optional<bool> remote;
    if (remoteShownFor_ == message.id) remote = true;
    remoteBar_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    addClasses(*remoteBar_, {"remote-images-bar"});
    auto* icon = makeIcon("visibility_off", 20);
    icon->set_valign(Gtk::ALIGN_CENTER);
    remoteBar_->pack_start(*icon, Gtk::PACK_SHRINK);
    auto* note = makeLabel();
    note->set_line_wrap(true);
    note->set_valign(Gtk::ALIGN_CENTER);
    remoteBar_->pack_start(*note, Gtk::PACK_EXPAND_WIDGET);
    showImages_ = Gtk::make_managed<Gtk::Button>();
    addClasses(*showImages_, {"text-button"});
    showImages_->set_relief(Gtk::RELIEF_NONE);
    showImages_->set_valign(Gtk::ALIGN_CENTER);
    remoteBar_->pack_end(*showImages_, Gtk::PACK_SHRINK);
    bodyText([this, note, button = showImages_, bar = remoteBar_] {
      note->set_text(context_.text("remoteImagesHidden"));
      setButtonContent(*button, context_.text("showImages"), "visibility");
      setAccessibleName(*button, context_.text("showImages"));
      setAccessibleName(*bar, context_.text("remoteImagesHidden"));
    });
    remoteBar_->set_no_show_all(true);
    for (Gtk::Widget* child : remoteBar_->get_children()) child->show_all();
    bodyColumn_->pack_start(*remoteBar_, Gtk::PACK_SHRINK);

    auto* asText = makeLabel({"body-small", "muted"});
    asText->set_line_wrap(true);
    asText->set_no_show_all(true);
    bodyText([this, asText] { asText->set_text(context_.text("htmlShownAsText")); });
    bodyColumn_->pack_start(*asText, Gtk::PACK_SHRINK);

    htmlBody_ = Gtk::make_managed<HtmlMailBody>(context_, message.bodyHtml, message.attachments,
                                                input_.loadAttachmentBytes, remote);
    // A body beyond what can be shown as HTML reads as its text, with a note saying so.
    if (htmlBody_->shownAsText()) asText->show();
    htmlBody_->signalShownAsText().connect([asText] { asText->show(); });
    htmlBody_->signalRemoteContentBlocked().connect([this] {
      if (remoteBar_ != nullptr) remoteBar_->show();
    });
    showImages_->signal_clicked().connect([this, id = message.id] {
      remoteShownFor_ = id;
      // The button goes with its bar: the focus moves on to the body first.
      if (htmlBody_ != nullptr) {
        if (showImages_->has_focus()) htmlBody_->child_focus(Gtk::DIR_TAB_FORWARD);
        htmlBody_->showRemoteContent();
      }
      remoteBar_->hide();
    });
    htmlBody_->signalLinkHovered().connect([this](const std::string& uri) {
      if (linkTarget_ == nullptr) return;
      linkTarget_->set_text(uri);
      linkTarget_->set_visible(!uri.empty());
    });
    bodyColumn_->pack_start(*htmlBody_, Gtk::PACK_SHRINK);
  } else if (!content.readableText.empty()) {
    // One text view serves every text body: making and realizing it is a good part of the cost of
    // showing a message.
    if (keptText_ == nullptr) {
      keptText_ = Gtk::make_managed<LinkifiedText>(context_, prepared_->segments);
      keptText_->set_no_show_all(true);
      bodyColumn_->pack_start(*keptText_, Gtk::PACK_SHRINK);
    } else {
      keptText_->setSegments(prepared_->segments);
    }
    // After what was packed above it.
    bodyColumn_->reorder_child(*keptText_, static_cast<int>(bodyColumn_->get_children().size()) - 1);
    keptText_->show();
    textBody_ = keptText_;
  } else {
    auto* none = makeLabel({"muted"});
    bodyText([this, none] { none->set_text(context_.text("noContent")); });
    bodyColumn_->pack_start(*none, Gtk::PACK_SHRINK);
  }

  if (!content.listedAttachments.empty()) {
    bodyColumn_->pack_start(*divider(), Gtk::PACK_SHRINK);
    auto* title = makeLabel({"title-medium"});
    bodyText([this, title, count = content.listedAttachments.size()] {
      title->set_text(std::to_string(count) + " " + context_.text("attachments").raw());
    });
    bodyColumn_->pack_start(*title, Gtk::PACK_SHRINK);
    auto* cards = Gtk::make_managed<Gtk::FlowBox>();
    cards->set_selection_mode(Gtk::SELECTION_NONE);
    cards->set_column_spacing(kAttachmentGap);
    cards->set_row_spacing(kAttachmentGap);
    cards->set_homogeneous(false);
    cards->set_max_children_per_line(64);
    for (const auto& attachment : content.listedAttachments) {
      cards->add(*attachmentCard(attachment));
    }
    for (Gtk::Widget* child : cards->get_children()) child->set_can_focus(false);
    bodyColumn_->pack_start(*cards, Gtk::PACK_SHRINK);
  }
  bodyColumn_->show_all();
}

Gtk::Widget* ReadingPane::smartCard(const SmartCardValue& value) {
  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 14);
  addClasses(*card, {"smart-card"});
  auto* icon = makeIcon(value.isCode ? "password" : "payments", 24);
  addClasses(*icon, {"smart-icon"});
  icon->set_valign(Gtk::ALIGN_CENTER);
  card->pack_start(*icon, Gtk::PACK_SHRINK);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->set_valign(Gtk::ALIGN_CENTER);
  auto* label = makeLabel({"body-small", "muted"});
  const char* key = value.isCode ? "verificationCode" : "amount";
  texts->pack_start(*label, Gtk::PACK_SHRINK);
  auto* shown = makeLabel({"smart-value"});
  shown->set_text(value.shown);
  shown->set_selectable(true);
  shown->set_can_focus(false);
  shown->set_line_wrap(true);
  shown->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  texts->pack_start(*shown, Gtk::PACK_SHRINK);
  card->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  auto* copy = Gtk::make_managed<Gtk::Button>();
  addClasses(*copy, {"tonal"});
  copy->set_valign(Gtk::ALIGN_CENTER);
  card->pack_start(*copy, Gtk::PACK_SHRINK);
  copy->signal_clicked().connect([this, copy, copyValue = value.copyValue] {
    copy->get_clipboard("CLIPBOARD")->set_text(copyValue);
    // The button belongs to the card: it is still shown when its handler runs.
    context_.navigator->showNotice(context_.text("copied"), kCopiedNotice);
  });
  bodyTextUpdaters_.push_back([this, label, copy, key] {
    label->set_text(context_.text(key));
    setButtonContent(*copy, context_.text("copy"), "content_copy");
  });
  bodyTextUpdaters_.back()();
  return card;
}

Gtk::Widget* ReadingPane::attachmentCard(const MailAttachment& attachment) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  auto* icon = makeIcon("description", 24);
  addClasses(*icon, {"attachment-icon"});
  icon->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*icon, Gtk::PACK_SHRINK);
  auto* texts = Gtk::make_managed<CappedWidth>(kAttachmentNameMaxWidth);
  texts->set_valign(Gtk::ALIGN_CENTER);
  auto* name = makeLabel();
  name->set_text(attachment.filename);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  name->set_single_line_mode(true);
  texts->pack_start(*name, Gtk::PACK_SHRINK);
  auto* size = makeLabel({"body-small", "muted"});
  size->set_text(attachmentSizeText(attachment.sizeBytes));
  texts->pack_start(*size, Gtk::PACK_SHRINK);
  row->pack_start(*texts, Gtk::PACK_SHRINK);
  const std::string accessible = attachment.filename + ", " + attachmentSizeText(attachment.sizeBytes);

  if (!attachment.downloadable) {
    auto* card = Gtk::make_managed<Gtk::Box>();
    addClasses(*card, {"attachment-card"});
    card->pack_start(*row, Gtk::PACK_SHRINK);
    setAccessibleName(*card, accessible);
    return card;
  }
  auto* download = makeIcon("download", 20);
  addClasses(*download, {"muted"});
  download->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*download, Gtk::PACK_SHRINK);
  auto* card = Gtk::make_managed<Gtk::Button>();
  addClasses(*card, {"attachment-card"});
  card->set_relief(Gtk::RELIEF_NONE);
  card->add(*row);
  setTooltip(*card, attachment.filename);
  setAccessibleName(*card, accessible);
  card->signal_clicked().connect([this, attachment] {
    if (input_.onDownload) input_.onDownload(attachment);
  });
  return card;
}

}  // namespace velmorin
