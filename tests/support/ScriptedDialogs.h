/*
 * Answers the program's questions from queues the test fills beforehand. Each asking call logs its
 * arguments, then pops the next answer from its own queue. An empty queue records a non-fatal
 * gtest failure and returns an empty or false answer, so the code under test keeps running.
 * Message and ShowErrorReport only record, and OpenFiles throws a copy of openFailure while that
 * is set.
 */
#pragma once
// Dialogs that answer from a script and record every question. A question
// nobody scripted fails the test, so a window part that asks where it should
// not shows. Needs the engine's window interface (UiPort.h).
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "AppError.h"
#include "UiPort.h"

namespace vt::test {

class ScriptedDialogs : public Dialogs {
 public:
  void Message(const std::string& text) override { messages.push_back(text); }
  bool AskYesNo(const std::string& text) override {
    questions.push_back(text);
    if (yesNo.empty()) {
      ADD_FAILURE() << "unexpected question: " << text;
      return false;
    }
    // Answers are used in queue order, one per question.
    bool a = yesNo.front();
    yesNo.pop_front();
    return a;
  }
  std::string InputBox(const std::string& prompt, const std::string& preset) override {
    prompts.push_back(prompt);
    // prompts and presets grow together, so the same index belongs to one call.
    presets.push_back(preset);
    if (inputs.empty()) {
      ADD_FAILURE() << "unexpected prompt: " << prompt;
      return "";
    }
    std::string a = inputs.front();
    inputs.pop_front();
    return a;
  }
  std::vector<std::string> OpenFiles(const std::string& title, const std::string& filterDescription,
                                     const std::string& pattern,
                                     const std::string& startFolder) override {
    // Logged before the failure check, so a test sees that the dialog was opened even when it
    // throws; openFailure stays set, so every later call throws too.
    openCalls.push_back({title, filterDescription, pattern, startFolder});
    if (openFailure) throw *openFailure;
    if (openAnswers.empty()) {
      ADD_FAILURE() << "unexpected open-file dialog";
      return {};
    }
    auto a = openAnswers.front();
    openAnswers.pop_front();
    return a;
  }
  std::string PickFolder(const std::string& prompt, const std::string& startFolder) override {
    pickPrompts.push_back(prompt);
    pickStarts.push_back(startFolder);
    if (folders.empty()) {
      ADD_FAILURE() << "unexpected folder dialog";
      return "";
    }
    std::string a = folders.front();
    folders.pop_front();
    return a;
  }
  void ShowErrorReport(const std::string& description, const std::string& location,
                       int line) override {
    // Kept as separate parts rather than one formatted text.
    reports.push_back({description, location, line});
  }

  struct Report {
    std::string description, location;
    int line;
  };

  // The script.
  std::deque<bool> yesNo;
  std::deque<std::string> inputs, folders;
  std::deque<std::vector<std::string>> openAnswers;
  std::optional<AppError> openFailure;

  // What was asked and shown.
  std::vector<std::string> messages, questions, prompts, presets, pickPrompts, pickStarts;
  std::vector<std::vector<std::string>> openCalls;
  std::vector<Report> reports;
};

}  // namespace vt::test
