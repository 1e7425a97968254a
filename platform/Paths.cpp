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
  std::string data = (std::filesystem::path(programFolder) / dataFromProgram).lexically_normal().string();
  while (data.size() > 1 && data.back() == '/') data.pop_back();
  std::error_code ec;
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
  if (!xdg.empty() && xdg[0] == '/') return xdg;
  return Home() + "/.config";
}

std::string DesktopFolderPath() {
  std::string home = Home();
  // user-dirs.dirs holds lines such as XDG_DESKTOP_DIR="$HOME/Schreibtisch".
  std::string cfg;
  try {
    cfg = ConfigFolder();
  } catch (const AppError&) {
  }
  std::ifstream in(cfg + "/user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DESKTOP_DIR=";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
    if (!v.empty() && v[0] == '/') {
      while (v.size() > 1 && v.back() == '/') v.pop_back();
      return v;
    }
  }
  return home + "/Desktop";
}

}  // namespace vt
