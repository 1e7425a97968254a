#pragma once
// The main window: the file list, the output options, the progress bar and
// the buttons that start everything. It is also the window state (pointer
// shape, event pump) that the long operations work through.
#include <QCursor>
#include <QWidget>
#include <exception>
#include <functional>
#include <string>

#include "CaptionProgressBar.h"
#include "FileList.h"
#include "InputContext.h"
#include "Settings.h"
#include "StartUp.h"
#include "UiPort.h"

class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;

namespace vt {

class FileListModel;
class ListView;

// Ends the process with the given code.
using ExitFunction = std::function<void(int)>;

// Positions and sizes of the window's design are in twips, 15 to a pixel.
constexpr int TwipsToPixels(int twips) { return (twips * 2 + 15) / 30; }

inline constexpr const char* kFormLoadLocation = "in Orvandel2021/08/31.Form1.Form_Load ";
inline constexpr const char* kClearListLocation = "in Orvandel2021/08/31.Form1.PushButton6_Click ";
inline constexpr const char* kBrowseOutputLocation =
    "in Orvandel2021/08/31.Form1.PushButton9_Click ";
inline constexpr const char* kListHint =
    "Drag and drop files here. Double-click item to remove it. Move | line to right and out of "
    "window to reveal full names.";
inline constexpr const char* kBrowsePrompt = "Please select folder:";

// "Output JPG image quality: N%"
std::string QualityCaption(int quality);

class Form1 : public QWidget, public WindowState {
  Q_OBJECT
 public:
  // dialogs and opener must outlive the window. settingsFile: the INI file
  // (SettingsStore::DefaultFilePath() for the real one). random: the draw for
  // the home page (a system generator when empty). exitProcess: how closing
  // the window ends the program (std::_Exit when empty).
  Form1(Dialogs& dialogs, DesktopOpener& opener, std::string settingsFile,
        RandomDraw random = {}, ExitFunction exitProcess = {}, QWidget* parent = nullptr);
  ~Form1() override;

  // The controls, under the names the handlers use.
  ListView* ListView1 = nullptr;
  QPushButton* PushButton1 = nullptr;  // "Add TGA File(s)"
  QPushButton* PushButton4 = nullptr;  // "Add All TGA File(s) In Folder"
  QPushButton* PushButton6 = nullptr;  // "Clear List"
  QPushButton* PushButton7 = nullptr;  // "Load Sample/Example Files"
  QGroupBox* Frame1 = nullptr;         // quality caption
  QSlider* Slider1 = nullptr;
  QGroupBox* Frame2 = nullptr;  // "Save Option"
  QRadioButton* Option1 = nullptr;
  QGroupBox* Frame3 = nullptr;
  QLineEdit* Text1 = nullptr;
  QPushButton* PushButton9 = nullptr;  // "..."
  QRadioButton* Option2 = nullptr;
  QPushButton* PushButton2 = nullptr;  // "Start Converting"
  CaptionProgressBar* ProgressBar1 = nullptr;

  // True while a conversion run is in progress; only the run sets it. The
  // list's removal and reordering hold off while it is set.
  bool Busy = false;

  // Start-up: call once before the window is first shown.
  void Form_Load();
  // Closing the window ends the program at once.
  void Form_Unload();

  // Handlers.
  void PushButton1_Click();
  void PushButton2_Click();
  void PushButton4_Click();
  void PushButton6_Click();
  void PushButton7_Click();
  void PushButton9_Click();
  void Option1_Click();
  void Option2_Click();
  void Text1_Change();
  void Slider1_Change();
  void ListView1_KeyDown(int key, Qt::KeyboardModifiers modifiers);
  void ListView1_DblClick();
  void ListView1_ItemClick(int position);
  void ListView1_MouseDown();
  // pos in the list's viewport; screenY the pointer's vertical screen position.
  void ListView1_MouseMove(const QPoint& pos, int screenY);
  void ListView1_MouseUp();
  void ListView1_OLEDragDrop(const std::vector<std::string>& paths);
  // Files and folders named on the command line: as a drop, but the named
  // files keep the order given.
  void AppendCommandLineItems(const std::vector<std::string>& paths);
  // The pointer moved over the window's background or a frame / a push button.
  void Background_MouseMove();
  void PushButton_MouseMove();

  // WindowState
  int PointerShape() const override { return pointerShape_; }
  void SetPointerShape(int shape) override;
  void DoEvents() override;

  FileList& List() { return list_; }
  FileListModel& ListModel() { return *model_; }
  SettingsStore& Settings() { return settings_; }
  Dialogs& GetDialogs() { return dialogs_; }
  DesktopOpener& Opener() { return opener_; }
  ProgressBar& Bar() { return *ProgressBar1; }
  // What the ways of filling the list work with.
  InputContext& Context() { return context_; }

  bool ListButtonDown() const { return listButtonDown_; }
  bool HasHandPointer() const { return hasHand_; }
  const QCursor& HandPointer() const { return hand_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void OptionClick(const char* location);
  // Stores one setting for a change handler. A failure is reported once (not
  // at every key stroke); during start-up it is handed to the start-up step
  // that made the change instead.
  void SaveSetting(const char* location, int line, const std::string& key,
                   const std::string& value);
  // Rethrows a failure a change handler met during the current start-up step.
  void RethrowChangeFailure();
  void ApplyPointer();
  std::string AppFile(const std::string& name) const;

  Dialogs& dialogs_;
  DesktopOpener& opener_;
  SettingsStore settings_;
  RandomDraw random_;
  ExitFunction exit_;
  FileList list_;
  FileListModel* model_ = nullptr;
  InputContext context_;

  int pointerShape_ = kPointerDefault;
  QCursor hand_;
  bool hasHand_ = false;
  bool listButtonDown_ = false;
  bool loading_ = false;
  bool centred_ = false;
  std::exception_ptr changeFailure_;
  std::string lastSaveFailure_;
};

}  // namespace vt
