// The web engine, loaded the first time an HTML body is shown. The program does not link it:
// a linked web engine and its dependencies cost every run some 35 MiB of memory and a slower
// start, and most sessions never show an HTML body. Code that shows web content calls the
// engine through this table.
#pragma once

#include <webkit2/webkit2.h>

namespace velmorin {

// Every web engine function the program calls, listed once and expanded twice: into the members of
// `WebKitLibrary`, and into `loadFunctions` entries by `VELMORIN_LIBRARY_FUNCTION`, whose
// expansion refers to a local named `table`. Each name must be declared by `webkit2/webkit2.h`,
// because the member's type is taken from that declaration. `loadFunctions` fails if any one
// listed symbol is missing from the installed library; `load` then discards the whole table, and
// `webKitLibrary` returns null. Adding a function that the installed library lacks therefore makes
// the web engine unavailable as a whole.
#define VELMORIN_WEBKIT_FUNCTIONS(X)                                        \
  X(webkit_web_view_get_type)                                               \
  X(webkit_web_view_set_background_color)                                   \
  X(webkit_web_view_load_bytes)                                             \
  X(webkit_web_view_evaluate_javascript)                                    \
  X(webkit_web_view_evaluate_javascript_finish)                             \
  X(webkit_web_context_new_ephemeral)                                       \
  X(webkit_web_context_set_cache_model)                                     \
  X(webkit_web_context_register_uri_scheme)                                 \
  X(webkit_user_content_manager_new)                                        \
  X(webkit_user_content_manager_add_script)                                 \
  X(webkit_user_content_manager_remove_all_scripts)                         \
  X(webkit_user_content_manager_register_script_message_handler_in_world)   \
  X(webkit_user_content_manager_unregister_script_message_handler_in_world) \
  X(webkit_user_script_new_for_world)                                       \
  X(webkit_user_script_unref)                                               \
  X(webkit_uri_scheme_request_get_web_view)                                 \
  X(webkit_uri_scheme_request_get_uri)                                      \
  X(webkit_uri_scheme_request_finish)                                       \
  X(webkit_uri_scheme_request_finish_error)                                 \
  X(webkit_uri_request_get_uri)                                             \
  X(webkit_policy_decision_use)                                             \
  X(webkit_policy_decision_ignore)                                          \
  X(webkit_navigation_policy_decision_get_navigation_action)                \
  X(webkit_navigation_action_get_request)                                   \
  X(webkit_navigation_action_get_navigation_type)                           \
  X(webkit_javascript_result_get_js_value)                                  \
  X(webkit_context_menu_get_items)                                          \
  X(webkit_context_menu_get_n_items)                                        \
  X(webkit_context_menu_get_item_at_position)                               \
  X(webkit_context_menu_remove)                                             \
  X(webkit_context_menu_item_is_separator)                                  \
  X(webkit_context_menu_item_get_stock_action)                              \
  X(webkit_settings_new)                                                    \
  X(webkit_settings_set_enable_javascript)                                  \
  X(webkit_settings_set_enable_javascript_markup)                           \
  X(webkit_settings_set_javascript_can_open_windows_automatically)          \
  X(webkit_settings_set_javascript_can_access_clipboard)                    \
  X(webkit_settings_set_allow_modal_dialogs)                                \
  X(webkit_settings_set_enable_page_cache)                                  \
  X(webkit_settings_set_enable_html5_local_storage)                         \
  X(webkit_settings_set_enable_html5_database)                              \
  X(webkit_settings_set_enable_webgl)                                       \
  X(webkit_settings_set_enable_webaudio)                                    \
  X(webkit_settings_set_enable_media)                                       \
  X(webkit_settings_set_enable_media_stream)                                \
  X(webkit_settings_set_enable_mediasource)                                 \
  X(webkit_settings_set_enable_encrypted_media)                             \
  X(webkit_settings_set_enable_webrtc)                                      \
  X(webkit_settings_set_media_playback_requires_user_gesture)               \
  X(webkit_settings_set_enable_fullscreen)                                  \
  X(webkit_settings_set_allow_file_access_from_file_urls)                   \
  X(webkit_settings_set_allow_universal_access_from_file_urls)              \
  X(webkit_settings_set_allow_top_navigation_to_data_urls)                  \
  X(webkit_settings_set_enable_developer_extras)                            \
  X(webkit_settings_set_enable_back_forward_navigation_gestures)            \
  X(webkit_settings_set_enable_write_console_messages_to_stdout)            \
  X(webkit_settings_set_auto_load_images)                                   \
  X(webkit_settings_set_default_charset)                                    \
  X(webkit_settings_set_hardware_acceleration_policy)                       \
  X(webkit_hit_test_result_context_is_link)                                 \
  X(webkit_get_major_version)                                               \
  X(webkit_get_minor_version)                                               \
  X(webkit_hit_test_result_get_link_uri)                                    \
  X(webkit_hit_test_result_get_link_label)                                  \
  X(jsc_value_is_number)                                                    \
  X(jsc_value_is_string)                                                    \
  X(jsc_value_to_string)                                                    \
  X(jsc_value_to_int32)

// Holds one pointer per listed function, typed exactly as the header declares that function and
// null until loaded. Callers go through the table (`library->webkit_web_view_load_bytes(...)`)
// rather than through the linked names.
struct WebKitLibrary {
// NOLINTNEXTLINE(bugprone-macro-parentheses): a member declaration, where a name cannot be parenthesised
#define VELMORIN_WEBKIT_MEMBER(name) decltype(&::name) name = nullptr;
  // Expands to one member per entry of the list; the helper macro is removed right after, so it is
  // defined only inside this struct.
  VELMORIN_WEBKIT_FUNCTIONS(VELMORIN_WEBKIT_MEMBER)
#undef VELMORIN_WEBKIT_MEMBER
};

// The engine's functions, loading it on the first call (on the main thread); null when the
// library or one of its functions is missing.
const WebKitLibrary* webKitLibrary();

}  // namespace velmorin
