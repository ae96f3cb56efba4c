// The reply draft under an open message: a header with the AI chat item and Expand, quick
// replies and a formatting toolbar that insert plain-text markers (hidden when compact), the
// draft field, and "Review and send", which hands the draft to the reply dialog. Renders
// ReplyDraftState and mirrors its text field into it.
#pragma once

#include <gtkmm.h>

#include <array>
#include <memory>

#include "core/ui/app_context.h"
#include "features/mail/reply_draft_panel_state.h"

namespace velmorin {

class ReplyDraftPanel : public Gtk::Box {
 public:
  ReplyDraftPanel(AppContext context, ReplyDraftState::SendOperation onSend, bool compact);
  ~ReplyDraftPanel() override;
  ReplyDraftPanel(const ReplyDraftPanel&) = delete;
  ReplyDraftPanel& operator=(const ReplyDraftPanel&) = delete;

  void setCompact(bool compact);
  bool compact() const { return compact_; }
  // Another message: an empty draft. A send still under way for the one before ends without
  // touching the new draft.
  void startOver();

  ReplyDraftState& state() { return *state_; }
  Gtk::TextView& field() { return field_; }

 private:
  void build();
  void renderTexts();
  void startSpelling();
  void render();
  void readField();
  void aiUnavailable();
  Gtk::Button& toolButton(const char* icon, const char* tooltip);

  AppContext context_;
  ReplyDraftState::SendOperation onSend_;
  std::shared_ptr<ReplyDraftState> state_;
  Subscription stateSubscription_;
  Subscription localeSubscription_;
  bool compact_;
  bool syncing_ = false;
  bool spelling_ = false;

  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Label title_;
  Gtk::Button aiChat_;
  Gtk::Label aiChatLabel_;
  Gtk::Button expand_;
  Gtk::ScrolledWindow quickRepliesScroller_;
  Gtk::Box quickReplies_{Gtk::ORIENTATION_HORIZONTAL, 8};
  std::array<Gtk::Button, 3> quickReplyButtons_;
  Gtk::Box toolbar_{Gtk::ORIENTATION_HORIZONTAL, 2};
  Gtk::Overlay fieldArea_;
  Gtk::ScrolledWindow fieldScroller_;
  Gtk::TextView field_;
  Gtk::Label hint_;
  Gtk::Box bottom_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button askAi_;
  Gtk::Label askAiLabel_;
  Gtk::Button send_;
};

}  // namespace velmorin
