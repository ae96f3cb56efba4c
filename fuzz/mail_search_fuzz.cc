// Search queries and list items of any bytes: matching must never crash or fail.
//
// Input layout: one flag byte (bit 0 read, bit 1 attachments, bit 2 has a mailbox address),
// then the query, sender, subject, snippet and mailbox address separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/mail_search.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::vector<std::string> fields(5);
  std::size_t field = 0;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0 && field + 1 < fields.size()) {
      ++field;
    } else {
      fields[field] += static_cast<char>(data[i]);
    }
  }
  velmorin::MessageListItem item;
  item.id = "fuzz";
  item.fromAddress = fields[1];
  item.subject = fields[2];
  item.snippet = fields[3];
  item.isRead = (flags & 1) != 0;
  item.hasAttachments = (flags & 2) != 0;
  if ((flags & 4) != 0) item.accountEmail = fields[4];
  velmorin::matchesMailSearch(item, fields[0]);
  // A query of blanks constrains nothing, whatever the item holds.
  if (!velmorin::matchesMailSearch(item, " \t")) __builtin_trap();
  return 0;
}
