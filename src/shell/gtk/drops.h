// shell/gtk/drops.h
//
// Files dropped from other programs onto the web view, handed to the page with the drop's point.
// The paths arrive with the first motion over the window, the point with the drop; they belong
// to one drag, so a drag of files that left without a drop never lends them to a later drop.
// The page speaks JSON, which cannot carry a file name that is not UTF-8: such a file reaches
// the page as a symbolic link named as a browser upload would be, each in a folder of its own
// so that two such names cannot meet.
//
// Thread-safety: GTK main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace hamlo::shell {

class DropReceiver {
 public:
  using Deliver = std::function<void(int x, int y, const std::vector<std::string>& paths)>;

  DropReceiver() = default;
  // Removes the links (not the files they point at).
  ~DropReceiver();
  DropReceiver(const DropReceiver&) = delete;
  DropReceiver& operator=(const DropReceiver&) = delete;

  void Attach(GtkWidget* view, Deliver deliver);

 private:
  static void onData(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                     guint, gpointer user);
  static gboolean onDrop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer user);
  void forget();
  std::string pageSafePath(const char* path);

  Deliver deliver_;
  std::vector<std::string> paths_;
  // Holds a reference, so that a later drag cannot have the same address.
  GdkDragContext* context_ = nullptr;
  // Made on first need.
  std::filesystem::path links_;
  int linkCount_ = 0;
};

}  // namespace hamlo::shell
