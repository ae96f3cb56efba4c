// The reply draft's editing rules (offsets in characters) and the hand-over to the reply dialog.
#include "features/mail/reply_draft_panel_state.h"

#include <gtest/gtest.h>

#include "support/await_task.h"

namespace velmorin {
namespace {

using testing::awaitTask;

// Builds a draft with an optional selection given as a pair of character offsets; leaving the pair
// out means there is no caret at all.
DraftValue value(std::string text, std::optional<std::pair<std::size_t, std::size_t>> selection = std::nullopt) {
  DraftValue v{std::move(text), std::nullopt};
  if (selection) v.selection = DraftSelection{selection->first, selection->second};
  return v;
}

// After a surround the caret sits behind the closing marker: selection 8–12 of "make it bold now"
// with "**" gives 8 + 2 + 4 + 2 = 16. After an insert it sits after the inserted text, and with no
// caret the text is appended ("Hi." plus 11 characters gives 14). A reversed selection is put in
// order first, and offsets past the end are clamped to the text length.
TEST(ReplyDraftRulesTest, InsertAndSurround) {
  struct Case {
    const char* name;
    DraftValue before;
    bool surround;
    const char* argument;
    const char* text;
    std::size_t caret;
  };
  const Case cases[] = {
      {"bold on a selected word", value("make it bold now", {{8, 12}}), true, "**", "make it **bold** now", 16},
      {"selection made backwards", value("make it bold now", {{12, 8}}), true, "**", "make it **bold** now", 16},
      {"italic on an empty draft", value(""), true, "*", "**", 2},
      {"quick reply with no caret is appended", value("Hi.", std::nullopt), false, "Sounds good", "Hi.Sounds good", 14},
      {"quick reply replaces the selection", value("Hi there", {{3, 8}}), false, "Sounds good", "Hi Sounds good", 14},
      {"insert at a caret", value("ab", {{1, 1}}), false, "1. ", "a1. b", 4},
      {"emoji is one caret step", value("Hi", {{2, 2}}), false, "\U0001F642", "Hi\U0001F642", 3},
      {"offsets count characters, not bytes", value("Привет мир", {{7, 10}}), true, "_", "Привет _мир_", 12},
      {"a selection past the end is clamped", value("ab", {{1, 9}}), false, "X", "aX", 2},
  };
  for (const auto& c : cases) {
    const DraftValue after = c.surround ? surroundInDraft(c.before, c.argument) : insertIntoDraft(c.before, c.argument);
    EXPECT_EQ(after.text, c.text) << c.name;
    EXPECT_EQ(after.selection, (DraftSelection{c.caret, c.caret})) << c.name;
  }
  // caretAtEnd counts characters, so the six-letter Cyrillic word puts the caret at 6 even though
  // it takes 12 bytes.
  EXPECT_EQ(caretAtEnd(value("Привет")).selection, (DraftSelection{6, 6}));
}

TEST(ReplyDraftStateTest, SendHandsOverTheDraftOnceAndClearsItOnlyWhenSent) {
  std::vector<std::string> handed;
  Completer<bool> answer;
  // The callback plays the reply dialog. It records each draft it is handed and then waits on a
  // completer, so the test decides when the dialog answers and what it answers.
  auto state = ReplyDraftState::create([&](std::string draft) -> Task<bool> {
    handed.push_back(draft);
    co_return co_await answer.wait();
  });
  state->setDraft(value("  **Thanks**\n", {{2, 2}}));

  // While the first send waits, sending() is true, and a second send finishes at once without
  // handing the draft over again.
  auto first = state->send();
  EXPECT_TRUE(state->sending());
  auto second = state->send();  // a second press while the dialog is open
  EXPECT_TRUE(second.done());
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0], "  **Thanks**\n") << "nothing trimmed";

  // A false answer ends the send and leaves the draft exactly as it was, selection text included.
  answer.complete(false);  // the dialog was cancelled
  awaitTask(std::move(first));
  EXPECT_FALSE(state->sending());
  EXPECT_EQ(state->draft().text, "  **Thanks**\n");

  Completer<bool> sent;
  // A true answer clears the draft text and ends sending.
  auto replace = ReplyDraftState::create([&](std::string) -> Task<bool> { co_return co_await sent.wait(); });
  replace->setDraft(value("Done"));
  auto sending = replace->send();
  sent.complete(true);
  awaitTask(std::move(sending));
  EXPECT_EQ(replace->draft().text, "");
  EXPECT_FALSE(replace->sending());
}

TEST(ReplyDraftStateTest, AFailedSendKeepsTheDraftAndAGonePanelIsLeftAlone) {
  // The dialog throws before its co_return. send catches this itself: awaiting it does not throw,
  // sending ends, and the draft is kept.
  auto failing = ReplyDraftState::create([](std::string) -> Task<bool> {
    throw std::runtime_error("dialog failed");
    co_return true;
  });
  failing->setDraft(value("keep me"));
  awaitTask(failing->send());
  EXPECT_FALSE(failing->sending());
  EXPECT_EQ(failing->draft().text, "keep me");

  Completer<bool> answer;
  auto state = ReplyDraftState::create([&](std::string) -> Task<bool> { co_return co_await answer.wait(); });
  int notified = 0;
  const Subscription listening = state->subscribe([&] { ++notified; });
  auto sending = state->send();
  // Counts the notices so far; finishing the send after the state is gone must add none.
  const int before = notified;
  // Releases the state while its send is still waiting for the dialog's answer.
  state.reset();  // another message was opened meanwhile
  answer.complete(true);
  awaitTask(std::move(sending));
  EXPECT_EQ(notified, before);
}

}  // namespace
}  // namespace velmorin
