// The Qt dialogs as the user sees them, and the progress bar.
#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <cmath>

#include "CaptionProgressBar.h"
#include "QtDialogs.h"
#include "ShellTestSupport.h"

namespace vt::test {
namespace {

// What Answer read off the message box before pressing a button. It keeps its defaults (empty
// texts, NoIcon, no buttons) when no message box was the active modal widget, and the comparisons
// then fail.
struct SeenBox {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
};

// Looks at the message box that opens next and presses one of its buttons.
SeenBox Answer(QMessageBox::StandardButton press, const std::function<void()>& open) {
  SeenBox seen;
  // The zero-delay timer only fires once open() has entered the box's own modal event loop, so the
  // box is already the active modal widget. The click ends that loop, and open() then returns.
  QTimer::singleShot(0, [&] {
    // qobject_cast gives null for any other modal widget, or none, so seen stays empty rather than
    // reading the wrong dialog.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    // Read before the click, because the box closes as soon as the button is pressed.
    seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
    box->button(press)->click();
  });
  open();
  return seen;
}

TEST(QtDialogsTest, ErrorReportIsAWarningWithOkOnly) {
  QtDialogs dialogs;
  const SeenBox box = Answer(QMessageBox::Ok, [&] {
    dialogs.ShowErrorReport("Type mismatch", "in Orvandel2021/08/31.Form1.Form_Load ", 134);
  });
  EXPECT_EQ(box.title, "Application Error");
  EXPECT_EQ(box.icon, QMessageBox::Warning);
  EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_EQ(box.text.toStdString(),
            "Type mismatch\nin Orvandel2021/08/31.Form1.Form_Load at line 134\n\nPlease email "
            "screenshot of this message to " +
                std::string(kSupportAddress));
  // ErrorReportText itself keeps carriage returns. The shown box above turns "\r\n" into one line
  // break and "\r\r" into two. In both, the trailing space of the location becomes " at line N".
  EXPECT_EQ(ErrorReportText("D", "in X.Form1.PushButton2_Click ", 140),
            "D\r\nin X.Form1.PushButton2_Click at line 140\r\rPlease email screenshot of this "
            "message to " + std::string(kSupportAddress));
}

TEST(QtDialogsTest, MessagesCarryTheApplicationTitleAndNoIcon) {
  QtDialogs dialogs;
  SeenBox box = Answer(QMessageBox::Ok, [&] { dialogs.Message("Done."); });
  EXPECT_EQ(box.title.toStdString(), ApplicationTitle());
  EXPECT_EQ(box.icon, QMessageBox::NoIcon);
  EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_EQ(box.text, "Done.");

  bool answer = true;
  // The tags must come back unchanged, which shows they were not rendered as markup. The "\r\r"
  // arrives as a blank line, as in the error report.
  box = Answer(QMessageBox::No, [&] { answer = dialogs.AskYesNo("Open <b>it</b>?\r\rNow"); });
  EXPECT_FALSE(answer);
  EXPECT_EQ(box.buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(box.text, "Open <b>it</b>?\n\nNow") << "shown as plain text";
  // Only the answer matters here, so the captured box is dropped.
  Answer(QMessageBox::Yes, [&] { answer = dialogs.AskYesNo("Again?"); });
  EXPECT_TRUE(answer);
}

// Return and the keypad's Enter press the button that has the focus, not
// only the default one; Escape closes the box as its No or OK would.
TEST(QtDialogsTest, EnterPressesTheFocusedButtonAndEscapeCloses) {
  QtDialogs dialogs;
  // Message and ErrorReport return nothing, so their rows expect answer to stay false.
  enum class Ask { Message, YesNo, ErrorReport };
  const struct Case {
    Ask ask;
    QMessageBox::StandardButton focus;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    // Escape with Yes focused still gives false: Escape answers No.
    bool answer;  // AskYesNo's result
  } cases[] = {
      {Ask::YesNo, QMessageBox::No, Qt::Key_Return, Qt::NoModifier, false},
      {Ask::YesNo, QMessageBox::No, Qt::Key_Enter, Qt::KeypadModifier, false},
      {Ask::YesNo, QMessageBox::Yes, Qt::Key_Return, Qt::NoModifier, true},
      {Ask::YesNo, QMessageBox::Yes, Qt::Key_Enter, Qt::KeypadModifier, true},
      {Ask::YesNo, QMessageBox::Yes, Qt::Key_Escape, Qt::NoModifier, false},
      {Ask::Message, QMessageBox::Ok, Qt::Key_Return, Qt::NoModifier, false},
      {Ask::Message, QMessageBox::Ok, Qt::Key_Enter, Qt::KeypadModifier, false},
      {Ask::Message, QMessageBox::Ok, Qt::Key_Escape, Qt::NoModifier, false},
      {Ask::ErrorReport, QMessageBox::Ok, Qt::Key_Return, Qt::NoModifier, false},
      {Ask::ErrorReport, QMessageBox::Ok, Qt::Key_Escape, Qt::NoModifier, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.ask)) + " key " + std::to_string(c.key));
    bool seen = false, closedByKey = false;
    // Runs inside the dialog's modal loop. closedByKey is read right after the key is handled.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      seen = true;
      QAbstractButton* focused = box->button(c.focus);
      // Focus is moved as Tab would move it, so the key goes to this button rather than to the
      // box's default one.
      focused->setFocus(Qt::TabFocusReason);
      QTest::keyClick(focused, c.key, c.mods);
      closedByKey = !box->isVisible();
      // Cancel ends the modal loop even when the key did nothing, so the call below returns and
      // the next case can start.
      if (!closedByKey) box->done(QMessageBox::Cancel);  // never leave the test waiting
    });
    bool answer = false;
    switch (c.ask) {
      case Ask::Message: dialogs.Message("Done."); break;
      case Ask::YesNo: answer = dialogs.AskYesNo("Open it?"); break;
      case Ask::ErrorReport: dialogs.ShowErrorReport("D", "in X ", 100); break;
    }
    ASSERT_TRUE(seen);
    EXPECT_TRUE(closedByKey);
    EXPECT_EQ(answer, c.answer);
  }
}

// The text prompt likewise: Enter on a focused Cancel cancels, on OK (or in
// the text) answers, and Escape cancels.
TEST(QtDialogsTest, TextPromptTakesEnterOnItsFocusedButtonAndEscape) {
  QtDialogs dialogs;
  const struct Case {
    // "text" puts the key into the line edit itself.
    const char* focus;  // "OK", "Cancel" or "text"
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    std::string answer;
  } cases[] = {
      {"Cancel", Qt::Key_Return, Qt::NoModifier, ""},
      {"Cancel", Qt::Key_Enter, Qt::KeypadModifier, ""},
      {"OK", Qt::Key_Return, Qt::NoModifier, "tga"},
      {"OK", Qt::Key_Enter, Qt::KeypadModifier, "tga"},
      {"text", Qt::Key_Return, Qt::NoModifier, "tga"},
      {"text", Qt::Key_Escape, Qt::NoModifier, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.focus) + " key " + std::to_string(c.key));
    bool seen = false, closedByKey = false;
    QTimer::singleShot(0, [&] {
      auto* prompt = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      if (!prompt) return;
      seen = true;
      // The line edit is the target unless a button is named. In that case the button box's OK or
      // Cancel takes its place.
      QWidget* target = prompt->findChild<QLineEdit*>();
      if (std::string(c.focus) != "text") {
        auto* box = prompt->findChild<QDialogButtonBox*>();
        target = box->button(std::string(c.focus) == "OK" ? QDialogButtonBox::Ok
                                                          : QDialogButtonBox::Cancel);
      }
      target->setFocus(Qt::TabFocusReason);
      QTest::keyClick(target, c.key, c.mods);
      closedByKey = !prompt->isVisible();
      // Rejecting ends the prompt's loop if the key failed to close it.
      if (!closedByKey) prompt->done(QDialog::Rejected);
    });
    // The table expects "" for any cancel and the unchanged default "tga" for any accept.
    const std::string answer = dialogs.InputBox("Extension?", "tga");
    ASSERT_TRUE(seen);
    EXPECT_TRUE(closedByKey);
    EXPECT_EQ(answer, c.answer);
  }
}

// The real open-file dialog opens in the folder it is given.
TEST(QtDialogsTest, OpenFilesOpensInTheStartFolder) {
  TempDir tmp;
  const std::string start = tmp / "last pictures";
  fs::create_directories(start);
  QtDialogs dialogs;
  QString seen;
  // Polled every 5 ms until the file dialog becomes modal. The timer stops at the first sighting,
  // so the dialog is read and rejected once, and OpenFiles returns no files.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    poll.stop();
    seen = dialog->directory().absolutePath();
    dialog->reject();
  });
  poll.start(5);
  const auto chosen = dialogs.OpenFiles("Add", "TGA Files (*.tga)", "*.tga", start);
  EXPECT_TRUE(chosen.empty());
  EXPECT_EQ(seen.toStdString(), start);
}

// SetValue clamps to 0..100, and NaN shows 0. For example, 100.0001 and 250 show 100, and -3 shows
// 0.
TEST(ProgressBarTest, ValueStaysWithinTheBarAndTheCaptionIsKept) {
  CaptionProgressBar bar;
  EXPECT_EQ(bar.Text(), "Progress Bar");
  EXPECT_EQ(bar.Value(), 0);
  const std::pair<double, double> cases[] = {
      {42.5, 42.5}, {100, 100}, {100.0001, 100}, {250, 100}, {-3, 0}, {std::nan(""), 0}};
  for (const auto& [given, shown] : cases) {
    bar.SetValue(given);
    EXPECT_EQ(bar.Value(), shown) << given;
  }
  bar.SetText("Processing: a.tga");
  EXPECT_EQ(bar.Text(), "Processing: a.tga");
  // At 50 on a 520-pixel bar, x=100 lies in the filled half and x=400 in the empty half. y=13 is
  // the middle of the 27-pixel height.
  bar.resize(520, 27);
  bar.SetValue(50);
  const QImage shot = bar.grab().toImage();
  EXPECT_NE(shot.pixel(100, 13), shot.pixel(400, 13)) << "half of the bar is filled";
}

}  // namespace
}  // namespace vt::test
