#include "core/api_client.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <coroutine>
#include <exception>

#include "core/async/gio.h"
#include "core/async/timer.h"
#include "core/text/unicode.h"

namespace velmorin {

namespace {

constexpr gsize kReadChunk = gsize{64} * 1024;

std::string escapeQueryComponent(const std::string& text) {
  gchar* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string result(escaped);
  g_free(escaped);
  return result;
}

std::optional<std::string> findHeader(const ApiHeaders& headers, std::string_view name) {
  auto found = headers.find(text::toAsciiLower(name));
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

// A decimal integer, optionally signed, with nothing else around it but spaces and tabs.
std::optional<long long> parseDecimal(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t");
  std::size_t end = text.find_last_not_of(" \t");
  if (begin == std::string::npos) return std::nullopt;
  const char* first = text.data() + begin;
  const char* last = text.data() + end + 1;
  if (*first == '+') ++first;
  if (first == last) return std::nullopt;
  long long value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return value;
}

struct Request {
  const char* method;
  std::string path;
  ApiClient::QueryParameters query;
  std::optional<std::string> jsonBody;
  std::optional<std::chrono::milliseconds> receiveTimeout;
  std::size_t maxBody = kMaxJsonAnswerBytes;  // largest successful answer accepted
  bool raw = false;                           // the answer is bytes, not JSON
};

struct RawResponse {
  int status = 0;
  std::string body;
  ApiHeaders headers;
};

// Runs the timers of one request. A request that waits in the session's queue for a free
// connection has no timer: it is not yet talking to anyone. The connect timer starts when a
// connection is attempted for it and ends when that connection is up. Sending the request
// may take as long as its body needs at the slowest upload rate we still wait for (the
// session reports no progress while its buffer drains, so a pace cannot be watched); once the
// whole body is written, the receive timer waits for the answer and is restarted for every
// chunk of it. Any timer cancels the request.
class Transfer {
 public:
  Transfer(SoupMessage* message, std::chrono::milliseconds connectTimeout, std::chrono::milliseconds receiveTimeout,
           std::chrono::milliseconds sendTimeout)
      : message_(message),
        cancellable_(g_cancellable_new()),
        connectTimeout_(connectTimeout),
        receiveTimeout_(receiveTimeout),
        sendTimeout_(sendTimeout) {
    handlers_[0] = g_signal_connect(message_, "network-event", G_CALLBACK(&Transfer::onNetworkEvent), this);
    handlers_[1] = g_signal_connect(message_, "wrote-headers", G_CALLBACK(&Transfer::onWriting), this);
    handlers_[2] = g_signal_connect(message_, "wrote-body", G_CALLBACK(&Transfer::onWroteBody), this);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    stopTimer();
    for (gulong handler : handlers_) g_signal_handler_disconnect(message_, handler);
  }

  GCancellable* cancellable() const { return cancellable_.get(); }
  bool timedOut() const { return timedOut_; }

  // Called for every chunk received: the receive time limit counts from the latest data.
  void receivedData() {
    phase_ = Phase::answer;
    startTimer(receiveTimeout_);
  }
  void finish() { stopTimer(); }

 private:
  enum class Phase { queued, connecting, writing, answer };

  static void onNetworkEvent(SoupMessage*, GSocketClientEvent event, GIOStream*, gpointer data) {
    auto* transfer = static_cast<Transfer*>(data);
    if (event == G_SOCKET_CLIENT_COMPLETE) {
      transfer->writing();
    } else if (transfer->phase_ == Phase::queued) {
      // The first step of a new connection (resolving, connecting): from here it may hang.
      transfer->phase_ = Phase::connecting;
      transfer->startTimer(transfer->connectTimeout_);
    }
  }
  // Headers written: on a reused connection (which reports no network events) this is the
  // first sign that the request left the queue.
  static void onWriting(SoupMessage*, gpointer data) { static_cast<Transfer*>(data)->writing(); }
  static void onWroteBody(SoupMessage*, gpointer data) {
    auto* transfer = static_cast<Transfer*>(data);
    if (transfer->phase_ == Phase::answer) return;
    transfer->phase_ = Phase::answer;
    transfer->startTimer(transfer->receiveTimeout_);
  }
  void writing() {
    if (phase_ == Phase::writing || phase_ == Phase::answer) return;
    phase_ = Phase::writing;
    startTimer(sendTimeout_);
  }
  void startTimer(std::chrono::milliseconds delay) {
    stopTimer();
    if (timedOut_) return;
    timer_.once(delay, lifetime_.weak(), [this] {
      timedOut_ = true;
      g_cancellable_cancel(cancellable_.get());
    });
  }
  void stopTimer() { timer_.cancel(); }

  SoupMessage* message_;
  GRef<GCancellable> cancellable_;
  std::chrono::milliseconds connectTimeout_;
  std::chrono::milliseconds receiveTimeout_;
  std::chrono::milliseconds sendTimeout_;
  gulong handlers_[3] = {};
  Timer timer_;
  Phase phase_ = Phase::queued;
  bool timedOut_ = false;
  Lifetime lifetime_;
};

std::string failureDescription(int status) {
  if (status == 0) return "Unexpected error";
  return "The server answered with HTTP status " + std::to_string(status);
}

// "32 MiB", "64 KiB" or "1000 bytes": the size limit in an error text.
std::string sizeText(std::size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// Ends a transfer whose answer will not be read to its end. Cancelling first makes closing
// give up at once instead of reading (and throwing away) the rest; the connection is dropped.
void abandon(GInputStream* stream, GCancellable* cancellable) {
  g_cancellable_cancel(cancellable);
  g_input_stream_close(stream, cancellable, nullptr);
}

nlohmann::json decodeJsonBody(const std::string& body) {
  if (body.empty()) return nullptr;
  nlohmann::json decoded = nlohmann::json::parse(body, nullptr, false);
  if (decoded.is_discarded()) throw ApiDecodeException("The service's answer is not valid JSON");
  return decoded;
}

}  // namespace

std::string defaultApiBaseUrl() { return VELMORIN_API_BASE_URL; }

void throwServiceError(int status, const std::string& body, const ApiHeaders& headers) {
  std::string error;
  nlohmann::json decoded = nlohmann::json::parse(body, nullptr, false);
  if (decoded.is_object()) {
    auto found = decoded.find("error");
    if (found != decoded.end() && found->is_string()) error = found->get<std::string>();
  }
  if (error.empty()) error = failureDescription(status);
  // Shown to the user as it is: a page of text is not a message.
  error = shortenedText(error, kMaxErrorTextChars);
  if (status == 429) {
    std::optional<long long> retryAfter;
    if (auto header = findHeader(headers, "retry-after")) retryAfter = parseDecimal(*header);
    throw RateLimitedException(error, retryAfter);
  }
  throw ApiException(status, error);
}

std::optional<std::string> ApiResponse::header(std::string_view name) const { return findHeader(headers, name); }
std::optional<std::string> ApiDownload::header(std::string_view name) const { return findHeader(headers, name); }

struct ApiClient::Impl {
  ApiClient::TokenSource tokenSource;
  ApiClient::UnauthorizedHandler unauthorizedHandler;
  ApiClientOptions options;
  GRef<SoupSession> session;

  // Sends one request and reads the whole answer. Transport failures become
  // ServerUnreachableException, HTTP error statuses the service errors; 2xx answers return.
  static Task<RawResponse> exchange(std::shared_ptr<Impl> self, Request request) {
    std::string url = self->options.baseUrl + request.path;
    if (!request.query.empty()) {
      char separator = '?';
      for (const auto& [name, value] : request.query) {
        url += separator;
        url += escapeQueryComponent(name) + "=" + escapeQueryComponent(value);
        separator = '&';
      }
    }
    GRef<SoupMessage> message(soup_message_new(request.method, url.c_str()));
    if (!message) throw std::invalid_argument("Not a valid request URL: " + url);
    // A redirect would carry the token to wherever it points; the service never redirects.
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* requestHeaders = soup_message_get_request_headers(message.get());
    if (!request.raw) soup_message_headers_replace(requestHeaders, "Accept", "application/json");

    // Request interceptor: the token as it is at this moment.
    std::optional<std::string> sentToken;
    if (self->tokenSource) {
      if (std::optional<std::string> token = self->tokenSource()) {
        soup_message_headers_replace(requestHeaders, "Authorization", ("Bearer " + *token).c_str());
        sentToken = std::move(token);
      }
    }
    if (request.jsonBody) {
      GBytes* bytes = g_bytes_new(request.jsonBody->data(), request.jsonBody->size());
      soup_message_set_request_body_from_bytes(message.get(), "application/json", bytes);
      g_bytes_unref(bytes);
    }

    RawResponse response;
    bool transportFailed = false;
    bool oversized = false;
    std::size_t limit = request.maxBody;
    {
      std::chrono::milliseconds receiveTimeout = request.receiveTimeout.value_or(self->options.receiveTimeout);
      if (self->options.receiveTimeoutLimit) {
        receiveTimeout = std::min(receiveTimeout, *self->options.receiveTimeoutLimit);
      }
      // Sending gets the receive limit plus the body's time at the slowest rate waited for.
      const std::size_t bodyBytes = request.jsonBody ? request.jsonBody->size() : 0;
      const auto sendTimeout =
          receiveTimeout + std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
                               bodyBytes * 1000 / std::max<std::size_t>(self->options.minUploadBytesPerSecond, 1)));
      Transfer transfer(message.get(), self->options.connectTimeout, receiveTimeout, sendTimeout);
      GioCall sent;
      soup_session_send_async(self->session.get(), message.get(), G_PRIORITY_DEFAULT, transfer.cancellable(),
                              &GioCall::callback, &sent);
      GAsyncResult* sentResult = co_await sent;
      GRef<GError> error;
      GRef<GInputStream> stream(soup_session_send_finish(self->session.get(), sentResult, error.out()));
      if (!stream) {
        transportFailed = true;
      } else {
        transfer.receivedData();
        const guint status = soup_message_get_status(message.get());
        if (status < 200 || status >= 300) limit = std::min(limit, kMaxErrorAnswerBytes);
        SoupMessageHeaders* answerHeaders = soup_message_get_response_headers(message.get());
        // A declared length over the limit fails before a byte of the body is read.
        if (soup_message_headers_get_encoding(answerHeaders) == SOUP_ENCODING_CONTENT_LENGTH &&
            soup_message_headers_get_content_length(answerHeaders) > static_cast<goffset>(limit)) {
          oversized = true;
        }
        // Otherwise count while reading (chunked and compressed answers have no length that
        // holds): never more than the limit is kept.
        while (!oversized) {
          GioCall read;
          g_input_stream_read_bytes_async(stream.get(), kReadChunk, G_PRIORITY_DEFAULT, transfer.cancellable(),
                                          &GioCall::callback, &read);
          GAsyncResult* readResult = co_await read;
          GRef<GError> readError;
          GBytes* chunk = g_input_stream_read_bytes_finish(stream.get(), readResult, readError.out());
          if (chunk == nullptr) {
            transportFailed = true;
            break;
          }
          gsize size = 0;
          const auto* data = static_cast<const char*>(g_bytes_get_data(chunk, &size));
          if (size > limit - response.body.size()) {
            oversized = true;
          } else if (size > 0) {
            response.body.append(data, size);
          }
          g_bytes_unref(chunk);
          if (size == 0 || oversized) break;
          transfer.receivedData();
        }
        if (oversized) abandon(stream.get(), transfer.cancellable());
      }
      transfer.finish();
    }
    // Connection errors, both time limits, TLS failures and answers cut short: no response.
    if (transportFailed) throw ServerUnreachableException(self->options.baseUrl);

    response.status = static_cast<int>(soup_message_get_status(message.get()));
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_message_get_response_headers(message.get()));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
      std::string& slot = response.headers[text::toAsciiLower(name)];
      slot = slot.empty() ? std::string(value) : slot + ", " + value;
    }

    if (response.status >= 200 && response.status < 300) {
      if (oversized) {
        throw ApiDecodeException("The service's answer is larger than " + sizeText(limit) +
                                 ", the most accepted for it");
      }
      co_return response;
    }
    // An error answer too long to be the service's: its status still counts, its text does not.
    if (oversized) response.body.clear();

    // Error interceptor: a refused token ends the session; the caller still gets the error. A
    // late refusal of a token that is no longer the session's (signed out and in again since
    // the request left) ends nothing: the new session was never refused.
    if (sentToken && response.status == 401 && self->unauthorizedHandler && self->tokenSource() == sentToken) {
      spawn(self->unauthorizedHandler());
    }
    throwServiceError(response.status, response.body, response.headers);
  }

  static Task<ApiResponse> json(std::shared_ptr<Impl> self, Request request) {
    RawResponse raw = co_await exchange(std::move(self), std::move(request));
    co_return ApiResponse{raw.status, decodeJsonBody(raw.body), std::move(raw.headers)};
  }

  static Task<ApiDownload> download(std::shared_ptr<Impl> self, Request request) {
    RawResponse raw = co_await exchange(std::move(self), std::move(request));
    std::vector<std::uint8_t> bytes(raw.body.begin(), raw.body.end());
    co_return ApiDownload{raw.status, std::move(bytes), std::move(raw.headers)};
  }

  static Task<LoginResult> login(std::shared_ptr<Impl> self, std::string path, nlohmann::ordered_json body) {
    // Named, not a temporary inside co_await: GCC 12 destroys such temporaries twice.
    Request request{"POST", std::move(path), {}, body.dump(), {}, self->options.maxJsonAnswerBytes};
    ApiResponse response = co_await json(std::move(self), std::move(request));
    co_return decodeLoginResult(response.body);
  }

  static Task<RequestCodeResult> requestCode(std::shared_ptr<Impl> self, nlohmann::ordered_json body) {
    Request request{"POST", "/v1/auth/request-code", {}, body.dump(), {}, self->options.maxJsonAnswerBytes};
    co_await json(std::move(self), std::move(request));
    co_return RequestCodeResult{};
  }
};

ApiClient::ApiClient(TokenSource tokenSource, UnauthorizedHandler unauthorizedHandler, ApiClientOptions options)
    : impl_(std::make_shared<Impl>()) {
  impl_->tokenSource = std::move(tokenSource);
  impl_->unauthorizedHandler = std::move(unauthorizedHandler);
  impl_->options = std::move(options);
  // The session's own time limit covers connecting and reading alike; ours are separate.
  impl_->session = GRef<SoupSession>(
      soup_session_new_with_options("timeout", 0u, "user-agent", "VelmorinMail/" VELMORIN_VERSION, nullptr));
}

ApiClient::~ApiClient() = default;

const std::string& ApiClient::baseUrl() const { return impl_->options.baseUrl; }

Task<ApiResponse> ApiClient::authGet(std::string path, QueryParameters query) {
  return Impl::json(impl_, Request{"GET", std::move(path), std::move(query), std::nullopt, std::nullopt,
                                   impl_->options.maxJsonAnswerBytes});
}

Task<ApiResponse> ApiClient::authPost(std::string path, nlohmann::ordered_json body,
                                      std::optional<std::chrono::milliseconds> receiveTimeout) {
  return Impl::json(
      impl_, Request{"POST", std::move(path), {}, body.dump(), receiveTimeout, impl_->options.maxJsonAnswerBytes});
}

Task<ApiResponse> ApiClient::authPatch(std::string path, nlohmann::ordered_json body) {
  return Impl::json(
      impl_, Request{"PATCH", std::move(path), {}, body.dump(), std::nullopt, impl_->options.maxJsonAnswerBytes});
}

Task<ApiResponse> ApiClient::authDelete(std::string path) {
  return Impl::json(
      impl_, Request{"DELETE", std::move(path), {}, std::nullopt, std::nullopt, impl_->options.maxJsonAnswerBytes});
}

Task<ApiDownload> ApiClient::authDownload(std::string path, std::size_t maxBytes) {
  return Impl::download(impl_, Request{"GET", std::move(path), {}, std::nullopt, std::nullopt, maxBytes, true});
}

Task<LoginResult> ApiClient::loginPassword(std::string email, std::string password, std::string totpCode) {
  nlohmann::ordered_json body;
  body["email"] = std::move(email);
  body["password"] = std::move(password);
  // The service's sign-in e-mails are always in this language, whatever the interface shows.
  body["locale"] = "ru";
  if (!totpCode.empty()) body["totp_code"] = std::move(totpCode);
  return Impl::login(impl_, "/v1/auth/login-password", std::move(body));
}

Task<RequestCodeResult> ApiClient::requestLoginCode(std::string email, std::string locale) {
  nlohmann::ordered_json body;
  body["email"] = std::move(email);
  body["locale"] = std::move(locale);
  return Impl::requestCode(impl_, std::move(body));
}

Task<LoginResult> ApiClient::verifyLoginCode(std::string email, std::string code, std::string locale,
                                             std::string totpCode) {
  nlohmann::ordered_json body;
  body["email"] = std::move(email);
  body["code"] = std::move(code);
  if (!totpCode.empty()) body["totp_code"] = std::move(totpCode);
  body["locale"] = std::move(locale);
  return Impl::login(impl_, "/v1/auth/verify-code", std::move(body));
}

std::string shortenedText(const std::string& text, std::size_t maxChars) {
  if (maxChars == 0) return {};
  const auto startsCharacter = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80; };
  // The byte where the maxChars-th character begins, and whether there is one more after it.
  std::size_t chars = 0;
  std::size_t cut = std::string::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!startsCharacter(i)) continue;
    if (chars == maxChars - 1) cut = i;
    if (++chars > maxChars) return text.substr(0, cut) + "\u2026";
  }
  return text;
}

LoginResult decodeLoginResult(const nlohmann::json& body) {
  if (!body.is_object()) throw ApiDecodeException("The sign-in answer is not a JSON object");
  auto session = body.find("session");
  if (session != body.end() && !session->is_null() && !session->is_object()) {
    throw ApiDecodeException("The sign-in answer's \"session\" is not an object");
  }
  auto token = body.find("token");
  if (token == body.end() || !token->is_string()) {
    throw ApiDecodeException("The sign-in answer has no text \"token\"");
  }
  return LoginResult{token->get<std::string>()};
}

}  // namespace velmorin
