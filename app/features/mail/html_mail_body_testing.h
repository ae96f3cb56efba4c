// What tests may reach inside the HTML body view: its web view, whether its page has
// loaded, and a way to load unprepared HTML with the same web configuration.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "features/mail/html_mail_body.h"

namespace velmorin {

struct HtmlMailBodyTesting {
  // The script world the view's own scripts run in (page scripts never run).
  static const char* scriptWorld();
  static WebKitWebView* webView(HtmlMailBody& body);
  // The page has finished loading (images included).
  static bool loaded(HtmlMailBody& body);
  // A large body is still being prepared away from the main loop.
  static bool preparing(HtmlMailBody& body);
  // The content height the page last reported, or 0.
  static int contentHeight(HtmlMailBody& body);
  // The height of the place the page takes in the message (the web view itself is at most as
  // tall as the scrolling area shows), and where in that place the web view is.
  static int shownHeight(HtmlMailBody& body);
  static int windowTop(HtmlMailBody& body);
  // Replaces the page with `html` as it stands, without the sanitiser, under the view's own
  // content security policy or with none, to prove what the view and its web configuration
  // alone stop.
  static void loadUnpreparedHtml(HtmlMailBody& body, const std::string& html, bool contentPolicy);
};

}  // namespace velmorin
