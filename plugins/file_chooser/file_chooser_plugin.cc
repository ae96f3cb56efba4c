/*
 * Answers the "pickFiles" channel call by opening a modal native file dialog and replying later,
 * once the user responds. handle checks the method name, finds a parent window through the
 * registrar's view, builds the dialog, and hands onResponse its own reference to the call.
 * onResponse answers the call, then drops both that reference and the dialog. The registrar stays
 * alive while the handler is installed because a reference to it is given to the messenger, which
 * releases it with g_object_unref.
 */
#include "velmorin_plugins/file_chooser_plugin.h"

namespace {

// data is the call reference taken in handle. This callback answers the call once and then
// releases both the call and the dialog that gtk_file_chooser_native_new returned.
void onResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* call = VELMORIN_METHOD_CALL(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
    for (GSList* item = files; item != nullptr; item = item->next) {
      g_autofree gchar* path = g_file_get_path(G_FILE(item->data));
      // A picked file with no local path is left out, so the array can be shorter than the
      // selection, or even empty.
      if (path != nullptr) g_variant_builder_add(&builder, "s", path);
    }
    g_slist_free_full(files, g_object_unref);
    velmorin_method_call_respond_success(call, g_variant_builder_end(&builder));
  } else {
    // Cancel, close and every other response answer success with no value rather than an error.
    velmorin_method_call_respond_success(call, nullptr);
  }
  g_object_unref(call);
  g_object_unref(dialog);
}

void handle(VelmorinMethodCall* call, gpointer data) {
  auto* registrar = VELMORIN_PLUGIN_REGISTRAR(data);
  if (g_strcmp0(velmorin_method_call_get_name(call), "pickFiles") != 0) {
    velmorin_method_call_respond_error(call, "unimplemented", "Unknown method");
    return;
  }
  GtkWindow* parent = nullptr;
  // A parent is set only when there is a view and its toplevel is a GtkWindow; otherwise the
  // dialog opens without one.
  if (VelmorinEngineView* view = velmorin_plugin_registrar_get_view(registrar)) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (GTK_IS_WINDOW(toplevel)) parent = GTK_WINDOW(toplevel);
  }
  const gchar* title = velmorin_method_call_get_string_arg(call, "title");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title != nullptr ? title : "Open files", parent,
                                                             GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // The extra reference keeps the call alive until onResponse runs, which may be long after handle
  // has returned.
  g_signal_connect(dialog, "response", G_CALLBACK(onResponse), g_object_ref(call));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void file_chooser_plugin_register_with_registrar(VelmorinPluginRegistrar* registrar) {
  velmorin_messenger_set_method_call_handler(velmorin_plugin_registrar_get_messenger(registrar),
                                             VELMORIN_FILE_CHOOSER_CHANNEL, handle, g_object_ref(registrar),
                                             g_object_unref);
}
