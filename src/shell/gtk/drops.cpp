/*
 * Gathers the file paths of a drag over the web view and hands them on if that drag ends in a
 * drop. onData stores the paths together with the drag's context, and onDrop delivers them only
 * when its own context is the stored one, then forgets both.
 */
#include "shell/gtk/drops.h"

#include <system_error>
#include <utility>

#include "util/strings.h"

namespace hamlo::shell {

namespace fs = std::filesystem;

DropReceiver::~DropReceiver() {
  forget();
  std::error_code ec;
  if (!links_.empty()) fs::remove_all(links_, ec);
}

void DropReceiver::Attach(GtkWidget* view, Deliver deliver) {
  deliver_ = std::move(deliver);
  // GTK keeps the bare pointer, so the receiver must outlive the view's signals.
  g_signal_connect(view, "drag-data-received", G_CALLBACK(onData), this);
  g_signal_connect(view, "drag-drop", G_CALLBACK(onDrop), this);
}

void DropReceiver::forget() {
  paths_.clear();
  if (context_) g_object_unref(context_);
  context_ = nullptr;
}

// Where no link can be made the path goes as it is, and the capture skips it as unreadable.
std::string DropReceiver::pageSafePath(const char* path) {
  if (g_utf8_validate(path, -1, nullptr)) return path;
  if (links_.empty()) {
    gchar* made = g_dir_make_tmp("hamlo-drops-XXXXXX", nullptr);
    if (!made) return path;
    links_ = made;
    g_free(made);
  }
  // The count is not reset between drags, so folders 1, 2, 3 stay distinct for the receiver's
  // whole life.
  const fs::path folder = links_ / std::to_string(++linkCount_);
  const fs::path link = folder / FileNameForPage(path);
  std::error_code ec;
  fs::create_directory(folder, ec);
  if (!ec) fs::create_symlink(path, link, ec);
  return ec ? std::string(path) : link.string();
}

void DropReceiver::onData(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                          guint, guint, gpointer user) {
  auto* self = static_cast<DropReceiver*>(user);
  // Data received again replaces the list and does not add to it.
  self->forget();
  self->context_ = GDK_DRAG_CONTEXT(g_object_ref(context));
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  for (gchar** u = uris; *u; ++u) {
    // A URI that names no local file, such as an http one, gives null and is skipped.
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      self->paths_.push_back(self->pageSafePath(path));
      g_free(path);
    }
  }
  g_strfreev(uris);
}

gboolean DropReceiver::onDrop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint,
                              gpointer user) {
  auto* self = static_cast<DropReceiver*>(user);
  if (context == self->context_ && !self->paths_.empty()) self->deliver_(x, y, self->paths_);
  self->forget();
  return FALSE;  // WebKit finishes the drag; the page ignores DOM drops of files
}

}  // namespace hamlo::shell
