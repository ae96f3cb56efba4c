// The keys the workspace, the reader and the compose dialog accept, as the shortcuts window
// lists them. GTK-free: accelerators are written in GTK's accelerator syntax and parsed by the
// window (and by the test that holds this list to the key handlers).
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "features/mail/mail_shell_view_state.h"

namespace velmorin {

struct KeyboardShortcutGroup {
  std::string_view titleKey;  // text key of the group's heading
};

struct KeyboardShortcut {
  std::string_view groupTitleKey;
  std::string_view titleKey;
  // Alternatives separated by spaces, e.g. "j Down" or "slash <Control>f".
  std::string_view accelerators;
  // The workspace command `onKey` gives these keys, when it is the one that handles them.
  std::optional<ShellCommand> command;
};

// The groups in the order shown, and every shortcut in the order shown within its group.
std::span<const KeyboardShortcutGroup> keyboardShortcutGroups();
std::span<const KeyboardShortcut> keyboardShortcuts();

// Whether a key press opens the shortcuts window: "?" outside a text field, Control+"?"
// anywhere (Shift, which many layouts need for "?", is not examined).
bool opensShortcutsWindow(const ShellKeyEvent& event);

}  // namespace velmorin
