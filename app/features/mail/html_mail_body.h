// The HTML body of a received message: prepared by the mail sanitiser and shown in a web view
// with scripts, plug-ins and navigation turned off. Inline `cid:` images are served from the
// bytes of the matching attachment; tapped links open outside through the URL opener when the
// link policy allows them. The view asks for the height of its content, so it sits inside the
// reading pane's own scrolling area.
//
// Remote content (images, backgrounds) loads unless the user turned it off in Settings; then
// the page's policy refuses every remote load and the view reports that it did, so the pane can
// offer to show this message's images. Large bodies are prepared off the main loop.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/task.h"
#include "core/models/mail_models.h"
#include "core/ui/app_context.h"

namespace velmorin {

// Fetches the bytes of one attachment (the workspace downloads it through the repository).
using LoadAttachmentBytes = std::function<Task<std::vector<std::uint8_t>>(MailAttachment)>;

class HtmlMailBody : public Gtk::Bin {
 public:
  // `html` is the message's raw HTML body; the view prepares it itself. `loadRemoteContent`
  // overrides the user's preference for this body (none: follow it).
  HtmlMailBody(AppContext context, std::string html, std::vector<MailAttachment> attachments,
               LoadAttachmentBytes loadAttachmentBytes, std::optional<bool> loadRemoteContent = std::nullopt);
  ~HtmlMailBody() override;

  // The page asked for remote images that its policy refused (emitted once per page).
  sigc::signal<void()>& signalRemoteContentBlocked();
  bool remoteContentBlocked() const;
  // Shows the page again with remote images allowed (this body only; nothing is saved).
  void showRemoteContent();

  // The body was too large or too intricate to show as HTML within its budget: the page shows
  // its readable text instead (emitted when that page is loaded).
  bool shownAsText() const;
  sigc::signal<void()>& signalShownAsText();

  // The address of the link under the pointer; empty when the pointer leaves links.
  sigc::signal<void(const std::string&)>& signalLinkHovered();

  HtmlMailBody(const HtmlMailBody&) = delete;
  HtmlMailBody& operator=(const HtmlMailBody&) = delete;

 private:
  friend struct HtmlMailBodyTesting;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmorin
