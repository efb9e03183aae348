// app/app_test_fixture.h
//
// The app suite's fixture, shared by its files for each platform. For tests only.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "shell/fake_shell.h"
#include "util/testing/temp_dir.h"

namespace hamlo::app {

// An App started on a fresh home folder behind a fake shell; `restart` stops it and starts a
// new one on the same library, as the next launch would.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(home()); }
  void TearDown() override { stop(); }

  std::filesystem::path home() const { return dir / "home"; }
  std::filesystem::path root() const { return home() / ".hamlo"; }

  Options options() {
    return Options{.home = home(),
                   .exeDir = dir / "bin",
                   .openPath = [this](const std::string& path) -> Status {
                     opened.push_back(path);
                     return {};
                   }};
  }

  void start(std::vector<shell::Screen> screens = {{1920, 1080, 0, 0, true}}) {
    ui = std::make_unique<shell::FakeShell>();
    ui->screens = std::move(screens);
    app = std::make_unique<App>(options());
    auto started = app->startup(*ui);
    ASSERT_TRUE(started) << started.error().message();
  }

  void stop() {
    if (!app) return;
    app->shutdown(*ui);
    app.reset();
  }

  void restart(std::vector<shell::Screen> screens = {{1920, 1080, 0, 0, true}}) {
    stop();
    start(std::move(screens));
  }

  service::Service& svc() { return *app->service(); }
  WindowModes& modes() { return app->windowModes(); }
  std::string setting(const std::string& key) { return svc().GetSetting(key).value_or("?"); }
  void set(const std::string& key, const std::string& value) {
    ASSERT_TRUE(svc().SetSetting(key, value));
  }

  testing::TempDir dir;
  std::unique_ptr<shell::FakeShell> ui;
  std::unique_ptr<App> app;
  std::vector<std::string> opened;
};

}  // namespace hamlo::app
