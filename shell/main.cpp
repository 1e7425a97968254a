// Vantorel: batch conversion of TGA images to JPEG files.
#include <QApplication>
#include <csignal>
#include <string>
#include <vector>

#include "AppError.h"
#include "CommandLine.h"
#include "DesktopOpen.h"
#include "Form1.h"
#include "QtDialogs.h"
#include "Settings.h"

int main(int argc, char** argv) {
  // Under a file-size limit (ulimit -f) a write past it would end the program
  // with SIGXFSZ, halfway through the settings file or the converter copy.
  // Ignored, the write fails with EFBIG, and that failure is reported like
  // any other while what is on disk stays as it was.
  std::signal(SIGXFSZ, SIG_IGN);
  // Started with SIGCHLD ignored (a parent can leave it so), the kernel would
  // reap every converter at once and its exit status could never be read.
  std::signal(SIGCHLD, SIG_DFL);
  if (const auto code = vt::AnswerInfoOptions(argc, argv)) return *code;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(vt::kProductName));
  QGuiApplication::setDesktopFileName(QStringLiteral("app.vantorel.Vantorel"));
  std::vector<std::string> commandLinePaths;
  if (const auto code = vt::ReadCommandLine(argc, argv, commandLinePaths)) return *code;

  std::string settingsFile;
  try {
    settingsFile = vt::SettingsStore::DefaultFilePath();
  } catch (const vt::AppError&) {
    // No home folder: every read and write of a setting then fails, and the
    // start-up report says so.
  }

  vt::QtDialogs dialogs;
  vt::XdgDesktopOpener opener;
  vt::Form1 form(dialogs, opener, settingsFile);
  dialogs.SetOwner(&form);
  form.Form_Load();
  form.show();
  vt::AppendWhenStarted(form, std::move(commandLinePaths));
  return app.exec();
}
