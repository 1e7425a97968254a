#pragma once
// Scripted stand-ins for the window around the ways of filling the list (the
// dialogs and the opener come from the shared support), and a temp folder
// sandbox with HOME and the config folder pointed into it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AppError.h"
#include "FileList.h"
#include "InputContext.h"
#include "Paths.h"
#include "Settings.h"
#include "UiPort.h"
#include "support/RecordingOpener.h"
#include "support/ScriptedDialogs.h"

namespace vt::test {

namespace fs = std::filesystem;

// The program's own list, with its rows read back in one piece.
class Rows : public FileList {
 public:
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (int i = 1; i <= Count(); ++i) out.push_back(RowText(i));
    return out;
  }
};

class RecordingWindow : public WindowState {
 public:
  int PointerShape() const override { return shape; }
  void SetPointerShape(int s) override {
    shape = s;
    shapes.push_back(s);
  }
  void DoEvents() override {
    ++events;
    if (onEvents) onEvents();
  }
  int shape = kPointerDefault;
  std::vector<int> shapes;
  long events = 0;
  std::function<void()> onEvents;
};

// A fresh temp folder per test with HOME, XDG_CONFIG_HOME and TEMP inside it,
// a real settings file, and the scripted window parts wired together.
class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vt-input-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    root = buf.data();
    fs::create_directories(root + "/home/.config");
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/home/.config").c_str(), 1);
    setenv("TEMP", (root + "/home").c_str(), 1);
    settings = std::make_unique<SettingsStore>(root + "/home/.config/test.ini");
    ctx = std::make_unique<InputContext>(InputContext{rows, dialogs, *settings, window});
  }
  void TearDown() override {
    SetApplicationFolder("");
    // Give back permissions taken away by a test so the folder can go.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    chmod(root.c_str(), 0700);
    fs::remove_all(root, ec);
  }

  // Creates the file (and its folders) with a little content.
  std::string File(const std::string& relative) {
    const std::string p = root + "/" + relative;
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p) << "x";
    return p;
  }
  std::string Folder(const std::string& relative) {
    const std::string p = root + "/" + relative;
    fs::create_directories(p);
    return p;
  }

  std::string root;
  Rows rows;
  ScriptedDialogs dialogs;
  RecordingWindow window;
  std::unique_ptr<SettingsStore> settings;
  std::unique_ptr<InputContext> ctx;
};

}  // namespace vt::test
