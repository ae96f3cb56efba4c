/*
 * Implements the draft editing rules as pure functions on DraftValue, and the ReplyDraftState that
 * applies them and notifies listeners. Each rule takes its range from draftRange in code points,
 * converts it to byte offsets with codePointPrefixBytes before cutting the UTF-8 text, and leaves
 * a collapsed caret.
 */
#include "features/mail/reply_draft_panel_state.h"

#include <algorithm>

#include "core/text/unicode.h"

namespace velmorin {

namespace {

// caretInReplacement counts code points into `replacement`. For example, "ab" with the caret at 1
// and "🙂" inserted gives "a🙂b" with the caret at 1 + 1 = 2.
DraftValue replaceRange(const DraftValue& value, std::string_view replacement, std::size_t caretInReplacement) {
  const auto [start, end] = draftRange(value);
  const std::size_t from = text::codePointPrefixBytes(value.text, start);
  const std::size_t to = text::codePointPrefixBytes(value.text, end);
  DraftValue result;
  result.text = value.text.substr(0, from);
  result.text += replacement;
  result.text += value.text.substr(to);
  const std::size_t caret = start + caretInReplacement;
  result.selection = DraftSelection{caret, caret};
  return result;
}

}  // namespace

// For example, "abc" with the selection {9, 2} gives a = 3 and b = 2, so the range is (2, 3).
std::pair<std::size_t, std::size_t> draftRange(const DraftValue& value) {
  const std::size_t length = text::codePointCount(value.text);
  if (!value.selection) return {length, length};
  const std::size_t a = std::min(value.selection->base, length);
  const std::size_t b = std::min(value.selection->extent, length);
  return {std::min(a, b), std::max(a, b)};
}

DraftValue insertIntoDraft(const DraftValue& value, std::string_view text) {
  return replaceRange(value, text, text::codePointCount(text));
}

// For example, "hi there" with the selection {0, 2} and "**" gives "**hi** there" with the caret
// at 0 + 6 = 6. Without a selection, "****" is appended at the end.
DraftValue surroundInDraft(const DraftValue& value, std::string_view marker) {
  const auto [start, end] = draftRange(value);
  const std::size_t from = text::codePointPrefixBytes(value.text, start);
  const std::size_t to = text::codePointPrefixBytes(value.text, end);
  std::string wrapped(marker);
  wrapped += value.text.substr(from, to - from);
  wrapped += marker;
  return replaceRange(value, wrapped, text::codePointCount(wrapped));
}

DraftValue caretAtEnd(const DraftValue& value) {
  const std::size_t length = text::codePointCount(value.text);
  return DraftValue{value.text, DraftSelection{length, length}};
}

// Token is private, so only create can construct a state, which keeps each state owned by a
// shared_ptr, as weak_from_this in send needs.
std::shared_ptr<ReplyDraftState> ReplyDraftState::create(SendOperation onSend) {
  return std::make_shared<ReplyDraftState>(Token{}, std::move(onSend));
}

ReplyDraftState::ReplyDraftState(Token, SendOperation onSend) : onSend_(std::move(onSend)) {}

void ReplyDraftState::setDraft(DraftValue value) {
  if (value == draft_) return;
  apply(std::move(value));
}

void ReplyDraftState::apply(DraftValue value) {
  draft_ = std::move(value);
  notifyListeners();
}

void ReplyDraftState::insert(std::string_view text) { apply(insertIntoDraft(draft_, text)); }

void ReplyDraftState::surround(std::string_view marker) { apply(surroundInDraft(draft_, marker)); }

void ReplyDraftState::moveCaretToEnd() { apply(caretAtEnd(draft_)); }

Task<void> ReplyDraftState::send() {
  // A second call while one is running returns at once.
  if (sending_) co_return;
  co_await guardLifetime(weak_from_this());
  sending_ = true;
  // Listeners learn that sending has begun, so the panel disables its button.
  notifyListeners();
  bool sent = false;
  try {
    if (onSend_) {
      auto sending = onSend_(draft_.text);
      sent = co_await std::move(sending);
    }
  } catch (...) {
    sent = false;  // not shown to the user: the draft stays for another try
  }
  // Only success clears the draft, and its selection goes with it, so later button inserts append
  // at the end.
  if (sent) draft_ = DraftValue{};
  sending_ = false;
  notifyListeners();
}

}  // namespace velmorin
