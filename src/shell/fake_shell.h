// shell/fake_shell.h
//
// A shell for tests: a window with a position, size, limits and on-top flag the test can read,
// screens, dialog answers and clipboard contents the test sets, and a record of every event and
// of the size changes the window went through. For tests only.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace hamlo::shell {

class FakeShell : public Shell {
 public:
  struct Event {
    std::string name;
    Json payload;
  };

  // What the test sets up.
  std::vector<Screen> screens;
  std::optional<Error> screensError;
  bool nativeWindow = true;  // SetExactSize finds the window
  bool hasWindow = true;
  Result<std::string> questionAnswer = std::string("是");
  Status infoResult;
  Result<std::vector<std::string>> chosenFiles = std::vector<std::string>{};
  std::vector<std::string> clipboardFiles;
  Result<std::string> clipboardText = std::string();

  // What the test reads. Guarded by mu.
  std::mutex mu;
  std::pair<int, int> position{0, 0};
  std::pair<int, int> size{48, 48};
  std::pair<int, int> minSize{0, 0};
  std::pair<int, int> maxSize{0, 0};
  bool onTop = true;
  bool resizable = false;
  int unmaximised = 0;
  std::vector<std::pair<int, int>> exactSizes;  // every SetExactSize, in order
  std::vector<Event> events;
  std::vector<std::string> questions;  // "title|message|default|cancel"

  Status Run(const Bindings& bindings) override {
    if (auto st = bindings.startup(*this); !st) return st;
    bindings.beforeClose(*this);
    bindings.shutdown(*this);
    return {};
  }
  void Quit() override {}
  bool HasWindow() const override { return hasWindow; }

  std::pair<int, int> WindowPosition() override {
    std::lock_guard lock(mu);
    return position;
  }
  void SetWindowPosition(int x, int y) override {
    std::lock_guard lock(mu);
    position = {x, y};
  }
  std::pair<int, int> WindowSize() override {
    std::lock_guard lock(mu);
    return size;
  }
  void SetWindowSize(int w, int h) override {
    std::lock_guard lock(mu);
    size = {w, h};
  }
  void SetMinSize(int w, int h) override {
    std::lock_guard lock(mu);
    minSize = {w, h};
  }
  void SetMaxSize(int w, int h) override {
    std::lock_guard lock(mu);
    maxSize = {w, h};
  }
  void SetAlwaysOnTop(bool on) override {
    std::lock_guard lock(mu);
    onTop = on;
  }
  void Unmaximise() override {
    std::lock_guard lock(mu);
    ++unmaximised;
  }
  Result<std::vector<Screen>> Screens() override {
    if (screensError) return Fail(*screensError);
    return screens;
  }
  void SetResizable(bool r) override {
    std::lock_guard lock(mu);
    resizable = r;
  }
  bool SetExactSize(int w, int h) override {
    if (!nativeWindow) return false;
    std::lock_guard lock(mu);
    exactSizes.emplace_back(w, h);
    size = {w, h};
    return true;
  }

  Result<std::string> QuestionDialog(const std::string& title, const std::string& message,
                                     const std::string& defaultButton,
                                     const std::string& cancelButton) override {
    std::lock_guard lock(mu);
    questions.push_back(title + "|" + message + "|" + defaultButton + "|" + cancelButton);
    return questionAnswer;
  }
  Status InfoDialog(const std::string&, const std::string&, const std::string&) override {
    return infoResult;
  }
  Result<std::vector<std::string>> OpenFilesDialog(const std::string&) override {
    return chosenFiles;
  }
  std::vector<std::string> ClipboardFiles() override { return clipboardFiles; }
  Result<std::string> ClipboardText() override { return clipboardText; }
  platform::ForegroundProbe Foreground() override { return {}; }

  void Emit(const std::string& name, const Json& payload) override {
    std::lock_guard lock(mu);
    events.push_back({name, payload});
    eventArrived.notify_all();
  }

  // Waits up to 10 s until `count` events named `name` arrived.
  bool waitForEvents(const std::string& name, size_t count) {
    std::unique_lock lock(mu);
    return eventArrived.wait_for(lock, std::chrono::seconds(10), [&] {
      size_t n = 0;
      for (const auto& e : events) n += e.name == name;
      return n >= count;
    });
  }

 private:
  std::condition_variable eventArrived;
};

}  // namespace hamlo::shell
