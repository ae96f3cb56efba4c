// The reading pane: the selected message's header, a smart card with a verification code or
// an amount, the body as linkified readable text or as the sanitised HTML, the attachments,
// and the reply draft panel at the bottom. Only the body area scrolls. It owns no mail data:
// the workspace hands it its inputs on every redraw and receives the user's actions through
// the callbacks.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "core/async/task.h"
#include "core/models/mail_models.h"
#include "core/text/mail_uri.h"
#include "core/ui/app_context.h"
#include "core/ui/scoped_connection.h"
#include "core/ui/widgets.h"
#include "features/mail/html_mail_body.h"
#include "features/mail/reading_pane_view_state.h"
#include "features/mail/reply_draft_panel.h"

namespace velmorin {

class SenderAvatar;

struct ReadingPaneInput {
  std::optional<MailMessage> message;  // none while loading or before one is chosen
  bool loading = false;
  std::optional<std::string> error;
  std::function<void(const MailAttachment&)> onDownload;
  LoadAttachmentBytes loadAttachmentBytes;
  bool showOriginalHtml = false;
  std::function<void()> onToggleHtml;
  // Opens the reply dialog with the message and the draft; true when the reply was sent.
  std::function<Task<bool>(MailMessage, std::string)> onReply;
};

// A link inside the readable text: an icon and a short label; its tooltip shows the address,
// and a tap opens it in the user's default application.
class LinkChip : public Gtk::Button {
 public:
  LinkChip(const AppContext& context, MailUri link);
  const MailUri& link() const { return link_; }
  std::string labelText() const { return label_.get_text(); }

 private:
  std::shared_ptr<PlatformChannel> urlOpener_;
  MailUri link_;
  Gtk::Label label_;
};

// Readable text with its links as inline chips; the text can be selected and copied. A long
// text fills in over several turns of the main loop, a bounded amount of text and chips per turn.
class LinkifiedText : public Gtk::TextView {
 public:
  LinkifiedText(const AppContext& context, std::shared_ptr<const std::vector<LinkifiedSegment>> segments);
  ~LinkifiedText() override;
  // Shows these segments in place of the text shown.
  void setSegments(std::shared_ptr<const std::vector<LinkifiedSegment>> segments);
  const std::vector<LinkChip*>& chips() const { return chips_; }
  std::string plainText() const;
  // All of the text and its chips are in.
  bool filled() const { return next_ >= segments_->size(); }

 protected:
  void on_style_updated() override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;

 private:
  // Adds the next piece; false once everything is in.
  bool fillSome();

  AppContext context_;
  std::shared_ptr<const std::vector<LinkifiedSegment>> segments_;
  std::size_t next_ = 0;      // the next segment to add
  std::size_t nextByte_ = 0;  // how much of it is in, for a plain segment split across turns
  Glib::RefPtr<Gtk::TextTag> chipTag_;
  ScopedConnection filling_;
  ScopedConnection remeasure_;
  int heightAskedFor_ = -1;
  std::vector<LinkChip*> chips_;
};

class ReadingPane : public Gtk::Box {
 public:
  explicit ReadingPane(AppContext context);
  ~ReadingPane() override;
  ReadingPane(const ReadingPane&) = delete;
  ReadingPane& operator=(const ReadingPane&) = delete;

  // Shows the inputs; parts that did not change (the draft, the scroll position, an HTML body
  // view) are kept.
  void update(ReadingPaneInput input);

  // Less than 760 of height: the reply panel is compact.
  bool compact() const { return compact_; }
  ReplyDraftPanel* replyPanel() const { return replyPanel_; }
  Gtk::ScrolledWindow* bodyScroller() const { return bodyScroller_; }
  LinkifiedText* textBody() const { return textBody_; }
  HtmlMailBody* htmlBody() const { return htmlBody_; }
  // Over an HTML body whose remote images the policy held back: a note and "Show images".
  Gtk::Box* remoteImagesBar() const { return remoteBar_; }
  Gtk::Button* showImagesButton() const { return showImages_; }
  // Where the link under the pointer goes, at the bottom of the body area.
  Gtk::Label* linkTarget() const { return linkTarget_; }

 private:
  void showState(const char* name);
  void buildMessage(std::shared_ptr<const MailMessage> shown);
  void buildHeader(const MailMessage& message);
  // The body column of the shown message; `contentChanged` drops what was prepared before.
  void buildBody(bool contentChanged);
  void fillBody(const MailMessage& message);
  static Task<void> prepareAway(ReadingPane* self, std::uint64_t generation,
                                std::shared_ptr<const MailMessage> message);
  Gtk::Widget* smartCard(const SmartCardValue& value);
  Gtk::Widget* attachmentCard(const MailAttachment& attachment);
  void onText(std::function<void()> apply);
  void renderTexts();
  void clearMessage();
  void ensureBodyArea();
  void ensureHeader();
  void clearBodyColumn();

  AppContext context_;
  ReadingPaneInput input_;
  Subscription localeSubscription_;
  bool compact_ = true;
  ScopedConnection compactIdle_;
  // While the next message loads, the one shown stays until it comes or this fires.
  ScopedConnection loadingShownLater_;

  // What is built now.
  std::shared_ptr<const MailMessage> shown_;
  bool shownHtml_ = false;
  // Derived from the shown message; none while a large body is being prepared.
  std::shared_ptr<const PreparedBody> prepared_;
  std::uint64_t bodyGeneration_ = 0;  // each built body, so a late preparation knows it is stale
  Lifetime lifetime_;
  std::vector<std::function<void()>> textUpdaters_;      // texts of the header and state pages
  std::vector<std::function<void()>> bodyTextUpdaters_;  // texts of the body column

  Gtk::Stack stack_;
  Spinner spinner_;
  Gtk::Label error_;
  Gtk::Box empty_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Label emptyText_;
  Gtk::Box messageView_{Gtk::ORIENTATION_VERTICAL, 0};
  // The header's widgets, made once (ensureHeader).
  struct Header {
    Gtk::Box* box = nullptr;
    Gtk::Label* subject = nullptr;
    Gtk::Label* inbox = nullptr;
    Gtk::Label* time = nullptr;
    SenderAvatar* avatar = nullptr;
    Gtk::Label* name = nullptr;
    Gtk::Label* address = nullptr;
    Gtk::Label* to = nullptr;
  };
  Header header_;
  Gtk::ScrolledWindow* bodyScroller_ = nullptr;
  Gtk::Label* linkTarget_ = nullptr;
  Gtk::Box* remoteBar_ = nullptr;
  Gtk::Button* showImages_ = nullptr;
  // The message whose remote images the user chose to see (until another message is shown).
  std::optional<std::string> remoteShownFor_;
  Gtk::Box* bodyColumn_ = nullptr;
  LinkifiedText* textBody_ = nullptr;  // the text body shown, if any: keptText_
  LinkifiedText* keptText_ = nullptr;  // made with the first text body, kept in the body column
  HtmlMailBody* htmlBody_ = nullptr;
  ReplyDraftPanel* replyPanel_ = nullptr;
};

}  // namespace velmorin
