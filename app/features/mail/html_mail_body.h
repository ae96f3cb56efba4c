// The HTML body of a received message: prepared by the mail sanitiser and shown in a web view
// with scripts, plug-ins and navigation turned off. Inline `cid:` images are served from the
// bytes of the matching attachment; tapped links open outside through the URL opener when the
// link policy allows them. The view asks for the height of its content, so it sits inside the
// reading pane's own scrolling area.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/models/mail_models.h"
#include "core/task.h"
#include "core/ui/app_context.h"

namespace velmorin {

// Fetches the bytes of one attachment (the workspace downloads it through the repository).
using LoadAttachmentBytes = std::function<Task<std::vector<std::uint8_t>>(MailAttachment)>;

class HtmlMailBody : public Gtk::Bin {
 public:
  // `html` is the message's raw HTML body; the view prepares it itself.
  HtmlMailBody(AppContext context, std::string html, std::vector<MailAttachment> attachments,
               LoadAttachmentBytes loadAttachmentBytes);
  ~HtmlMailBody() override;

  HtmlMailBody(const HtmlMailBody&) = delete;
  HtmlMailBody& operator=(const HtmlMailBody&) = delete;

 private:
  friend struct HtmlMailBodyTesting;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmorin
