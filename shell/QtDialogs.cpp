/*
 * Shows the program's messages, questions, prompts, file and folder pickers and error reports as
 * modal Qt dialogs over the owner window set on the object. Texts first pass through DisplayText
 * so their carriage-return line breaks show as lines, and every message box goes through one
 * helper that shows its text as plain text. Cancelling a prompt or a picker gives an empty result
 * rather than an error; only a file choice that fails the dialog buffer check throws.
 */
#include "QtDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>

#include "AddFiles.h"
#include "AppError.h"
#include "ErrorTrap.h"
#include "StartUp.h"

namespace vt {

QString DisplayText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Each "\r" becomes "\n" and a "\n" right after it is skipped, so "a\r\nb" and "a\rb" both
  // become "a\nb"; a lone "\n" is copied as it is.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return QString::fromStdString(out);
}

namespace {

// Read on each call, so a title that start-up sets after this object exists is still used.
QString Caption() { return QString::fromStdString(ApplicationTitle()); }

int RunBox(QWidget* owner, QMessageBox::Icon icon, const QString& caption, const std::string& text,
           QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) {
  QMessageBox box(icon, caption, DisplayText(text), buttons, owner);
  box.setTextFormat(Qt::PlainText);  // paths are shown as they are, never as markup
  box.setDefaultButton(defaultButton);
  // Returns the pressed button as a StandardButton value, which the callers compare against the
  // buttons they offered.
  return box.exec();
}

}  // namespace

void QtDialogs::Message(const std::string& text) {
  RunBox(owner_, QMessageBox::NoIcon, Caption(), text, QMessageBox::Ok, QMessageBox::Ok);
}

bool QtDialogs::AskYesNo(const std::string& text) {
  return RunBox(owner_, QMessageBox::NoIcon, Caption(), text, QMessageBox::Yes | QMessageBox::No,
                QMessageBox::Yes) == QMessageBox::Yes;
}

std::string QtDialogs::InputBox(const std::string& prompt, const std::string& preset) {
  bool ok = false;
  const QString answer = QInputDialog::getText(owner_, Caption(), DisplayText(prompt),
                                               QLineEdit::Normal, QString::fromStdString(preset),
                                               &ok);
  // Cancel gives an empty string, the same as an accepted empty answer.
  return ok ? answer.toStdString() : std::string();
}

std::vector<std::string> QtDialogs::OpenFiles(const std::string& title,
                                              const std::string& filterDescription,
                                              const std::string& pattern,
                                              const std::string& startFolder) {
  QString filter = QString::fromStdString(filterDescription);
  // A description without its own pattern list gets the pattern appended, e.g. "Pictures" and
  // "*.tga" give "Pictures (*.tga)"; one already holding "(" is used as it is.
  if (!filter.contains(QLatin1Char('(')))
    filter += QStringLiteral(" (") + QString::fromStdString(pattern) + QStringLiteral(")");
  const QStringList chosen =
      QFileDialog::getOpenFileNames(owner_, QString::fromStdString(title),
                                    QString::fromStdString(startFolder), filter);
  std::vector<std::string> paths;
  paths.reserve(static_cast<std::size_t>(chosen.size()));
  for (const QString& p : chosen) paths.push_back(QDir::toNativeSeparators(p).toStdString());
  // Checked only after the user has chosen, on the whole list of converted paths.
  if (!ChoiceFitsDialogBuffer(paths))
    throw AppError(err::kBufferTooSmall, "The file name buffer is too small");
  return paths;
}

std::string QtDialogs::PickFolder(const std::string& prompt, const std::string& startFolder) {
  QFileDialog dialog(owner_, QString::fromStdString(prompt));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  // Open on the start folder's parent with the start folder selected, so it
  // is both visible and what "Choose" returns; without one, the dialog's own
  // default applies.
  const QFileInfo start(QString::fromStdString(startFolder));
  if (!startFolder.empty() && start.isDir()) {
    const QString path = start.absoluteFilePath();
    // A root folder has no parent to open on, so it is opened itself with nothing selected.
    if (start.isRoot()) {
      dialog.setDirectory(path);
    } else {
      dialog.setDirectory(start.absolutePath());
      dialog.selectFile(path);
    }
  }
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? std::string() : chosen.first().toStdString();
}

void QtDialogs::ShowErrorReport(const std::string& description, const std::string& location,
                                int line) {
  // Uses a fixed caption instead of ApplicationTitle; ErrorReportText builds the body from the
  // description, location and line.
  RunBox(owner_, QMessageBox::Warning, QStringLiteral("Application Error"),
         ErrorReportText(description, location, line), QMessageBox::Ok, QMessageBox::Ok);
}

}  // namespace vt
