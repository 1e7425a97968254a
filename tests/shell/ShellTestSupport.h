#pragma once
// What the window tests share: a lenient scripted answerer for the dialogs and
// a fixture that builds a Form1 on a settings file and an application folder
// of its own (temp folders, file reads and the recording opener come from the
// shared support).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AppError.h"
#include "ErrorTrap.h"
#include "Form1.h"
#include "Paths.h"
#include "Settings.h"
#include "UiPort.h"
#include "support/RecordingOpener.h"
#include "support/TestSupport.h"

namespace vt::test {

namespace fs = std::filesystem;

// Writes the file, making its folders first.
inline void WriteFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  WriteBytes(p, bytes);
}

// Answers the program's questions from a script and records what was asked.
class ScriptedDialogs : public Dialogs {
 public:
  std::vector<std::string> messages;
  std::vector<std::string> reports;  // full report texts
  std::vector<std::pair<std::string, std::string>> folderRequests;  // prompt, start
  std::deque<std::string> folderAnswers;
  bool yes = false;

  void Message(const std::string& text) override { messages.push_back(text); }
  bool AskYesNo(const std::string& text) override {
    messages.push_back(text);
    return yes;
  }
  std::string InputBox(const std::string&, const std::string&) override { return {}; }
  std::vector<std::string> OpenFiles(const std::string&, const std::string&,
                                     const std::string&, const std::string&) override {
    return {};
  }
  std::string PickFolder(const std::string& prompt, const std::string& start) override {
    folderRequests.emplace_back(prompt, start);
    if (folderAnswers.empty()) return {};
    std::string a = folderAnswers.front();
    folderAnswers.pop_front();
    return a;
  }
  void ShowErrorReport(const std::string& description, const std::string& location,
                       int line) override {
    reports.push_back(ErrorReportText(description, location, line));
  }
};

// A window on its own settings file and application folder. The home-page
// draw never hits, and closing the window only records.
class FormFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    appFolder = tmp / "app";
    fs::create_directories(appFolder);
    SetApplicationFolder(appFolder.string());
    settingsFile = fs::path(tmp.Path()) / "config" / "Marlowind" / "Marlowind.ini";
  }
  void TearDown() override {
    form.reset();
    SetApplicationFolder("");
  }

  // The pointer files of the real application folder.
  void InstallPointers() {
    fs::copy_file(fs::path(VT_RESOURCES_DIR) / "HAND-M.CUR", appFolder / "HAND-M.CUR");
    fs::copy_file(fs::path(VT_RESOURCES_DIR) / "drag.ico", appFolder / "drag.ico");
  }

  void Store(const std::string& key, const std::string& value) {
    SettingsStore(settingsFile.string()).WriteSetting(key, value);
  }
  std::optional<std::string> Stored(const std::string& key) const {
    return SettingsStore(settingsFile.string()).Get(key);
  }

  Form1& Make(double draw = 0.5) {
    form = std::make_unique<Form1>(
        dialogs, opener, settingsFile.string(), [draw] { return draw; },
        [this](int code) { exitCodes.push_back(code); });
    return *form;
  }
  Form1& Load(double draw = 0.5) {
    Make(draw).Form_Load();
    return *form;
  }
  Form1& Show() {
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    return *form;
  }

  // The tests' home has neither a desktop nor a pictures folder, so a first
  // start defaults to the home folder itself.
  static std::string DefaultFolderWithSlash() { return std::string(std::getenv("HOME")) + "/"; }

  TempDir tmp;
  fs::path appFolder;
  fs::path settingsFile;
  ScriptedDialogs dialogs;
  RecordingOpener opener;
  std::vector<int> exitCodes;
  std::unique_ptr<Form1> form;
};

}  // namespace vt::test
