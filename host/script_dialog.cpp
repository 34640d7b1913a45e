/*
 * Shows a page's confirm or prompt as a modal GTK dialog without blocking. show_script_dialog
 * builds the widgets, keeps a reference on the WebKit dialog and returns at once; the answer is
 * given later, when GTK emits "response" and on_response passes the result back to WebKit. A
 * Pending record carries the state from one to the other and ends with the answer.
 */
#include "host/script_dialog.h"

namespace velorin::host {
namespace {

// Owns one reference on `dialog`, dropped in on_response. `entry` belongs to the GTK dialog, and a
// null one marks a confirm.
struct Pending {
  WebKitScriptDialog* dialog;
  GtkWidget* entry;  // the prompt's text, or null
};

void on_response(GtkDialog* widget, int response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  const bool accepted = response == GTK_RESPONSE_OK;
  if (pending->entry != nullptr) {
    // A prompt cancelled answers null: no text is set.
    if (accepted) webkit_script_dialog_prompt_set_text(pending->dialog, gtk_entry_get_text(GTK_ENTRY(pending->entry)));
  } else {
    webkit_script_dialog_confirm_set_confirmed(pending->dialog, accepted);
  }
  // Closing comes after the answer is set, since it ends the page's wait; the widget goes last
  // because the entry's text was read from it.
  webkit_script_dialog_close(pending->dialog);
  webkit_script_dialog_unref(pending->dialog);
  delete pending;
  gtk_widget_destroy(GTK_WIDGET(widget));
}

}  // namespace

bool show_script_dialog(GtkWindow* parent, const char* title, WebKitScriptDialog* dialog) {
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_CONFIRM && type != WEBKIT_SCRIPT_DIALOG_PROMPT) return false;

  GtkWidget* widget = gtk_dialog_new_with_buttons(title, parent,
                                                  static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL |
                                                                              GTK_DIALOG_DESTROY_WITH_PARENT),
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
  gtk_window_set_resizable(GTK_WINDOW(widget), FALSE);
  gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(widget));
  gtk_container_set_border_width(GTK_CONTAINER(area), 12);
  gtk_box_set_spacing(GTK_BOX(area), 12);
  // The page's text as plain text, never markup.
  GtkWidget* label = gtk_label_new(webkit_script_dialog_get_message(dialog));
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_selectable(GTK_LABEL(label), FALSE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_box_pack_start(GTK_BOX(area), label, FALSE, FALSE, 0);
  GtkWidget* entry = nullptr;
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(dialog));
    // Enter in the field triggers the default response, set to OK above.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_start(GTK_BOX(area), entry, FALSE, FALSE, 0);
    // The label names the field for screen readers.
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
  }
  // This reference tells WebKit that the answer comes later; without it the dialog would be over
  // once the signal handler returns.
  webkit_script_dialog_ref(dialog);
  auto* pending = new Pending{dialog, entry};
  g_signal_connect(widget, "response", G_CALLBACK(&on_response), pending);
  gtk_widget_show_all(widget);
  if (entry != nullptr) {
    gtk_widget_grab_focus(entry);
  } else {
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), GTK_RESPONSE_OK));
  }
  return true;
}

}  // namespace velorin::host
