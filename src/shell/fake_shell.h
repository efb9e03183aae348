// shell/fake_shell.h
//
// A shell for tests: a window whose mode, place, size and minimum the test can read (and move,
// as a user would), screens, dialog answers and clipboard contents the test sets, and a record
// of every event. Without a window (hasWindow false) it stands for browser mode. For tests only.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace hamlo::shell {

class FakeShell : public Shell, public Window {
 public:
  struct Event {
    std::string name;
    Json payload;
  };

  // What the test sets up.
  std::vector<Screen> screens;
  std::optional<Error> screensError;
  bool hasWindow = true;
  Result<std::string> questionAnswer = std::string("是");
  Status infoResult;
  Result<std::vector<std::string>> chosenFiles = std::vector<std::string>{};
  std::vector<std::string> clipboardFiles;
  Result<std::string> clipboardText = std::string();
  // Runs while an open-file dialog is open, as the user's doings meanwhile.
  std::function<void()> whileChoosing;
  // Runs on the emitting thread after each event is recorded, outside the shell's lock.
  std::function<void(const std::string& name, const Json& payload)> onEmit;

  // What the test reads. Guarded by mu.
  std::mutex mu;
  bool bar = true;  // the mode last shown
  std::pair<int, int> position{0, 0};
  std::pair<int, int> size{48, 48};
  std::pair<int, int> minSize{0, 0};  // the expanded window's
  int barsShown = 0;
  std::vector<Event> events;
  std::vector<std::string> questions;  // "title|message|default|cancel"
  FileChoice lastChoice;               // of the last open-file dialog

  Status Run(const Bindings& bindings) override {
    if (auto st = bindings.startup(*this); !st) return st;
    bindings.beforeClose(*this);
    bindings.shutdown(*this);
    return {};
  }
  void Quit() override {}
  Window* DesktopWindow() override { return hasWindow ? this : nullptr; }

  void ShowBar(Rect place) override {
    std::lock_guard lock(mu);
    bar = true;
    ++barsShown;
    position = {place.X, place.Y};
    size = {place.Width, place.Height};
  }
  void ShowExpanded(Rect rect, Size minimum) override {
    std::lock_guard lock(mu);
    bar = false;
    position = {rect.X, rect.Y};
    size = {rect.Width, rect.Height};
    minSize = {minimum.Width, minimum.Height};
  }
  Rect Geometry() override {
    std::lock_guard lock(mu);
    return {position.first, position.second, size.first, size.second};
  }
  Result<std::vector<Screen>> Screens() override {
    if (screensError) return Fail(*screensError);
    return screens;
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
  Result<std::vector<std::string>> OpenFilesDialog(const std::string&,
                                                   const FileChoice& choice) override {
    {
      std::lock_guard lock(mu);
      lastChoice = choice;
    }
    if (whileChoosing) whileChoosing();
    return chosenFiles;
  }
  std::vector<std::string> ClipboardFiles() override { return clipboardFiles; }
  Result<std::string> ClipboardText() override { return clipboardText; }
  platform::ForegroundProbe Foreground() override { return {}; }

  void Emit(const std::string& name, const Json& payload) override {
    {
      std::lock_guard lock(mu);
      events.push_back({name, payload});
      eventArrived_.notify_all();
    }
    if (onEmit) onEmit(name, payload);
  }

  // Waits up to 10 s until `count` events named `name` arrived.
  bool waitForEvents(const std::string& name, size_t count) {
    std::unique_lock lock(mu);
    return eventArrived_.wait_for(lock, std::chrono::seconds(10), [&] {
      size_t n = 0;
      for (const auto& e : events) n += e.name == name;
      return n >= count;
    });
  }

 private:
  std::condition_variable eventArrived_;
};

}  // namespace hamlo::shell
