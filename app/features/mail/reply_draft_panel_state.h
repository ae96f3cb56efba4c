// State of the reply draft under an open message: the draft text with its selection, the
// editing rules of the quick replies and formatting buttons, and the hand-over of the draft to
// the reply dialog. GTK-free; the panel view mirrors its text field into it.
//
// Offsets count characters (Unicode code points), as the text field does, so an emoji is one
// caret step.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/change_notifier.h"
#include "core/async/task.h"

namespace velmorin {

// A selection in character offsets; `base` may lie after `extent` (selected backwards).
struct DraftSelection {
  std::size_t base = 0;
  std::size_t extent = 0;
  bool operator==(const DraftSelection&) const = default;
};

// The text of the draft field and its selection; none until a caret has been placed.
struct DraftValue {
  std::string text;
  std::optional<DraftSelection> selection;
  bool operator==(const DraftValue&) const = default;
};

// The range the editing rules act on: the selection ordered, or the end of the text twice when
// no caret has been placed. Offsets past the end are clamped.
std::pair<std::size_t, std::size_t> draftRange(const DraftValue& value);
// The range replaced by `text`, with a collapsed caret right after it.
DraftValue insertIntoDraft(const DraftValue& value, std::string_view text);
// The range wrapped in `marker` on both sides, with a collapsed caret after the closing one.
DraftValue surroundInDraft(const DraftValue& value, std::string_view marker);
// The same text with a collapsed caret at its end.
DraftValue caretAtEnd(const DraftValue& value);

class ReplyDraftState : public ChangeNotifier, public std::enable_shared_from_this<ReplyDraftState> {
  struct Token {};

 public:
  // Hands the draft text to the reply dialog; true when the reply was sent.
  using SendOperation = std::function<Task<bool>(std::string draft)>;

  static std::shared_ptr<ReplyDraftState> create(SendOperation onSend);
  ReplyDraftState(Token, SendOperation onSend);

  const DraftValue& draft() const { return draft_; }
  bool sending() const { return sending_; }

  // The user edited the field (typing, moving the caret); notifies only on a change.
  void setDraft(DraftValue value);
  void insert(std::string_view text);
  void surround(std::string_view marker);
  void moveCaretToEnd();
  // Ignored while a send is under way. The draft is cleared only when the reply was sent; a
  // failure keeps it and is not shown.
  Task<void> send();

 private:
  void apply(DraftValue value);

  SendOperation onSend_;
  DraftValue draft_;
  bool sending_ = false;
};

}  // namespace velmorin
