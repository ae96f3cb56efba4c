/*
 * Builds the compose form over a shared ComposeDialogState and runs the show, send and undo cycle
 * around it. Widget edits write into the state, guarded by syncing_. Every state or locale
 * notification runs refresh, which copies the state back into the widgets and sets texts and
 * sensitivity. Files reach the state through the attach button, through drops on the dialog or its
 * text fields, and through pastes while the clipboard offers files. runComposeDialog shows a fresh
 * dialog over the same state, hands a confirmed send to HeldSends and shows the dialog again when
 * that send does not go out.
 */
#include "features/mail/compose_dialog.h"

#include "core/async/main_loop.h"
#include "core/held_sends.h"
#include "core/ui/widgets.h"
#include "features/mail/spell_checking.h"

namespace velmorin {

namespace {

constexpr int kDialogWidth = 560;
constexpr int kMaxContentHeight = 460;
// Body height bounds in text lines; fitLines adds the padding for top and bottom to each bound.
constexpr int kBodyMinLines = 5;
constexpr int kBodyMaxLines = 8;
constexpr int kBodyPadding = 10;

// Rules scoped to the dialog's class.
const char* const kComposeCss = R"(
.compose-dialog .text-button { background-color: transparent; color: @primary; padding: 6px 10px; }
.compose-dialog .text-button:hover { background-color: @hoverColor; }
.compose-dialog .compose-body, .compose-dialog .compose-body textview, .compose-dialog .compose-body textview text {
  background-color: @surfaceContainer; color: @onSurface; }
.compose-dialog .compose-body { border-radius: 10px; }
.compose-dialog combobox button { background-color: @surfaceContainer; color: @onSurface; border-radius: 10px;
  padding: 12px 14px; }
.compose-dialog .compose-attachment { background-color: @surfaceContainer; border-radius: 10px; padding: 6px 6px 6px 12px; }
)";

// Adds an empty caption to the column and returns it; refresh sets its text, so it follows
// language changes.
Gtk::Label* fieldLabel(Gtk::Box& column) {
  auto* label = Gtk::make_managed<Gtk::Label>();
  label->set_xalign(0);
  addClasses(*label, {"body-small", "muted", "field-label"});
  column.pack_start(*label, Gtk::PACK_SHRINK);
  return label;
}

// True while the event being handled is a pointer press: a click on the scrim around the
// dialog, which must never close it.
bool handlingPointerPress() {
  // GTK returns a copy of the current event that the caller owns, hence the free right after its
  // type is read.
  GdkEvent* event = gtk_get_current_event();
  if (event == nullptr) return false;
  const GdkEventType type = event->type;
  gdk_event_free(event);
  // Single, double and triple presses and touch starts all count as presses.
  return type == GDK_BUTTON_PRESS || type == GDK_2BUTTON_PRESS || type == GDK_3BUTTON_PRESS || type == GDK_TOUCH_BEGIN;
}

// The dialog's result when the user sent the message: it goes out after the undo delay.
struct SendRequested {};

// The standard URI list target, and the file manager's copied-files format.
constexpr const char* kUriListTarget = "text/uri-list";
constexpr const char* kCopiedFilesTarget = "x-special/gnome-copied-files";

bool offersFiles(const std::vector<std::string>& targets) {
  for (const std::string& target : targets) {
    if (target == kUriListTarget || target == kCopiedFilesTarget) return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<ComposeDialogState> newComposeState(const AppContext& context, std::vector<MailAccount> accounts,
                                                    std::optional<MailMessage> replyTo, std::string initialBody,
                                                    ComposeDialogState::PickFiles pickFiles) {
  // Without a picker given, the scope's file-chooser channel is captured by value and used for
  // picking.
  if (!pickFiles) {
    pickFiles = [channel = context.scope->channels.fileChooser] { return pickFilesThrough(channel); };
  }
  return ComposeDialogState::create(context.scope->mailRepository, std::move(accounts), std::move(replyTo),
                                    std::move(initialBody), std::move(pickFiles));
}

// Delegates to the state-taking constructor with a freshly built state.
ComposeDialog::ComposeDialog(AppContext context, std::vector<MailAccount> accounts, std::optional<MailMessage> replyTo,
                             std::string initialBody, ComposeDialogState::PickFiles pickFiles)
    : ComposeDialog(context, newComposeState(context, std::move(accounts), std::move(replyTo), std::move(initialBody),
                                             std::move(pickFiles))) {}

ComposeDialog::ComposeDialog(AppContext context, std::shared_ptr<ComposeDialogState> state)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16), context_(std::move(context)), state_(std::move(state)) {
  installCss("compose-dialog", kComposeCss);
  addClasses(*this, {"compose-dialog"});
  set_size_request(kDialogWidth, -1);

  title_ = Gtk::make_managed<Gtk::Label>();
  title_->set_xalign(0);
  addClasses(*title_, {"headline-small"});
  pack_start(*title_, Gtk::PACK_SHRINK);

  scroller_ = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller_->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // The outer scroller grows with its content up to kMaxContentHeight and then scrolls.
  scroller_->set_propagate_natural_height(true);
  scroller_->set_max_content_height(kMaxContentHeight);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  column->set_margin_end(4);
  scroller_->add(*column);
  pack_start(*scroller_, Gtk::PACK_EXPAND_WIDGET);
  // Once the new rows have their size, the content's length changes: then scroll.
  scroller_->get_vadjustment()->signal_changed().connect(sigc::mem_fun(*this, &ComposeDialog::scrollToEnd));

  error_ = makeWrappedLabel();
  error_->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  error_->set_selectable(true);
  // The alert role lets assistive technology announce errors as they appear.
  error_->get_accessible()->set_role(Atk::ROLE_ALERT);
  addClasses(*error_, {"error-text"});
  column->pack_start(*error_, Gtk::PACK_SHRINK);
  note_ = makeWrappedLabel({"body-small", "muted"});
  note_->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // no_show_all keeps show_all from revealing the note; refresh alone decides its visibility.
  note_->set_no_show_all(true);
  column->pack_start(*note_, Gtk::PACK_SHRINK);

  fromLabel_ = fieldLabel(*column);
  from_ = Gtk::make_managed<Gtk::ComboBoxText>();
  // Each account id is its row id, so the active id maps straight back to an account.
  for (const auto& account : state_->accounts()) from_->append(account.id, account.emailAddress);
  from_->signal_changed().connect([this] {
    // syncing_ is set while refresh writes into widgets, so those writes do not echo back into the
    // state. An empty id (no active row) is ignored.
    if (syncing_) return;
    const Glib::ustring id = from_->get_active_id();
    if (!id.empty()) state_->selectAccount(id.raw());
  });
  fromLabel_->set_mnemonic_widget(*from_);
  column->pack_start(*from_, Gtk::PACK_SHRINK);

  toLabel_ = fieldLabel(*column);
  to_ = Gtk::make_managed<Gtk::Entry>();
  to_->set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
  to_->set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK);
  to_->set_text(state_->to);
  to_->signal_changed().connect([this] {
    if (!syncing_) state_->to = to_->get_text();
  });
  toLabel_->set_mnemonic_widget(*to_);
  column->pack_start(*to_, Gtk::PACK_SHRINK);

  subjectLabel_ = fieldLabel(*column);
  subject_ = Gtk::make_managed<Gtk::Entry>();
  subject_->set_text(state_->subject);
  subject_->signal_changed().connect([this] {
    if (!syncing_) state_->subject = subject_->get_text();
  });
  subjectLabel_->set_mnemonic_widget(*subject_);
  column->pack_start(*subject_, Gtk::PACK_SHRINK);

  // The body: five to eight lines high, then it scrolls; a hint while it is empty.
  body_ = Gtk::make_managed<Gtk::TextView>();
  body_->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  body_->set_left_margin(kBodyPadding);
  body_->set_right_margin(kBodyPadding);
  body_->set_top_margin(kBodyPadding);
  body_->set_bottom_margin(kBodyPadding);
  body_->get_buffer()->set_text(state_->body);
  body_->get_buffer()->signal_changed().connect([this] {
    if (!syncing_) state_->body = body_->get_buffer()->get_text();
    // The hint tracks emptiness on every buffer change, including the changes refresh makes.
    bodyHint_->set_visible(body_->get_buffer()->size() == 0);
  });
  bodyScroller_ = Gtk::make_managed<Gtk::ScrolledWindow>();
  bodyScroller_->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  bodyScroller_->set_propagate_natural_height(true);
  bodyScroller_->add(*body_);
  addClasses(*bodyScroller_, {"compose-body"});
  auto fitLines = [this] {
    int width = 0;
    int lineHeight = 0;
    // Measures one line in the body's current font. With a 20 px line, the body ranges from
    // 5×20+20 = 120 to 8×20+20 = 180 px.
    body_->create_pango_layout("Ag")->get_pixel_size(width, lineHeight);
    // A line height of zero or less leaves the bounds unchanged.
    if (lineHeight <= 0) return;
    bodyScroller_->set_min_content_height(kBodyMinLines * lineHeight + 2 * kBodyPadding);
    bodyScroller_->set_max_content_height(kBodyMaxLines * lineHeight + 2 * kBodyPadding);
  };
  fitLines();
  // Refits whenever the body's style, and so possibly its font, changes.
  body_->signal_style_updated().connect(fitLines);
  bodyHint_ = Gtk::make_managed<Gtk::Label>();
  bodyHint_->set_halign(Gtk::ALIGN_START);
  bodyHint_->set_valign(Gtk::ALIGN_START);
  bodyHint_->set_margin_start(kBodyPadding);
  bodyHint_->set_margin_end(kBodyPadding);
  bodyHint_->set_margin_top(kBodyPadding);
  addClasses(*bodyHint_, {"muted"});
  // Shown only over an empty body (a reply starts with its draft); the dialog's show_all must
  // not bring it back over text.
  bodyHint_->set_no_show_all(true);
  bodyHint_->set_visible(body_->get_buffer()->size() == 0);
  auto* bodyOverlay = Gtk::make_managed<Gtk::Overlay>();
  bodyOverlay->add(*bodyScroller_);
  bodyOverlay->add_overlay(*bodyHint_);
  // Pass-through lets clicks on the hint reach the text view under it.
  bodyOverlay->set_overlay_pass_through(*bodyHint_, true);
  bodyOverlay->set_margin_top(8);
  column->pack_start(*bodyOverlay, Gtk::PACK_SHRINK);

  auto* attachRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  attachRow->set_margin_top(4);
  attach_ = makeButton("", "attach_file", {"text-button"});
  attach_->set_halign(Gtk::ALIGN_START);
  // spawn starts the attach task without awaiting it; its results reach the view through the state
  // subscription.
  attach_->signal_clicked().connect([this] { spawn(state_->attach()); });
  limits_ = makeWrappedLabel({"body-small", "muted"});
  attachRow->pack_start(*attach_, Gtk::PACK_SHRINK);
  attachRow->pack_start(*limits_, Gtk::PACK_SHRINK);
  column->pack_start(*attachRow, Gtk::PACK_SHRINK);

  attachmentList_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  column->pack_start(*attachmentList_, Gtk::PACK_SHRINK);

  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  actions->set_halign(Gtk::ALIGN_END);
  cancel_ = makeButton("", "", {"text-button"});
  cancel_->signal_clicked().connect([this] {
    // Cancel closes only when the state allows closing.
    if (state_->mayClose()) context_.navigator->closeDialog();
  });
  send_ = makeButton("", "send", {"filled"});
  send_->signal_clicked().connect([this] { send(); });
  actions->pack_start(*cancel_, Gtk::PACK_SHRINK);
  actions->pack_start(*send_, Gtk::PACK_SHRINK);
  pack_start(*actions, Gtk::PACK_SHRINK);

  acceptFileDrops(*this);
  // The three text fields take dropped files like the dialog itself, and also turn pasted files
  // into attachments.
  for (Gtk::Widget* field : std::initializer_list<Gtk::Widget*>{to_, subject_, body_}) {
    acceptFileDrops(*field);
    pasteFilesInstead(*field);
  }
  watchClipboard();

  show_all();
  stateSubscription_ = state_->subscribe([this] { refresh(); });
  localeSubscription_ = context_.scope->localeStore->subscribe([this] {
    shownAttachments_.reset();  // the remove buttons' tooltips change
    refresh();
  });
  // refresh runs after show_all, which would otherwise reveal the error label that refresh hides.
  refresh();
  signal_map().connect([this] {
    if (state_->isReply()) {
      // Each time the dialog is mapped, focus goes to the body for a reply and to the recipient
      // field otherwise.
      body_->grab_focus();
    } else {
      to_->grab_focus();
    }
  });
}

ComposeDialog::~ComposeDialog() = default;

// When prepareSend returns false, nothing closes and the dialog stays as it is.
void ComposeDialog::send() {
  // The dialog closes at once; the message waits out the undo delay (see runComposeDialog).
  if (state_->prepareSend()) context_.navigator->closeDialog(SendRequested{});
}

void ComposeDialog::acceptFileDrops(Gtk::Widget& widget) {
  // Text fields keep taking dropped text; a list of files comes first so that it is attached
  // rather than typed in as its addresses.
  GtkWidget* target = widget.gobj();
  GtkTargetList* targets = gtk_drag_dest_get_target_list(target);
  if (targets == nullptr) {
    // GTK finishes drops on this destination itself; text fields leave that to their handler.
    gtk_drag_dest_set(target, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
    // The received handler reads this mark to skip its own gtk_drag_finish.
    g_object_set_data(G_OBJECT(target), "velmorin-drop-finished-by-gtk", GINT_TO_POINTER(1));
    targets = gtk_target_list_new(nullptr, 0);
    gtk_drag_dest_set_target_list(target, targets);
    gtk_target_list_unref(targets);
    // Read again because only the widget holds the list now that the local reference is released.
    targets = gtk_drag_dest_get_target_list(target);
  }
  // The widget's target list is rebuilt with the URI list first and its earlier targets after it.
  // For example, a text entry's text targets come after text/uri-list, so a file drop is taken as
  // files.
  GtkTargetList* ordered = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add(ordered, gdk_atom_intern_static_string(kUriListTarget), 0, 0);
  gint count = 0;
  GtkTargetEntry* entries = gtk_target_table_new_from_list(targets, &count);
  gtk_target_list_add_table(ordered, entries, static_cast<guint>(count));
  gtk_target_table_free(entries, count);
  gtk_drag_dest_set_target_list(target, ordered);
  gtk_target_list_unref(ordered);

  // The unary plus turns the captureless lambda into a plain function pointer for
  // g_signal_connect, and the dialog arrives as the last argument.
  auto received = +[](GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                      gpointer self) {
    // Drops of any other target fall through to the widget's own handler.
    if (gtk_selection_data_get_target(data) != gdk_atom_intern_static_string(kUriListTarget)) return;
    // Stopping emission keeps a text field from also inserting the URIs as text.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    const guchar* bytes = gtk_selection_data_get_data(data);
    const gint length = gtk_selection_data_get_length(data);
    std::string list = bytes != nullptr && length > 0 ? std::string(reinterpret_cast<const char*>(bytes), length) : "";
    if (g_object_get_data(G_OBJECT(widget), "velmorin-drop-finished-by-gtk") == nullptr) {
      // The drop counts as successful when any bytes arrived.
      gtk_drag_finish(context, !list.empty(), FALSE, time);
    }
    auto* dialog = static_cast<ComposeDialog*>(self);
    spawn(dialog->state_->attachOffered(offeredFiles(list)));
  };
  g_signal_connect(target, "drag-data-received", G_CALLBACK(received), this);
}

void ComposeDialog::pasteFilesInstead(Gtk::Widget& field) {
  auto paste = +[](GtkWidget* widget, gpointer self) {
    auto* dialog = static_cast<ComposeDialog*>(self);
    if (!dialog->clipboardHasFiles_) return;  // text is pasted as ever
    g_signal_stop_emission_by_name(widget, "paste-clipboard");
    auto clipboard = Gtk::Clipboard::get();
    // The state is held weakly across the two asynchronous clipboard requests, so the result is
    // dropped if the state is gone by then.
    std::weak_ptr<ComposeDialogState> state = dialog->state_;
    clipboard->request_targets([clipboard, state](const std::vector<Glib::ustring>& targets) {
      bool copied = false;
      for (const auto& target : targets) copied = copied || target == kCopiedFilesTarget;
      // The file manager's format is asked for when offered, else the URI list; copied is passed
      // to offeredFiles along with the data.
      const char* wanted = copied ? kCopiedFilesTarget : kUriListTarget;
      clipboard->request_contents(wanted, [state, copied](const Gtk::SelectionData& data) {
        auto shown = state.lock();
        if (!shown) return;
        const int length = data.get_length();
        const std::string list = length > 0 ? std::string(reinterpret_cast<const char*>(data.get_data()), length) : "";
        spawn(shown->attachOffered(offeredFiles(list, copied)));
      });
    });
  };
  g_signal_connect(field.gobj(), "paste-clipboard", G_CALLBACK(paste), this);
}

void ComposeDialog::watchClipboard() {
  auto clipboard = Gtk::Clipboard::get();
  // The weak lifetime token lets the asynchronous target replies find out that the dialog is gone
  // before touching this.
  std::weak_ptr<const void> alive = lifetime_.weak();
  auto look = [this, clipboard, alive] {
    clipboard->request_targets([this, alive](const std::vector<Glib::ustring>& targets) {
      if (alive.expired()) return;
      clipboardHasFiles_ = offersFiles(std::vector<std::string>(targets.begin(), targets.end()));
    });
  };
  // Every owner change asks again for the clipboard's targets; look also runs once now, so the
  // flag is set from the start.
  clipboardOwner_ = clipboard->signal_owner_change().connect([look](GdkEventOwnerChange*) { look(); });
  look();
}

void ComposeDialog::refresh() {
  // syncing_ stays true for the whole refresh, so signals fired by set_text and set_active do not
  // write back into the state.
  syncing_ = true;
  const ComposeDialogState& s = *state_;
  title_->set_text(context_.text(s.isReply() ? "replyAction" : "compose"));
  if (s.note) note_->set_text(context_.text(*s.note));
  note_->set_visible(s.note.has_value());

  if (const auto& error = s.error()) {
    error_->set_text(context_.text(*error));
    error_->show();
  } else {
    error_->hide();
  }

  fromLabel_->set_text(context_.text("from"));
  setAccessibleName(*from_, fromLabel_->get_text());
  // An empty or unknown account id clears the selection.
  if (s.accountId().empty() || !from_->set_active_id(s.accountId())) from_->set_active(-1);
  from_->set_sensitive(s.canChooseAccount());

  toLabel_->set_text(context_.text("to"));
  setAccessibleName(*to_, toLabel_->get_text());
  // Set only when different, so the entry is not reset with its own text while the user types.
  if (to_->get_text().raw() != s.to) to_->set_text(s.to);
  to_->set_sensitive(s.canEdit());
  subjectLabel_->set_text(context_.text("subjectLabel"));
  setAccessibleName(*subject_, subjectLabel_->get_text());
  if (subject_->get_text().raw() != s.subject) subject_->set_text(s.subject);
  subject_->set_sensitive(s.canEdit());

  bodyHint_->set_text(context_.text("writeReply"));
  setAccessibleName(*body_, bodyHint_->get_text());
  // Spell checking follows the current interface language on each refresh.
  checkSpelling(*body_, context_.language());
  if (body_->get_buffer()->get_text().raw() != s.body) body_->get_buffer()->set_text(s.body);
  bodyHint_->set_visible(s.body.empty());
  body_->set_sensitive(s.canEdit());

  setButtonContent(*attach_, context_.text("attachFiles"), "attach_file");
  attach_->set_sensitive(s.canAttach());
  limits_->set_text(context_.text("attachmentLimits"));
  rebuildAttachments();

  setButtonContent(*cancel_, context_.text("cancel"));
  // Cancel is disabled whenever the state would not allow closing.
  cancel_->set_sensitive(s.mayClose());
  setButtonContent(*send_, context_.text(s.sending() ? "mailSending" : "mailSend"), "send");
  send_->set_sensitive(s.canSend());
  syncing_ = false;
}

void ComposeDialog::scrollToEnd() {
  // Runs on every adjustment change but scrolls only once per request from rebuildAttachments;
  // upper minus page size is the bottom.
  if (!scrollToEndPending_) return;
  scrollToEndPending_ = false;
  auto adjustment = scroller_->get_vadjustment();
  adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
}

void ComposeDialog::rebuildAttachments() {
  const auto& attachments = state_->attachments();
  // Rows are rebuilt only when the list of name and size pairs changes. A locale change resets
  // shownAttachments_ to force a rebuild, and the very first build never asks for a scroll.
  std::vector<std::pair<std::string, std::size_t>> shown;
  for (const auto& attachment : attachments) shown.emplace_back(attachment.filename, attachment.bytes.size());
  if (shownAttachments_ != shown) {
    // Newly added files come into view at the end of the content.
    if (shownAttachments_ && shown.size() > shownAttachments_->size()) scrollToEndPending_ = true;
    shownAttachments_ = std::move(shown);
    discardChildren(*attachmentList_);
    for (std::size_t index = 0; index < attachments.size(); ++index) {
      const SendAttachment& attachment = attachments[index];
      auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
      addClasses(*row, {"compose-attachment"});
      auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
      auto* name = Gtk::make_managed<Gtk::Label>(attachment.filename);
      name->set_xalign(0);
      name->set_ellipsize(Pango::ELLIPSIZE_END);
      name->set_single_line_mode(true);
      setTooltip(*name, attachment.filename);
      auto* size = Gtk::make_managed<Gtk::Label>(kilobytesText(static_cast<std::int64_t>(attachment.bytes.size())));
      size->set_xalign(0);
      addClasses(*size, {"body-small", "muted"});
      texts->pack_start(*name, Gtk::PACK_SHRINK);
      texts->pack_start(*size, Gtk::PACK_SHRINK);
      auto* remove = makeIconButton("close", context_.text("removeAttachment"), 18);
      remove->set_valign(Gtk::ALIGN_CENTER);
      // Removed on the next turn: the row holding this button is rebuilt by the removal.
      std::weak_ptr<ComposeDialogState> weak = state_;
      // index is fixed at build time; the rebuild after a removal gives the remaining rows fresh
      // indices.
      remove->signal_clicked().connect([weak, index] {
        Glib::signal_idle().connect_once([weak, index] {
          if (auto state = weak.lock()) state->removeAttachment(index);
        });
      });
      row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
      row->pack_end(*remove, Gtk::PACK_SHRINK);
      row->show_all();
      attachmentList_->pack_start(*row, Gtk::PACK_SHRINK);
    }
  }
  // Each row's last child is its remove button, which is enabled only while attaching is allowed.
  // This runs on every refresh, even without a rebuild.
  for (Gtk::Widget* row : attachmentList_->get_children()) {
    if (auto* box = dynamic_cast<Gtk::Box*>(row)) {
      auto children = box->get_children();
      if (!children.empty()) children.back()->set_sensitive(state_->canAttach());
    }
  }
}

// Builds a state and runs the dialog cycle over it; the result is true only when the message was
// sent.
Task<bool> openComposeDialog(AppContext context, std::vector<MailAccount> accounts, std::optional<MailMessage> replyTo,
                             std::string initialText, ComposeDialogState::PickFiles pickFiles) {
  auto state =
      newComposeState(context, std::move(accounts), std::move(replyTo), std::move(initialText), std::move(pickFiles));
  auto running = runComposeDialog(std::move(context), std::move(state));
  const bool accepted = co_await std::move(running);
  co_return accepted;
}

Task<bool> runComposeDialog(AppContext context, std::shared_ptr<ComposeDialogState> state) {
  std::shared_ptr<HeldSends> held = context.scope->heldSends;
  // Without a shared HeldSends, one with zero delay is made, and the undo notice is then skipped.
  if (!held) held = HeldSends::create(std::chrono::milliseconds(0));
  while (true) {
    // A fresh dialog each round, over the same state, so fields, attachments and errors carry
    // over.
    auto* dialog = Gtk::make_managed<ComposeDialog>(context, state);
    std::weak_ptr<ComposeDialogState> shown = state;
    // Every awaited task is a named local: the compiler mishandles temporaries that live across
    // a co_await inside a loop (destroying them twice).
    auto showing = context.navigator->showDialog(dialog, [shown] {
      if (handlingPointerPress()) return false;
      auto live = shown.lock();
      return !live || live->mayClose();
    });
    std::any result = co_await std::move(showing);
    // Any result other than SendRequested, including an empty one, ends the cycle with false.
    if (std::any_cast<SendRequested>(&result) == nullptr) co_return false;

    // The held task holds the state strongly, so the state outlives the closed dialog until the
    // send runs.
    const HeldSends::Id id = held->hold([state] { return state->send(); });
    if (held->delay().count() > 0) {
      context.navigator->showNotice(context.text("mailSending"), held->delay(),
                                    Navigator::NoticeAction{context.text("undoSend"), [held, id] { held->undo(id); }});
    }
    auto waiting = held->outcome(id);
    const HeldSends::Outcome outcome = co_await std::move(waiting);
    // Only a sent outcome returns; any other loops back to show the dialog again.
    if (outcome == HeldSends::Outcome::sent) {
      context.navigator->showNotice(context.text("mailSent"));
      co_return true;
    }
    // Taken back, or refused by the service (the state holds the error): the dialog opens again
    // with everything as it was, the idempotency key included.
  }
}

// The same cycle for a mailto link, with the state filled from the draft before the first dialog.
Task<bool> openMailtoCompose(AppContext context, std::vector<MailAccount> accounts, MailtoDraft draft) {
  auto state = newComposeState(context, std::move(accounts), std::nullopt, std::string());
  fillFromMailto(*state, draft);
  auto running = runComposeDialog(std::move(context), std::move(state));
  const bool accepted = co_await std::move(running);
  co_return accepted;
}

}  // namespace velmorin
