// A tiny HTTP server on the test's own main loop (SoupServer): records every request and
// answers with whatever the test set up. Header-only; GTK-free.
#pragma once

#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmorin::testing {

// Requests are answered only while the default main loop runs, either through waitUntilQuiet or
// through whatever loop the test is already spinning.
class TestHttpServer {
 public:
  struct Reply {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // The defaults give an immediate 200 with an empty JSON object, so `Reply()` is a valid answer
    // for any endpoint the test does not care about.
    Reply(int status = 200, std::string body = "{}", std::string contentType = "application/json", Headers headers = {},
          std::chrono::milliseconds delay = std::chrono::milliseconds(0))
        : status(status),
          body(std::move(body)),
          contentType(std::move(contentType)),
          headers(std::move(headers)),
          delay(delay) {}
    int status;
    std::string body;
    std::string contentType;
    Headers headers;
    std::chrono::milliseconds delay;  // answer only after this long
    bool chunked = false;             // chunked transfer encoding: no Content-Length
  };

  struct Received {
    std::string method;
    std::string path;
    std::string query;
    std::string body;
    std::map<std::string, std::string> headers;  // as sent; names as libsoup reports them

    // Matches names ignoring ASCII case, so header("content-type") finds "Content-Type", and
    // returns nullopt when the request had no such header. A header sent twice keeps only its last
    // value, because handle overwrites the map entry.
    std::optional<std::string> header(const std::string& name) const {
      for (const auto& [key, value] : headers) {
        if (g_ascii_strcasecmp(key.c_str(), name.c_str()) == 0) return value;
      }
      return std::nullopt;
    }
  };

  TestHttpServer() : server_(soup_server_new(nullptr, nullptr)) {
    soup_server_add_handler(server_, nullptr, &TestHttpServer::handle, this, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error("cannot listen: " + message);
    }
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;
  // Cancels each delayed reply's timer and drops its message reference before disconnecting, so no
  // resume call runs against a destroyed server.
  ~TestHttpServer() {
    for (Pending& pending : pending_) {
      g_source_remove(pending.timer);
      g_object_unref(pending.message);
    }
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The reply to every following request.
  void setReply(Reply reply) { reply_ = std::move(reply); }
  // Lists every request in arrival order. Each is recorded before its reply is sent, so a delayed
  // reply's request is already here.
  const std::vector<Received>& received() const { return received_; }
  // Bytes of answer bodies written to clients so far (a client that stops reading stops this).
  std::size_t bodyBytesWritten() const { return bodyBytesWritten_; }
  // Answers finished, fully written or cut off by the client.
  std::size_t finished() const { return finished_; }

  // Runs the main loop until no request has come for `quiet`: what the client was going to ask
  // has been asked. False if requests keep coming until `timeout`.
  bool waitUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    // Times are in microseconds, hence the factor of 1000. With quiet at 200 ms and one request at
    // 150 ms, the call returns true at about 350 ms. Each round drains all pending events and then
    // sleeps 2 ms.
    const gint64 start = g_get_monotonic_time();
    gint64 lastChange = start;
    std::size_t seen = received_.size();
    while (true) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      const gint64 now = g_get_monotonic_time();
      if (received_.size() != seen) {
        seen = received_.size();
        lastChange = now;
      }
      if (now - lastChange >= quiet.count() * 1000) return true;
      if (now - start >= timeout.count() * 1000) return false;
      g_usleep(2000);
    }
  }

 private:
  struct Pending {
    TestHttpServer* server;
    SoupServerMessage* message;
    guint timer = 0;
  };

  // Records the request, hooks up the counters, then sets the reply. Both bodies are copied
  // (SOUP_MEMORY_COPY), so changing reply_ later affects only later requests.
  static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<TestHttpServer*>(data);
    Received received;
    received.method = soup_server_message_get_method(message);
    received.path = path;
    GUri* uri = soup_server_message_get_uri(message);
    if (const char* query = g_uri_get_query(uri)) received.query = query;
    SoupMessageBody* body = soup_server_message_get_request_body(message);
    GBytes* bytes = soup_message_body_flatten(body);
    gsize size = 0;
    const char* content = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // A flattened empty body may have null data, and the ternary keeps assign from reading through
    // a null pointer.
    received.body.assign(content != nullptr ? content : "", size);
    g_bytes_unref(bytes);
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) received.headers[name] = value;
    self->received_.push_back(std::move(received));
    g_signal_connect(message, "wrote-body-data", G_CALLBACK(&TestHttpServer::wroteBodyData), self);
    g_signal_connect(message, "finished", G_CALLBACK(&TestHttpServer::messageFinished), self);

    const Reply& reply = self->reply_;
    soup_server_message_set_status(message, static_cast<guint>(reply.status), nullptr);
    for (const auto& [header, text] : reply.headers) {
      soup_message_headers_append(soup_server_message_get_response_headers(message), header.c_str(), text.c_str());
    }
    // Appends the body in 64 KiB pieces, so a 150 KiB body goes out as chunks of 64, 64 and 22
    // KiB. complete() marks the end; without it the client would wait for more.
    if (reply.chunked) {
      SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
      soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
      soup_message_headers_set_content_type(headers, reply.contentType.c_str(), nullptr);
      SoupMessageBody* out = soup_server_message_get_response_body(message);
      constexpr std::size_t kChunk = 64 * 1024;
      for (std::size_t at = 0; at < reply.body.size(); at += kChunk) {
        soup_message_body_append(out, SOUP_MEMORY_COPY, reply.body.data() + at,
                                 std::min(kChunk, reply.body.size() - at));
      }
      soup_message_body_complete(out);
    } else {
      soup_server_message_set_response(message, reply.contentType.c_str(), SOUP_MEMORY_COPY, reply.body.data(),
                                       reply.body.size());
    }
    if (reply.delay.count() > 0) {
      // Pausing holds the response that is already built. The extra reference keeps the message
      // alive until resume or the destructor releases it.
      soup_server_message_pause(message);
      Pending& pending = self->pending_.emplace_back(Pending{self, SOUP_SERVER_MESSAGE(g_object_ref(message))});
      // The timer gets the address of the list element. std::list never moves its elements, so
      // that pointer stays valid while other entries are added or removed.
      pending.timer = g_timeout_add(static_cast<guint>(reply.delay.count()), &TestHttpServer::resume, &pending);
    }
  }

  // Adds up the size of each piece as it is written, across all requests together.
  static void wroteBodyData(SoupServerMessage*, guint size, gpointer data) {
    static_cast<TestHttpServer*>(data)->bodyBytesWritten_ += size;
  }

  static void messageFinished(SoupServerMessage*, gpointer data) { ++static_cast<TestHttpServer*>(data)->finished_; }

  // Resumes the paused message, drops the reference taken in handle and erases its own Pending
  // entry. Returning G_SOURCE_REMOVE makes the timer fire once, so the destructor never removes a
  // timer that has already fired.
  static gboolean resume(gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    soup_server_message_unpause(pending->message);
    g_object_unref(pending->message);
    pending->server->pending_.remove_if([pending](const Pending& item) { return &item == pending; });
    return G_SOURCE_REMOVE;
  }

  SoupServer* server_;
  int port_ = 0;
  // Starts as Reply(), a 200 with "{}", until setReply replaces it.
  Reply reply_;
  std::vector<Received> received_;
  std::size_t bodyBytesWritten_ = 0;
  std::size_t finished_ = 0;
  // Holds the delayed replies still waiting on their timer; each entry is erased as it resumes.
  std::list<Pending> pending_;
};

}  // namespace velmorin::testing
