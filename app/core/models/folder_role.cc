/*
 * Decides whether a folder's display name signals a role by lower-casing the name and scanning it
 * for any stem listed under that role. Two separate stem tables exist, and the caller picks one
 * with FolderStems; a role missing from the chosen table never matches.
 */
#include "core/models/folder_role.h"

#include <string>
#include <vector>

#include "core/text/unicode.h"

namespace velmorin {
namespace {

struct RoleStems {
  FolderRole role;
  std::vector<std::string_view> stems;
};

// Both tables are function-local statics built once. Any value other than FolderStems::icon
// selects the shortcut table.
const std::vector<RoleStems>& stemTable(FolderStems which) {
  static const std::vector<RoleStems> icon = {
      {FolderRole::inbox, {"inbox", "входящ"}},
      {FolderRole::sent, {"sent", "отправл"}},
      {FolderRole::drafts, {"draft", "черновик"}},
      {FolderRole::spam, {"spam", "junk", "спам", "нежелат"}},
      {FolderRole::trash, {"trash", "deleted", "bin", "корзин", "удал"}},
      {FolderRole::archive, {"archive", "архив", "all mail"}},
      {FolderRole::starred, {"star", "important", "flag", "важн", "помеч"}},
  };
  static const std::vector<RoleStems> shortcut = {
      {FolderRole::starred, {"starred", "favorite", "избран", "помеч"}},
      {FolderRole::drafts, {"draft", "чернов"}},
      {FolderRole::trash, {"trash", "deleted", "bin", "корзин", "удален"}},
  };
  return which == FolderStems::icon ? icon : shortcut;
}

}  // namespace

bool folderHasRole(std::string_view displayName, FolderRole role, FolderStems stems) {
  // The stems are already lower-case, so the name alone is lower-cased before the comparison.
  const std::string lower = text::toLower(displayName);
  for (const RoleStems& entry : stemTable(stems)) {
    // The loop checks every entry for the role rather than stopping at the first, so a role listed
    // twice in a table would have both stem lists tried.
    if (entry.role != role) continue;
    for (std::string_view stem : entry.stems) {
      // The first stem found anywhere in the name decides; the order of the stems does not affect
      // the result.
      if (lower.find(stem) != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace velmorin
