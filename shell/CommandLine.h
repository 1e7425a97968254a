#pragma once
// What `vantorel` takes on its command line. --help and --version are
// answered before anything of Qt starts, so they need no display. Files,
// folders and file:// URIs are appended once the window runs, as a drop onto
// the list appends them except that named files keep the order given (a drop
// is sorted); that is also how the desktop entry hands over a file manager's
// selection ("Open With").
#include <optional>
#include <string>
#include <vector>

namespace vt {

class Form1;

// Set (to anything non-empty), the program prints every row of the list on
// stdout, one a line, once the command-line items are appended, and ends.
// Lets a check of the installed package read what the window took.
inline constexpr const char* kPrintRowsVariable = "VANTOREL_PRINT_ROWS_AND_QUIT";

std::string CommandLineHelp();
std::string CommandLineVersion();

// Answers --help / -h and --version when they come before any "--": prints
// the text on stdout and gives the exit code (0). std::nullopt: go on.
std::optional<int> AnswerInfoOptions(int argc, char** argv);

struct CommandLineItems {
  // Local paths in the order given: absolute as given, relative ones joined to
  // the current folder.
  std::vector<std::string> paths;
  // One line per item left out, naming it and why.
  std::vector<std::string> refused;
  // Set for an option the program does not know; it then ends with status 2.
  std::string usageError;
};

// args: the arguments after the program name, Qt's own options already taken
// out. cwd: the folder relative names are taken from. A file:// URI (no host,
// or localhost) stands for its local path; every other URI is refused, as are
// names that exist neither as file nor as folder.
CommandLineItems ReadCommandLineItems(const std::vector<std::string>& args, const std::string& cwd);

// The whole of it for main(): reads argv (after QApplication took its own
// options), reports refused items and usage errors on stderr, and fills
// paths. Returns the exit code when the program must end at once.
std::optional<int> ReadCommandLine(int argc, char** argv, std::vector<std::string>& paths);

// Once the event loop runs, appends the paths (Form1::AppendCommandLineItems);
// then, with kPrintRowsVariable set, prints the rows and ends the event loop.
void AppendWhenStarted(Form1& form, std::vector<std::string> paths);

}  // namespace vt
