#pragma once
// The program's questions and reports as Qt dialogs, modal over the window.
#include <QPointer>
#include <QWidget>

#include "UiPort.h"

class QMessageBox;

namespace vt {

class QtDialogs : public Dialogs {
 public:
  // owner: the window the dialogs sit over (may be set later).
  explicit QtDialogs(QWidget* owner = nullptr) : owner_(owner) {}
  void SetOwner(QWidget* owner) { owner_ = owner; }

  void Message(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  std::string InputBox(const std::string& prompt, const std::string& preset) override;
  std::vector<std::string> OpenFiles(const std::string& title,
                                     const std::string& filterDescription,
                                     const std::string& pattern,
                                     const std::string& startFolder) override;
  std::string PickFolder(const std::string& prompt, const std::string& startFolder) override;
  void ShowErrorReport(const std::string& description, const std::string& location,
                       int line) override;

 private:
  QPointer<QWidget> owner_;
};

// Texts carry bare carriage returns as line breaks ("\r", "\r\n"); Qt breaks
// lines at "\n".
QString DisplayText(const std::string& text);

}  // namespace vt
