// shell/gtk/single_instance.h
//
// One window per user and storage: an abstract socket named after the user and a key (the
// storage's home). The first start listens on it; a second one connects, asks the first to come
// forward and stops. Only this user's programs are heard.
//
// The desktop suite may also send "js <async function body>" lines, answered with the script's
// result on the same connection, when the handler for them is set.
//
// Thread-safety: GTK main thread only.
#pragma once

#include <functional>
#include <string>

#include <glib.h>

namespace hamlo::shell {

class SingleInstance {
 public:
  struct Handlers {
    std::function<void()> raise;
    // Takes over the connection `client` (and closes it) to answer the script `body`. Empty: such
    // lines are not heard.
    std::function<void(int client, const std::string& body)> evaluate;
  };

  SingleInstance() = default;
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when this is the first instance (also when no socket could be made: then every start
  // is a first); false when a running one answered and was asked to come forward.
  bool Claim(const std::string& key, Handlers handlers);

 private:
  static gboolean onRequest(gint fd, GIOCondition condition, gpointer data);

  Handlers handlers_;
  int fd_ = -1;
  guint source_ = 0;
};

}  // namespace hamlo::shell
