// A list of message items that is shared rather than copied: an order over the items of one
// stored vector, which it keeps alive. The workspace computes one per change of its messages,
// filters or order, and the list view holds it; thousands of items are never copied per key.
// GTK-free.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "core/models/mail_models.h"

namespace velmorin {

class VisibleItems {
 public:
  // Iterates the items themselves (not pointers), in the list's order.
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = MessageListItem;
    using difference_type = std::ptrdiff_t;
    using pointer = const MessageListItem*;
    using reference = const MessageListItem&;

    const_iterator() = default;
    explicit const_iterator(std::vector<const MessageListItem*>::const_iterator at) : at_(at) {}
    reference operator*() const { return **at_; }
    pointer operator->() const { return *at_; }
    reference operator[](difference_type n) const { return *at_[n]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(at_++); }
    const_iterator& operator--() {
      --at_;
      return *this;
    }
    const_iterator operator--(int) { return const_iterator(at_--); }
    const_iterator& operator+=(difference_type n) {
      at_ += n;
      return *this;
    }
    const_iterator& operator-=(difference_type n) {
      at_ -= n;
      return *this;
    }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.at_ - b.at_; }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.at_ <=> b.at_; }

   private:
    std::vector<const MessageListItem*>::const_iterator at_;
  };
  using iterator = const_iterator;

  VisibleItems() = default;
  // `order` points into `*source`, and into `standIns`: single items that take the place of
  // their older copies in `*source` (a read flag changed) without copying the whole vector.
  VisibleItems(std::shared_ptr<const std::vector<MessageListItem>> source, std::vector<const MessageListItem*> order,
               std::vector<std::shared_ptr<const MessageListItem>> standIns = {})
      : source_(std::move(source)), standIns_(std::move(standIns)), order_(std::move(order)) {}
  // All of `items`, in their order.
  static VisibleItems of(std::vector<MessageListItem> items) {
    auto source = std::make_shared<const std::vector<MessageListItem>>(std::move(items));
    std::vector<const MessageListItem*> order;
    order.reserve(source->size());
    for (const auto& item : *source) order.push_back(&item);
    return VisibleItems(std::move(source), std::move(order));
  }

  std::size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  const MessageListItem& operator[](std::size_t i) const { return *order_[i]; }
  const MessageListItem& front() const { return *order_.front(); }
  const MessageListItem& back() const { return *order_.back(); }
  const_iterator begin() const { return const_iterator(order_.begin()); }
  const_iterator end() const { return const_iterator(order_.end()); }

 private:
  std::shared_ptr<const std::vector<MessageListItem>> source_;
  std::vector<std::shared_ptr<const MessageListItem>> standIns_;
  std::vector<const MessageListItem*> order_;
};

}  // namespace velmorin
