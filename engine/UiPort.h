#pragma once
// The small surface through which the non-widget code talks to the window.
// The Qt window implements these; tests answer them with scripted objects.
#include <string>
#include <vector>

namespace vt {

class EventPump {
 public:
  virtual ~EventPump() = default;
  // Lets the window process its pending events (repaints, clicks, timers).
  virtual void DoEvents() = 0;
};

class ProgressBar {
 public:
  virtual ~ProgressBar() = default;
  virtual void SetValue(double value) = 0;  // the bar clamps to 0..100
  virtual double Value() const = 0;
  virtual void SetText(const std::string& caption) = 0;
  virtual std::string Text() const = 0;
};

// Pointer shapes of the main window.
inline constexpr int kPointerDefault = 0;
inline constexpr int kPointerHourglass = 11;  // also marks "a long operation runs"
inline constexpr int kPointerCustom = 99;     // the hand

class WindowState : public EventPump {
 public:
  virtual int PointerShape() const = 0;
  virtual void SetPointerShape(int shape) = 0;
};

// Every modal question the program asks. Captions: the application title unless
// stated otherwise.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // OK button only, no icon.
  virtual void Message(const std::string& text) = 0;
  // Yes and No buttons; true for Yes.
  virtual bool AskYesNo(const std::string& text) = 0;
  // Modal text prompt; returns "" on Cancel.
  virtual std::string InputBox(const std::string& prompt, const std::string& preset) = 0;
  // Open-file dialog, multiple selection, opened in startFolder ("" for the
  // dialog's own choice). Returns the chosen full paths in the dialog's order,
  // empty on Cancel. Throws AppError(err::kBufferTooSmall) when the choice
  // does not fit.
  virtual std::vector<std::string> OpenFiles(const std::string& title,
                                             const std::string& filterDescription,
                                             const std::string& pattern,
                                             const std::string& startFolder) = 0;
  // Folder picker opened on startFolder (if it exists); returns the chosen folder
  // as the toolkit gives it, "" on Cancel.
  virtual std::string PickFolder(const std::string& prompt, const std::string& startFolder) = 0;
  // "Application Error" box with the exclamation icon; text from ErrorReportText.
  virtual void ShowErrorReport(const std::string& description, const std::string& location,
                               int line) = 0;
};

// Opens a file, folder or address with the desktop's default handler. Never
// through a shell: the target is passed as one argument.
class DesktopOpener {
 public:
  virtual ~DesktopOpener() = default;
  // Starts the opening and returns at once; nothing is reported.
  virtual void Open(const std::string& target) = 0;
  // Starts the opening and watches it briefly: false when no opener could be
  // started or the opener said it failed, so the user can be told.
  virtual bool OpenAndConfirm(const std::string& target) = 0;
};

}  // namespace vt
