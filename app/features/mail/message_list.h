// The message list of the workspace: one row per visible item, day headers when sorted by
// date, a progress row while a further page loads, and the loading, empty and error states.
//
// The list can hold thousands of items: rows have fixed heights, so only the rows in (and
// just around) the visible part are built, from a pool that is reused while scrolling.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/models/mail_models.h"
#include "core/ui/app_context.h"
#include "core/ui/scoped_connection.h"
#include "core/ui/widgets.h"
#include "features/mail/visible_items.h"

namespace velmorin {

class SenderAvatar;
class ProviderAvatar;

// What the workspace hands the list on every redraw.
struct MessageListInput {
  // Shared with the workspace state, which computes the list once per change of its content.
  std::shared_ptr<const VisibleItems> messages;
  bool loading = false;
  bool loadingMore = false;
  std::optional<std::string> error;
  bool showAccount = false;
  bool groupByDay = true;
  std::optional<std::string> selectedId;
  // A search or filter narrows the list; older pages may hold more of what it finds.
  bool narrowed = false;
  bool hasMore = false;
  bool searchingOlder = false;
  std::size_t loadedCount = 0;  // the messages loaded, as the progress of a search of older mail
};

// The end of the list: a spinner while a further page loads; under a search or filter, the
// offer to search older messages, or that search's progress with its Stop.
class OlderMailBar : public Gtk::Box {
 public:
  explicit OlderMailBar(const AppContext& context);

  enum class Mode { hidden, paging, offer, searching };
  static Mode modeFor(const MessageListInput& input);
  void show(Mode mode, std::size_t loaded);
  void refreshTexts();
  Mode mode() const { return mode_; }

  std::function<void()> onSearch;
  std::function<void()> onStop;

 private:
  const AppContext& context_;
  Mode mode_ = Mode::hidden;
  std::size_t loaded_ = 0;
  Spinner* spinner_ = nullptr;
  Gtk::Label* text_ = nullptr;
  Gtk::Button* search_ = nullptr;
  Gtk::Button* stop_ = nullptr;
};

// One message of the list. Remembers only whether the pointer is over it.
class MessageRow : public Gtk::EventBox {
 public:
  explicit MessageRow(const AppContext& context);

  void bind(const MessageListItem& item, bool selected, bool showAccount);
  const MessageListItem& item() const { return item_; }
  bool hovered() const { return hovered_; }
  void refreshTexts();

  std::function<void(const MessageListItem&)> onTap;
  std::function<void(const MessageListItem&)> onToggleRead;

  static constexpr int kHeight = 150;

 private:
  void setHovered(bool hovered);
  void render();

  const AppContext& context_;
  MessageListItem item_;
  bool bound_ = false;
  bool selected_ = false;
  bool showAccount_ = false;
  bool hovered_ = false;

  Gtk::Button* button_ = nullptr;
  Gtk::Box* dot_ = nullptr;
  SenderAvatar* avatar_ = nullptr;
  Gtk::Label* name_ = nullptr;
  Gtk::Image* clip_ = nullptr;
  Gtk::Stack* timeSlot_ = nullptr;
  Gtk::Label* time_ = nullptr;
  Gtk::Button* toggle_ = nullptr;
  Gtk::Image* toggleIcon_ = nullptr;
  Gtk::Label* subject_ = nullptr;
  Gtk::Label* snippet_ = nullptr;
  Gtk::Box* tags_ = nullptr;
  Gtk::Box* categoryTag_ = nullptr;
  Gtk::Image* categoryIcon_ = nullptr;
  Gtk::Label* categoryText_ = nullptr;
  Gtk::Box* accountTag_ = nullptr;
  ProviderAvatar* accountBadge_ = nullptr;
  Gtk::Label* accountText_ = nullptr;
};

class MessageList : public Gtk::Stack {
 public:
  explicit MessageList(AppContext context);
  ~MessageList() override;

  void update(MessageListInput input);
  void refreshTexts();

  // Callbacks into the workspace.
  std::function<void(const MessageListItem&)> onSelect;
  std::function<void(const MessageListItem&)> onToggleRead;
  std::function<void()> onRetry;
  // Every change of the scroll position: the offset and the largest offset possible.
  std::function<void(double offset, double maxExtent)> onScroll;
  // "Search older messages" (with how many rows one column shows) and its Stop.
  std::function<void(std::size_t wanted)> onSearchOlder;
  std::function<void()> onStopOlderSearch;

  Glib::RefPtr<Gtk::Adjustment> scrollAdjustment() { return scroller_->get_vadjustment(); }
  // The rows built right now (visible or kept in the pool).
  std::size_t builtRows() const { return rows_.size(); }
  // The rows showing an item right now, top to bottom.
  std::vector<MessageRow*> shownRows() const;
  // The day header texts shown right now, top to bottom.
  std::vector<std::string> shownDayHeaders() const;

 private:
  // The items shown: those of the input, none before the first.
  const VisibleItems& items() const;
  struct Entry {
    enum Kind { header, row, footer } kind;
    std::size_t index;  // item index (header: of the item below it)
    int y;
    int height;
  };
  void layoutEntries();
  void bindVisible();
  void place(Gtk::Widget& child, int x, int y);
  void scheduleBind();
  void scrollToSelection();
  void reportScroll();
  // Paging is not only for scrolling: whenever the items shown do not reach past the visible
  // end (after a load, a filter that narrows the list, a resize, the list coming into view),
  // the workspace hears of it as of a scroll to the end.
  void scheduleFillCheck();
  void checkFill();

  AppContext context_;
  MessageListInput input_;
  std::vector<Entry> entries_;
  std::vector<std::string> headerTexts_;  // per header entry, in entry order
  int totalHeight_ = 0;
  int width_ = 0;
  int boundWidth_ = 0;  // the width the rows were last given

  Gtk::Box* loadingPage_ = nullptr;
  Gtk::Box* errorPage_ = nullptr;
  Gtk::Label* errorText_ = nullptr;
  Gtk::Button* retry_ = nullptr;
  Gtk::Box* emptyPage_ = nullptr;
  Gtk::Label* emptyText_ = nullptr;
  Gtk::ScrolledWindow* scroller_ = nullptr;
  Gtk::Layout* layout_ = nullptr;
  std::vector<MessageRow*> rows_;
  std::map<MessageRow*, bool> rowInUse_;
  std::vector<Gtk::Label*> headers_;
  OlderMailBar* footer_ = nullptr;
  OlderMailBar* emptyFooter_ = nullptr;
  void searchOlder();
  std::vector<ScopedConnection> connections_;
  ScopedConnection pendingBind_;
  ScopedConnection pendingFill_;
};

}  // namespace velmorin
