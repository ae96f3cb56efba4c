/*
 * Holds the fixed tables of shortcut groups and shortcuts that the shortcuts window lists, and
 * decides whether a key event should open that window. Both tables are constexpr arrays handed out
 * as spans, so callers read them in declaration order and never own or copy the storage.
 */
#include "features/mail/keyboard_shortcuts_state.h"

#include <array>

namespace velmorin {

namespace {

// The key value `opensShortcutsWindow` compares against; it is compared with the event's
// already-resolved keyval, so modifiers play no part in this match.
constexpr std::uint32_t kQuestionMark = 0x3f;

// Declaration order is the order the groups are shown; each shortcut below names one of these
// title keys in its groupTitleKey.
constexpr std::array kGroups{
    KeyboardShortcutGroup{"shortcutsMessages"},
    KeyboardShortcutGroup{"shortcutsReading"},
    KeyboardShortcutGroup{"compose"},
    KeyboardShortcutGroup{"shortcutsGeneral"},
};

// One key can appear under several groups with different commands: Escape maps to leaveTextField
// among messages and to clearSelection in the reader, and `onKey` picks by context. Entries with
// no command are keys that `onKey` does not map to a workspace command.
constexpr std::array kShortcuts{
    KeyboardShortcut{"shortcutsMessages", "shortcutNextMessage", "j Down", ShellCommand::selectNext},
    KeyboardShortcut{"shortcutsMessages", "shortcutPreviousMessage", "k Up", ShellCommand::selectPrevious},
    KeyboardShortcut{"shortcutsMessages", "shortcutToggleRead", "u", ShellCommand::toggleRead},
    KeyboardShortcut{"shortcutsMessages", "shortcutSearch", "slash <Control>f", ShellCommand::focusSearch},
    KeyboardShortcut{"shortcutsMessages", "shortcutLeaveField", "Escape", ShellCommand::leaveTextField},
    KeyboardShortcut{"shortcutsMessages", "refresh", "r F5", ShellCommand::refresh},
    KeyboardShortcut{"shortcutsReading", "backMessages", "Escape", ShellCommand::clearSelection},
    KeyboardShortcut{"compose", "shortcutNextField", "Tab <Shift>Tab", std::nullopt},
    KeyboardShortcut{"compose", "shortcutPasteFiles", "<Control>v", std::nullopt},
    KeyboardShortcut{"compose", "shortcutCloseCompose", "Escape <Alt>Left", std::nullopt},
    KeyboardShortcut{"shortcutsGeneral", "keyboardShortcuts", "question <Control>question", std::nullopt},
    KeyboardShortcut{"shortcutsGeneral", "undoSend", "<Control>z", std::nullopt},
    KeyboardShortcut{"shortcutsGeneral", "shortcutGoBack", "Escape <Alt>Left", std::nullopt},
};

}  // namespace

std::span<const KeyboardShortcutGroup> keyboardShortcutGroups() { return kGroups; }

std::span<const KeyboardShortcut> keyboardShortcuts() { return kShortcuts; }

bool opensShortcutsWindow(const ShellKeyEvent& event) {
  // Releases and every other key are rejected before the focus is considered.
  if (!event.pressOrRepeat || event.keyval != kQuestionMark) return false;
  // For example, "?" typed while an editable field has the focus gives false, so the character
  // reaches the field; Control+"?" gives true wherever the focus is.
  return event.control || !event.focusInTextEntry;
}

}  // namespace velmorin
