/*
 * Finds the folders the program needs from the environment, the link /proc/self/exe and the XDG
 * user-dirs file. ApplicationFolder returns the override stored by SetApplicationFolder when there
 * is one. Otherwise it passes the executable's folder and the configure-time relative path to
 * ApplicationFolderFor, which uses that path only when it names an existing folder. HomeFolder,
 * ConfigFolder and UserDirPath all rest on Home, which throws when HOME is empty or unset.
 */
#include "Paths.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "AppError.h"

#ifndef VANTOREL_DATA_FROM_PROGRAM
#define VANTOREL_DATA_FROM_PROGRAM ""
#endif

namespace vt {
namespace {

std::string& FolderOverride() {
  static std::string folder;
  return folder;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string Home() {
  std::string home = Env("HOME");
  if (home.empty()) throw AppError(err::kPathNotFound, "The home folder is not known");
  return home;
}

}  // namespace

std::string ApplicationFolderFor(const std::string& programFolder,
                                 const std::string& dataFromProgram) {
  if (dataFromProgram.empty()) return programFolder;
  // For example, "/opt/v/bin" with "../share/vantorel" normalises to "/opt/v/share/vantorel"; any
  // trailing slash left by normalising is then trimmed, and the root is kept.
  std::string data = (std::filesystem::path(programFolder) / dataFromProgram).lexically_normal().string();
  while (data.size() > 1 && data.back() == '/') data.pop_back();
  std::error_code ec;
  // The error_code form turns a missing or unreadable folder into the fallback instead of an
  // exception.
  return std::filesystem::is_directory(data, ec) ? data : programFolder;
}

std::string ApplicationFolder() {
  if (!FolderOverride().empty()) return FolderOverride();
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return ".";
  std::string exe(buf.data(), static_cast<size_t>(n));
  auto slash = exe.rfind('/');
  if (slash == std::string::npos) return ".";
  // An executable directly under "/" has its slash at 0 and gets the root as its folder.
  const std::string programFolder = slash == 0 ? std::string("/") : exe.substr(0, slash);
  // Worked out from the install folders at configure time, so a package
  // moved to another prefix still finds its files.
  return ApplicationFolderFor(programFolder, VANTOREL_DATA_FROM_PROGRAM);
}

void SetApplicationFolder(const std::string& folder) { FolderOverride() = folder; }

std::string TempFolder() {
  for (const char* name : {"TEMP", "TMPDIR"}) {
    std::string v = Env(name);
    if (!v.empty()) return v;
  }
  return "/tmp";
}

std::string ConfigFolder() {
  std::string xdg = Env("XDG_CONFIG_HOME");
  // A relative value is not taken, because the XDG base-directory rules treat it as invalid.
  if (!xdg.empty() && xdg[0] == '/') return xdg;
  return Home() + "/.config";
}

std::string HomeFolder() { return Home(); }

std::string UserDirPath(const std::string& key, const std::string& fallbackName) {
  const std::string home = Home();
  std::string cfg;
  try {
    cfg = ConfigFolder();
  } catch (const AppError&) {
  }
  // user-dirs.dirs is a shell fragment of lines such as
  //   XDG_DESKTOP_DIR="$HOME/Schreibtisch"
  // where the value is "$HOME" followed by a path, or an absolute path. The
  // last assignment wins, as when the shell reads it.
  std::ifstream in(cfg + "/user-dirs.dirs");
  std::string line, found;
  const std::string assign = key + "=";
  while (std::getline(in, line)) {
    const auto start = line.find_first_not_of(" \t");
    // The "=" in assign stops a longer key such as "XDG_DESKTOP_DIRX" from matching.
    if (start == std::string::npos || line.compare(start, assign.size(), assign) != 0) continue;
    std::string v = line.substr(start + assign.size());
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.pop_back();
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // With home "/home/u", "$HOME/Bilder" becomes "/home/u/Bilder" and "$HOME" alone becomes
    // "/home/u"; "$HOMEX" is not this form and, not being absolute, is skipped.
    if (v == "$HOME" || v.rfind("$HOME/", 0) == 0) v = home + v.substr(5);
    else if (v.empty() || v[0] != '/') continue;  // not a form the file may hold
    while (v.size() > 1 && v.back() == '/') v.pop_back();
    found = v;
  }
  // Without the file or any usable line this gives, for example, "/home/u/Desktop".
  return found.empty() ? home + "/" + fallbackName : found;
}

std::string DesktopFolderPath() { return UserDirPath("XDG_DESKTOP_DIR", "Desktop"); }

std::string PicturesFolderPath() { return UserDirPath("XDG_PICTURES_DIR", "Pictures"); }

}  // namespace vt
