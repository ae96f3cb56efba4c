/*
 * Checks that folder names map to roles through stems found as substrings, and that the icon and
 * shortcut stem sets can answer differently for the same name. rolesOf asks folderHasRole about
 * each role in kAllRoles order. Expected lists therefore follow the order inbox, sent, drafts,
 * spam, trash, archive, starred, and a name may match several roles or none.
 */
#include "core/models/folder_role.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmorin {
namespace {

constexpr FolderRole kAllRoles[] = {FolderRole::inbox, FolderRole::sent,    FolderRole::drafts, FolderRole::spam,
                                    FolderRole::trash, FolderRole::archive, FolderRole::starred};

std::vector<FolderRole> rolesOf(std::string_view name, FolderStems stems) {
  std::vector<FolderRole> roles;
  for (FolderRole role : kAllRoles) {
    if (folderHasRole(name, role, stems)) roles.push_back(role);
  }
  return roles;
}

TEST(FolderRole, IconAndShortcutStemsReadNamesEachTheirOwnWay) {
  using enum FolderRole;
  struct Case {
    const char* name;
    std::vector<FolderRole> icon;
    std::vector<FolderRole> shortcut;
  };
  // Across these cases the shortcut set finds only drafts, trash and starred. Where stems differ
  // in length or spelling, a name can match in one set and not the other.
  const Case cases[] = {
      {"INBOX", {inbox}, {}},
      {"Входящие", {inbox}, {}},
      {"Sent Items", {sent}, {}},
      {"[Gmail]/Sent Mail", {sent}, {}},
      {"Drafts", {drafts}, {drafts}},
      {"Черновики", {drafts}, {drafts}},
      // The shortcut's shorter stem finds this one; the icon needs "черновик".
      {"Черновые", {}, {drafts}},
      {"Junk E-mail", {spam}, {}},
      {"Нежелательная почта", {spam}, {}},
      {"Deleted Items", {trash}, {trash}},
      {"КОРЗИНА", {trash}, {trash}},
      // "удален" is not in "удалённые" (ё), so only the icon's "удал" sees it.
      {"Удалённые", {trash}, {}},
      {"Удаленные", {trash}, {trash}},
      {"Recycle bin", {trash}, {trash}},
      {"Archive", {archive}, {}},
      {"[Gmail]/All Mail", {archive}, {}},
      {"Starred", {starred}, {starred}},
      {"Favorites", {}, {starred}},
      {"Избранное", {}, {starred}},
      {"Помеченные", {starred}, {starred}},
      {"Important", {starred}, {}},
      // Plain substrings anywhere: "bin" inside a word, two roles in one name.
      {"Cabinet", {trash}, {trash}},
      {"Sent drafts", {sent, drafts}, {drafts}},
      {"Work", {}, {}},
      {"", {}, {}},
  };
  // "INBOX" and "КОРЗИНА" are expected to match in capitals, so the lookup must ignore case,
  // Cyrillic included.
  for (const Case& c : cases) {
    EXPECT_EQ(rolesOf(c.name, FolderStems::icon), c.icon) << c.name;
    EXPECT_EQ(rolesOf(c.name, FolderStems::shortcut), c.shortcut) << c.name;
  }
}

}  // namespace
}  // namespace velmorin
