/*
 * Holds the helpers the window's start-up calls: the caption store every dialog reads, title
 * shortening, the desktop and default output folders, a one-in-a-hundred draw that may open the
 * home page, and the optional skin that recolours the form and applies a style sheet from the
 * application folder.
 */
#include "StartUp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QRadioButton>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>

#include "AppError.h"
#include "Form1.h"
#include "Main.h"
#include "Paths.h"

namespace vt {
namespace {

std::string& TitleStore() {
  // A function-local static, so a title exists before any start-up code runs and
  // SetApplicationTitle overwrites it in place.
  static std::string title = kProductName;
  return title;
}

std::string InAppFolder(const std::string& relative) {
  std::string folder = ApplicationFolder();
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder + "/" + relative;
}

void SetBackground(QWidget* widget, const QColor& colour) {
  widget->setBackgroundRole(QPalette::Window);
  QPalette p = widget->palette();
  p.setColor(QPalette::Window, colour);
  widget->setPalette(p);
  widget->setAutoFillBackground(true);
}

}  // namespace

RandomDraw SystemRandomDraw() {
  const auto seed = static_cast<std::uint64_t>(
                        std::chrono::system_clock::now().time_since_epoch().count()) ^
                    std::random_device{}();
  // Held by shared pointer so every copy of the returned function draws from one engine instead of
  // each replaying the same sequence.
  auto engine = std::make_shared<std::mt19937_64>(seed);
  return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

const std::string& ApplicationTitle() { return TitleStore(); }

std::string TitleFromProductName(const std::string& product) {
  std::string t = product;
  const auto blank = t.rfind(' ');
  if (blank == std::string::npos) return t;  // one word: the name itself
  // Drop the last word at least once, then until the title fits.
  do {
    const auto cut = t.rfind(' ');
    if (cut == std::string::npos) break;
    // Example: "Tga Image Converter" drops "Converter" once, giving "Tga Image", which already
    // fits in 40 characters, so the loop stops.
    t.erase(cut);
  } while (t.size() > 40);
  return t;
}

void SetApplicationTitle() { TitleStore() = TitleFromProductName(kProductName); }

std::string GetDesktopFolder() { return DesktopFolderPath() + "/"; }

std::string DefaultOutputFolder() {
  // The desktop is not there on every machine (servers, minimal installs,
  // many desktops other than the big two); a default that does not exist
  // would make the first run fail.
  std::string home = HomeFolder();
  for (const std::string& folder : {DesktopFolderPath(), PicturesFolderPath()}) {
    if (FolderExists(folder)) return folder + "/";
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // Trailing slashes are trimmed before one is added back; the root folder "/" is returned as it
  // is.
  return home == "/" ? home : home + "/";
}

int OpenHomePageByChance(const RandomDraw& random, DesktopOpener& opener) {
  double r = random ? random() : 0.5;
  if (!(r >= 0.0) || r >= 1.0) r = 0.0;  // a broken source never opens anything by accident
  // r in [0, 1) maps to 1..100, e.g. r = 0.065 gives floor(6.5) + 1 = 7; a missing source draws
  // 0.5, giving 51, and NaN becomes 0, giving 1.
  const int n = static_cast<int>(std::floor(r * 100.0)) + 1;
  if (n == 7) opener.Open(kHomePage);
  return n;
}

std::string SkinFilePath() { return InAppFolder("x/o.cjs"); }

void ApplySkin(Form1& form) {
  const std::string path = SkinFilePath();
  std::error_code ec;
  // A missing path, or one whose check fails, leaves the form untouched without an error.
  if (!std::filesystem::is_regular_file(path, ec)) return;

  const QColor face = QApplication::palette().color(QPalette::Button);
  SetBackground(&form, face);
  for (QWidget* w : form.findChildren<QWidget*>()) {
    if (qobject_cast<QRadioButton*>(w) || qobject_cast<QCheckBox*>(w) ||
        qobject_cast<QGroupBox*>(w) || qobject_cast<QLabel*>(w))
      SetBackground(w, face);
  }

  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly))
    throw AppError(err::kPathFileAccess, "The skin file " + path + " cannot be read");
  const QByteArray sheet = file.readAll();
  form.setStyleSheet(QString::fromUtf8(sheet));
}

}  // namespace vt
