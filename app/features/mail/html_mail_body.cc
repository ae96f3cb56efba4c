#include "features/mail/html_mail_body.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <any>
#include <cmath>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "core/async/main_loop.h"
#include "core/async/worker.h"
#include "core/html_text.h"
#include "core/mail_html.h"
#include "core/platform/platform_channel.h"
#include "core/settings_store.h"
#include "core/text/link_text_check.h"
#include "core/text/mail_uri.h"
#include "core/ui/scoped_connection.h"
#include "core/ui/widgets.h"
#include "features/mail/html_mail_body_document.h"
#include "features/mail/html_mail_body_testing.h"
#include "platform/webkit_library.h"

namespace velmorin {

namespace {

// The loaded web engine; only used once a body view exists, which needs it.
const WebKitLibrary& wk() { return *webKitLibrary(); }

// The world our own scripts run in. Page scripts never run: script markup is dropped while
// parsing, and the page's policy forbids scripts besides.
constexpr const char* kScriptWorld = "velmorin";
constexpr const char* kHeightMessage = "velmorinHeight";
constexpr const char* kBodyKey = "velmorin-html-mail-body";
constexpr const char* kBlankPage = "about:blank";
constexpr const char* kBrokenImageResource = "/com/velmorin/mail/html/broken_image.svg";
// Taller content scrolls inside the web view instead (a window cannot grow without bound).
constexpr int kMaxContentHeight = 24000;
// A page taller than that gets a view of this height when the scrolling area's is not known.
constexpr int kInnerScrollHeight = 720;
// Bodies up to this size are prepared on the main loop (well under a millisecond, whatever their
// markup); larger ones on a worker, so that no body keeps the interface waiting. The bound is
// small because the work is linear in the output, not the input: 32 KiB of formatting elements
// reopened in every paragraph took 1.3 s to prepare in a debug build.
constexpr std::size_t kPrepareOnMainLoopUpTo = 1024;

// The page's policy, in front of everything the document holds: nothing of the message runs,
// frames, submits or changes the base address; images come from the message itself (cid:,
// data:) and, when remote content is allowed, from the web. CSS backgrounds count as images;
// fonts, style sheets and every other fetch stay refused either way.
constexpr const char* kPolicyWithRemote =
    "default-src 'none'; img-src cid: data: http: https:; style-src 'unsafe-inline'; "
    "base-uri 'none'; form-action 'none'";
constexpr const char* kPolicyWithoutRemote =
    "default-src 'none'; img-src cid: data:; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'";

std::string withPagePolicy(std::string document, bool remote) {
  const std::string meta = std::string("<meta http-equiv=\"Content-Security-Policy\" content=\"") +
                           (remote ? kPolicyWithRemote : kPolicyWithoutRemote) + "\">";
  // Our own page wrapper opens with its head; the policy goes first in it, ahead of any load.
  constexpr std::string_view kHead = "<head>";
  const std::size_t head = document.find(kHead);
  if (head != std::string::npos && head < 256) {
    document.insert(head + kHead.size(), meta);
  } else if (document.starts_with("<!DOCTYPE html>")) {
    document.insert(std::string_view("<!DOCTYPE html>").size(), meta);
  } else {
    document.insert(0, meta);
  }
  return document;
}

// Runs in our own world from the start of every page: reports the content height whenever the
// layout changes, marks inline images still waiting for their bytes (they show a spinner), and
// replaces an inline image that failed to load or decode by the broken-image picture.
std::string pageScript(const std::string& urlPrefix, const std::string& brokenUrl) {
  const std::string prefix = nlohmann::json(urlPrefix).dump();
  const std::string broken = nlohmann::json(brokenUrl).dump();
  return R"js((() => {
  const prefix = )js" +
         prefix + R"js(, broken = )js" + broken + R"js(;
  // Remote images the page's policy refused: told once, so the pane can offer to show them.
  let blockedTold = false;
  document.addEventListener('securitypolicyviolation', (event) => {
    if (blockedTold || event.effectiveDirective !== 'img-src') return;
    if (!/^https?:/i.test(event.blockedURI || '')) return;
    blockedTold = true;
    window.webkit.messageHandlers.)js" +
         std::string(kHeightMessage) + R"js(.postMessage(prefix + ' blocked');
  }, true);
  // The link a click (or Enter on a focused link) follows, with the text it shows: read back
  // when the click asks to open it.
  document.addEventListener('click', (event) => {
    let node = event.target;
    while (node && !(node.localName === 'a' && node.hasAttribute && node.hasAttribute('href'))) node = node.parentNode;
    if (!node) return;
    // Hyperlink auditing: the click's own follow-up would tell the sender.
    node.removeAttribute('ping');
    const href = typeof node.href === 'string' ? node.href : ((node.href && node.href.baseVal) || '');
    window.velmorinClickedLink = {href: href, text: (node.textContent || '').slice(0, 4096)};
  }, true);
  const inline = (img) => {
    if (!img || img.tagName !== 'IMG') return false;
    const src = img.getAttribute('src') || '';
    return src.startsWith(prefix) && src !== broken;
  };
  document.addEventListener('load', (event) => {
    if (inline(event.target)) event.target.classList.remove('velmorin-loading');
  }, true);
  document.addEventListener('error', (event) => {
    const img = event.target;
    if (!inline(img)) return;
    for (const name of ['width', 'height', 'style', 'srcset', 'sizes']) img.removeAttribute(name);
    img.className = 'velmorin-broken-image';
    img.setAttribute('src', broken);
  }, true);
  document.addEventListener('DOMContentLoaded', () => {
    for (const img of document.images) {
      if (inline(img) && !img.complete) img.classList.add('velmorin-loading');
    }
  });
  let last = -1;
  const report = () => {
    const root = document.documentElement;
    if (!root) return;
    const bar = Math.max(0, window.innerHeight - root.clientHeight);
    const height = Math.ceil(root.getBoundingClientRect().height + bar);
    if (height === last) return;
    last = height;
    window.webkit.messageHandlers.)js" +
         std::string(kHeightMessage) + R"js(.postMessage(prefix + ' ' + height);
  };
  const observe = () => {
    new ResizeObserver(report).observe(document.documentElement);
    report();
  };
  if (document.documentElement) observe(); else document.addEventListener('DOMContentLoaded', observe);
})();)js";
}

const std::string& brokenImageSvg() {
  static const std::string svg = [] {
    std::string text;
    if (GBytes* bytes = g_resources_lookup_data(kBrokenImageResource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr)) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      text.assign(data, size);
      g_bytes_unref(bytes);
    }
    if (text.empty()) {
      text =
          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" viewBox=\"0 0 48 48\">"
          "<rect x=\"6\" y=\"6\" width=\"36\" height=\"36\" rx=\"4\" fill=\"none\" stroke-width=\"4\"/></svg>";
    }
    // The symbol has no colour of its own; give it the muted text colour of the card.
    if (const auto pos = text.find("<svg "); pos != std::string::npos) {
      text.insert(pos + 5, "fill=\"#74777F\" stroke=\"#74777F\" ");
    }
    return text;
  }();
  return svg;
}

std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The type an inline image is served with: SVG pictures as SVG, other images as their own type
// (the web view decodes rasters by their contents).
std::string servedContentType(const MailAttachment& attachment) {
  std::string type = lowerAscii(attachment.contentType);
  if (type.find("svg") != std::string::npos) return "image/svg+xml";
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  if (type.starts_with("image/")) return type;
  return "application/octet-stream";
}

void failRequest(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
  wk().webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void answerRequest(WebKitURISchemeRequest* request, const void* data, std::size_t size, const std::string& type) {
  GBytes* bytes = g_bytes_new(data, size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  wk().webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A link whose text shows another web address than the one it goes to opens only after the user
// has seen the real address and agreed.
Task<bool> confirmMismatchedLink(AppContext context, std::string url) {
  Navigator* navigator = context.navigator;
  if (navigator == nullptr) co_return false;
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 14);
  addClasses(*content, {"card", "link-mismatch-dialog"});
  content->set_size_request(440, -1);
  auto* title = Gtk::make_managed<Gtk::Label>(context.text("linkMismatchTitle"));
  title->set_xalign(0);
  addClasses(*title, {"title-medium"});
  auto* text = Gtk::make_managed<Gtk::Label>(context.text("linkMismatchText"));
  text->set_xalign(0);
  text->set_line_wrap(true);
  auto* address = Gtk::make_managed<Gtk::Label>(url);
  address->set_xalign(0);
  address->set_line_wrap(true);
  address->set_line_wrap_mode(Pango::WRAP_CHAR);
  address->set_selectable(true);
  address->set_can_focus(false);
  // An address reads left to right in every interface language.
  address->set_direction(Gtk::TEXT_DIR_LTR);
  addClasses(*address, {"link-mismatch-address"});
  setAccessibleName(*address, url);
  const AnswerButtons buttons =
      makeAnswerButtons(*navigator, context.text("cancel"), context.text("openLink"), "open_in_new");
  content->pack_start(*title, Gtk::PACK_SHRINK);
  content->pack_start(*text, Gtk::PACK_SHRINK);
  content->pack_start(*address, Gtk::PACK_SHRINK);
  content->pack_start(*buttons.row, Gtk::PACK_SHRINK);
  content->show_all();
  // The safe answer has the focus: Enter alone does not open the link.
  Glib::signal_idle().connect_once(sigc::mem_fun(*buttons.cancel, &Gtk::Widget::grab_focus));
  std::any answer = co_await navigator->showDialog(content);
  bool confirmed = false;
  if (const bool* yes = std::any_cast<bool>(&answer)) confirmed = *yes;
  co_return confirmed;
}

Task<void> openExternally(std::shared_ptr<PlatformChannel> opener, std::string url) {
  nlohmann::json args = nlohmann::json::object();
  args["url"] = url;
  try {
    co_await opener->invoke("openUrl", std::move(args));
  } catch (...) {
    // A link the desktop cannot open is ignored.
  }
}

// Holds the web view for a page of the height the page reported, and lets it be as narrow as
// the pane. (The web view's own natural size is its page's scroll size, which never falls below
// the size it was last given, so a shorter page would keep a taller view.)
//
// The bin is as tall as the page, so the scrolled window around it scrolls the page along with
// the rest of the message. The web view inside is only as tall as that scrolled window shows,
// kept where it shows it, and its page is scrolled to match: a web view keeps a drawing buffer
// of its own size, and one as tall as a long page cost more than half a second of every layout.
class ContentHeightBin : public Gtk::Bin {
 public:
  ContentHeightBin() { set_has_window(false); }
  void setHeight(int height) {
    if (height == height_) return;
    height_ = height;
    queue_resize();
  }
  // Where the page is to be scrolled to, each time the web view moves within the bin.
  std::function<void()> onWindowMoved;
  int windowTop() const { return windowTop_; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    minimum = 1;
    natural = 1;
  }
  void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
    get_preferred_width_vfunc(minimum, natural);
  }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override {
    minimum = height_;
    natural = height_;
  }
  void get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const override {
    get_preferred_height_vfunc(minimum, natural);
  }
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override {
    Gtk::Bin::on_hierarchy_changed(previousToplevel);
    following_.disconnect();
    scroller_ = nullptr;
    GtkWidget* scroller = gtk_widget_get_ancestor(GTK_WIDGET(gobj()), GTK_TYPE_SCROLLED_WINDOW);
    if (scroller == nullptr) return;
    scroller_ = Glib::wrap(GTK_SCROLLED_WINDOW(scroller));
    // Scrolling moves the bin, not its allocation (so no layout follows): the web view is placed
    // again at once.
    following_ = scroller_->get_vadjustment()->signal_value_changed().connect([this] {
      if (get_realized()) placeChild(get_allocation());
    });
  }
  void on_size_allocate(Gtk::Allocation& allocation) override {
    set_allocation(allocation);
    placeChild(allocation);
  }

 private:
  void placeChild(const Gtk::Allocation& allocation) {
    Gtk::Widget* child = get_child();
    if (child == nullptr || !child->get_visible()) return;
    int top = 0;
    int shown = allocation.get_height();
    if (scroller_ != nullptr) {
      // The part of the bin inside the scrolled window's visible area, in the bin's coordinates.
      int x = 0;
      int y = 0;
      const int visible = scroller_->get_allocated_height();
      if (visible > 0 && translate_coordinates(*scroller_, 0, 0, x, y)) {
        shown = std::min(allocation.get_height(), visible);
        top = std::clamp(-y, 0, allocation.get_height() - shown);
      }
    }
    Gtk::Allocation window(allocation.get_x(), allocation.get_y() + top, allocation.get_width(), shown);
    child->size_allocate(window);
    if (top != windowTop_) {
      windowTop_ = top;
      if (onWindowMoved) onWindowMoved();
    }
  }

  int height_ = 1;
  int windowTop_ = 0;
  Gtk::ScrolledWindow* scroller_ = nullptr;
  ScopedConnection following_;
};

}  // namespace

struct HtmlMailBody::Impl {
  struct Bytes {
    bool done = false;
    std::optional<std::vector<std::uint8_t>> data;  // none: the request failed
    std::vector<WebKitURISchemeRequest*> waiting;   // references held until answered
  };

  Impl(HtmlMailBody& owner, AppContext context, LoadAttachmentBytes load, bool loadRemote)
      : owner(owner), context(std::move(context)), loadAttachmentBytes(std::move(load)), remoteAllowed(loadRemote) {
    gchar* nonce = g_uuid_string_random();
    urlPrefix = std::string("cid:velmorin-") + nonce + "-";
    g_free(nonce);
    brokenUrl = urlPrefix + "broken";

    installCss("html-mail-body",
               ".html-mail-body { background-color: #FFFFFF; border: 1px solid @outlineVariant; "
               "border-radius: 12px; padding: 6px; }");
    addClasses(card, {"html-mail-body"});

    // A web view left by an earlier body keeps its web process running, so this body does not
    // wait for a new one to start.
    if (spareView() != nullptr) {
      view = std::exchange(spareView(), nullptr);
      contentManager = std::exchange(spareContentManager(), nullptr);
      ownLoadsPending = std::exchange(spareOwnLoadsPending(), 0);
    } else {
      contentManager = wk().webkit_user_content_manager_new();
      wk().webkit_user_content_manager_register_script_message_handler_in_world(contentManager, kHeightMessage,
                                                                                kScriptWorld);
      view = static_cast<WebKitWebView*>(
          g_object_ref_sink(g_object_new(wk().webkit_web_view_get_type(), "web-context", sharedWebContext(), "settings",
                                         sharedSettings(), "user-content-manager", contentManager, nullptr)));
      const GdkRGBA white{1.0, 1.0, 1.0, 1.0};
      wk().webkit_web_view_set_background_color(view, &white);
    }
    const std::string script = pageScript(urlPrefix, brokenUrl);
    WebKitUserScript* userScript = wk().webkit_user_script_new_for_world(
        script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kScriptWorld,
        nullptr, nullptr);
    wk().webkit_user_content_manager_add_script(contentManager, userScript);
    wk().webkit_user_script_unref(userScript);
    const std::string signal = std::string("script-message-received::") + kHeightMessage;
    g_signal_connect(contentManager, signal.c_str(), G_CALLBACK(&Impl::onHeightMessage), this);

    g_object_set_data(G_OBJECT(view), kBodyKey, this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::onDecidePolicy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&Impl::onLoadChanged), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(&Impl::onContextMenu), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(&Impl::onButtonPress), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&Impl::onWebProcessTerminated), this);
    g_signal_connect(view, "mouse-target-changed", G_CALLBACK(&Impl::onMouseTarget), this);
    g_signal_connect(view, "leave-notify-event", G_CALLBACK(&Impl::onPointerLeft), this);

    GtkWidget* widget = GTK_WIDGET(view);
    gtk_widget_set_hexpand(widget, TRUE);
    gtk_container_add(GTK_CONTAINER(holder.gobj()), widget);
    preparing.set_size_request(24, 24);
    preparing.set_halign(Gtk::ALIGN_CENTER);
    preparing.set_margin_top(12);
    preparing.set_margin_bottom(12);
    setAccessibleName(preparing, "Loading");
    card.pack_start(preparing, false, false);
    holder.onWindowMoved = [this] { scrollPage(); };
    card.pack_start(holder, true, true);
    card.show_all();
    preparing.hide();
    owner.add(card);
  }

  ~Impl() {
    if (document != nullptr) g_bytes_unref(document);
    g_signal_handlers_disconnect_by_data(view, this);
    g_signal_handlers_disconnect_by_data(contentManager, this);
    g_object_set_data(G_OBJECT(view), kBodyKey, nullptr);
    for (auto& [id, bytes] : bytesById) {
      for (WebKitURISchemeRequest* request : bytes.waiting) {
        failRequest(request, "The message is no longer shown");
        g_object_unref(request);
      }
    }
    wk().webkit_user_content_manager_remove_all_scripts(contentManager);
    if (spareView() == nullptr && !crashed) {
      // Kept for the next body, which replaces the page at once. (Its reports until then carry
      // this body's prefix and are not taken.)
      gtk_container_remove(GTK_CONTAINER(holder.gobj()), GTK_WIDGET(view));
      spareView() = view;
      spareContentManager() = contentManager;
      // A load of this body not yet decided on still asks; it must not use up the next one's.
      spareOwnLoadsPending() = ownLoadsPending;
      return;
    }
    // Destroyed, not only released: the engine may still hold the view, and a view that lives
    // on keeps its web process running.
    wk().webkit_user_content_manager_unregister_script_message_handler_in_world(contentManager, kHeightMessage,
                                                                                kScriptWorld);
    gtk_widget_destroy(GTK_WIDGET(view));
    g_object_unref(view);
    g_object_unref(contentManager);
  }

  // The one web view kept between bodies, with its content manager (both referenced).
  static WebKitWebView*& spareView() {
    static WebKitWebView* view = nullptr;
    return view;
  }
  static WebKitUserContentManager*& spareContentManager() {
    static WebKitUserContentManager* manager = nullptr;
    return manager;
  }
  static int& spareOwnLoadsPending() {
    static int pending = 0;
    return pending;
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void show(std::string html, std::vector<MailAttachment> attachments) {
    if (html.size() <= kPrepareOnMainLoopUpTo) {
      present(buildMailBodyDocument(html, attachments, urlPrefix, brokenUrl));
      return;
    }
    prepareOffMainLoop(std::move(html), std::move(attachments));
  }

  // Preparing a body is a pure function of copied inputs, so a large one is prepared on a worker:
  // the one place the view leaves the main loop. The result comes back on the main loop and is
  // dropped when this view has gone meanwhile (each view prepares its body once, so a result for
  // a body that was replaced never finds a view to show it in).
  struct Prepared {
    std::optional<MailBodyDocument> document;  // none when preparing failed
    std::string fallbackHtml;                  // then: the body's readable text
  };

  void prepareOffMainLoop(std::string html, std::vector<MailAttachment> attachments) {
    preparing.show();
    preparing.setSpinning(true);
    spawn(prepareAndPresent(this, std::move(html), std::move(attachments), urlPrefix, brokenUrl));
  }

  static Task<void> prepareAndPresent(Impl* self, std::string html, std::vector<MailAttachment> attachments,
                                      std::string urlPrefix, std::string brokenUrl) {
    co_await guardLifetime(self->lifetime);
    // A named job: GCC 12 destroys some temporaries of a co_await operand twice.
    std::function<Prepared()> job = [html = std::move(html), attachments = std::move(attachments),
                                     urlPrefix = std::move(urlPrefix), brokenUrl = std::move(brokenUrl)] {
      Prepared prepared;
      try {
        prepared.document = buildMailBodyDocument(html, attachments, urlPrefix, brokenUrl);
      } catch (...) {
        try {
          prepared.fallbackHtml = readableTextHtml(html);
        } catch (...) {
          prepared.fallbackHtml.clear();
        }
      }
      return prepared;
    };
    Prepared prepared = co_await runOnWorker<Prepared>(std::move(job));
    self->preparing.setSpinning(false);
    self->preparing.hide();
    if (!prepared.document) {
      // Out of memory or similar: the message still reads as its text.
      MailBodyDocument text;
      text.html = wrapMailBodyDocument(prepared.fallbackHtml);
      text.readableText = true;
      self->present(std::move(text));
      co_return;
    }
    self->present(std::move(*prepared.document));
  }

  void present(MailBodyDocument prepared) {
    for (const MailBodyDocument::InlineImage& image : prepared.inlineImages) {
      imagesByUrl[image.url] = image.attachment;
      if (bytesById.contains(image.attachment.id)) continue;
      bytesById[image.attachment.id];
      spawn(fetch(this, loadAttachmentBytes, image.attachment));
    }
    preparedHtml = std::move(prepared.html);
    havePrepared = true;
    if (prepared.readableText) {
      // Too large or too intricate to show as HTML within its budget: its readable text.
      shownAsText = true;
      bodyShownAsText.emit();
    }
    load(withPagePolicy(preparedHtml, remoteAllowed));
  }

  void allowRemoteContent() {
    if (remoteAllowed) return;
    remoteAllowed = true;
    remoteBlocked = false;
    if (havePrepared) load(withPagePolicy(preparedHtml, true));
  }

  // The page goes to the web engine as bytes: a string would be converted to UTF-16 on the main
  // loop first, which for a body of megabytes is a long wait of its own.
  void load(std::string html) {
    auto* owned = new std::string(std::move(html));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
    if (document != nullptr) g_bytes_unref(document);
    document = bytes;
    reload();
  }
  void reload() {
    ++ownLoadsPending;
    loaded = false;
    pageScrollsItself = false;
    wk().webkit_web_view_load_bytes(view, document, "text/html", "UTF-8", kBlankPage);
  }

  // One request per attachment for the life of the view; every image of it waits for that.
  static Task<void> fetch(Impl* self, LoadAttachmentBytes load, MailAttachment attachment) {
    co_await guardLifetime(self->lifetime);
    std::optional<std::vector<std::uint8_t>> data;
    try {
      data = co_await load(attachment);
    } catch (...) {
      data.reset();
    }
    Bytes& bytes = self->bytesById[attachment.id];
    bytes.done = true;
    bytes.data = std::move(data);
    std::vector<WebKitURISchemeRequest*> waiting = std::move(bytes.waiting);
    bytes.waiting.clear();
    for (WebKitURISchemeRequest* request : waiting) {
      answer(request, attachment, bytes);
      g_object_unref(request);
    }
  }

  static void answer(WebKitURISchemeRequest* request, const MailAttachment& attachment, const Bytes& bytes) {
    if (!bytes.data) {
      failRequest(request, "The attachment could not be loaded");
      return;
    }
    answerRequest(request, bytes.data->data(), bytes.data->size(), servedContentType(attachment));
  }

  void serve(WebKitURISchemeRequest* request) {
    const std::string uri = wk().webkit_uri_scheme_request_get_uri(request);
    if (uri == brokenUrl) {
      const std::string& svg = brokenImageSvg();
      answerRequest(request, svg.data(), svg.size(), "image/svg+xml");
      return;
    }
    const auto image = imagesByUrl.find(uri);
    if (image == imagesByUrl.end()) {
      failRequest(request, "No such part of this message");
      return;
    }
    Bytes& bytes = bytesById[image->second.id];
    if (!bytes.done) {
      bytes.waiting.push_back(static_cast<WebKitURISchemeRequest*>(g_object_ref(request)));
      return;
    }
    answer(request, image->second, bytes);
  }

  void linkClicked(const std::string& target) {
    const std::string anchorPrefix = std::string(kBlankPage) + "#";
    if (target.starts_with(anchorPrefix)) {
      scrollToAnchor(target.substr(anchorPrefix.size()));
      return;
    }
    if (!isAllowedMailLink(target) || !parseMailUri(target)) return;
    // The text the link shows: from the click itself (pointer or keyboard), else from the link
    // last under the pointer.
    const std::string hoveredText = target == hoveredUri ? hoveredLabel : std::string();
    const std::string script =
        "(() => { const l = window.velmorinClickedLink; window.velmorinClickedLink = null;"
        " return l ? JSON.stringify(l) : ''; })()";
    evaluate(script, [this, owner = lifetime.weak(), target, hoveredText](JSCValue* value) {
      if (owner.expired()) return;
      std::string text = hoveredText;
      if (value != nullptr && wk().jsc_value_is_string(value)) {
        gchar* json = wk().jsc_value_to_string(value);
        const nlohmann::json clicked = nlohmann::json::parse(json != nullptr ? json : "", nullptr, false);
        g_free(json);
        if (clicked.is_object() && clicked.value("href", std::string()) == target) {
          text = clicked.value("text", std::string());
        }
      }
      follow(target, text);
    });
  }

  void follow(const std::string& target, const std::string& text) {
    std::shared_ptr<PlatformChannel> opener = context.scope ? context.scope->channels.urlOpener : nullptr;
    if (!opener) return;
    // The desktop's mail program would attach local files that a mailto link names.
    std::string url = withoutMailtoAttachments(target);
    if (linkTextClaimedHost(text, target)) {
      spawn(openAfterConfirming(context, std::move(opener), std::move(url)));
      return;
    }
    spawn(openExternally(std::move(opener), std::move(url)));
  }

  static Task<void> openAfterConfirming(AppContext context, std::shared_ptr<PlatformChannel> opener, std::string url) {
    Task<bool> asking = confirmMismatchedLink(std::move(context), url);
    const bool confirmed = co_await std::move(asking);
    if (confirmed) co_await openExternally(std::move(opener), std::move(url));
  }

  // The link under the pointer, shown where it goes as browsers do.
  static void onMouseTarget(WebKitWebView*, WebKitHitTestResult* hit, guint, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string uri;
    std::string label;
    if (hit != nullptr && wk().webkit_hit_test_result_context_is_link(hit)) {
      const gchar* link = wk().webkit_hit_test_result_get_link_uri(hit);
      const gchar* text = wk().webkit_hit_test_result_get_link_label(hit);
      uri = link != nullptr ? link : "";
      label = text != nullptr ? text : "";
    }
    self->hoveredLabel = label;
    self->setHovered(uri);
  }

  static gboolean onPointerLeft(GtkWidget*, GdkEventCrossing* event, gpointer data) {
    // Leaving for a child window of the view itself is not leaving the page.
    if (event->detail != GDK_NOTIFY_INFERIOR) static_cast<Impl*>(data)->setHovered("");
    return FALSE;
  }

  void setHovered(const std::string& uri) {
    if (uri == hoveredUri) return;
    hoveredUri = uri;
    const std::string anchorPrefix = std::string(kBlankPage) + "#";
    linkHovered.emit(uri.starts_with(anchorPrefix) ? uri.substr(std::string_view(kBlankPage).size()) : uri);
  }

  // The page never scrolls itself (the view follows the scrolling area around it): an
  // in-document link scrolls that area to its target instead.
  void scrollToAnchor(const std::string& fragment) {
    const std::string script = "(() => { let id = " + nlohmann::json(fragment).dump() +
                               "; try { id = decodeURIComponent(id); } catch (e) {}"
                               " const target = document.getElementById(id) || document.getElementsByName(id)[0];"
                               " return target ? Math.round(target.getBoundingClientRect().top + window.scrollY) :"
                               " -1; })()";
    evaluate(script, [this, owner = lifetime.weak()](JSCValue* value) {
      if (owner.expired() || value == nullptr || !wk().jsc_value_is_number(value)) return;
      const int top = wk().jsc_value_to_int32(value);
      if (top < 0) return;
      GtkWidget* scroller = gtk_widget_get_ancestor(GTK_WIDGET(view), GTK_TYPE_SCROLLED_WINDOW);
      if (scroller == nullptr) return;
      GtkWidget* content = gtk_bin_get_child(GTK_BIN(scroller));
      if (GTK_IS_VIEWPORT(content) && gtk_bin_get_child(GTK_BIN(content)) != nullptr) {
        content = gtk_bin_get_child(GTK_BIN(content));
      }
      int x = 0;
      int y = 0;
      if (content == nullptr || !gtk_widget_translate_coordinates(GTK_WIDGET(holder.gobj()), content, 0, top, &x, &y)) {
        return;
      }
      GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
      gtk_adjustment_set_value(adjustment, y);
    });
  }

  void evaluate(const std::string& script, std::function<void(JSCValue*)> done) {
    auto callback = std::make_unique<std::function<void(JSCValue*)>>(std::move(done));
    wk().webkit_web_view_evaluate_javascript(view, script.c_str(), -1, kScriptWorld, nullptr, nullptr,
                                             &Impl::onEvaluated, callback.release());
  }

  static void onEvaluated(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::function<void(JSCValue*)>> done(static_cast<std::function<void(JSCValue*)>*>(data));
    GError* error = nullptr;
    JSCValue* value =
        wk().webkit_web_view_evaluate_javascript_finish(reinterpret_cast<WebKitWebView*>(source), result, &error);
    if (error != nullptr) {
      g_error_free(error);
      (*done)(nullptr);
      return;
    }
    (*done)(value);
    g_object_unref(value);
  }

  void setContentHeight(double reported) {
    if (!std::isfinite(reported) || reported < 1) return;
    const bool tooTall = reported > kMaxContentHeight;
    const int height = tooTall ? kMaxContentHeight : static_cast<int>(std::ceil(reported));
    if (height == contentHeight) return;
    contentHeight = height;
    // A page that once scrolled itself goes on doing so until the next page.
    if (pageScrollsItself) return;
    if (tooTall) {
      pageScrollsItself = true;
      // The page scrolls itself, in a view as tall as the scrolling area around it.
      GtkWidget* scroller = gtk_widget_get_ancestor(GTK_WIDGET(holder.gobj()), GTK_TYPE_SCROLLED_WINDOW);
      const int visible = scroller != nullptr ? gtk_widget_get_allocated_height(scroller) : 0;
      holder.setHeight(visible > 100 ? visible : kInnerScrollHeight);
      evaluate("document.documentElement.style.overflowY = 'auto'", [](JSCValue*) {});
      return;
    }
    holder.setHeight(height);
    scrollPage();
  }

  // The page shows the part of itself that the web view's place in the bin stands for.
  void scrollPage() {
    if (pageScrollsItself) return;
    evaluate("window.scrollTo(0, " + std::to_string(holder.windowTop()) + ")", [](JSCValue*) {});
  }

  // "<url prefix> <height>": only the page this body loaded reports with its prefix.
  static void onHeightMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    JSCValue* value = wk().webkit_javascript_result_get_js_value(result);
    if (value == nullptr || !wk().jsc_value_is_string(value)) return;
    gchar* text = wk().jsc_value_to_string(value);
    const std::string message = text != nullptr ? text : "";
    g_free(text);
    const std::string prefix = self->urlPrefix + " ";
    if (!message.starts_with(prefix)) return;
    const std::string number = message.substr(prefix.size());
    if (number == "blocked") {
      if (self->remoteAllowed || self->remoteBlocked) return;
      self->remoteBlocked = true;
      self->remoteContentBlocked.emit();
      return;
    }
    char* end = nullptr;
    const double height = g_ascii_strtod(number.c_str(), &end);
    if (end == number.c_str() || *end != '\0') return;
    self->setContentHeight(height);
  }

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // Nothing is ever shown or saved from a response of its own.
      wk().webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    WebKitNavigationAction* action = wk().webkit_navigation_policy_decision_get_navigation_action(
        reinterpret_cast<WebKitNavigationPolicyDecision*>(decision));
    const gchar* uri = wk().webkit_uri_request_get_uri(wk().webkit_navigation_action_get_request(action));
    const std::string target = uri != nullptr ? uri : "";
    const WebKitNavigationType navigation = wk().webkit_navigation_action_get_navigation_type(action);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && self->ownLoadsPending > 0 &&
        navigation == WEBKIT_NAVIGATION_TYPE_OTHER && target == kBlankPage) {
      // Our own load of the body (or of the body before it, superseded by ours: the engine
      // drops that one); nothing else may replace it.
      --self->ownLoadsPending;
      wk().webkit_policy_decision_use(decision);
      return TRUE;
    }
    wk().webkit_policy_decision_ignore(decision);
    if (navigation == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) self->linkClicked(target);
    return TRUE;
  }

  // A scrolled window brings a child that takes the focus fully into view, which for a view
  // taller than the window means jumping to its top: the page would move under the pointer
  // between press and release, and a click on a link would be lost. The view takes the focus
  // itself before the press is handled, with the scroll position kept.
  static gboolean onButtonPress(GtkWidget* widget, GdkEventButton*, gpointer) {
    if (gtk_widget_has_focus(widget)) return FALSE;
    std::vector<std::pair<GtkAdjustment*, double>> kept;
    for (GtkWidget* scroller = gtk_widget_get_ancestor(widget, GTK_TYPE_SCROLLED_WINDOW); scroller != nullptr;
         scroller = gtk_widget_get_ancestor(gtk_widget_get_parent(scroller), GTK_TYPE_SCROLLED_WINDOW)) {
      for (GtkAdjustment* adjustment : {gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller)),
                                        gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller))}) {
        kept.emplace_back(adjustment, gtk_adjustment_get_value(adjustment));
      }
      if (gtk_widget_get_parent(scroller) == nullptr) break;
    }
    gtk_widget_grab_focus(widget);
    for (const auto& [adjustment, value] : kept) gtk_adjustment_set_value(adjustment, value);
    return FALSE;
  }

  // A web process that crashed or ran out of memory takes the page with it: the body is shown
  // again once in a new one (not again and again, should the page itself be the cause).
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    self->crashed = true;  // not kept for another body
    if (self->reloadedAfterCrash) return;
    self->reloadedAfterCrash = true;
    self->contentHeight = 0;
    if (self->document != nullptr) self->reload();
  }

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) self->scrollPage();
    if (event == WEBKIT_LOAD_FINISHED) self->loaded = true;
  }

  // Only copying is offered: every item that would open, save, reload or inspect goes.
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    GList* items = g_list_copy(wk().webkit_context_menu_get_items(menu));
    bool lastKeptIsSeparator = true;
    for (GList* node = items; node != nullptr; node = node->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(node->data);
      const bool separator = wk().webkit_context_menu_item_is_separator(item);
      const WebKitContextMenuAction action = wk().webkit_context_menu_item_get_stock_action(item);
      const bool copying = action == WEBKIT_CONTEXT_MENU_ACTION_COPY ||
                           action == WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL ||
                           action == WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD ||
                           action == WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD;
      if ((separator && lastKeptIsSeparator) || (!separator && !copying)) {
        wk().webkit_context_menu_remove(menu, item);
        continue;
      }
      lastKeptIsSeparator = separator;
    }
    g_list_free(items);
    const guint count = wk().webkit_context_menu_get_n_items(menu);
    if (count > 0) {
      WebKitContextMenuItem* last = wk().webkit_context_menu_get_item_at_position(menu, count - 1);
      if (wk().webkit_context_menu_item_is_separator(last)) wk().webkit_context_menu_remove(menu, last);
    }
    return wk().webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
  }

  static void serveCid(WebKitURISchemeRequest* request, gpointer) {
    WebKitWebView* view = wk().webkit_uri_scheme_request_get_web_view(request);
    auto* self = view != nullptr ? static_cast<Impl*>(g_object_get_data(G_OBJECT(view), kBodyKey)) : nullptr;
    if (self == nullptr) {
      failRequest(request, "No message is shown");
      return;
    }
    self->serve(request);
  }

  // One web context (and so one web process) for the whole run, made when the first HTML body
  // is shown. It keeps nothing on disk.
  static WebKitWebContext* sharedWebContext() {
    static WebKitWebContext* const shared = [] {
      WebKitWebContext* context = wk().webkit_web_context_new_ephemeral();
      wk().webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
      wk().webkit_web_context_register_uri_scheme(context, "cid", &Impl::serveCid, nullptr, nullptr);
      return context;
    }();
    return shared;
  }

  static WebKitSettings* sharedSettings() {
    static WebKitSettings* const shared = [] {
      WebKitSettings* settings = wk().webkit_settings_new();
      // Scripts are on only for our own world: with script markup off the parser drops script
      // elements and event-handler attributes, and javascript: URLs do nothing.
      wk().webkit_settings_set_enable_javascript(settings, TRUE);
      wk().webkit_settings_set_enable_javascript_markup(settings, FALSE);
      wk().webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
      wk().webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
      wk().webkit_settings_set_allow_modal_dialogs(settings, FALSE);
      wk().webkit_settings_set_enable_page_cache(settings, FALSE);
      wk().webkit_settings_set_enable_html5_local_storage(settings, FALSE);
      wk().webkit_settings_set_enable_html5_database(settings, FALSE);
      wk().webkit_settings_set_enable_webgl(settings, FALSE);
      wk().webkit_settings_set_enable_webaudio(settings, FALSE);
      wk().webkit_settings_set_enable_media(settings, FALSE);
      wk().webkit_settings_set_enable_media_stream(settings, FALSE);
      wk().webkit_settings_set_enable_mediasource(settings, FALSE);
      wk().webkit_settings_set_enable_encrypted_media(settings, FALSE);
      wk().webkit_settings_set_enable_webrtc(settings, FALSE);
      wk().webkit_settings_set_media_playback_requires_user_gesture(settings, TRUE);
      wk().webkit_settings_set_enable_fullscreen(settings, FALSE);
      wk().webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
      wk().webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
      wk().webkit_settings_set_allow_top_navigation_to_data_urls(settings, FALSE);
      wk().webkit_settings_set_enable_developer_extras(settings, FALSE);
      wk().webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
      wk().webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
      wk().webkit_settings_set_auto_load_images(settings, TRUE);
      wk().webkit_settings_set_default_charset(settings, "utf-8");
      // A mail body is a still page as tall as its content: composited layers for it cost far
      // more memory (about 230 MB against 165 MB for a newsletter, 400 MB against 167 MB for a
      // long thread) and buy nothing.
      wk().webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
      // No pings to the sender's servers when a link is followed. Engines from 2.50 on ignore
      // this setting (and warn when it is set): there the page script drops a link's ping
      // before it is followed, and the page policy refuses the connection besides.
      if (wk().webkit_get_major_version() == 2 && wk().webkit_get_minor_version() < 50) {
        g_object_set(settings, "enable-hyperlink-auditing", FALSE, nullptr);
      }
      return settings;
    }();
    return shared;
  }

  HtmlMailBody& owner;
  AppContext context;
  LoadAttachmentBytes loadAttachmentBytes;
  std::string urlPrefix;
  std::string brokenUrl;
  Gtk::Box card{Gtk::ORIENTATION_VERTICAL};
  ContentHeightBin holder;
  Spinner preparing;  // while a large body is prepared
  bool remoteAllowed = true;
  bool remoteBlocked = false;
  bool havePrepared = false;
  std::string preparedHtml;  // the page without its policy
  std::string hoveredUri;
  std::string hoveredLabel;
  sigc::signal<void()> remoteContentBlocked;
  bool shownAsText = false;
  sigc::signal<void()> bodyShownAsText;
  sigc::signal<void(const std::string&)> linkHovered;
  WebKitUserContentManager* contentManager = nullptr;
  WebKitWebView* view = nullptr;
  GBytes* document = nullptr;  // the page last loaded
  int ownLoadsPending = 0;     // loads of ours the engine has not yet asked about
  bool reloadedAfterCrash = false;
  bool crashed = false;
  bool loaded = false;
  int contentHeight = 0;
  bool pageScrollsItself = false;  // taller than kMaxContentHeight: the page scrolls inside its view
  std::map<std::string, MailAttachment> imagesByUrl;
  std::map<std::string, Bytes> bytesById;
  Lifetime lifetime;
};

HtmlMailBody::HtmlMailBody(AppContext context, std::string html, std::vector<MailAttachment> attachments,
                           LoadAttachmentBytes loadAttachmentBytes, std::optional<bool> loadRemoteContent) {
  if (webKitLibrary() == nullptr) {
    // Without a web engine the message still reads: its text, as the readable view shows it.
    auto* text = Gtk::make_managed<Gtk::Label>(stripHtmlToText(html));
    text->set_line_wrap(true);
    text->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    text->set_selectable(true);
    text->set_xalign(0);
    text->set_yalign(0);
    text->show();
    add(*text);
    return;
  }
  const bool remote = loadRemoteContent.value_or(
      context.scope && context.scope->settings ? context.scope->settings->loadRemoteImages() : true);
  impl_ = std::make_unique<Impl>(*this, std::move(context), std::move(loadAttachmentBytes), remote);
  impl_->show(std::move(html), std::move(attachments));
}

HtmlMailBody::~HtmlMailBody() = default;

sigc::signal<void()>& HtmlMailBody::signalRemoteContentBlocked() {
  if (!impl_) {
    static sigc::signal<void()> never;
    return never;
  }
  return impl_->remoteContentBlocked;
}

bool HtmlMailBody::remoteContentBlocked() const { return impl_ && impl_->remoteBlocked; }

bool HtmlMailBody::shownAsText() const { return impl_ && impl_->shownAsText; }

sigc::signal<void()>& HtmlMailBody::signalShownAsText() {
  if (!impl_) {
    static sigc::signal<void()> never;
    return never;
  }
  return impl_->bodyShownAsText;
}

void HtmlMailBody::showRemoteContent() {
  if (impl_) impl_->allowRemoteContent();
}

sigc::signal<void(const std::string&)>& HtmlMailBody::signalLinkHovered() {
  if (!impl_) {
    static sigc::signal<void(const std::string&)> never;
    return never;
  }
  return impl_->linkHovered;
}

const char* HtmlMailBodyTesting::scriptWorld() { return kScriptWorld; }

WebKitWebView* HtmlMailBodyTesting::webView(HtmlMailBody& body) { return body.impl_->view; }

bool HtmlMailBodyTesting::loaded(HtmlMailBody& body) { return body.impl_->loaded; }

bool HtmlMailBodyTesting::preparing(HtmlMailBody& body) { return body.impl_->preparing.get_visible(); }

int HtmlMailBodyTesting::contentHeight(HtmlMailBody& body) { return body.impl_->contentHeight; }
int HtmlMailBodyTesting::shownHeight(HtmlMailBody& body) { return body.impl_->holder.get_allocated_height(); }
int HtmlMailBodyTesting::windowTop(HtmlMailBody& body) { return body.impl_->holder.windowTop(); }

void HtmlMailBodyTesting::loadUnpreparedHtml(HtmlMailBody& body, const std::string& html, bool contentPolicy) {
  const std::string page = wrapMailBodyDocument(html, false);
  body.impl_->load(contentPolicy ? withPagePolicy(page, body.impl_->remoteAllowed) : page);
}

}  // namespace velmorin
