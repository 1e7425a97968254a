// Vantorel: batch conversion of TGA images to JPEG files.
#include <QApplication>
#include <string>

#include "AppError.h"
#include "DesktopOpen.h"
#include "Form1.h"
#include "QtDialogs.h"
#include "Settings.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(vt::kProductName));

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
  return app.exec();
}
