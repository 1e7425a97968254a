/*
 * Turns the program's arguments into what the window takes. AnswerInfoOptions answers help and
 * version from the raw argv. ReadCommandLine collects the remaining arguments, passes them with
 * the current folder to ReadCommandLineItems, and reports refusals and usage errors on stderr.
 * AppendWhenStarted holds the kept paths until the event loop runs. Each argument is judged in
 * turn: "--" ends the options, an unknown dash word stops the whole reading, a file: URI is
 * decoded to its local path, any other URI is refused, and a plain name is joined to the current
 * folder and kept only when lstat finds it.
 */
#include "CommandLine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QTimer>
#include <QUrl>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FileList.h"
#include "Form1.h"
#include "Notices.h"

#ifndef VANTOREL_VERSION
// Used when the build passes no version of its own.
#define VANTOREL_VERSION "0.0.0"
#endif

namespace vt {
namespace {

constexpr const char* kProgram = "vantorel";

// Only the text's characters are lowered, so the prefix must be given in lower case; "FILE:/x"
// then matches "file:".
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// "scheme://...": what a browser or a remote file system hands over. A name
// such as "a:b.tga" stays a file name.
bool LooksLikeUri(const std::string& arg) {
  // A scheme is a letter followed by letters, digits, '+', '-' or '.'. For "a:b.tga" the scan
  // stops at ':' (i = 1), and compare(1, 3, "://") fails, so the name stays a file name.
  if (arg.empty() || !std::isalpha(static_cast<unsigned char>(arg[0]))) return false;
  std::size_t i = 1;
  while (i < arg.size() && (std::isalnum(static_cast<unsigned char>(arg[i])) || arg[i] == '+' ||
                            arg[i] == '-' || arg[i] == '.'))
    ++i;
  return arg.compare(i, 3, "://") == 0;
}

// A relative name becomes cwd + "/" + name, without "." segments and doubled
// slashes, so its row reads like one a drop would give. ".." stays: the folder
// it leads to depends on symbolic links the text cannot see. An absolute name
// is taken as given, as a drop takes it.
std::string JoinToFolder(const std::string& cwd, const std::string& name) {
  // name must not be empty; ReadCommandLineItems leaves empty names out before this. An empty cwd
  // (the current folder is gone) leaves a relative name as given.
  if (name.front() == '/' || cwd.empty()) return name;
  const std::string joined = cwd + "/" + name;
  std::string out;
  std::size_t i = 0;
  // Example: cwd "/home/u" and name "./a//b.tga" join to "/home/u/./a//b.tga". The "." is skipped
  // and the second '/' of "//" is not copied, which gives "/home/u/a/b.tga".
  while (i < joined.size()) {
    if (joined[i] == '/') {
      if (out.empty() || out.back() != '/') out.push_back('/');
      ++i;
      continue;
    }
    const std::size_t end = joined.find('/', i);
    const std::string segment = joined.substr(i, end == std::string::npos ? std::string::npos : end - i);
    if (segment != ".") out += segment;
    i = end == std::string::npos ? joined.size() : end;
  }
  return out.empty() ? std::string("/") : out;
}

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow the last link, so a dangling symbolic link still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::string CurrentFolder() {
  std::string buf(4096, '\0');
  // On ERANGE the buffer doubles and getcwd is tried again. Any other error gives "".
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) return "";  // gone: relative names then name nothing
    buf.resize(buf.size() * 2);
  }
  // Cuts the buffer back to the length getcwd wrote.
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

}  // namespace

std::string CommandLineHelp() {
  return std::string("Usage: ") + kProgram +
         " [OPTION]... [FILE|FOLDER]...\n"
         "Converts Truevision TGA images to JPEG files: collect the files in the\n"
         "window's list, choose the output folder and the JPEG quality, and start.\n"
         "\n"
         "Every FILE is appended to the list as it is; every FOLDER adds each file of\n"
         "its tree, level by level, in file-manager order. They are appended in the\n"
         "order given, once the window has opened. A file:// URI names a local file;\n"
         "other URIs (http://, smb://, ...) are refused, as are names that do not\n"
         "exist.\n"
         "\n"
         "Each start opens a window of its own: a program already open keeps its list,\n"
         "and both keep their choices in the same settings file.\n"
         "\n"
         "Options:\n"
         "  -h, --help     show this help and exit\n"
         "      --version  show the version and exit\n"
         "      --         end of options (for a name that starts with '-')\n"
         "\n"
         "The toolkit's own options, such as -platform or -style, are taken as well.\n"
         "\n"
         "Environment:\n"
         "  " +
         kPrintRowsVariable +
         "  when set, print the list's rows on standard\n"
         "                                output once the command-line items are\n"
         "                                appended, then quit (for checks)\n"
         "\n"
         "The command-line converter is vantorel-convert(1).\n";
}

std::string CommandLineVersion() {
  return std::string(kProgram) + " " + VANTOREL_VERSION + "\n" + kNoticesText;
}

std::optional<int> AnswerInfoOptions(int argc, char** argv) {
  // The scan stops at "--", so in "-- --help" the second word names a file. The first info option
  // found wins, even one that follows file names.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      std::fputs(CommandLineHelp().c_str(), stdout);
      return 0;
    }
    if (arg == "--version") {
      std::fputs(CommandLineVersion().c_str(), stdout);
      return 0;
    }
  }
  return std::nullopt;
}

// A lone "-" is a name, because size > 1 is required of an option. After "--" every word is a
// name, including a further "--".
CommandLineItems ReadCommandLineItems(const std::vector<std::string>& args, const std::string& cwd) {
  CommandLineItems items;
  bool endOfOptions = false;
  for (const std::string& arg : args) {
    if (!endOfOptions && arg == "--") {
      endOfOptions = true;
      continue;
    }
    if (!endOfOptions && arg.size() > 1 && arg[0] == '-') {
      items.usageError = "unknown option '" + arg + "'";
      return items;
    }
    if (arg.empty()) {
      items.refused.push_back("an empty name: left out");
      continue;
    }
    std::string path;
    if (StartsWithNoCase(arg, "file:")) {
      // Raw bytes after percent-decoding: a file name need not be UTF-8.
      const QUrl url(QString::fromUtf8(arg.c_str()), QUrl::StrictMode);
      const QString host = url.host();
      if (!url.isValid() || !url.isLocalFile() ||
          !(host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)) {
        items.refused.push_back(arg + ": not a file on this computer: left out");
        continue;
      }
      path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
      // A relative path such as that of "file:a.tga" names nothing on this computer and is
      // refused.
      if (path.empty() || path.front() != '/') {
        items.refused.push_back(arg + ": not a file on this computer: left out");
        continue;
      }
    } else if (LooksLikeUri(arg)) {
      items.refused.push_back(arg + ": not a file on this computer: left out");
      continue;
    } else {
      path = JoinToFolder(cwd, arg);
    }
    // Checked after decoding or joining, so a refusal names the argument as typed.
    if (!Exists(path)) {
      items.refused.push_back(arg + ": no such file or folder: left out");
      continue;
    }
    items.paths.push_back(path);
  }
  return items;
}

// A usage error ends the program with status 2 and drops the whole list. Refused items are only
// reported, and the remaining paths go on.
std::optional<int> ReadCommandLine(int argc, char** argv, std::vector<std::string>& paths) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  CommandLineItems items = ReadCommandLineItems(args, CurrentFolder());
  if (!items.usageError.empty()) {
    std::fprintf(stderr, "%s: %s (see '%s --help')\n", kProgram, items.usageError.c_str(), kProgram);
    return 2;
  }
  for (const std::string& line : items.refused) std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
  paths = std::move(items.paths);
  return std::nullopt;
}

void AppendWhenStarted(Form1& form, std::vector<std::string> paths) {
  const char* print = std::getenv(kPrintRowsVariable);
  const bool printRows = print && *print;
  // Nothing is scheduled when there are no paths and the variable is unset or empty.
  if (paths.empty() && !printRows) return;
  // A zero-delay timer fires once the event loop has started. With form as its context object, the
  // call is dropped if the form is destroyed first.
  QTimer::singleShot(0, &form, [&form, paths = std::move(paths), printRows] {
    if (!paths.empty()) form.AppendCommandLineItems(paths);
    if (!printRows) return;
    const FileList& list = form.List();
    // The list's rows are numbered from 1 to Count().
    for (int i = 1; i <= list.Count(); ++i) {
      const std::string row = list.RowText(i);
      std::fwrite(row.data(), 1, row.size(), stdout);
      std::fputc('\n', stdout);
    }
    std::fflush(stdout);
    // Ends the event loop with status 0 once the rows are written.
    QCoreApplication::exit(0);
  });
}

}  // namespace vt
