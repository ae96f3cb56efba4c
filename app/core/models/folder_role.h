// What a mail folder is for, read from its display name: the service sends folders as names
// only, in the user's language.
#pragma once

#include <string_view>

namespace velmorin {

enum class FolderRole { inbox, sent, drafts, spam, trash, archive, starred };

// Each reading of a folder name has its own stems: the sidebar icon looks for any of the seven
// roles and takes broad stems ("черновик", "удал"); the workspace shortcuts look for one role
// each (starred, drafts, trash) with their own stems ("чернов", "удален") and no inbox, sent,
// spam or archive stems at all.
enum class FolderStems { icon, shortcut };

// True when `displayName`, lower-cased, contains one of the `stems` of `role` as a plain
// substring anywhere in it.
bool folderHasRole(std::string_view displayName, FolderRole role, FolderStems stems);

}  // namespace velmorin
