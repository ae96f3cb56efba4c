// The HTML body of a message in its web view: inline images from attachments, links through
// the URL opener, a height that follows the content, and a page in which nothing of the
// message runs or navigates.
#include "features/mail/html_mail_body.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/app_scope.h"
#include "core/async/main_loop.h"
#include "core/locale_store.h"
#include "features/mail/html_mail_body_document.h"
#include "features/mail/html_mail_body_testing.h"
#include "support/recording_channel.h"
#include "support/sample_mail.h"
#include "support/test_http_server.h"
#include "support/view_support.h"

namespace velmorin {
namespace {

using namespace velmorin::testing;
using Bytes = std::vector<std::uint8_t>;

// The PNG file of a picture (which it takes).
Bytes pngOf(GdkPixbuf* pixbuf) {
  // Encodes to PNG in memory, copies the bytes out, frees the buffer and drops the caller's
  // reference. The pixbuf passed in must not be used afterwards. The result of the save is not
  // checked.
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  Bytes bytes(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

// A solid picture with alpha. gdk_pixbuf_fill takes 0xRRGGBBAA, so 0x405BDDFF is opaque.
Bytes png(int width, int height, guint32 rgba) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, rgba);
  return pngOf(pixbuf);
}

// A banner that looks like one: a horizontal gradient.
Bytes banner(int width, int height) {
  // No alpha channel, so each pixel is 3 bytes. Rows are indexed by the rowstride, which may be
  // wider than width×3.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      guchar* p = pixels + y * stride + x * 3;
      // Red rises across the width and green down the height. For 600×180, x=599 gives
      // 64+100·599/600 = 64+99 = 163, and y=179 gives 91+39 = 130.
      p[0] = static_cast<guchar>(64 + 100 * x / width);
      p[1] = static_cast<guchar>(91 + 40 * y / height);
      p[2] = 221;
    }
  }
  return pngOf(pixbuf);
}

// Bytes of a text, for attachments that are not raster images.
Bytes text(const std::string& value) { return Bytes(value.begin(), value.end()); }

class HtmlMailBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recording channel stands in as the URL opener. Each open arrives as an "openUrl <url>"
    // entry in calls, in order.
    opener = std::make_shared<RecordingChannel>();
    scope = std::make_shared<AppScope>();
    scope->channels.urlOpener = opener;
    // Texts of the view's own dialogs: the language in effect (English here, nothing stored).
    g_setenv("LANGUAGE", "en", TRUE);
    scope->localeStore =
        std::make_shared<LocaleStore>(std::make_shared<PreferencesProvider>("/nonexistent/prefs.json"));
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(760, 560);
    window->move(0, 0);
    scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    // No horizontal scrolling, so the body's width follows the window and narrowing it makes text
    // wrap.
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    column->set_border_width(16);
    // Content above the body, so the body starts lower than the scroller's top, as in the mail
    // pane.
    column->pack_start(*Gtk::make_managed<Gtk::Label>("Above the body"), false, false);
    scroller->add(*column);
    window->add(navigator.widget());
    // The scroller is the navigator's root page, and the navigator's widget fills the window;
    // dialogs such as the link question appear through it.
    navigator.setRoot(scroller);
    window->show_all();
    settle();
  }
  void TearDown() override {
    // The root is released from the navigator before the window that shows it is destroyed.
    navigator.setRoot(nullptr);
    window.reset();
    settle(std::chrono::milliseconds(100));
  }

  // What the workspace passes: each call is recorded; an attachment without prepared bytes fails.
  LoadAttachmentBytes loader() {
    // Records each requested id in call order. An id with a gate returns whatever the test later
    // completes. Any other id waits 20 ms, so even prepared bytes arrive asynchronously, then
    // returns its bytes or throws when none were prepared.
    return [this](MailAttachment attachment) -> Task<Bytes> {
      requested.push_back(attachment.id);
      // The gate is checked before the delay and the file table, so a gated attachment never reads
      // files.
      if (const auto gate = gates.find(attachment.id); gate != gates.end()) co_return co_await gate->second.wait();
      co_await sleepFor(std::chrono::milliseconds(20));
      const auto found = files.find(attachment.id);
      if (found == files.end()) throw std::runtime_error("download failed");
      co_return found->second;
    };
  }

  HtmlMailBody& place(const std::string& html, std::vector<MailAttachment> attachments = {},
                      std::optional<bool> remote = std::nullopt) {
    // Made but not waited for; show() below adds the waits. Counters and the hovered list are
    // connected before packing, so early signals are not missed.
    body =
        Gtk::make_managed<HtmlMailBody>(AppContext{scope, &navigator}, html, std::move(attachments), loader(), remote);
    // Counts each time the body reports that its policy held back remote content.
    body->signalRemoteContentBlocked().connect([this] { ++blockedReports; });
    body->signalLinkHovered().connect([this](const std::string& uri) { hovered.push_back(uri); });
    column->pack_start(*body, false, false);
    body->show();
    return *body;
  }

  HtmlMailBody& show(const std::string& html, std::vector<MailAttachment> attachments = {},
                     std::optional<bool> remote = std::nullopt) {
    place(html, std::move(attachments), remote);
    // Waits until the page has loaded and the widget has taken the height the page reported.
    EXPECT_TRUE(runUntil([&] { return HtmlMailBodyTesting::loaded(*body); }));
    waitForLayout();
    return *body;
  }

  // Until the view has taken the height its page reported.
  void waitForLayout() {
    // Done when the content height is positive and the widget's shown height equals it exactly;
    // the message prints both on a timeout.
    EXPECT_TRUE(runUntil([&] {
      const int height = HtmlMailBodyTesting::contentHeight(*body);
      return height > 0 && HtmlMailBodyTesting::shownHeight(*body) == height;
    })) << "content "
        << HtmlMailBodyTesting::contentHeight(*body) << ", shown " << HtmlMailBodyTesting::shownHeight(*body);
    // Extra time after the sizes agree, so the allocation has reached the screen before pointer
    // coordinates are read.
    settle(std::chrono::milliseconds(200));
  }

  WebKitWebView* view() { return HtmlMailBodyTesting::webView(*body); }

  // Runs `script` in the view's own world and returns its JSON.stringify'd value.
  nlohmann::json evaluate(const std::string& script) {
    // The callback writes into this stack object; runUntil keeps the loop turning until it is
    // done.
    struct Outcome {
      bool done = false;
      std::string json;
    } outcome;
    // The script must be an expression. For example, "document.title" becomes JSON.stringify((()
    // => { return document.title; })()), which for an empty title yields the JSON text "".
    const std::string wrapped = "JSON.stringify((() => { return " + script + "; })())";
    // Evaluated in the world HtmlMailBodyTesting::scriptWorld() names, not the page's default
    // world.
    webkit_web_view_evaluate_javascript(
        view(), wrapped.c_str(), -1, HtmlMailBodyTesting::scriptWorld(), nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Outcome*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          // A script error reads as JSON null rather than failing the helper.
          if (error != nullptr) {
            out->json = "null";
            g_error_free(error);
          } else {
            // JSON.stringify already produced text, so its string form is the JSON itself. An
            // undefined result reads "undefined", which does not parse.
            gchar* json = jsc_value_to_string(value);
            out->json = json;
            g_free(json);
            g_object_unref(value);
          }
          out->done = true;
        },
        &outcome);
    EXPECT_TRUE(runUntil([&] { return outcome.done; }));
    // Without exceptions, text that does not parse gives a discarded value, which compares unequal
    // to anything expected.
    return nlohmann::json::parse(outcome.json, nullptr, false);
  }

  // Moves the X pointer over the middle of the element with `id`.
  void pointAt(const std::string& id) {
    // The element's centre in page coordinates, measured from the view's visible top-left.
    const nlohmann::json centre =
        evaluate("(r => [r.left + r.width / 2, r.top + r.height / 2])(document.getElementById('" + id +
                 "').getBoundingClientRect())");
    ASSERT_TRUE(centre.is_array()) << id;
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view())), &x, &y);
    // The centre is added to the screen origin of the view's window and cut to whole pixels.
    x += static_cast<int>(centre[0].get<double>());
    y += static_cast<int>(centre[1].get<double>());
    // Waiting for a move to where the pointer already is would wait for nothing: start elsewhere.
    ASSERT_EQ(std::system("xdotool mousemove 0 0"), 0);
    // --sync makes xdotool wait until the pointer has actually arrived.
    const std::string move = "xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y);
    ASSERT_EQ(std::system(move.c_str()), 0);
    settle(std::chrono::milliseconds(150));
  }

  // A pointer click on the middle of the element with `id`, through the X server as a mouse
  // would (the web view takes its input from the X input extension, not from sent events).
  void clickElement(const std::string& id) {
    // The pointer is moved first, so the page has hover and enter events before the press.
    ASSERT_NO_FATAL_FAILURE(pointAt(id));  // the page sees the pointer arrive first
    // Button 1 is the primary button.
    ASSERT_EQ(std::system("xdotool click 1"), 0);
    settle(std::chrono::milliseconds(150));
  }

  std::shared_ptr<RecordingChannel> opener;
  std::shared_ptr<AppScope> scope;
  Navigator navigator;
  std::unique_ptr<Gtk::Window> window;
  // Reset by hand between bodies in a test; it is not cleared when a new body is made.
  int blockedReports = 0;
  // Every address the link-hovered signal sent, in order; an empty string means no link is under
  // the pointer.
  std::vector<std::string> hovered;
  Gtk::ScrolledWindow* scroller = nullptr;
  Gtk::Box* column = nullptr;
  HtmlMailBody* body = nullptr;
  // Attachment id to the bytes the loader hands back; an id missing here makes the download throw.
  std::map<std::string, Bytes> files;
  std::map<std::string, Completer<Bytes>> gates;  // attachments whose bytes the test hands over
  // Every id the loader was asked for, in call order, duplicates included.
  std::vector<std::string> requested;
};

TEST_F(HtmlMailBodyTest, InlineImagesComeFromTheirAttachmentsOncePerView) {
  // The logo is 30×20 and the chart is a 40×10 SVG given as text. The junk file is labelled
  // image/png but is not an image.
  files["logo"] = png(30, 20, 0x405BDDFF);
  files["chart"] = text("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"10\"/>");
  files["junk"] = text("not an image at all");
  // The first two images reach the logo through differently written content ids: one wrapped and
  // in another case, one with an upper-case scheme. The "missing" image names the content id of
  // the "hidden" attachment, which is made with a false flag and must never be fetched.
  show(
      "<p>Inline parts</p>"
      "<img id=\"byId\" src=\"cid:%3CLogo@Shop%3E\" width=\"30\">"
      "<img id=\"again\" src=\"CID:logo@shop\">"
      "<img id=\"svg\" src=\"cid:chart@x\">"
      "<img id=\"missing\" src=\"cid:nothing@x\" alt=\"Quarterly chart\">"
      "<img id=\"noAlt\" src=\"cid:nothing-else@x\">"
      "<img id=\"failed\" src=\"cid:gone@x\" width=\"300\" height=\"200\">"
      "<img id=\"undecodable\" src=\"cid:junk@x\">",
      {mailAttachment("logo", "logo.png", "image/png", "logo@shop"),
       mailAttachment("chart", "chart.svg", "image/svg+xml", "chart@x"),
       mailAttachment("gone", "gone.png", "image/png", "gone@x"),
       mailAttachment("junk", "junk.png", "image/png", "junk@x"),
       mailAttachment("hidden", "hidden.png", "image/png", "nothing@x", false)});

  // One request per attachment, however many images show it; never one that cannot be downloaded.
  std::sort(requested.begin(), requested.end());
  // Sorted, because the four loads run side by side. The logo appears once although two images
  // show it. The "gone" download is still requested, and then throws because files has no entry
  // for it.
  EXPECT_EQ(requested, (std::vector<std::string>{"chart", "gone", "junk", "logo"}));

  // Per image: natural width, whether it carries the broken-image class, its title, and whether
  // its src was rewritten to a served cid:velmorin- address.
  const auto image = [&](const std::string& id) {
    return evaluate(
        "(i => ({w: i.naturalWidth, broken: i.className === 'velmorin-broken-image', title: i.title,"
        " cid: i.getAttribute('src').startsWith('cid:velmorin-')}))(document.getElementById('" +
        id + "'))");
  };
  // Failures show only after the loader's delay and its throw or a failed decode, so this waits
  // for both before checking the rest.
  ASSERT_TRUE(runUntil([&] { return image("failed")["broken"] == true && image("undecodable")["broken"] == true; }));
  EXPECT_EQ(image("byId")["w"], 30);
  EXPECT_EQ(image("again")["w"], 30);
  EXPECT_EQ(image("svg")["w"], 40);  // drawn as SVG, not decoded as a raster
  EXPECT_EQ(image("missing")["broken"], true);
  EXPECT_EQ(image("missing")["title"], "Quarterly chart");
  // With no alt text, the title falls back to the image's original cid address.
  EXPECT_EQ(image("noAlt")["title"], "cid:nothing-else@x");
  for (const char* id : {"missing", "failed", "undecodable"}) {
    // Broken images are swapped for a picture that is itself served and loads, so the natural
    // width is positive.
    EXPECT_GT(image(id)["w"].get<int>(), 0) << id << ": the broken-image picture itself loads";
    EXPECT_EQ(image(id)["cid"], true) << id;
  }
  const nlohmann::json size =
      evaluate("(r => [r.width, r.height])(document.getElementById('failed').getBoundingClientRect())");
  // The failed image's 300×200 attributes no longer size it: its box is 22 by 22.
  EXPECT_EQ(size, nlohmann::json::parse("[22, 22]"));
}

TEST_F(HtmlMailBodyTest, RemoteImagesAndInlineStylesLoadUnderThePagePolicy) {
  TestHttpServer server;
  const Bytes pixel = png(8, 6, 0x336699FF);
  // Every request gets the same 8×6 PNG.
  server.setReply(TestHttpServer::Reply(200, std::string(pixel.begin(), pixel.end()), "image/png"));
  const std::string base = server.baseUrl();
  show("<img id=\"remote\" src=\"" + base +
       "/remote.png\">"
       "<div id=\"styled\" style=\"color:#00AA00;height:20px;background-image:url(" +
       base + "/background.png)\">Styled</div><img id=\"data\" src=\"data:image/png;base64," +
       std::string(Glib::Base64::encode(std::string(pixel.begin(), pixel.end()))) + "\">");
  // Exactly two requests: the image and the CSS background. The data: image is decoded in place
  // and asks the server for nothing.
  ASSERT_TRUE(runUntil([&] { return server.received().size() == 2; }));
  std::vector<std::string> paths;
  for (const auto& request : server.received()) paths.push_back(request.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/background.png", "/remote.png"}));
  // All three load: the remote image and the data image are both 8 wide, and the inline colour
  // #00AA00 is computed as rgb(0, 170, 0).
  EXPECT_EQ(evaluate("[document.getElementById('remote').naturalWidth, document.getElementById('data').naturalWidth,"
                     " getComputedStyle(document.getElementById('styled')).color]"),
            nlohmann::json::parse("[8, 8, \"rgb(0, 170, 0)\"]"));
}

TEST_F(HtmlMailBodyTest, InlineImageWaitsWithASpinnerAndOutlivesNothing) {
  // Default-constructs a completer, so the loader waits on it until complete() below.
  gates["photo"];
  // place(), not show(), because the page is checked while the image is still pending.
  place("<p>Photo</p><img id=\"photo\" src=\"cid:photo@x\">",
        {mailAttachment("photo", "photo.png", "image/png", "photo@x")});
  const auto state = [&] {
    return evaluate(
        "(i => i ? [i.className, Math.round(i.getBoundingClientRect().height), i.naturalWidth] : null)"
        "(document.getElementById('photo'))");
  };
  // While the bytes are pending, the image carries the loading class.
  ASSERT_TRUE(runUntil([&] { return state()[0] == "velmorin-loading"; })) << state();
  // The pending image reserves at least 48 pixels of height for its spinner.
  EXPECT_GE(state()[1].get<int>(), 48);
  // The bytes arrive as a 64×32 PNG.
  gates["photo"].complete(png(64, 32, 0x00AA00FF));
  ASSERT_TRUE(runUntil([&] { return HtmlMailBodyTesting::loaded(*body); }));
  // Loaded: the loading class is gone and the box takes the picture's own size.
  EXPECT_EQ(state(), nlohmann::json::parse("[\"\", 32, 64]"));

  // A view that goes away while its image is on the way: the late bytes find nothing to serve.
  gates["late"];
  // A body with no navigator, owned here, so it can be destroyed while its gate is still open.
  auto late = std::make_unique<HtmlMailBody>(
      AppContext{scope, nullptr}, "<img src=\"cid:late@x\">",
      std::vector<MailAttachment>{mailAttachment("late", "late.png", "image/png", "late@x")}, loader());
  column->pack_start(*late, false, false);
  late->show();
  // Gives the body time to request its attachment before it is destroyed.
  settle(std::chrono::milliseconds(300));
  WebKitWebView* lateView = HtmlMailBodyTesting::webView(*late);
  // Destroyed while the download is pending.
  late.reset();
  settle(std::chrono::milliseconds(100));
  // Its web view is off the screen, kept only for the next body.
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(lateView)), nullptr);
  // The bytes arrive after the body is gone; the test passes only if nothing crashes or loads.
  gates["late"].complete(png(4, 4, 0x000000FF));
  settle(std::chrono::milliseconds(200));
  // Exactly one request each: the late bytes started no retry.
  EXPECT_EQ(requested, (std::vector<std::string>{"photo", "late"}));
}

TEST_F(HtmlMailBodyTest, OnlyAllowedLinksGoToTheUrlOpener) {
  std::string filler;
  // Sixty paragraphs make the page tall enough that the in-document link has somewhere to scroll.
  for (int i = 0; i < 60; ++i) filler += "<p>Paragraph " + std::to_string(i) + "</p>";
  show(
      "<p><a id=\"web\" href=\"https://example.org/offer?id=1\">Offer</a></p>"
      "<p><a id=\"mail\" href=\"mailto:help@example.org\">Write to us</a></p>"
      "<p><a id=\"protocol\" href=\"//example.net/path\">Protocol-relative</a></p>"
      "<p><a id=\"anchor\" href=\"#end\">To the end</a></p>" +
      filler + "<p id=\"end\">The end</p>");
  // The first click takes the focus into the view; the scroller must not move under the pointer.
  clickElement("web");
  // The focusing click must not scroll the outer scroller.
  EXPECT_EQ(scroller->get_vadjustment()->get_value(), 0);
  clickElement("mail");
  clickElement("protocol");
  // Three opens. The protocol-relative link is opened with https.
  ASSERT_TRUE(runUntil([&] { return opener->calls.size() == 3; }));
  EXPECT_EQ(opener->calls,
            (std::vector<std::string>{"openUrl https://example.org/offer?id=1", "openUrl mailto:help@example.org",
                                      "openUrl https://example.net/path"}));

  // An in-document link scrolls the pane's own scroller and opens nothing.
  const double before = scroller->get_vadjustment()->get_value();
  // The anchor click must move the outer scroller by more than 500 pixels, because the view itself
  // does not scroll.
  clickElement("anchor");
  EXPECT_TRUE(
      runUntil([&] { return scroller->get_vadjustment()->get_value() > before + 500; }, std::chrono::seconds(5)));
  EXPECT_EQ(opener->calls.size(), 3u);
  // The view's own address is unchanged: the page was loaded as a string and has never navigated.
  EXPECT_STREQ(webkit_web_view_get_uri(view()), "about:blank");

  // What the sanitiser would have removed, loaded as it stands: the view's own policy refuses it.
  HtmlMailBodyTesting::loadUnpreparedHtml(
      *body,
      "<p><a id=\"script\" href=\"javascript:document.title='ran'\">Script</a></p>"
      "<p><a id=\"file\" href=\"file:///etc/passwd\">File</a></p>"
      "<p><a id=\"data\" href=\"data:text/html,<b>hi</b>\">Data</a></p>"
      "<p><a id=\"newWindow\" target=\"_blank\" href=\"https://example.org/new\">New window</a></p>",
      true);
  // The third argument true loads it under the page policy.
  ASSERT_TRUE(runUntil([&] { return HtmlMailBodyTesting::loaded(*body); }));
  waitForLayout();
  // The view decides on clicks in their order: once the last one has reached the opener, the
  // refused ones before it have been decided.
  for (const char* id : {"script", "file", "data", "newWindow"}) clickElement(id);
  // Waits for at least four calls, then checks for exactly four, so a refused link that got
  // through would still show up.
  ASSERT_TRUE(runUntil([&] { return opener->calls.size() >= 4; }));
  EXPECT_EQ(opener->calls.size(), 4u);
  // Of the four, only the link that asks for a new window reaches the opener, with its address
  // unchanged.
  EXPECT_EQ(opener->calls.back(), "openUrl https://example.org/new");
  // The javascript: link did not run: the title it would set is still empty.
  EXPECT_EQ(evaluate("document.title"), "");
  EXPECT_STREQ(webkit_web_view_get_uri(view()), "about:blank");
}

TEST_F(HtmlMailBodyTest, MessageScriptsNeverRunAndNothingNavigates) {
  TestHttpServer server;
  const Bytes pixel = png(4, 4, 0xFF0000FF);
  server.setReply(TestHttpServer::Reply(200, std::string(pixel.begin(), pixel.end()), "image/png"));
  const std::string base = server.baseUrl();
  // A first body has to exist before unprepared markup can be loaded into its view.
  show("<p>placeholder</p>");
  // Loaded as it stands, without the page's content security policy: the web configuration
  // alone has to stop all of it.
  HtmlMailBodyTesting::loadUnpreparedHtml(*body,
                                          "<meta http-equiv=\"refresh\" content=\"0;url=" + base +
                                              "/refresh\">"
                                              "<script>new Image().src = '" +
                                              base +
                                              "/script'; document.title = 'script';</script>"
                                              "<img src=\"" +
                                              base +
                                              "/plain.png\">"
                                              "<img src=\"x\" onerror=\"new Image().src = '" +
                                              base +
                                              "/onerror'\">"
                                              "<svg onload=\"new Image().src = '" +
                                              base +
                                              "/svg'\"><rect width=\"4\" height=\"4\"/></svg>"
                                              "<iframe srcdoc=\"<script>new Image().src = '" +
                                              base +
                                              "/srcdoc'</script>\"></iframe>"
                                              "<iframe src=\"" +
                                              base +
                                              "/frame\"></iframe>"
                                              "<form id=\"form\" action=\"" +
                                              base +
                                              "/form\"><input name=\"q\" value=\"1\">"
                                              "<button id=\"submit\">Send</button></form>"
                                              "<p><a id=\"jsLink\" href=\"javascript:new Image().src = '" +
                                              base + "/href'\">Run</a></p>",
                                          false);
  // The loading call above passes false, so the page gets no content security policy.
  ASSERT_TRUE(runUntil([&] { return HtmlMailBodyTesting::loaded(*body); }));
  waitForLayout();
  // Clicks the form button and the javascript: link as a mouse would, so any navigation or script
  // they could start gets its chance.
  clickElement("submit");
  clickElement("jsLink");
  // Fails if the server keeps receiving requests for longer than a second.
  ASSERT_TRUE(server.waitUntilQuiet(std::chrono::seconds(1)));

  std::vector<std::string> paths;
  for (const auto& request : server.received()) paths.push_back(request.path);
  EXPECT_EQ(paths, std::vector<std::string>{"/plain.png"});  // the page did load, and nothing else
  EXPECT_EQ(evaluate("document.title"), "");
  // The one image that loaded has the served 4-pixel width.
  EXPECT_EQ(evaluate("document.images[0].naturalWidth"), 4);
  EXPECT_STREQ(webkit_web_view_get_uri(view()), "about:blank");
  // Neither the form nor the link handed anything to the opener.
  EXPECT_TRUE(opener->calls.empty());
}

TEST_F(HtmlMailBodyTest, TextIsSelectableAndTheMenuOnlyCopies) {
  // The bold part tests that copied text flows across the <b> element.
  show("<p id=\"text\">Order <b>4711</b> has shipped.</p><p><a href=\"https://example.org/track\">Track</a></p>");
  webkit_web_view_execute_editing_command(view(), WEBKIT_EDITING_COMMAND_SELECT_ALL);
  webkit_web_view_execute_editing_command(view(), WEBKIT_EDITING_COMMAND_COPY);
  auto clipboard = Gtk::Clipboard::get();
  // wait_for_text runs the loop until the clipboard answers; the copy reaches it asynchronously.
  ASSERT_TRUE(runUntil([&] { return clipboard->wait_for_text().find("Order 4711 has shipped.") != std::string::npos; },
                       std::chrono::seconds(5)));

  // The menu the page would offer on a link: only copying stays.
  GList* items = nullptr;
  // Builds ten items as the engine might offer them on a link; NO_ACTION entries stand for
  // separators.
  for (WebKitContextMenuAction action :
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
        WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}) {
    items = g_list_append(items, action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                     ? webkit_context_menu_item_new_separator()
                                     : webkit_context_menu_item_new_from_stock_action(action));
  }
  WebKitContextMenu* menu = webkit_context_menu_new_with_items(items);
  g_list_free(items);
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  // Starts at TRUE, so the test sees the handler write FALSE: the menu is still shown, just
  // trimmed.
  gboolean suppressed = TRUE;
  // Emitted the way the engine emits it: menu, event and no hit-test result, with the handler's
  // return written to suppressed.
  g_signal_emit_by_name(view(), "context-menu", menu, event, nullptr, &suppressed);
  std::vector<int> kept;
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    kept.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(node->data)));
  }
  EXPECT_FALSE(suppressed);
  // Only copy link, one separator, copy and select all remain. Open, new window, download, reload,
  // inspect and the second separator are removed.
  EXPECT_EQ(kept,
            (std::vector<int>{WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
                              WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}));
  // The event and the menu are freed here because the test made them.
  gdk_event_free(event);
  g_object_unref(menu);
}

TEST_F(HtmlMailBodyTest, BodyIsAsTallAsItsContentAndItsViewFollowsTheScrolling) {
  std::string paragraphs;
  // Forty lines make a page taller than the 560-pixel window.
  for (int i = 0; i < 40; ++i) paragraphs += "<p>Line " + std::to_string(i) + " of a long message body.</p>";
  show(paragraphs);
  ASSERT_TRUE(runUntil([&] { return HtmlMailBodyTesting::contentHeight(*body) > 1500; }));
  settle(std::chrono::milliseconds(100));
  const int height = HtmlMailBodyTesting::contentHeight(*body);
  // Once grown, the widget's height equals the page's content height.
  EXPECT_EQ(HtmlMailBodyTesting::shownHeight(*body), height);
  auto adjustment = scroller->get_vadjustment();
  // The scroller's range is larger than the body, because the label and borders sit above it.
  EXPECT_GT(adjustment->get_upper(), height);  // the outer scroller scrolls the whole body
  // The web view is no taller than what the scroller shows, and stays where it shows it, with
  // its page scrolled to the part that belongs there.
  EXPECT_LE(gtk_widget_get_allocated_height(GTK_WIDGET(view())), scroller->get_allocated_height());
  // Scrolled out of order, so the view is checked moving both down and up.
  for (const double to : {700.0, 1200.0, 300.0}) {
    adjustment->set_value(to);
    ASSERT_TRUE(runUntil([&] {
      const int top = HtmlMailBodyTesting::windowTop(*body);
      // The web view's window top and the page's own scroll position must agree, and be past zero.
      return top > 0 && evaluate("window.scrollY") == top;
    })) << "scrolled to "
        << to;
    int x = 0;
    int y = 0;
    ASSERT_TRUE(gtk_widget_translate_coordinates(GTK_WIDGET(view()), GTK_WIDGET(scroller->gobj()), 0, 0, &x, &y));
    // It covers what the scroller shows of the page: from the scroller's top (or the page's,
    // when that is lower) to the scroller's bottom (or the page's end, when that is higher).
    const int shown = gtk_widget_get_allocated_height(GTK_WIDGET(view()));
    const int top = HtmlMailBodyTesting::windowTop(*body);
    // y is the view's offset inside the scroller. It may be 0; it is negative only when the view
    // is pinned to the page's end, and positive only at the page's top.
    EXPECT_TRUE(y == 0 || (y < 0 && top + shown == height) || (y > 0 && top == 0)) << y << ", at " << top;
    // The view reaches the scroller's bottom unless it is already showing the page's end.
    EXPECT_TRUE(y + shown >= scroller->get_allocated_height() || top + shown == height) << y << " + " << shown;
    settle(std::chrono::milliseconds(300));
    screenshot(*window, "html-body-scrolled-to-" + std::to_string(static_cast<int>(to)));
  }
  adjustment->set_value(0);
  // Back at the top, both offsets return to zero.
  ASSERT_TRUE(runUntil([&] { return HtmlMailBodyTesting::windowTop(*body) == 0 && evaluate("window.scrollY") == 0; }));

  // Narrower, the text wraps into more lines: the view follows.
  std::string wide;
  // Twelve paragraphs of long words that fit side by side at full width and wrap at 420 pixels.
  for (int i = 0; i < 12; ++i) wide += "<p>" + std::string(30, 'w') + " " + std::string(30, 'w') + " words</p>";
  HtmlMailBodyTesting::loadUnpreparedHtml(*body, wide, true);
  waitForLayout();
  const int before = HtmlMailBodyTesting::contentHeight(*body);
  window->resize(420, 560);
  // Narrowing must add more than 100 pixels of content height.
  ASSERT_TRUE(runUntil([&] { return HtmlMailBodyTesting::contentHeight(*body) > before + 100; }));
  waitForLayout();

  // The mouse wheel over the page scrolls the scroller around it.
  const double top = adjustment->get_value();
  // The pointer goes 100 pixels into the view, so the wheel events land on the page.
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view())), &x, &y);
  const std::string move = "xdotool mousemove --sync " + std::to_string(x + 100) + " " + std::to_string(y + 100);
  ASSERT_EQ(std::system(move.c_str()), 0);
  settle(std::chrono::milliseconds(100));
  // In X, button 5 is one wheel notch down, so this is three notches.
  ASSERT_EQ(std::system("xdotool click 5 click 5 click 5"), 0);
  // The outer scroller moves more than 50 pixels although the pointer is over the page.
  EXPECT_TRUE(runUntil([&] { return adjustment->get_value() > top + 50; }, std::chrono::seconds(5)))
      << adjustment->get_value();

  // A shorter page makes a shorter view.
  HtmlMailBodyTesting::loadUnpreparedHtml(*body, "<p>Short.</p>", true);
  // The content height shrinks with the page; waitForLayout then checks the widget follows.
  ASSERT_TRUE(runUntil([&] { return HtmlMailBodyTesting::contentHeight(*body) < 200; }));
  waitForLayout();
  EXPECT_LT(HtmlMailBodyTesting::shownHeight(*body), 200);
  EXPECT_LT(gtk_widget_get_allocated_height(GTK_WIDGET(view())), 200);
}

// A page taller than a view may be scrolls itself, in a view as tall as the scrolling area.
TEST_F(HtmlMailBodyTest, AnOverlyTallPageScrollsInsideItsView) {
  // place(), not show(): shown and content height never match for this page, so waitForLayout
  // would time out.
  place("<div style=\"height:40000px\">Top</div><p>Bottom</p>");
  ASSERT_TRUE(runUntil([&] { return HtmlMailBodyTesting::loaded(*body); }));
  // overflow-y set to auto marks that the page now scrolls itself.
  ASSERT_TRUE(runUntil([&] { return evaluate("getComputedStyle(document.documentElement).overflowY") == "auto"; }));
  settle(std::chrono::milliseconds(200));
  // The view is capped at the scroller's visible height instead of 40000 pixels.
  EXPECT_LE(HtmlMailBodyTesting::shownHeight(*body), scroller->get_allocated_height());
  EXPECT_LE(gtk_widget_get_allocated_height(GTK_WIDGET(view())), scroller->get_allocated_height());
  // Scrolling the area around it leaves the page where the user put it.
  evaluate("window.scrollTo(0, 5000)");
  // Moves the outer scroller to the end after the page was scrolled to 5000.
  scroller->get_vadjustment()->set_value(scroller->get_vadjustment()->get_upper());
  settle(std::chrono::milliseconds(300));
  // The page's own position survives the outer scroll.
  EXPECT_EQ(evaluate("window.scrollY"), 5000);
}

// Resident memory of the web processes this test process started, in KiB, and their number.
std::pair<long, int> webProcessResidentKb() {
  // Walks every /proc entry. Entries that are not processes have no status file; their read fails
  // and they are skipped.
  long total = 0;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    std::string line;
    std::string name;
    long parent = 0;
    long rss = 0;
    while (std::getline(status, line)) {
      // The Name value keeps its leading whitespace, so it is searched rather than compared. The
      // kernel cuts process names to 15 characters, hence the shortened match.
      if (line.starts_with("Name:")) name = line.substr(5);
      // atol skips the leading whitespace and stops at the first non-digit, such as the " kB"
      // after VmRSS.
      if (line.starts_with("PPid:")) parent = std::atol(line.c_str() + 5);
      if (line.starts_with("VmRSS:")) rss = std::atol(line.c_str() + 6);
    }
    // Only direct children of this test process count.
    if (name.find("WebKitWebProces") != std::string::npos && parent == ::getpid()) {
      total += rss;
      ++count;
    }
  }
  return {total, count};
}

TEST_F(HtmlMailBodyTest, TheNextBodyReusesTheWebViewWithNothingOfTheLast) {
  // The chart PNG is 44 wide, different from the logo, so the second page shows which bytes it
  // got.
  files["logo"] = png(30, 20, 0x405BDDFF);
  files["chart"] = png(44, 12, 0x00AA00FF);
  std::string paragraphs;
  for (int i = 0; i < 40; ++i) paragraphs += "<p>Line " + std::to_string(i) + " of the first message.</p>";
  show(paragraphs + "<img src=\"cid:logo@shop\">", {mailAttachment("logo", "logo.png", "image/png", "logo@shop")});
  ASSERT_TRUE(runUntil([&] { return HtmlMailBodyTesting::contentHeight(*body) > 1500; }));
  // Kept to compare pointers once the next body exists.
  WebKitWebView* first = view();
  // The first body is destroyed before the second is made, so its web view is free for reuse.
  column->remove(*body);
  delete body;
  settle();

  show("<p>Second message.</p><img id=\"chart\" src=\"cid:chart@x\"><img id=\"old\" src=\"cid:logo@shop\">",
       {mailAttachment("chart", "chart.png", "image/png", "chart@x")});
  // The same web view pointer serves the second body.
  EXPECT_EQ(view(), first) << "the web view (and its web process) went on to the next body";
  // The first page's content was taller than 1500 pixels; the reused view must report the new,
  // short page's height instead.
  EXPECT_LT(HtmlMailBodyTesting::contentHeight(*body), 300) << "the height is the new page's";
  EXPECT_EQ(HtmlMailBodyTesting::shownHeight(*body), HtmlMailBodyTesting::contentHeight(*body));
  // No text of the first message is left in the page.
  EXPECT_EQ(evaluate("document.body.textContent.includes('first message')"), false);
  ASSERT_TRUE(runUntil([&] { return evaluate("document.getElementById('chart').naturalWidth") == 44; }));
  // The earlier message's parts are not this one's.
  EXPECT_TRUE(
      runUntil([&] { return evaluate("document.getElementById('old').className") == "velmorin-broken-image"; }));
  // Still one logo request in total, from the first body only.
  EXPECT_EQ(std::count(requested.begin(), requested.end(), "logo"), 1);
}

TEST_F(HtmlMailBodyTest, NewsletterScreenshot) {
  // 600×180 gradient banner served as the newsletter's inline image.
  files["banner"] = banner(600, 180);
  // Matches the 820×900 crop used for the capture below.
  window->resize(820, 900);
  show(
      "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" style=\"background:#F4F6FB\"><tr><td align=\"center\">"
      "<table width=\"600\" cellpadding=\"0\" cellspacing=\"0\" style=\"background:#FFFFFF\">"
      "<tr><td><img src=\"cid:banner@news\" alt=\"Spring collection\" width=\"600\"></td></tr>"
      "<tr><td style=\"padding:24px\"><h1 style=\"margin:0 0 12px;font-size:26px\">Spring is here</h1>"
      "<p>Our new collection has arrived. Lighter fabrics, brighter colours and free delivery on every "
      "order this week.</p><p><a href=\"https://shop.example.org/spring\" style=\"display:inline-block;"
      "padding:10px 18px;background:#405BDD;color:#FFFFFF;border-radius:6px;text-decoration:none\">"
      "Shop the collection</a></p>"
      "<p>Questions? Read our <a href=\"https://shop.example.org/help\">help pages</a> or write to "
      "<a href=\"mailto:care@shop.example.org\">care@shop.example.org</a>.</p>"
      "<img src=\"cid:missing@news\" alt=\"Footer logo\"> <small>You receive this because you subscribed."
      "</small><script>document.title = 'x'</script></td></tr></table></td></tr></table>",
      {mailAttachment("banner", "banner.png", "image/png", "banner@news")});
  // The banner has loaded at its full 600-pixel width.
  ASSERT_TRUE(runUntil([&] { return evaluate("document.images[0].naturalWidth") == 600; }));
  settle(std::chrono::milliseconds(400));
  EXPECT_GT(HtmlMailBodyTesting::contentHeight(*body), 300);

  const char* dir = std::getenv("VELMORIN_SCREENSHOT_DIR");
  // Screenshots go to VELMORIN_SCREENSHOT_DIR when it is set, otherwise to ./screenshots.
  const std::filesystem::path folder = dir != nullptr ? dir : "screenshots";
  std::filesystem::create_directories(folder);
  // The web view draws out of process: only the X server's picture shows it.
  const std::string path = (folder / "html-body-newsletter.png").string();
  int x = 0;
  int y = 0;
  window->get_window()->get_origin(x, y);
  // import grabs the whole screen and crops 820×900 starting at the window's origin.
  const std::string command =
      "import -window root -crop 820x900+" + std::to_string(x) + "+" + std::to_string(y) + " " + path + " 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(std::filesystem::exists(path));
  // One web process serves the body shown; those of views gone before it end by themselves.
  EXPECT_TRUE(runUntil([] { return webProcessResidentKb().second == 1; }, std::chrono::seconds(10)))
      << webProcessResidentKb().second;
  // Read after the count has settled to one web process.
  const long rss = webProcessResidentKb().first;
  // Stored as a property of the test in gtest's result output, and also printed.
  RecordProperty("web_process_rss_kb", static_cast<int>(rss));
  std::printf("web process resident memory: %ld KiB\n", rss);
}

TEST_F(HtmlMailBodyTest, RemoteContentOffRequestsNothingUntilShown) {
  TestHttpServer server;
  const Bytes pixel = png(8, 6, 0x336699FF);
  server.setReply(TestHttpServer::Reply(200, std::string(pixel.begin(), pixel.end()), "image/png"));
  const std::string base = server.baseUrl();
  files["logo"] = png(30, 20, 0x405BDDFF);
  // Three remote references of different kinds: an image, an inline-style background and a table
  // cell's background attribute. The inline cid image is expected to show anyway.
  const std::string html = "<p>Newsletter</p><img id=\"remote\" src=\"" + base +
                           "/pixel.png\" width=\"1\" height=\"1\">"
                           "<div id=\"styled\" style=\"height:20px;background-image:url(" +
                           base +
                           "/background.png)\">Styled</div>"
                           "<table><tr><td id=\"cell\" background=\"" +
                           base +
                           "/cell.png\">Cell</td></tr></table>"
                           "<img id=\"inline\" src=\"cid:logo@shop\">";
  // false turns remote content off for this body.
  show(html, {mailAttachment("logo", "logo.png", "image/png", "logo@shop")}, false);
  // One report for all three held-back loads.
  ASSERT_TRUE(runUntil([&] { return blockedReports == 1; })) << "the page reports what its policy held back";
  settle(std::chrono::milliseconds(500));
  // The streamed message, which reads front(), is evaluated only on failure, and there the list is
  // not empty.
  EXPECT_TRUE(server.received().empty()) << server.received().front().path;
  EXPECT_TRUE(body->remoteContentBlocked());
  EXPECT_EQ(blockedReports, 1) << "told once, however many loads were refused";
  // The remote image has no width, while the inline attachment shows at its 30 pixels.
  EXPECT_EQ(
      evaluate("[document.getElementById('remote').naturalWidth, document.getElementById('inline').naturalWidth]"),
      nlohmann::json::parse("[0, 30]"))
      << "the message's own images still show";

  // "Show images": the same body again, with the sender's images.
  body->showRemoteContent();
  // Showing remote content reloads the same body, and all three remote loads arrive.
  ASSERT_TRUE(runUntil([&] { return server.received().size() == 3; })) << server.received().size();
  std::vector<std::string> paths;
  for (const auto& request : server.received()) paths.push_back(request.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/background.png", "/cell.png", "/pixel.png"}));
  ASSERT_TRUE(runUntil([&] { return evaluate("document.getElementById('remote').naturalWidth") == 8; }));
  EXPECT_FALSE(body->remoteContentBlocked());
  // The reload reuses the logo's bytes instead of asking the loader again.
  EXPECT_EQ(std::count(requested.begin(), requested.end(), "logo"), 1) << "inline bytes are kept for the reload";

  // A body with nothing remote reports nothing, so no bar is offered for it.
  column->remove(*body);
  // The next body has only inline and data: images, so no report is expected.
  delete body;
  // Reset, because the counter carries over from the earlier body.
  blockedReports = 0;
  show("<p>Plain</p><img src=\"cid:logo@shop\"><img src=\"data:image/png;base64," +
           std::string(Glib::Base64::encode(std::string(pixel.begin(), pixel.end()))) + "\">",
       {mailAttachment("logo", "logo.png", "image/png", "logo@shop")}, false);
  settle(std::chrono::milliseconds(400));
  EXPECT_EQ(blockedReports, 0);
  EXPECT_FALSE(body->remoteContentBlocked());
}

TEST_F(HtmlMailBodyTest, PolicyHoldsForUnpreparedMarkupAndOurOwnScriptStillRuns) {
  TestHttpServer server;
  const Bytes pixel = png(8, 6, 0x336699FF);
  server.setReply(TestHttpServer::Reply(200, std::string(pixel.begin(), pixel.end()), "image/png"));
  const std::string base = server.baseUrl();
  show("<p>Body</p>");
  // The height of a single paragraph, compared with the taller page at the end.
  const int before = HtmlMailBodyTesting::contentHeight(*body);
  // What a sanitiser might one day let through, under the view's own policy with remote images
  // allowed: only the image loads; style sheets, fonts, frames, objects and media do not.
  std::string tall;
  // Thirty paragraphs make the page clearly taller than the one-paragraph body.
  for (int i = 0; i < 30; ++i) tall += "<p>Line " + std::to_string(i) + "</p>";
  // true applies the view's policy. The style sheets, font, video, frame, object and form all
  // point at the server, and only the image may reach it.
  HtmlMailBodyTesting::loadUnpreparedHtml(*body,
                                          "<style>@import url(" + base +
                                              "/import.css); @font-face { font-family: F; src: url(" + base +
                                              "/font.woff); } p { font-family: F; }</style>"
                                              "<link rel=\"stylesheet\" href=\"" +
                                              base +
                                              "/link.css\">"
                                              "<p>Text</p><video poster=\"" +
                                              base + "/poster.png\" src=\"" + base +
                                              "/video.mp4\"></video>"
                                              "<iframe src=\"" +
                                              base + "/frame.html\"></iframe><object data=\"" + base +
                                              "/object\"></object>"
                                              "<form action=\"" +
                                              base +
                                              "/form\"><button id=\"submit\">Send</button></form>"
                                              "<img id=\"allowed\" src=\"" +
                                              base + "/image.png\">" + tall,
                                          true);
  ASSERT_TRUE(runUntil([&] { return HtmlMailBodyTesting::loaded(*body); }));
  // Waits for the first request before laying out, so the allowed image has been asked for.
  ASSERT_TRUE(runUntil([&] { return server.received().size() >= 1; }));
  waitForLayout();
  clickElement("submit");
  settle(std::chrono::milliseconds(400));
  std::vector<std::string> paths;
  for (const auto& request : server.received()) paths.push_back(request.path);
  // Also checked after the form button was clicked: it sent nothing.
  EXPECT_EQ(paths, (std::vector<std::string>{"/image.png"}));
  // The view's own script runs in its own world whatever the page's policy: the height follows.
  EXPECT_GT(HtmlMailBodyTesting::contentHeight(*body), before + 300);
}

TEST_F(HtmlMailBodyTest, FollowingALinkSendsNoPing) {
  TestHttpServer server;
  show("<p>Body</p>");
  // Hyperlink auditing is off where the engine still honours the setting (recent ones ignore it):
  // the ping must not leave under the view's policy, and not even without any page policy.
  for (const bool policy : {true, false}) {
    // Loaded once with the view's policy and once with none at all.
    HtmlMailBodyTesting::loadUnpreparedHtml(
        *body,
        "<p><a id=\"tracked\" href=\"https://example.org/x\" ping=\"" + server.baseUrl() + "/ping\">Tracked</a></p>",
        policy);
    ASSERT_TRUE(runUntil([&] { return HtmlMailBodyTesting::loaded(*body); }));
    waitForLayout();
    // Counted before the click, so this loop's open is told apart from the earlier one.
    const std::size_t opened = opener->calls.size();
    clickElement("tracked");
    // The link itself still opens through the URL opener.
    ASSERT_TRUE(runUntil([&] { return opener->calls.size() == opened + 1; }));
    // Time for a ping to arrive, had one been sent.
    settle(std::chrono::milliseconds(500));
    // The streamed message, which reads front(), is evaluated only on failure, and there the list
    // is not empty.
    EXPECT_TRUE(server.received().empty())
        << (policy ? "with" : "without") << " policy: " << server.received().front().method << " "
        << server.received().front().path;
  }
}

TEST_F(HtmlMailBodyTest, HoveringALinkShowsWhereItGoes) {
  show(
      "<p><a id=\"offer\" href=\"https://example.org/offer?id=1\">See the offer</a></p>"
      "<p id=\"plain\">Plain text, no link here at all.</p>"
      "<p><a id=\"anchor\" href=\"#plain\">Down</a></p>");
  pointAt("offer");
  // Waits for the last hovered address to be the link's full destination.
  ASSERT_TRUE(runUntil([&] { return !hovered.empty() && hovered.back() == "https://example.org/offer?id=1"; }))
      << (hovered.empty() ? "(nothing)" : hovered.back());
  pointAt("plain");
  // Pointing at plain text reports the empty string.
  ASSERT_TRUE(runUntil([&] { return hovered.back().empty(); })) << "leaving the link hides its address";
  pointAt("anchor");
  // An in-document link reports its href as written, "#plain", not resolved against the page.
  ASSERT_TRUE(runUntil([&] { return hovered.back() == "#plain"; })) << hovered.back();
  // Straight out of the view from a link: hidden too.
  pointAt("offer");
  // Pointed at the link again first, so the move away below starts from a shown address.
  ASSERT_TRUE(runUntil([&] { return hovered.back() == "https://example.org/offer?id=1"; }));
  // Screen corner 0,0 is outside the view.
  ASSERT_EQ(std::system("xdotool mousemove --sync 0 0"), 0);
  EXPECT_TRUE(runUntil([&] { return hovered.back().empty(); }));
}

TEST_F(HtmlMailBodyTest, LinkTextShowingAnotherHostAsksBeforeOpening) {
  show(
      "<p><a id=\"phish\" href=\"https://evil.example/login\">https://www.bank.example/login</a></p>"
      "<p><a id=\"honest\" href=\"https://login.bank.example/\">bank.example</a></p>"
      "<p><a id=\"words\" href=\"https://evil.example/\">Sign in to your bank</a></p>"
      "<p><a id=\"mail\" href=\"mailto:help@bank.example?subject=Hi&amp;Attach=/home/me/.ssh/id_rsa\">Write</a></p>");
  // These three open without a question. "honest" links to a subdomain of the host its text names.
  // "words" has text that is no address. The mail link's Attach parameter is dropped from what is
  // opened, while the subject stays.
  clickElement("honest");
  clickElement("words");
  clickElement("mail");
  ASSERT_TRUE(runUntil([&] { return opener->calls.size() == 3; }));
  EXPECT_EQ(opener->calls,
            (std::vector<std::string>{"openUrl https://login.bank.example/", "openUrl https://evil.example/",
                                      "openUrl mailto:help@bank.example?subject=Hi"}));
  // None of those three links raised a question.
  EXPECT_FALSE(navigator.hasDialog());

  // The address the text claims is not where the link goes: a question first, showing the real one.
  clickElement("phish");
  // The "phish" link's text names one host but its target is another, so a question appears.
  ASSERT_TRUE(runUntil([&] { return navigator.hasDialog(); }));
  EXPECT_TRUE(showsText(*window, "Open this link?"));
  EXPECT_TRUE(showsText(*window, "https://evil.example/login"));
  settle(std::chrono::milliseconds(200));
  // Waits before checking that the opener still has only three calls.
  EXPECT_EQ(opener->calls.size(), 3u) << "nothing opens before the answer";
  Gtk::Button* cancel = findByName<Gtk::Button>(*window, "Cancel");
  ASSERT_NE(cancel, nullptr);
  // Cancel has the default focus, so pressing Enter alone would not open the link.
  EXPECT_TRUE(cancel->has_focus()) << "Enter alone does not open it";
  click(*cancel);
  ASSERT_TRUE(runUntil([&] { return !navigator.hasDialog(); }));
  settle(std::chrono::milliseconds(200));
  // Cancelling opens nothing.
  EXPECT_EQ(opener->calls.size(), 3u);

  clickElement("phish");
  ASSERT_TRUE(runUntil([&] { return navigator.hasDialog(); }));
  // Answering "Open link" sends the real target, not the address the text shows.
  Gtk::Button* open = findByName<Gtk::Button>(*window, "Open link");
  ASSERT_NE(open, nullptr);
  click(*open);
  ASSERT_TRUE(runUntil([&] { return opener->calls.size() == 4; }));
  EXPECT_EQ(opener->calls.back(), "openUrl https://evil.example/login");

  // From the keyboard: the focused link's own text counts, not the last one under the pointer.
  ASSERT_EQ(std::system("xdotool mousemove --sync 0 0"), 0);
  // Focuses the link inside the page; the expression ends in true, so evaluate gets a value to
  // return.
  evaluate("(document.getElementById('phish').focus(), true)");
  // GTK focus moves to the view, so the Return key from the X server reaches the page.
  gtk_widget_grab_focus(GTK_WIDGET(view()));
  settle(std::chrono::milliseconds(100));
  ASSERT_EQ(std::system("xdotool key Return"), 0);
  ASSERT_TRUE(runUntil([&] { return navigator.hasDialog(); }));
  // The dialog is closed without an answer, so the opener count stays at four.
  navigator.closeDialog();
  settle(std::chrono::milliseconds(200));
  EXPECT_EQ(opener->calls.size(), 4u);
}

TEST_F(HtmlMailBodyTest, LargeBodiesArePreparedAwayFromTheMainLoop) {
  std::string html;
  // Paragraphs with bold text and links are added until the markup reaches 3 MiB.
  for (int i = 0; html.size() < 3 * 1024 * 1024; ++i) {
    html += "<p>Paragraph " + std::to_string(i) + " <b>with</b> <a href=\"https://example.org/" + std::to_string(i) +
            "\">a link</a>.</p>";
  }
  html += "<p id=\"last\">The last paragraph.</p>";
  // place(), not show(): the state right after construction is what is checked.
  place(html);
  // The view is placed at once with its loading state; the page follows when it is ready.
  EXPECT_TRUE(HtmlMailBodyTesting::preparing(*body));
  EXPECT_FALSE(HtmlMailBodyTesting::loaded(*body));
  // Up to 60 seconds for the large page to be prepared and loaded.
  ASSERT_TRUE(runUntil([&] { return HtmlMailBodyTesting::loaded(*body); }, std::chrono::seconds(60)));
  EXPECT_FALSE(HtmlMailBodyTesting::preparing(*body));
  // The paragraph after all the generated ones is in the page, so nothing was cut.
  EXPECT_EQ(evaluate("document.getElementById('last').textContent"), "The last paragraph.");

  // A body that goes away while its document is prepared: the late result finds nothing.
  column->remove(*body);
  delete body;
  // Cleared so no later step reads the deleted body.
  body = nullptr;
  // Each body is destroyed at the end of its iteration while its document is still being prepared.
  for (int i = 0; i < 3; ++i) {
    auto gone =
        std::make_unique<HtmlMailBody>(AppContext{scope, &navigator}, html, std::vector<MailAttachment>{}, loader());
    EXPECT_TRUE(HtmlMailBodyTesting::preparing(*gone));
  }
  // Three seconds for those late results to come back and find no body.
  settle(std::chrono::milliseconds(3000));
  // Size alone does not tell the work: 32 KiB of reopened formatting elements went a detour too.
  const std::string reopened = reopenedFormatting(32 * 1024);
  {
    // Created and destroyed inside this block while still preparing.
    HtmlMailBody heavy(AppContext{scope, &navigator}, reopened, {}, loader());
    EXPECT_TRUE(HtmlMailBodyTesting::preparing(heavy));
  }
  // And the small ones are shown as before, without a detour.
  place("<p>Small</p>");
  // A small body is not sent away for preparation.
  EXPECT_FALSE(HtmlMailBodyTesting::preparing(*body));
  EXPECT_TRUE(runUntil([&] { return HtmlMailBodyTesting::loaded(*body); }));
}

TEST_F(HtmlMailBodyTest, BodyBeyondItsBudgetReadsAsText) {
  // Prepared away from the main loop: the note's signal comes later.
  const std::string html = overBudgetHtml(6000);
  // Counts the shown-as-text signal, connected right after place(); it can only fire later, once
  // preparation ends.
  int told = 0;
  place(html);
  body->signalShownAsText().connect([&] { ++told; });
  ASSERT_TRUE(runUntil([&] { return HtmlMailBodyTesting::loaded(*body); }, std::chrono::seconds(60)));
  // The page over its budget is shown as text.
  EXPECT_TRUE(body->shownAsText());
  EXPECT_EQ(told, 1);
  // Both the first and the last generated paragraph are present, x0 and x5999.
  EXPECT_EQ(evaluate("document.body.textContent.includes('x0') && document.body.textContent.includes('x5999')"), true)
      << "every paragraph's text is there";
  // Its formatting is gone: no <b> element remains.
  EXPECT_EQ(evaluate("document.getElementsByTagName('b').length"), 0);

  column->remove(*body);
  delete body;
  // A small ordinary body is shown as HTML again.
  show("<p>An ordinary body</p>");
  EXPECT_FALSE(body->shownAsText());
}

TEST(MailBodyDocumentTest, CidImagesPointAtServedAddressesOrBrokenPictures) {
  // a2 has an empty content id; by this test's expectation, cid:photo.jpg@y still reaches it
  // through its file name.
  const std::vector<MailAttachment> attachments{mailAttachment("a1", "logo.png", "image/png", "logo@x"),
                                                mailAttachment("a2", "photo.jpg", "image/jpeg", "")};
  const MailBodyDocument document = buildMailBodyDocument(
      "<img src=\"cid:logo@x\" width=\"10\" alt=\"Logo\"><img src=\"cid:LOGO@X\">"
      "<img src=\"cid:photo.jpg@y\"><img src=\"cid:none\" alt='say \"hi\" &amp; more'>"
      "<script>x</script><img src=\"cid:none\" onerror=\"x()\">",
      attachments, "cid:served-", "cid:broken");
  // One entry per distinct attachment, numbered in order of first use: logo is served-0 whether
  // written upper or lower case, and photo is served-1.
  ASSERT_EQ(document.inlineImages.size(), 2u);
  EXPECT_EQ(document.inlineImages[0].url, "cid:served-0");
  EXPECT_EQ(document.inlineImages[0].attachment.id, "a1");
  EXPECT_EQ(document.inlineImages[1].url, "cid:served-1");
  EXPECT_EQ(document.inlineImages[1].attachment.id, "a2");
  const std::string& html = document.html;
  // Matched images keep their other attributes, such as width and alt, with only src rewritten.
  EXPECT_NE(html.find("<img src=\"cid:served-0\" width=\"10\" alt=\"Logo\"><img src=\"cid:served-0\">"
                      "<img src=\"cid:served-1\">"),
            std::string::npos)
      << html;
  // An unmatched image gets the broken address and class and an empty alt. Its old alt moves to
  // title, written out again with quotes as &quot; and the ampersand kept as &amp;.
  EXPECT_NE(html.find("<img src=\"cid:broken\" class=\"velmorin-broken-image\" alt=\"\" "
                      "title=\"say &quot;hi&quot; &amp; more\">"),
            std::string::npos)
      << html;
  // Without alt text, the title holds the original src.
  EXPECT_NE(html.find("title=\"cid:none\">"), std::string::npos) << html;
  EXPECT_EQ(html.find("script"), std::string::npos);
  EXPECT_EQ(html.find("onerror"), std::string::npos);
  // The prepared document carries its own content security policy.
  EXPECT_NE(html.find("Content-Security-Policy"), std::string::npos);
}

}  // namespace
}  // namespace velmorin
