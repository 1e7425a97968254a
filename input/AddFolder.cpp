#include "AddFolder.h"

#include <sys/stat.h>

#include <functional>
#include <utility>

#include "DirSearch.h"
#include "FolderWalk.h"
#include "Main.h"

namespace vt {
namespace {

// The walk's hooks for the app: the window keeps processing events, and the
// subfolder pass reports its failing steps under its own location; the steps
// of the whole walk go through the import's trap when there is one.
FolderWalkHooks AppHooks(InputContext& ctx, ErrorTrap& subTrap, ErrorTrap* trap) {
  FolderWalkHooks hooks;
  hooks.yield = [&ctx] { ctx.window.DoEvents(); };
  hooks.subFolderStep = [&subTrap](int line, const std::function<void()>& body) {
    return subTrap.Step(line, body);
  };
  if (trap)
    hooks.treeStep = [trap](int line, const std::function<void()>& body) { return trap->Step(line, body); };
  return hooks;
}

}  // namespace

bool HasInvalidChars(const std::string& name) {
  for (std::size_t i = 0; i < name.size();) {
    const char32_t c = NextCodePoint(name, i);
    if (c >= kNotACodePoint) return true;  // not representable: the name is not UTF-8
    if (c < 32 || (c >= 127 && c <= 159) || c == U'?') return true;
  }
  return false;
}

bool IsExistingFile(const std::string& path) {
  // A path-only open succeeds exactly where stat does; only regular files
  // count, because a pipe or device in the list would block the converter.
  if (path.empty()) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode);
}

std::vector<std::string> GetFilesInFolder(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> names;
  for (FoundFile& f : WalkFolderFiles(folder, pattern)) names.push_back(std::move(f.name));
  return names;
}

void GetSubDirectories2016(std::vector<std::string>& folders, bool recurse, InputContext& ctx) {
  ErrorTrap subTrap(ctx.dialogs, kSubDirectoriesLocation);
  WalkSubFolders(folders, recurse, AppHooks(ctx, subTrap, nullptr));
}

void AddFilesFromFolderTree(const std::string& folder, const std::string& pattern,
                            InputContext& ctx) {
  AddFilesFromFolderTree(folder, pattern, ctx, nullptr);
}

void AddFilesFromFolderTree(const std::string& folder, const std::string& pattern,
                            InputContext& ctx, ErrorTrap* trap) {
  ErrorTrap subTrap(ctx.dialogs, kSubDirectoriesLocation);
  WalkFolderTree(folder, pattern, AppHooks(ctx, subTrap, trap), [&](const std::string& path) {
    ctx.list.Append(FixDoubleBackslashes(path, PathStyle::Posix));
  });
}

std::string ExtensionFromAnswer(const std::string& answer) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t begin = 0, end = answer.size();
  while (begin < end && blank(answer[begin])) ++begin;
  while (end > begin && blank(answer[end - 1])) --end;
  std::string ext = answer.substr(begin, end - begin);
  // "*.tga" and ".tga" are how people write an extension; the pattern adds
  // its own "*.". "*.*" is every file, like "*".
  if (ext == "*.*") return "*";
  if (ext.rfind("*.", 0) == 0) ext.erase(0, 2);
  else if (ext.rfind('.', 0) == 0) ext.erase(0, 1);
  return ext;
}

void ImportFolder(InputContext& ctx) {
  ErrorTrap trap(ctx.dialogs, kImportFolderLocation);
  std::string answer;
  trap.Step(100, [&] {
    const std::string preset = ctx.settings.ReadSetting("Extension", "tga");
    answer = ExtensionFromAnswer(ctx.dialogs.InputBox(kExtensionPrompt, preset));
    if (!answer.empty()) ctx.settings.WriteSetting("Extension", answer);
  });
  if (trap.Test(102, [&] { return answer.empty(); })) return;

  std::string chosen;
  trap.Step(104, [&] {
    const std::string last = ctx.settings.ReadSetting("LastFolder", "");
    chosen = BrowseForFolder(ctx.dialogs, "Please select folder:", last);
  });
  if (trap.Test(106, [&] { return chosen.empty(); })) return;
  trap.Step(108, [&] { ctx.settings.WriteSetting("LastFolder", chosen); });

  trap.Step(116, [&] { ctx.window.SetPointerShape(kPointerHourglass); });
  AddFilesFromFolderTree(chosen, "*." + answer, ctx, &trap);
  trap.Step(140, [&] { ctx.window.SetPointerShape(kPointerDefault); });
}

}  // namespace vt
