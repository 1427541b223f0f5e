/*
 * Runs GTK native file choosers without blocking and gives each one's result to its callback once.
 * show builds a chooser from the options and keeps it with its callback in a heap Open record
 * listed in open_. onResponse turns the answer into a path, an empty string for cancel, or an
 * error. finish removes the record and destroys the chooser, then calls done. cancelAll finishes
 * every record with an empty answer, and the destructor calls it.
 */
#include "cmd/ferrylog/shell/native_dialogs.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/base/words.h"

namespace ferrylog {

namespace {

GtkFileChooserAction actionOf(DialogKind kind) {
  switch (kind) {
    case DialogKind::saveFile:
      return GTK_FILE_CHOOSER_ACTION_SAVE;
    case DialogKind::chooseFolder:
      return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case DialogKind::openFile:
      break;
  }
  return GTK_FILE_CHOOSER_ACTION_OPEN;
}

// GTK matches patterns case-sensitively; "*.zip" should also find BACKUP.ZIP.
std::string anyCase(const std::string& pattern) {
  // Each letter becomes a bracket pair, so "*.zip" becomes "*.[zZ][iI][pP]"; other characters are
  // copied unchanged.
  std::string out;
  for (const char c : pattern) {
    // The unsigned char cast keeps negative char values away from isalpha, which accepts only
    // unsigned char values or EOF.
    if (std::isalpha(static_cast<unsigned char>(c))) {
      out += '[';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

void NativeDialogs::show(GtkWindow* parent, DialogKind kind, const DialogOptions& options, Done done) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(options.Title.c_str(), parent, actionOf(kind), nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  if (!options.DefaultDirectory.empty())
    gtk_file_chooser_set_current_folder(fc, options.DefaultDirectory.c_str());
  if (kind == DialogKind::saveFile) {
    if (!options.DefaultFilename.empty())
      gtk_file_chooser_set_current_name(fc, options.DefaultFilename.c_str());
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  }
  for (const FileFilter& f : options.Filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.DisplayName.c_str());
    gtk_file_filter_add_pattern(filter, anyCase(f.Pattern).c_str());
    gtk_file_chooser_add_filter(fc, filter);
  }
  gtk_file_chooser_set_show_hidden(fc, options.ShowHiddenFiles);
  gtk_file_chooser_set_create_folders(fc, options.CanCreateDirectories);

  Open* open = new Open{this, chooser, std::move(done)};
  open_.push_back(open);
  g_signal_connect(chooser, "response", G_CALLBACK(onResponse), open);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void NativeDialogs::onResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  Open* open = static_cast<Open*>(data);
  // Any response other than accept, such as cancel or closing the dialog, leaves the empty string
  // that means cancelled.
  core::Result<std::string> answer = std::string();
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      answer = std::string(name);
      g_free(name);
    } else {
      answer = core::unexpected(core::Error(std::string(core::say("选中的位置不在这台电脑的磁盘上"))));
    }
  }
  open->owner->finish(open, std::move(answer));
}

void NativeDialogs::finish(Open* open, core::Result<std::string> answer) {
  std::erase(open_, open);
  // Disconnected first, so no later response signal reaches this record once it is freed.
  g_signal_handlers_disconnect_by_data(open->chooser, open);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(open->chooser));
  g_object_unref(open->chooser);
  // done is moved out before the record is deleted, so it runs last, once this record is gone from
  // open_.
  Done done = std::move(open->done);
  delete open;
  done(std::move(answer));
}

void NativeDialogs::cancelAll() {
  while (!open_.empty()) finish(open_.back(), std::string());
}

}  // namespace ferrylog
