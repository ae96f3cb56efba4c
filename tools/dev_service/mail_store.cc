/*
 * Serves an in-memory mail backend in which each user name gets its own copy of one seeded data
 * set. MailStore builds the seed once and, under a mutex, lazily creates a UserMail for each user
 * from it. A UserMail holds accounts, folders, messages (kept newest first), and outgoing sends,
 * and each handler returns a MailReply carrying either a status with JSON or raw attachment bytes.
 * Time comes only from the injected clock: account status and send state are worked out on read
 * from stored deadlines, and most handlers call advance() first so that sends whose settle time
 * has passed get their copy in Sent. Message and send lists are paged with opaque cursors that
 * encode the list key, a time and an id.
 */
#include "mail_store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string_view>
#include <utility>
#include <variant>

#include "mail_seed.h"

namespace devservice {

namespace {

// How long a newly created or re-credentialed account reports "connecting" before its settled
// status and sync error show.
constexpr std::int64_t kConnectingMillis = 4000;
// Delays until an outgoing send reports its final state, chosen in send(): 2.5 s when sent, 3 s
// when failed, 8 s when uncertain.
constexpr std::int64_t kSettleSentMillis = 2500;
constexpr std::int64_t kSettleFailedMillis = 3000;
constexpr std::int64_t kSettleUncertainMillis = 8000;
// A "limit" query value is clamped into 1..kMaxPageSize, and pages use kDefaultPageSize when it is
// absent.
constexpr int kDefaultPageSize = 30;
constexpr int kMaxPageSize = 100;
// At most 10 files per send and 10 MiB of decoded bytes summed over all of them, not per file.
constexpr std::size_t kMaxAttachments = 10;
constexpr std::size_t kMaxAttachmentBytes = std::size_t{10} * 1024 * 1024;
// Snippet length in bytes, counted before the ellipsis is appended.
constexpr std::size_t kSnippetLength = 140;

// Default clock used when MailStore gets no clock: milliseconds since the Unix epoch.
std::int64_t systemNowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Role names used in folder listings; allMail is reported as "all", and "other" covers values
// outside the listed cases.
const char* roleName(FolderRole role) {
  switch (role) {
    case FolderRole::inbox:
      return "inbox";
    case FolderRole::sent:
      return "sent";
    case FolderRole::drafts:
      return "drafts";
    case FolderRole::spam:
      return "spam";
    case FolderRole::trash:
      return "trash";
    case FolderRole::archive:
      return "archive";
    case FolderRole::allMail:
      return "all";
    case FolderRole::starred:
      return "starred";
    case FolderRole::important:
      return "important";
  }
  return "other";
}

// Strips space, tab, CR and LF from both ends; an empty or all-blank input gives "".
std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// ASCII-only lowercasing: bytes outside A–Z, including UTF-8 sequences, are unchanged. It is used
// to compare addresses and domains without case.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Accepts exactly one '@' that is neither first nor last, and no whitespace, angle brackets,
// commas, semicolons or quotes. So "a@b" passes (no dot is required), while "Name <a@b>" and "a@b,
// c@d" fail.
bool isPlainAddress(const std::string& address) {
  const auto at = address.find('@');
  if (at == std::string::npos || at == 0 || at + 1 >= address.size()) return false;
  if (address.find('@', at + 1) != std::string::npos) return false;
  return address.find_first_of(" \t\r\n<>,;\"") == std::string::npos;
}

// ---- Base64: standard for uploads, URL-safe without padding for cursors.

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Cursors use this alphabet so they can sit in a query string without escaping.
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Each whole 3-byte group becomes 4 characters. A 1-byte tail gives 2 characters and a 2-byte tail
// gives 3, followed by "==" or "=" when pad is set. Example: "Ma" is 0x4D 0x61, the group is
// 0x4D6100, the 6-bit values are 19, 22 and 4, which gives "TWE", or "TWE=" with padding.
std::string encodeBase64(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16) |
                                (std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(group >> shift) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t group = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) group |= std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    if (rest == 2) out += alphabet[(group >> 6) & 63];
    if (pad) out += rest == 2 ? "=" : "==";
  }
  return out;
}

// Strict decoding: only the alphabet, padding only at the end, no stray bits.
std::optional<std::string> decodeBase64(std::string_view text, const char* alphabet) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // Trailing '=' has already been removed. A length of 4n+1 cannot encode whole bytes, because a
  // single last character carries only 6 bits.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    // Only the first 64 alphabet characters are searched, so any other character is rejected,
    // including a '=' left inside the text and a NUL.
    const char* found = std::char_traits<char>::find(alphabet, 64, c);
    if (found == nullptr) return std::nullopt;
    // Each character adds 6 bits, and a byte is emitted whenever 8 or more bits are pending. Bits
    // pushed out of the top of the 32-bit buffer are no longer needed at that point.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(found - alphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  // The 2 or 4 leftover bits must be zero, so each byte string has only one accepted encoding. For
  // example, "TWE" decodes to "Ma" with leftover bits 00, while "TWF" leaves 01 and is rejected.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// Readable text of a body for the list's snippet: tags and scripts dropped, white space folded,
// cut to a length on a UTF-8 boundary.
std::string snippetOf(const StoredMessage& message) {
  // Plain text is preferred; the HTML body is processed only when the text body is empty.
  std::string source = message.bodyText;
  if (source.empty()) {
    std::string html = message.bodyHtml;
    // Style and script blocks are removed with their contents. An unclosed block removes
    // everything from its start, and the search resumes at the same position after each erase.
    for (const char* tag : {"style", "script"}) {
      const std::string open = std::string("<") + tag, close = std::string("</") + tag + ">";
      for (auto start = html.find(open); start != std::string::npos; start = html.find(open, start)) {
        const auto end = html.find(close, start);
        html.erase(start, end == std::string::npos ? std::string::npos : end + close.size() - start);
      }
    }
    // Each remaining tag becomes one space so words in adjacent elements do not run together, and
    // text inside tags is dropped.
    bool inTag = false;
    for (char c : html) {
      if (c == '<') {
        inTag = true;
        source += ' ';
      } else if (c == '>') {
        inTag = false;
      } else if (!inTag) {
        source += c;
      }
    }
    // Entities are decoded after tags are stripped, so a decoded "&lt;" cannot start a tag. The
    // search resumes after the inserted text, so the inserted text is not scanned again.
    for (const auto& [entity, text] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"&amp;", "&"}, {"&nbsp;", " "}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}}) {
      for (auto pos = source.find(entity); pos != std::string::npos; pos = source.find(entity, pos + text.size())) {
        source.replace(pos, entity.size(), text);
      }
    }
  }
  // Runs of whitespace collapse to one space. Leading blanks are dropped because space is set only
  // after content, and trailing blanks are dropped because a space is emitted only before the next
  // visible character.
  std::string folded;
  bool space = false;
  for (char c : source) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      space = !folded.empty();
      continue;
    }
    if (space) folded += ' ';
    space = false;
    folded += c;
  }
  if (folded.size() <= kSnippetLength) return folded;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut lands on the start of a
  // character. Example: if byte 140 continues a two-byte letter that starts at 139, cut becomes
  // 139 and the whole letter is dropped. The appended ellipsis is multi-byte, so the result can
  // exceed 140 bytes.
  std::size_t cut = kSnippetLength;
  while (cut > 0 && (static_cast<unsigned char>(folded[cut]) & 0xC0) == 0x80) --cut;
  return folded.substr(0, cut) + "…";
}

// Page position of an item: newest first, ties by id descending.
struct Position {
  // Seconds for message lists, milliseconds for the outgoing list.
  std::int64_t time;
  std::string id;
};

// Strict ordering with the later time first and ties broken by the greater id. Two positions with
// the same time and id compare as equal.
bool before(const Position& a, const Position& b) { return a.time != b.time ? a.time > b.time : a.id > b.id; }

// Joins the list key, time and id with newlines and encodes them as unpadded URL-safe Base64.
// Example: key "inbox", time 1700000000 and id "msg_1" encode the text "inbox\n1700000000\nmsg_1".
std::string makeCursor(const std::string& listKey, const Position& last) {
  return encodeBase64(listKey + "\n" + std::to_string(last.time) + "\n" + last.id, kUrlSafe, false);
}

// A cursor made for a different list key is rejected, so a cursor from one folder cannot page
// another. Everything after the second newline is taken as the id.
std::optional<Position> readCursor(const std::string& listKey, const std::string& cursor) {
  const auto decoded = decodeBase64(cursor, kUrlSafe);
  if (!decoded) return std::nullopt;
  const auto first = decoded->find('\n');
  const auto second = first == std::string::npos ? std::string::npos : decoded->find('\n', first + 1);
  if (second == std::string::npos || decoded->substr(0, first) != listKey) return std::nullopt;
  const std::string time = decoded->substr(first + 1, second - first - 1);
  // At most 18 characters of digits and minus signs keeps the value inside the 64-bit range that
  // stoll accepts.
  if (time.empty() || time.find_first_not_of("-0123456789") != std::string::npos || time.size() > 18) {
    return std::nullopt;
  }
  return Position{std::stoll(time), decoded->substr(second + 1)};
}

// An empty "after" means the page starts at the newest item.
struct PageWindow {
  int limit = kDefaultPageSize;
  std::optional<Position> after;
};

// Reads "limit" and "cursor"; an error reply when either is unusable.
std::variant<PageWindow, MailReply> readPageQuery(const std::map<std::string, std::string>& query,
                                                  const std::string& listKey) {
  PageWindow window;
  if (const auto limit = query.find("limit"); limit != query.end()) {
    const std::string& text = limit->second;
    // At most four digits keeps stoi in range. "0" clamps to 1 and "5000" clamps to 100, while
    // "-1" or "10a" get a 400 reply.
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) {
      return MailReply::error(400, "invalid limit");
    }
    window.limit = std::clamp(std::stoi(text), 1, kMaxPageSize);
  }
  if (const auto cursor = query.find("cursor"); cursor != query.end()) {
    // The cursor must have been made for this same listKey.
    window.after = readCursor(listKey, cursor->second);
    if (!window.after) return MailReply::error(400, "invalid cursor");
  }
  return window;
}

// Returns the path of the first default folder with this role for the provider, or "" when the
// provider has no such folder.
std::string roleFolderPath(const std::string& provider, FolderRole role) {
  for (const auto& folder : defaultFolders(provider)) {
    if (folder.role == role) return folder.path;
  }
  return "";
}

}  // namespace

// Replies built here carry JSON; attachment downloads instead fill bytes, contentType and
// filename.
MailReply MailReply::json(int status, nlohmann::json body) {
  MailReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// Every error reply has the body {"error": text}.
MailReply MailReply::error(int status, const std::string& text) {
  return json(status, nlohmann::json{{"error", text}});
}

// ---- UserMail

UserMail::UserMail(const MailSeed& seed, std::function<std::int64_t()> nowMillis)
    : nowMillis_(std::move(nowMillis)),
      accounts_(seed.accounts),
      folders_(seed.folders),
      messages_(seed.messages),
      outgoing_(seed.outgoing) {
  // Seeded sends are indexed too, so reusing a seeded idempotency key counts as a duplicate. When
  // two seeded entries share a key, the later one wins.
  for (const auto& outgoing : outgoing_) outgoingByKey_[outgoing.idempotencyKey] = outgoing.id;
}

// Ids are the prefix plus 12 hex digits of a mixed value plus 4 hex digits of the counter.
std::string UserMail::newId(const char* prefix) {
  // Distinct from the seed's ids (16 hex digits) and from each other.
  char text[40];
  // The counter is incremented before mixing, so every call here produces a new value. It is
  // scrambled by multiplication and then XORed with the current clock.
  const std::uint64_t mixed = (++idCounter_ * 0x9E3779B97F4A7C15ull) ^ static_cast<std::uint64_t>(nowMillis());
  // The last four digits are the counter modulo 65536; for example, the first id made here ends in
  // "0001".
  std::snprintf(text, sizeof text, "%s%012llx%04llx", prefix,
                static_cast<unsigned long long>(mixed & 0xFFFFFFFFFFFFull),
                static_cast<unsigned long long>(idCounter_ & 0xFFFF));
  return text;
}

// Linear search. The returned pointer points into accounts_ and is used only until the next change
// to it.
const StoredAccount* UserMail::findAccount(const std::string& id) const {
  for (const auto& account : accounts_) {
    if (account.id == id) return &account;
  }
  return nullptr;
}

// Linear search that returns a mutable message, used for read-flag updates and reply lookups.
StoredMessage* UserMail::findMessage(const std::string& id) {
  for (auto& message : messages_) {
    if (message.id == id) return &message;
  }
  return nullptr;
}

// Each outgoing entry is handled once because copiedToSent is set even for failed or uncertain
// sends. Only sends that end as "sent" gain a Sent copy, and a send whose account was deleted gets
// none.
void UserMail::advance() {
  const std::int64_t now = nowMillis();
  for (auto& outgoing : outgoing_) {
    if (outgoing.copiedToSent || now < outgoing.settlesAtMillis) continue;
    outgoing.copiedToSent = true;
    if (outgoing.finalState != "sent") continue;
    const StoredAccount* account = findAccount(outgoing.accountId);
    if (account == nullptr) continue;
    StoredMessage copy;
    copy.id = newId("msg_");
    copy.threadId = newId("thr_");
    copy.accountId = account->id;
    // The sender is "Name <email>" when a display name exists, otherwise the bare address.
    copy.from = account->displayName.empty() ? account->email : account->displayName + " <" + account->email + ">";
    copy.to = outgoing.to;
    copy.subject = outgoing.subject;
    copy.bodyText = outgoing.bodyText;
    copy.category = "primary";
    // The copy is dated at the settle time, not at the call, so it keeps the same date however
    // late advance runs.
    copy.sentAt = outgoing.settlesAtMillis / 1000;
    copy.isRead = true;
    copy.place = FolderRole::sent;
    // Uploaded files, bytes included, go into the copy, so attachments in Sent can be downloaded.
    copy.attachments = outgoing.files;
    // Keep the list sorted newest first.
    const auto at = std::find_if(messages_.begin(), messages_.end(),
                                 [&](const StoredMessage& message) { return message.sentAt <= copy.sentAt; });
    // Inserts before the first message that is not newer, which keeps messages_ newest first. With
    // equal timestamps the new copy goes ahead of existing ones.
    messages_.insert(at, std::move(copy));
  }
}

// Drops a new message into the inbox of the first account. "from" and "subject" must be strings,
// while a missing or non-string "body_text" gives an empty body.
MailReply UserMail::deliver(const nlohmann::json& body) {
  const auto from = body.find("from");
  const auto subject = body.find("subject");
  if (from == body.end() || !from->is_string() || subject == body.end() || !subject->is_string()) {
    return MailReply::error(400, "from and subject are required");
  }
  // With no accounts there is no inbox to deliver to, so the reply is 409.
  if (accounts_.empty()) return MailReply::error(409, "no mailbox to deliver to");
  StoredMessage message;
  message.id = newId("msg_");
  message.threadId = newId("thr_");
  message.accountId = accounts_.front().id;
  message.from = from->get<std::string>();
  message.to = {accounts_.front().email};
  message.subject = subject->get<std::string>();
  const auto text = body.find("body_text");
  message.bodyText = text != body.end() && text->is_string() ? text->get<std::string>() : std::string();
  message.category = "primary";
  message.sentAt = nowMillis() / 1000;
  message.place = FolderRole::inbox;
  const std::string id = message.id;
  // Newest first, as the seed is kept.
  const auto at = std::find_if(messages_.begin(), messages_.end(),
                               [&](const StoredMessage& stored) { return stored.sentAt <= message.sentAt; });
  // Same insertion rule as in advance(), so the newest-first order is kept.
  messages_.insert(at, std::move(message));
  return MailReply::json(200, {{"id", id}});
}

// Role folders are views. All mail shows everything except spam, trash and drafts; starred and
// important show flagged messages outside spam and trash; every other folder matches on place. One
// message can therefore count in several folders' unread totals.
bool UserMail::inFolder(const StoredMessage& message, const StoredFolder& folder) const {
  if (message.accountId != folder.accountId) return false;
  const bool binned = message.place == FolderRole::spam || message.place == FolderRole::trash;
  switch (folder.role) {
    case FolderRole::allMail:
      return !binned && message.place != FolderRole::drafts;
    case FolderRole::starred:
      return !binned && message.starred;
    case FolderRole::important:
      return !binned && message.important;
    default:
      return message.place == folder.role;
  }
}

// Status is worked out at read time from connectingUntil, so no timer is needed to end the
// connecting phase.
nlohmann::json UserMail::accountJson(const StoredAccount& account) const {
  const std::int64_t now = nowMillis();
  const bool connecting = now < account.connectingUntil;
  const std::string status = connecting ? "connecting" : account.settledStatus;
  nlohmann::json json = {
      {"id", account.id},
      {"email_address", account.email},
      {"display_name", account.displayName},
      {"provider", account.provider},
      {"status", status},
      {"username", account.username},
      {"imap_host", account.imapHost},
      {"imap_port", account.imapPort},
      {"imap_security", account.imapSecurity},
      {"smtp_host", account.smtpHost},
      {"smtp_port", account.smtpPort},
      {"smtp_security", account.smtpSecurity},
  };
  // While connecting, both the sync time and the error are null.
  if (connecting) {
    json["last_synced_at"] = nullptr;
  } else if (status == "ok") {
    // A healthy mailbox syncs continuously: it last synced within the minute.
    const std::int64_t seconds = now / 1000;
    // Healthy accounts report now rounded down to the minute; for example, 10:00:47 UTC becomes
    // "…T10:00:00Z".
    json["last_synced_at"] = isoUtc(seconds - seconds % 60);
  } else {
    json["last_synced_at"] = account.lastSyncedAt ? nlohmann::json(isoUtc(*account.lastSyncedAt)) : nullptr;
  }
  // A stored sync error stays hidden until the connecting window ends, so a wrong password shows
  // its error only after kConnectingMillis.
  json["last_sync_error"] = !connecting && account.lastSyncError ? nlohmann::json(*account.lastSyncError) : nullptr;
  return json;
}

// folder_id has the "accountId:path" form that createAccount gives folders. When the message's
// place has no folder for this provider, the all-mail path is used. A message whose account is
// missing gets an empty folder id and email.
nlohmann::json UserMail::listItemJson(const StoredMessage& message) const {
  const StoredAccount* account = findAccount(message.accountId);
  std::string folder;
  if (account != nullptr) {
    std::string path = roleFolderPath(account->provider, message.place);
    if (path.empty()) path = roleFolderPath(account->provider, FolderRole::allMail);
    folder = account->id + ":" + path;
  }
  return {
      {"id", message.id},
      {"thread_id", message.threadId},
      {"account_id", message.accountId},
      {"account_email", account != nullptr ? account->email : ""},
      {"folder_id", folder},
      {"from_address", message.from},
      {"subject", message.subject},
      {"snippet", snippetOf(message)},
      {"is_read", message.isRead},
      {"sent_at", isoUtc(message.sentAt)},
      {"has_attachments", !message.attachments.empty()},
      {"category", message.category},
  };
}

// Sorts the given pointers newest first and resumes strictly after the cursor position, so paging
// still works if the cursor's own message is gone. Example with 65 items and limit 30: pages hold
// items 0–29, 30–59 and 60–64, and only the first two carry a next_cursor.
MailReply UserMail::messagePage(std::vector<const StoredMessage*> messages,
                                const std::map<std::string, std::string>& query, const std::string& listKey) {
  const auto window = readPageQuery(query, listKey);
  // A bad limit or cursor is returned as the 400 reply that readPageQuery built.
  if (const auto* error = std::get_if<MailReply>(&window)) return *error;
  const auto& page = std::get<PageWindow>(window);
  std::stable_sort(messages.begin(), messages.end(), [](const StoredMessage* a, const StoredMessage* b) {
    return before({a->sentAt, a->id}, {b->sentAt, b->id});
  });
  auto it = messages.begin();
  if (page.after) {
    it = std::find_if(messages.begin(), messages.end(), [&](const StoredMessage* message) {
      return before(*page.after, {message->sentAt, message->id});
    });
  }
  nlohmann::json data = nlohmann::json::array();
  const StoredMessage* last = nullptr;
  for (int count = 0; it != messages.end() && count < page.limit; ++it, ++count) {
    data.push_back(listItemJson(**it));
    last = *it;
  }
  nlohmann::json body = {{"data", std::move(data)}, {"next_cursor", nullptr}};
  // A next cursor is made only when items remain past this page, and it points at the last item
  // shown.
  if (it != messages.end() && last != nullptr) body["next_cursor"] = makeCursor(listKey, {last->sentAt, last->id});
  return MailReply::json(200, std::move(body));
}

// Runs advance() first so that sends due by now have their Sent copies.
MailReply UserMail::listAccounts() {
  advance();
  nlohmann::json data = nlohmann::json::array();
  for (const auto& account : accounts_) data.push_back(accountJson(account));
  return MailReply::json(200, {{"data", std::move(data)}});
}

// Validates every field before creating anything, so a rejected request leaves the store
// unchanged.
MailReply UserMail::createAccount(const nlohmann::json& body) {
  auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // Ports must be JSON integers from 1 to 65535; strings and floats are rejected.
  auto port = [&](const char* key) -> std::optional<int> {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_number_integer()) return std::nullopt;
    const auto value = it->get<std::int64_t>();
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<int>(value);
  };
  // All these keys must be present as strings. Only the email address, password, provider and
  // security modes are checked further; display name, username and hosts may be empty.
  for (const char* key : {"email_address", "display_name", "provider", "username", "password", "imap_host",
                          "imap_security", "smtp_host", "smtp_security"}) {
    if (!text(key)) return MailReply::error(400, std::string(key) + " must be a string");
  }
  const std::string email = trim(*text("email_address"));
  if (!isPlainAddress(email)) return MailReply::error(400, "invalid email address");
  const std::string provider = *text("provider");
  static const std::set<std::string> kProviders = {"gmail", "outlook", "yandex", "mailru", "custom"};
  // Only these five provider names are accepted.
  if (kProviders.count(provider) == 0) return MailReply::error(400, "unsupported provider");
  if (text("password")->empty()) return MailReply::error(400, "password is required");
  const auto imapPort = port("imap_port");
  const auto smtpPort = port("smtp_port");
  if (!imapPort || !smtpPort) return MailReply::error(400, "invalid port");
  static const std::set<std::string> kSecurity = {"ssl", "starttls", "none"};
  if (kSecurity.count(*text("imap_security")) == 0 || kSecurity.count(*text("smtp_security")) == 0) {
    return MailReply::error(400, "invalid security mode");
  }
  const std::string imapHost = trim(*text("imap_host"));
  const std::string smtpHost = trim(*text("smtp_host"));
  // Only a custom provider requires both hosts; the others accept empty hosts.
  if (provider == "custom" && (imapHost.empty() || smtpHost.empty())) {
    return MailReply::error(400, "imap_host and smtp_host are required for a custom provider");
  }
  // Duplicate check compares addresses case-insensitively (ASCII only).
  for (const auto& account : accounts_) {
    if (lower(account.email) == lower(email)) return MailReply::error(409, "mailbox already connected");
  }

  StoredAccount account;
  account.id = newId("mbx_");
  account.email = email;
  account.displayName = trim(*text("display_name"));
  account.provider = provider;
  // An empty username falls back to the email address.
  account.username = text("username")->empty() ? email : *text("username");
  account.imapHost = imapHost;
  account.imapPort = *imapPort;
  account.imapSecurity = *text("imap_security");
  account.smtpHost = smtpHost;
  account.smtpPort = *smtpPort;
  account.smtpSecurity = *text("smtp_security");
  // The account reports "connecting" for kConnectingMillis from now, whatever its settled status.
  account.connectingUntil = nowMillis() + kConnectingMillis;
  // A password starting with "wrong" stands for one the mail server refuses.
  if (text("password")->rfind("wrong", 0) == 0) {
    account.settledStatus = "auth_error";
    account.lastSyncError = "IMAP LOGIN failed: [AUTHENTICATIONFAILED] Invalid credentials";
  }
  // Each of the provider's default folders is copied with the id "accountId:path".
  for (const auto& folder : defaultFolders(provider)) {
    folders_.push_back({account.id + ":" + folder.path, account.id, folder.displayName, folder.role});
  }
  accounts_.push_back(account);
  return MailReply::json(201, {{"id", account.id}, {"status", "connecting"}});
}

// Removes the account with its folders and messages. Its outgoing entries remain, so listOutgoing
// still shows them, and advance() skips their Sent copies because the account is gone.
MailReply UserMail::deleteAccount(const std::string& accountId) {
  const auto it = std::find_if(accounts_.begin(), accounts_.end(),
                               [&](const StoredAccount& account) { return account.id == accountId; });
  if (it == accounts_.end()) return MailReply::error(404, "mailbox not found");
  accounts_.erase(it);
  std::erase_if(folders_, [&](const StoredFolder& folder) { return folder.accountId == accountId; });
  std::erase_if(messages_, [&](const StoredMessage& message) { return message.accountId == accountId; });
  return MailReply::json(200, {{"id", accountId}, {"deleted", true}});
}

// Restarts the connecting window and sets the settled status from the password prefix; the
// password itself is not stored.
MailReply UserMail::updateCredential(const std::string& accountId, const nlohmann::json& body) {
  auto it = std::find_if(accounts_.begin(), accounts_.end(),
                         [&](const StoredAccount& account) { return account.id == accountId; });
  if (it == accounts_.end()) return MailReply::error(404, "mailbox not found");
  const auto password = body.find("password");
  if (password == body.end() || !password->is_string() || password->get_ref<const std::string&>().empty()) {
    return MailReply::error(400, "password is required");
  }
  it->connectingUntil = nowMillis() + kConnectingMillis;
  if (password->get_ref<const std::string&>().rfind("wrong", 0) == 0) {
    it->settledStatus = "auth_error";
    it->lastSyncError = "IMAP LOGIN failed: [AUTHENTICATIONFAILED] Invalid credentials";
  } else {
    it->settledStatus = "ok";
    it->lastSyncError.reset();
  }
  return MailReply::json(200, {{"id", accountId}, {"status", "connecting"}});
}

// Unread counts are found by scanning every message for every folder of the account, using
// inFolder.
MailReply UserMail::listFolders(const std::string& accountId) {
  advance();
  if (findAccount(accountId) == nullptr) return MailReply::error(404, "mailbox not found");
  nlohmann::json data = nlohmann::json::array();
  for (const auto& folder : folders_) {
    if (folder.accountId != accountId) continue;
    std::int64_t unread = 0;
    for (const auto& message : messages_) {
      if (!message.isRead && inFolder(message, folder)) ++unread;
    }
    data.push_back({{"id", folder.id},
                    {"display_name", folder.displayName},
                    {"unread_count", unread},
                    {"role", roleName(folder.role)}});
  }
  return MailReply::json(200, {{"data", std::move(data)}});
}

// Lists inbox messages of all accounts together, under the cursor key "inbox".
MailReply UserMail::listInbox(const std::map<std::string, std::string>& query) {
  advance();
  std::vector<const StoredMessage*> messages;
  for (const auto& message : messages_) {
    if (message.place == FolderRole::inbox) messages.push_back(&message);
  }
  return messagePage(std::move(messages), query, "inbox");
}

// The cursor key includes the folder id, so cursors cannot cross folders.
MailReply UserMail::listFolderMessages(const std::string& folderId, const std::map<std::string, std::string>& query) {
  advance();
  const auto folder = std::find_if(folders_.begin(), folders_.end(),
                                   [&](const StoredFolder& candidate) { return candidate.id == folderId; });
  if (folder == folders_.end()) return MailReply::error(404, "folder not found");
  std::vector<const StoredMessage*> messages;
  for (const auto& message : messages_) {
    if (inFolder(message, *folder)) messages.push_back(&message);
  }
  return messagePage(std::move(messages), query, "folder:" + folderId);
}

// Builds on the list item, drops the list-only fields, and adds recipients, bodies and attachment
// metadata. Attachment bytes are fetched separately through downloadAttachment.
MailReply UserMail::getMessage(const std::string& messageId) {
  advance();
  const StoredMessage* message = findMessage(messageId);
  if (message == nullptr) return MailReply::error(404, "message not found");
  nlohmann::json json = listItemJson(*message);
  json.erase("snippet");
  json.erase("category");
  json.erase("account_email");
  json["to_addresses"] = message->to;
  json["cc_addresses"] = message->cc;
  json["body_text"] = message->bodyText;
  json["body_html"] = message->bodyHtml;
  nlohmann::json attachments = nlohmann::json::array();
  for (const auto& attachment : message->attachments) {
    attachments.push_back({{"id", attachment.id},
                           {"filename", attachment.filename},
                           {"content_type", attachment.contentType},
                           {"content_id", attachment.contentId},
                           {"size_bytes", attachment.sizeBytes},
                           {"downloadable", attachment.downloadable}});
  }
  json["attachments"] = std::move(attachments);
  return MailReply::json(200, std::move(json));
}

// Does not run advance(). "is_read" must be a JSON boolean.
MailReply UserMail::setRead(const std::string& messageId, const nlohmann::json& body) {
  StoredMessage* message = findMessage(messageId);
  if (message == nullptr) return MailReply::error(404, "message not found");
  const auto isRead = body.find("is_read");
  if (isRead == body.end() || !isRead->is_boolean()) return MailReply::error(400, "is_read must be a boolean");
  message->isRead = isRead->get<bool>();
  return MailReply::json(200, {{"id", messageId}, {"is_read", message->isRead}});
}

// Returns the first attachment with this id found across all messages, including Sent copies.
MailReply UserMail::downloadAttachment(const std::string& attachmentId) {
  advance();
  for (const auto& message : messages_) {
    for (const auto& attachment : message.attachments) {
      if (attachment.id != attachmentId) continue;
      if (!attachment.downloadable) return MailReply::error(422, "attachment is not downloadable");
      MailReply reply;
      // An attachment without stored bytes downloads as an empty body.
      reply.bytes = attachment.bytes ? *attachment.bytes : std::string();
      reply.contentType = attachment.contentType.empty() ? "application/octet-stream" : attachment.contentType;
      reply.filename = attachment.filename;
      return reply;
    }
  }
  return MailReply::error(404, "attachment not found");
}

// The idempotency check runs before any other validation. A repeated key therefore returns the
// original result even when the rest of the body differs or is invalid.
MailReply UserMail::send(const nlohmann::json& body) {
  advance();
  const auto key = body.find("idempotency_key");
  if (key == body.end() || !key->is_string() || key->get_ref<const std::string&>().empty() ||
      key->get_ref<const std::string&>().size() > 200) {
    return MailReply::error(400, "idempotency_key is required");
  }
  const std::string idempotencyKey = key->get<std::string>();
  // The same key again is the same message: answer as the first time, send nothing new.
  if (const auto known = outgoingByKey_.find(idempotencyKey); known != outgoingByKey_.end()) {
    for (const auto& outgoing : outgoing_) {
      if (outgoing.id != known->second) continue;
      // The state reads "sending" until the settle time, then the final state.
      const bool settled = nowMillis() >= outgoing.settlesAtMillis;
      return MailReply::json(202, {{"id", outgoing.id},
                                   {"state", settled ? outgoing.finalState : "sending"},
                                   {"created_at", isoUtc(outgoing.createdAtMillis / 1000)},
                                   {"duplicate", true}});
    }
  }

  const auto accountId = body.find("account_id");
  if (accountId == body.end() || !accountId->is_string()) return MailReply::error(400, "account_id is required");
  const StoredAccount* account = findAccount(accountId->get<std::string>());
  if (account == nullptr) return MailReply::error(404, "mailbox not found");
  const auto to = body.find("to");
  // "to" must be a non-empty array.
  if (to == body.end() || !to->is_array() || to->empty())
    return MailReply::error(400, "at least one recipient is required");
  std::vector<std::string> recipients;
  for (const auto& recipient : *to) {
    // Recipients are trimmed before the check and stored trimmed. The error quotes the raw value,
    // or its JSON dump when it is not a string.
    if (!recipient.is_string() || !isPlainAddress(trim(recipient.get<std::string>()))) {
      return MailReply::error(
          400, "invalid recipient: " + (recipient.is_string() ? recipient.get<std::string>() : recipient.dump()));
    }
    recipients.push_back(trim(recipient.get<std::string>()));
  }
  for (const char* member : {"subject", "body_text"}) {
    const auto it = body.find(member);
    if (it == body.end() || !it->is_string()) return MailReply::error(400, std::string(member) + " must be a string");
  }
  std::optional<std::string> replyTo;
  // An absent or null reply_to_message_id means none; a given one must match a stored message in
  // any account.
  if (const auto it = body.find("reply_to_message_id"); it != body.end() && !it->is_null()) {
    if (!it->is_string() || findMessage(it->get<std::string>()) == nullptr) {
      return MailReply::error(400, "unknown reply_to_message_id");
    }
    replyTo = it->get<std::string>();
  }
  std::vector<StoredAttachment> files;
  std::size_t totalBytes = 0;
  if (const auto it = body.find("attachments"); it != body.end() && !it->is_null()) {
    if (!it->is_array()) return MailReply::error(400, "attachments must be an array");
    // The file count is checked before anything is decoded.
    if (it->size() > kMaxAttachments) return MailReply::error(400, "too many attachments");
    for (const auto& item : *it) {
      const auto filename = item.is_object() ? item.find("filename") : item.end();
      const auto contentType = item.is_object() ? item.find("content_type") : item.end();
      const auto content = item.is_object() ? item.find("content") : item.end();
      if (!item.is_object() || filename == item.end() || !filename->is_string() ||
          filename->get_ref<const std::string&>().empty() || contentType == item.end() || !contentType->is_string() ||
          content == item.end() || !content->is_string()) {
        return MailReply::error(400, "invalid attachment");
      }
      // Content uses the standard alphabet under the strict decoding rules.
      auto bytes = decodeBase64(content->get_ref<const std::string&>(), kStandard);
      if (!bytes) return MailReply::error(400, "attachment content is not valid Base64");
      // The size limit applies to the running total. For example, two 6 MiB files fail on the
      // second with 413.
      totalBytes += bytes->size();
      if (totalBytes > kMaxAttachmentBytes) return MailReply::error(413, "attachments too large");
      StoredAttachment file;
      file.id = newId("att_");
      file.filename = filename->get<std::string>();
      file.contentType = contentType->get<std::string>();
      file.sizeBytes = static_cast<std::int64_t>(bytes->size());
      // The bytes are shared, not copied, when advance() later gives the Sent copy these files.
      file.bytes = std::make_shared<const std::string>(std::move(*bytes));
      files.push_back(std::move(file));
    }
  }

  StoredOutgoing outgoing;
  outgoing.id = newId("out_");
  outgoing.accountId = account->id;
  outgoing.idempotencyKey = idempotencyKey;
  outgoing.to = recipients;
  outgoing.subject = body["subject"].get<std::string>();
  outgoing.bodyText = body["body_text"].get<std::string>();
  outgoing.replyToMessageId = replyTo;
  // listOutgoing reports only this name-and-size summary.
  for (const auto& file : files) outgoing.attachments.push_back({file.filename, file.sizeBytes});
  outgoing.files = std::move(files);
  outgoing.createdAtMillis = nowMillis();
  // How delivery ends: a mailbox that cannot sign in fails; recipients at an ".invalid" domain
  // or "bounce" addresses are rejected; "slow.example" never confirms.
  outgoing.finalState = "sent";
  std::int64_t delay = kSettleSentMillis;
  // Only a settled auth error counts. During the connecting window statusNow gives "connecting",
  // so this rule does not apply then.
  const bool accountBroken = statusNow(*account) == "auth_error";
  for (const auto& recipient : recipients) {
    const std::string address = lower(recipient);
    // isPlainAddress guaranteed exactly one '@', so the domain is the text after it.
    const std::string domain = address.substr(address.find('@') + 1);
    if (accountBroken) {
      outgoing.finalState = "failed";
      outgoing.error = "SMTP AUTH failed: 535 5.7.8 Authentication credentials invalid";
      delay = kSettleFailedMillis;
      break;
    }
    // ".invalid" is 8 characters; "y.invalid" matches, but a bare "invalid" (7 characters) does
    // not.
    const bool invalidDomain = domain.size() >= 8 && domain.compare(domain.size() - 8, 8, ".invalid") == 0;
    // "bounce" may appear anywhere in the lowercased address, domain included.
    if (invalidDomain || address.find("bounce") != std::string::npos) {
      outgoing.finalState = "failed";
      outgoing.error = "550 5.1.1 <" + recipient + ">: Recipient address rejected: User unknown";
      delay = kSettleFailedMillis;
      break;
    }
    if (domain == "slow.example") {
      outgoing.finalState = "uncertain";
      outgoing.error = "Timed out waiting for the mail server to confirm delivery";
      delay = kSettleUncertainMillis;
    }
  }
  outgoing.settlesAtMillis = outgoing.createdAtMillis + delay;
  // Registers the key so a retry returns this send as a duplicate.
  outgoingByKey_[idempotencyKey] = outgoing.id;
  nlohmann::json answer = {
      {"id", outgoing.id}, {"state", "sending"}, {"created_at", isoUtc(outgoing.createdAtMillis / 1000)}};
  outgoing_.push_back(std::move(outgoing));
  return MailReply::json(202, std::move(answer));
}

// Same connecting rule as accountJson, without building JSON.
std::string UserMail::statusNow(const StoredAccount& account) const {
  return nowMillis() < account.connectingUntil ? "connecting" : account.settledStatus;
}

// Lists sends of all accounts under the cursor key "sent", with times in milliseconds.
MailReply UserMail::listOutgoing(const std::map<std::string, std::string>& query) {
  advance();
  const auto window = readPageQuery(query, "sent");
  if (const auto* error = std::get_if<MailReply>(&window)) return *error;
  const auto& page = std::get<PageWindow>(window);
  std::vector<const StoredOutgoing*> items;
  for (const auto& outgoing : outgoing_) items.push_back(&outgoing);
  std::stable_sort(items.begin(), items.end(), [](const StoredOutgoing* a, const StoredOutgoing* b) {
    return before({a->createdAtMillis, a->id}, {b->createdAtMillis, b->id});
  });
  auto it = items.begin();
  if (page.after) {
    it = std::find_if(items.begin(), items.end(), [&](const StoredOutgoing* outgoing) {
      return before(*page.after, {outgoing->createdAtMillis, outgoing->id});
    });
  }
  // The clock is read once, so every item on the page is judged at the same instant.
  const std::int64_t now = nowMillis();
  nlohmann::json data = nlohmann::json::array();
  const StoredOutgoing* last = nullptr;
  for (int count = 0; it != items.end() && count < page.limit; ++it, ++count) {
    const StoredOutgoing& outgoing = **it;
    const bool settled = now >= outgoing.settlesAtMillis;
    nlohmann::json attachments = nlohmann::json::array();
    for (const auto& file : outgoing.attachments) {
      attachments.push_back({{"filename", file.filename}, {"size_bytes", file.sizeBytes}});
    }
    data.push_back(
        {{"id", outgoing.id},
         {"account_id", outgoing.accountId},
         {"to", outgoing.to},
         {"subject", outgoing.subject},
         {"body_text", outgoing.bodyText},
         {"state", settled ? outgoing.finalState : "sending"},
         {"error", settled && outgoing.error ? nlohmann::json(*outgoing.error) : nullptr},
         {"reply_to_message_id", outgoing.replyToMessageId ? nlohmann::json(*outgoing.replyToMessageId) : nullptr},
         {"created_at", isoUtc(outgoing.createdAtMillis / 1000)},
         {"attachments", std::move(attachments)}});
    last = &outgoing;
  }
  nlohmann::json body = {{"data", std::move(data)}, {"next_cursor", nullptr}};
  if (it != items.end() && last != nullptr) body["next_cursor"] = makeCursor("sent", {last->createdAtMillis, last->id});
  return MailReply::json(200, std::move(body));
}

// Counts only received mail of existing accounts and reports category, sender, day, week, mailbox
// and weekday-hour totals.
MailReply UserMail::analytics() {
  advance();
  // Counters that remember the order in which keys first appear.
  struct Counter {
    std::vector<std::string> order;
    std::map<std::string, std::int64_t> counts;
    void add(const std::string& key) {
      // emplace succeeds only on a key's first appearance, so order records first-seen order.
      if (counts.emplace(key, 0).second) order.push_back(key);
      ++counts[key];
    }
    std::int64_t get(const std::string& key) const {
      const auto it = counts.find(key);
      return it == counts.end() ? 0 : it->second;
    }
    std::vector<std::pair<std::string, std::int64_t>> sorted() const {
      std::vector<std::pair<std::string, std::int64_t>> items;
      for (const auto& key : order) items.emplace_back(key, counts.at(key));
      // stable_sort keeps first-seen order among equal counts.
      std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
      return items;
    }
  };
  // Takes at most limit entries from an already sorted list; SIZE_MAX keeps all of them.
  auto buckets = [](const std::vector<std::pair<std::string, std::int64_t>>& items, std::size_t limit) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < items.size() && i < limit; ++i) {
      list.push_back({{"label", items[i].first}, {"count", items[i].second}});
    }
    return list;
  };
  const std::int64_t now = nowMillis() / 1000;
  // The first 10 characters of the ISO form are the UTC date, "YYYY-MM-DD".
  const std::string todayKey = isoUtc(now).substr(0, 10);
  Counter categories, unreadCategories, senders, unreadSenders, days, accounts, unreadAccounts;
  std::vector<std::int64_t> heatmap(168, 0);
  std::int64_t total = 0, unread = 0, attachments = 0, today = 0, lastWeek = 0, previousWeek = 0;
  for (const auto& message : messages_) {
    // Received mail only: not sent, drafted, binned or junk.
    if (message.place != FolderRole::inbox && message.place != FolderRole::archive) continue;
    const StoredAccount* account = findAccount(message.accountId);
    // Messages whose account is missing are left out of every total.
    if (account == nullptr) continue;
    ++total;
    categories.add(message.category);
    senders.add(message.from);
    accounts.add(account->email);
    if (!message.isRead) {
      ++unread;
      unreadCategories.add(message.category);
      unreadSenders.add(message.from);
      unreadAccounts.add(account->email);
    }
    if (!message.attachments.empty()) ++attachments;
    const std::string day = isoUtc(message.sentAt).substr(0, 10);
    days.add(day);
    if (day == todayKey) ++today;
    const std::int64_t age = now - message.sentAt;
    // Age in whole days: 0–6 counts as last week and 7–13 as the week before. For example, 8 days
    // 3 hours is day 8, so it counts in the previous week. Messages dated in the future are in
    // neither.
    if (age >= 0 && age / 86400 <= 6) {
      ++lastWeek;
    } else if (age >= 0 && age / 86400 <= 13) {
      ++previousWeek;
    }
    // Floor division, so times before 1970 fall on the right day.
    const std::int64_t dayNumber = message.sentAt >= 0 ? message.sentAt / 86400 : (message.sentAt - 86399) / 86400;
    const std::int64_t weekday = ((dayNumber % 7) + 7 + 3) % 7;  // 1970-01-01 was a Thursday; 0 = Monday
    // Hour of the day in UTC, kept non-negative for times before 1970.
    const std::int64_t hour = ((message.sentAt % 86400) + 86400) % 86400 / 3600;
    // The index is weekday*24+hour, from 0 (Monday 00:00) to 167 (Sunday 23:00), in UTC.
    ++heatmap[static_cast<std::size_t>(weekday * 24 + hour)];
  }
  nlohmann::json daily = nlohmann::json::array();
  // Fourteen dates, oldest first and ending today, with 0 for days without mail.
  for (int n = 13; n >= 0; --n) {
    const std::string key = isoUtc(now - static_cast<std::int64_t>(n) * 86400).substr(0, 10);
    daily.push_back({{"label", key}, {"count", days.get(key)}});
  }
  nlohmann::json noisy = nlohmann::json::array();
  // Up to six senders ranked by unread count, each also with their total count.
  const auto unreadBySender = unreadSenders.sorted();
  for (std::size_t i = 0; i < unreadBySender.size() && i < 6; ++i) {
    noisy.push_back({{"label", unreadBySender[i].first},
                     {"count", senders.get(unreadBySender[i].first)},
                     {"unread", unreadBySender[i].second}});
  }
  nlohmann::json mailboxes = nlohmann::json::array();
  // Only accounts with at least one received message appear.
  for (const auto& [email, count] : accounts.sorted()) {
    mailboxes.push_back({{"label", email}, {"count", count}, {"unread", unreadAccounts.get(email)}});
  }
  // The heatmap is an empty array when no messages were counted, otherwise all 168 cells.
  return MailReply::json(200, {{"total", total},
                               {"unread", unread},
                               {"attachments", attachments},
                               {"today", today},
                               {"categories", buckets(categories.sorted(), SIZE_MAX)},
                               {"top_senders", buckets(senders.sorted(), 6)},
                               {"daily", std::move(daily)},
                               {"last_week", lastWeek},
                               {"previous_week", previousWeek},
                               {"unread_categories", buckets(unreadCategories.sorted(), SIZE_MAX)},
                               {"noisy_senders", std::move(noisy)},
                               {"accounts", std::move(mailboxes)},
                               {"heatmap", total > 0 ? nlohmann::json(heatmap) : nlohmann::json::array()}});
}

// ---- MailStore

MailStore::MailStore(std::int64_t startSeconds, std::function<std::int64_t()> nowMillis, int extraMessages)
    : seed_(std::make_shared<const MailSeed>(buildMailSeed(startSeconds, extraMessages))),
      nowMillis_(nowMillis ? std::move(nowMillis) : std::function<std::int64_t()>(systemNowMillis)) {}

// The mutex is held for the whole operation, so requests of all users run one at a time. A user's
// first request copies the shared seed into a new UserMail.
MailReply MailStore::withUser(const std::string& user, const std::function<MailReply(UserMail&)>& operation) {
  std::lock_guard lock(mutex_);
  auto& mail = users_[user];
  if (!mail) mail = std::make_unique<UserMail>(*seed_, nowMillis_);
  return operation(*mail);
}

// Drops every user's state; the next request for any user starts again from the seed.
void MailStore::reset() {
  std::lock_guard lock(mutex_);
  users_.clear();
}

}  // namespace devservice
