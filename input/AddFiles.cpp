#include "AddFiles.h"

#include <exception>

#include "AppError.h"
#include "DirSearch.h"
#include "ErrorTrap.h"
#include "Main.h"
#include "Paths.h"

namespace vt {
namespace {

// The folder part of a full path as the dialog reports a multiple choice:
// without its trailing "/" except for the root.
std::string DialogFolder(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::string AddFilesStartFolder(const std::string& remembered) {
  if (!remembered.empty() && FolderExists(remembered)) return remembered;
  try {
    return HomeFolder();
  } catch (const AppError&) {
    return "";
  }
}

std::size_t DialogResultChars(const std::vector<std::string>& paths) {
  if (paths.empty()) return 0;
  if (paths.size() == 1) return CodePointCount(paths[0]);
  const std::string folder = DialogFolder(paths[0]);
  std::string prefix = folder;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  std::size_t chars = CodePointCount(folder);
  for (const std::string& p : paths) {
    const bool inFolder = !folder.empty() && p.compare(0, prefix.size(), prefix) == 0;
    chars += 1 + CodePointCount(inFolder ? std::string_view(p).substr(prefix.size())
                                         : std::string_view(p));
  }
  return chars;
}

bool ChoiceFitsDialogBuffer(const std::vector<std::string>& paths) {
  if (paths.empty()) return true;
  return DialogResultChars(paths) + 2 <= kDialogBufferChars;
}

void AddFilesFromDialog(InputContext& ctx) {
  ErrorTrap trap(ctx.dialogs, kAddFilesLocation);
  bool tooMany = false;
  // The handler's trap with its one variant: the dialog's "names do not fit"
  // failure gets its own message and ends the handler.
  auto step = [&](int line, const std::function<void()>& body) {
    if (tooMany) return;
    std::exception_ptr failure;
    try {
      body();
      return;
    } catch (const AppError& e) {
      if (e.Number() == err::kBufferTooSmall) {
        tooMany = true;
        ctx.dialogs.Message(kTooManyFilesText);
        return;
      }
      failure = std::current_exception();
    } catch (...) {
      failure = std::current_exception();
    }
    trap.Step(line, [&] { std::rethrow_exception(failure); });
  };

  std::vector<std::string> chosen;
  step(100, [&] {
    const std::string start = AddFilesStartFolder(ctx.settings.ReadSetting(kAddFilesFolderSetting, ""));
    chosen = ctx.dialogs.OpenFiles(kAddFilesTitle, kAddFilesFilterDescription, kAddFilesPattern,
                                   start);
    if (!ChoiceFitsDialogBuffer(chosen))
      throw AppError(err::kBufferTooSmall, "The chosen file names do not fit the buffer");
  });
  if (tooMany || chosen.empty()) return;
  // Remembered like the other dialogs' folders, so the next choice starts
  // where this one was made.
  step(102, [&] { ctx.settings.WriteSetting(kAddFilesFolderSetting, DialogFolder(chosen[0])); });

  if (chosen.size() == 1) {
    step(106, [&] { ctx.list.Append(chosen[0]); });
    return;
  }
  for (const std::string& path : chosen) {
    step(110, [&] {
      // Folder, separator and name, cleaned, so the root gives "/name".
      const std::string folder = DialogFolder(path);
      const std::string joined =
          folder.empty() ? path : folder + "/" + path.substr(path.rfind('/') + 1);
      ctx.list.Append(FixDoubleBackslashes(joined, PathStyle::Posix));
    });
  }
}

}  // namespace vt
