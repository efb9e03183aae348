/*
 * Builds each native dialog, runs it until the user answers, and turns the answer into plain
 * strings. Every call makes its own widget and destroys it before returning, because
 * gtk_dialog_run leaves the dialog alive. The message dialogs share one builder, which adds no
 * buttons; the callers add theirs with the caption texts they were given.
 */
#include "shell/gtk/dialogs.h"

namespace hamlo::shell {

namespace {

GtkWidget* messageDialog(GtkWindow* parent, GtkMessageType type, const std::string& title,
                         const std::string& message) {
  // The message goes in as an argument of "%s", so a percent sign in it, as in "50% done", is
  // shown and not read as a format.
  GtkWidget* d = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                        message.c_str());
  gtk_window_set_title(GTK_WINDOW(d), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
  return d;
}

}  // namespace

// Title, message, then the buttons: the order of every dialog call in the shell.
// NOLINTBEGIN(bugprone-easily-swappable-parameters)
std::string RunQuestionDialog(GtkWindow* parent, const std::string& title,
                              const std::string& message, const std::string& defaultButton,
                              const std::string& cancelButton) {
  // NOLINTEND(bugprone-easily-swappable-parameters)
  enum { kDefault = 1, kCancel = 2 };
  GtkWidget* d = messageDialog(parent, GTK_MESSAGE_QUESTION, title, message);
  gtk_dialog_add_button(GTK_DIALOG(d), defaultButton.c_str(), kDefault);
  gtk_dialog_add_button(GTK_DIALOG(d), cancelButton.c_str(), kCancel);
  // Makes Enter choose the first button.
  gtk_dialog_set_default_response(GTK_DIALOG(d), kDefault);
  const int response = gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
  if (response == kDefault) return defaultButton;
  if (response == kCancel) return cancelButton;
  // Closing the window gives one of GTK's own negative responses, which matches neither 1 nor 2.
  return "";
}

// NOLINTBEGIN(bugprone-easily-swappable-parameters)
void RunInfoDialog(GtkWindow* parent, const std::string& title, const std::string& message,
                   const std::string& button) {
  // NOLINTEND(bugprone-easily-swappable-parameters)
  GtkWidget* d = messageDialog(parent, GTK_MESSAGE_INFO, title, message);
  gtk_dialog_add_button(GTK_DIALOG(d), button.c_str(), GTK_RESPONSE_OK);
  // The response is not looked at: closing the dialog counts the same as pressing its button.
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
}

std::vector<std::string> RunOpenFilesDialog(GtkWindow* parent, const std::string& title,
                                            const FileChoice& choice) {
  GtkWidget* d =
      gtk_file_chooser_dialog_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, "取消",
                                  GTK_RESPONSE_CANCEL, "打开", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
  gtk_file_chooser_set_select_multiple(chooser, choice.multiple ? TRUE : FALSE);
  // A remembered folder may be gone by now; then the chooser keeps its own starting place.
  if (!choice.folder.empty() && g_file_test(choice.folder.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, choice.folder.c_str());
  }
  if (!choice.patterns.empty()) {
    GtkFileFilter* own = gtk_file_filter_new();
    gtk_file_filter_set_name(own, choice.filterName.c_str());
    // GTK matches patterns by case; Windows, where archives also come from, does not.
    for (const auto& pattern : choice.patterns) {
      gtk_file_filter_add_pattern(own, pattern.c_str());
      // The pattern "*.zip" also goes in as "*.ZIP"; a mixed-case name such as "a.Zip" matches
      // neither and shows only under the second filter.
      gchar* upper = g_ascii_strup(pattern.c_str(), -1);
      gtk_file_filter_add_pattern(own, upper);
      g_free(upper);
    }
    // The chooser takes over the filter's floating reference, so neither filter is released here.
    // The first one added is the one selected at the start.
    gtk_file_chooser_add_filter(chooser, own);
    GtkFileFilter* all = gtk_file_filter_new();
    gtk_file_filter_set_name(all, "所有文件");
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(chooser, all);
  }
  gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
  std::vector<std::string> files;
  if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
    // The list and each name in it belong to the caller: the names are copied and freed one by
    // one, then the list itself.
    GSList* chosen = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
    for (GSList* f = chosen; f; f = f->next) {
      files.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(chosen);
  }
  gtk_widget_destroy(d);
  return files;
}

}  // namespace hamlo::shell
