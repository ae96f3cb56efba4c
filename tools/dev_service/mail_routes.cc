// Mail routes under /v1/dashboard/mail/: mailboxes, folders, message lists, messages, read
// flags, attachment downloads, sending with idempotency keys, the outgoing queue and analytics.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mail_store.h"
#include "service.h"

namespace devservice {

namespace {

// Every mail route starts with this; pathId compares the raw target against prefixes built from
// it.
constexpr std::string_view kBase = "/v1/dashboard/mail/";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // -1 marks a non-hex character, which makes pathId reject the escape.
  return -1;
}

// The id between `prefix` and `suffix` of the request's raw path, percent-decoded. None unless
// it is exactly one non-empty path segment: an id must arrive with its own slashes escaped.
std::optional<std::string> pathId(const httplib::Request& request, std::string_view prefix, std::string_view suffix) {
  // The raw target is used, not the decoded path, so an escaped slash stays inside the id; query
  // and fragment are cut first.
  std::string_view raw = request.target;
  raw = raw.substr(0, raw.find_first_of("?#"));
  // The target must be longer than prefix plus suffix, so the id is never empty.
  if (raw.size() <= prefix.size() + suffix.size() || raw.substr(0, prefix.size()) != prefix ||
      raw.substr(raw.size() - suffix.size()) != suffix) {
    return std::nullopt;
  }
  const std::string_view segment = raw.substr(prefix.size(), raw.size() - prefix.size() - suffix.size());
  // Example: target ".../messages/a%2Fb/read?x=1" with prefix ".../messages/" and suffix "/read"
  // leaves segment "a%2Fb", which decodes to "a/b"; "a/b/read" is refused here.
  if (segment.find('/') != std::string_view::npos) return std::nullopt;
  std::string decoded;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      decoded += segment[i];
      continue;
    }
    // A truncated escape such as a trailing "%4" is refused rather than copied.
    if (i + 2 >= segment.size()) return std::nullopt;
    const int high = hexValue(segment[i + 1]);
    const int low = hexValue(segment[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // Any byte can result, including NUL.
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

std::map<std::string, std::string> queryOf(const httplib::Request& request) {
  std::map<std::string, std::string> query;
  // request.params is a multimap, so emplace keeps the first value of a repeated key and drops the
  // rest.
  for (const auto& [key, value] : request.params) query.emplace(key, value);
  return query;
}

// Percent-encodes a file name for Content-Disposition's filename* parameter.
std::string encodeFilename(const std::string& name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Only letters, digits, '.', '-' and '_' pass; every other byte, including each UTF-8 byte,
  // becomes %XX in upper case, so "a b.pdf" gives "a%20b.pdf".
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
        c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void writeReply(httplib::Response& response, const MailReply& reply) {
  // A reply with bytes is a download with its own status and content type; any other is sent as
  // JSON.
  if (reply.bytes) {
    response.status = reply.status;
    response.set_header("Content-Disposition", "attachment; filename*=UTF-8''" + encodeFilename(reply.filename));
    response.set_content(*reply.bytes, reply.contentType.c_str());
    return;
  }
  sendJson(response, reply.status, reply.body);
}

class MailRoutes {
 public:
  // One instance is shared by every route lambda through shared_ptr, so it lives as long as the
  // server's handlers.
  MailRoutes(Service& service, std::shared_ptr<MailStore> store) : service_(service), store_(std::move(store)) {}

  // Authenticates, then runs `operation` on the signed-in user's mail.
  void handle(const httplib::Request& request, httplib::Response& response,
              const std::function<MailReply(UserMail&)>& operation) {
    // Authentication comes first, so an unsigned request gets 401 before anything else is looked
    // at.
    if (const auto user = signedIn(request, response)) writeReply(response, store_->withUser(*user, operation));
  }

  // As handle, for routes that take a JSON object body.
  void handleBody(const httplib::Request& request, httplib::Response& response,
                  const std::function<MailReply(UserMail&, const nlohmann::json&)>& operation) {
    const auto user = signedIn(request, response);
    if (!user) return;
    // Parsing without exceptions: invalid JSON yields a discarded value, which is not an object
    // and so gets 400.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object()) {
      sendError(response, 400, "request body must be a JSON object");
      return;
    }
    writeReply(response, store_->withUser(*user, [&](UserMail& mail) { return operation(mail, body); }));
  }

  // As handle, for routes with an id in the path.
  void handleId(const httplib::Request& request, httplib::Response& response, std::string_view prefix,
                std::string_view suffix, const std::function<MailReply(UserMail&, const std::string&)>& operation) {
    const auto user = signedIn(request, response);
    if (!user) return;
    const auto id = pathId(request, prefix, suffix);
    // A malformed or multi-segment id answers 404, after authentication.
    if (!id) {
      sendError(response, 404, "not found");
      return;
    }
    writeReply(response, store_->withUser(*user, [&](UserMail& mail) { return operation(mail, *id); }));
  }

 private:
  // The signed-in user, or none after answering 401.
  std::optional<std::string> signedIn(const httplib::Request& request, httplib::Response& response) {
    auto user = service_.authenticate(request);
    // The 401 is written here, so callers only return when this gives none.
    if (!user) sendError(response, 401, "unauthorized");
    return user;
  }

  Service& service_;
  std::shared_ptr<MailStore> store_;
};

}  // namespace

void registerMailRoutes(httplib::Server& server, Service& service, int extraMessages, bool testControl,
                        std::optional<int> seedClock) {
  const auto nowSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // seedClock counts minutes after UTC midnight: the start is today's midnight plus seedClock*60
  // seconds, moved back one day if that is still ahead. With the time at 10:00 UTC and seedClock
  // 720, 12:00 today is ahead, so the start is 12:00 yesterday.
  auto startSeconds = nowSeconds;
  if (seedClock) {
    startSeconds = nowSeconds - nowSeconds % 86400 + std::int64_t{*seedClock} * 60;
    if (startSeconds > nowSeconds) startSeconds -= 86400;
  }
  // The store is shared by the reset hook and the routes.
  auto store = std::make_shared<MailStore>(startSeconds, nullptr, extraMessages);
  // A test reset brings every user back to the seeded mail.
  service.onReset([store] { store->reset(); });
  auto routes = std::make_shared<MailRoutes>(service, store);
  const std::string base(kBase);
  using Request = const httplib::Request&;
  using Response = httplib::Response&;

  server.Get(base + "accounts", [routes](Request request, Response response) {
    routes->handle(request, response, [](UserMail& mail) { return mail.listAccounts(); });
  });
  server.Post(base + "accounts", [routes](Request request, Response response) {
    routes->handleBody(request, response,
                       [](UserMail& mail, const nlohmann::json& body) { return mail.createAccount(body); });
  });
  // The pattern matches any text, slashes included, so such requests reach handleId, which answers
  // 404 for ids that are not one segment.
  server.Delete(base + R"(accounts/([\s\S]+))", [routes, base](Request request, Response response) {
    routes->handleId(request, response, base + "accounts/", "",
                     [](UserMail& mail, const std::string& id) { return mail.deleteAccount(id); });
  });
  server.Patch(base + R"(accounts/([\s\S]+)/credential)", [routes, base](Request request, Response response) {
    // Parsed before handleId, but checked inside the operation, so 401 and 404 come before a bad
    // body's 400.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    routes->handleId(request, response, base + "accounts/", "/credential",
                     [&body](UserMail& mail, const std::string& id) {
                       if (!body.is_object()) return MailReply::error(400, "request body must be a JSON object");
                       return mail.updateCredential(id, body);
                     });
  });
  server.Get(base + R"(accounts/([\s\S]+)/folders)", [routes, base](Request request, Response response) {
    routes->handleId(request, response, base + "accounts/", "/folders",
                     [](UserMail& mail, const std::string& id) { return mail.listFolders(id); });
  });
  server.Get(base + "inbox", [routes](Request request, Response response) {
    // The query is copied out before the store is locked and the operation runs.
    const auto query = queryOf(request);
    routes->handle(request, response, [&query](UserMail& mail) { return mail.listInbox(query); });
  });
  server.Get(base + R"(folders/([\s\S]+)/messages)", [routes, base](Request request, Response response) {
    const auto query = queryOf(request);
    routes->handleId(request, response, base + "folders/", "/messages",
                     [&query](UserMail& mail, const std::string& id) { return mail.listFolderMessages(id, query); });
  });
  server.Get(base + R"(messages/([\s\S]+))", [routes, base](Request request, Response response) {
    routes->handleId(request, response, base + "messages/", "",
                     [](UserMail& mail, const std::string& id) { return mail.getMessage(id); });
  });
  server.Post(base + R"(messages/([\s\S]+)/read)", [routes, base](Request request, Response response) {
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    routes->handleId(request, response, base + "messages/", "/read", [&body](UserMail& mail, const std::string& id) {
      if (!body.is_object()) return MailReply::error(400, "request body must be a JSON object");
      return mail.setRead(id, body);
    });
  });
  server.Get(base + R"(attachments/([\s\S]+)/download)", [routes, base](Request request, Response response) {
    routes->handleId(request, response, base + "attachments/", "/download",
                     [](UserMail& mail, const std::string& id) { return mail.downloadAttachment(id); });
  });
  if (testControl) {
    // Registered only with test control, and outside kBase.
    server.Post("/test-control/deliver", [routes](Request request, Response response) {
      routes->handleBody(request, response,
                         [](UserMail& mail, const nlohmann::json& body) { return mail.deliver(body); });
    });
  }
  server.Post(base + "send", [routes](Request request, Response response) {
    // Idempotency keys and the outgoing queue are handled by UserMail::send; this route only
    // checks the body is an object.
    routes->handleBody(request, response, [](UserMail& mail, const nlohmann::json& body) { return mail.send(body); });
  });
  server.Get(base + "sent", [routes](Request request, Response response) {
    const auto query = queryOf(request);
    routes->handle(request, response, [&query](UserMail& mail) { return mail.listOutgoing(query); });
  });
  server.Get(base + "analytics", [routes](Request request, Response response) {
    // Read-only like the lists: no body, and the reply is whatever UserMail::analytics returns.
    routes->handle(request, response, [](UserMail& mail) { return mail.analytics(); });
  });
}

}  // namespace devservice
