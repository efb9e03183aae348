// shell/gtk/dialogs.h
//
// The native dialogs of the GTK window: modal to it, kept above it (the bar is always on top).
//
// Thread-safety: GTK main thread only; each runs its own loop until the user answers.
#pragma once

#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "shell/window.h"

namespace hamlo::shell {

// The text of the button chosen, "" when the dialog was closed.
std::string RunQuestionDialog(GtkWindow* parent, const std::string& title,
                              const std::string& message, const std::string& defaultButton,
                              const std::string& cancelButton);
void RunInfoDialog(GtkWindow* parent, const std::string& title, const std::string& message,
                   const std::string& button);
// Empty when cancelled.
std::vector<std::string> RunOpenFilesDialog(GtkWindow* parent, const std::string& title,
                                            const FileChoice& choice);

}  // namespace hamlo::shell
