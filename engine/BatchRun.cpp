#include "BatchRun.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <optional>

#include "../converter/ExitCodes.h"
#include "AppError.h"
#include "Converter.h"
#include "ErrorTrap.h"
#include "Main.h"

namespace vt {
namespace {

// A real exit status is 8 bits; 128 + n is how a process ended by signal n is
// reported (see ChildProcess::ReadExitCode).
constexpr int kSignalBase = 128;
constexpr int kHighestSignal = 64;

std::string BaseName(const std::string& input) {
  return RemoveExtension(GetFileNameFromPath(input));
}

std::string SignalReason(int signal) {
  std::string text = "the converter was ended by signal " + std::to_string(signal);
  if (const char* name = ::strsignal(signal)) text += std::string(" (") + name + ")";
  return text;
}

// Why a start failed, so the user can tell a missing copy from a temporary
// folder that forbids running programs.
std::string StartFailureText(int result) {
  switch (StartFailureNumber(result)) {
    case err::kFileNotFound:
      return "program not found";
    case err::kPermissionDenied:
      return "permission denied";
    case err::kPathNotFound:
      return "path not found";
    case err::kOutOfMemory:
      return "out of memory";
    default:
      return "error " + std::to_string(StartFailureNumber(result));
  }
}

// Two rows naming one file (the list allows duplicates) make the same JPEG
// twice, which loses nothing.
bool SameInput(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Each part on its own, so one control that fails leaves the others read;
// the first failure is then handed on for the step's report.
void ReadOutputChoice(const RunWindow& w, OutputChoice& choice) {
  std::exception_ptr failure;
  auto read = [&](auto&& fn) {
    try {
      fn();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  read([&] { choice.intoFolder = w.Option1Selected(); });
  read([&] { choice.besideInput = w.Option2Selected(); });
  read([&] {
    choice.folder = w.Text1();
    choice.haveFolder = true;
  });
  read([&] {
    choice.quality = w.Slider1Value();
    choice.haveQuality = true;
  });
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

std::string FolderNotWritableMessage(const std::string& folder, const std::string& reason) {
  return "No file can be created in this folder (" + reason +
         "). Please select another folder.\r\r" + folder;
}

void EndRunAtExit() noexcept {
  EndWaitedProcess();
  RemoveRunFoldersInProgress();
}

std::string ConverterMessageLine(const std::string& errorOutput, const std::string& input) {
  std::string line;
  std::size_t start = 0;
  while (start < errorOutput.size()) {
    std::size_t end = errorOutput.find('\n', start);
    if (end == std::string::npos) end = errorOutput.size();
    line = errorOutput.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    if (!line.empty()) break;
    start = end + 1;
  }
  const std::string program = std::string(kConverterFileName) + ": ";
  if (line.rfind(program, 0) == 0) line.erase(0, program.size());
  if (!input.empty() && line.rfind(input + ": ", 0) == 0) line.erase(0, input.size() + 2);
  if (line.size() > kConverterMessageChars) {
    std::size_t cut = kConverterMessageChars;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line = line.substr(0, cut) + "...";
  }
  return line;
}

std::string OutputPathInFolder(const std::string& text1, const std::string& input) {
  return FixDoubleBackslashes(text1 + "/" + BaseName(input) + ".jpg");
}

std::string OutputPathBesideInput(const std::string& input) {
  return FixDoubleBackslashes(GetFolderFromPath(input) + "/" + BaseName(input) + ".jpg");
}

std::string FailureReason(const RowOutcome& o) {
  using Kind = RowOutcome::Kind;
  switch (o.kind) {
    case Kind::Converted:
      return "converted";
    case Kind::NotStarted:
      return "the converter could not be started (" + StartFailureText(o.result) + ")";
    case Kind::NoInput:
      return "its row of the list could not be read";
    case Kind::NoOutputChoice:
      return "no output location was selected";
    case Kind::NotPrepared:
      return "the conversion could not be prepared";
    case Kind::Lost:
      return "the converter's result could not be read";
    case Kind::OutputTaken:
      return "not converted, its JPEG would replace the one just made from " + o.takenBy;
    case Kind::ConverterError:
      if (!o.converterMessage.empty()) return o.converterMessage;
      break;
  }
  const int code = o.result;
  if (code >= convert::kExitInternal && code <= convert::kExitSameFile)
    return convert::ExitCodeReason(code);
  if (code > kSignalBase && code <= kSignalBase + kHighestSignal)
    return SignalReason(code - kSignalBase);
  return "the converter failed with exit code " + std::to_string(code);
}

std::string FinalMessage(const std::vector<RowOutcome>& rows) {
  std::vector<const RowOutcome*> failed;
  std::map<std::string, int> nameUses;
  for (const RowOutcome& o : rows) {
    if (!o.input.empty()) ++nameUses[GetFileNameFromPath(o.input)];
    if (!o.Succeeded()) failed.push_back(&o);
  }
  std::string text = kDoneMessage;
  if (failed.empty()) return text;

  // "\n" alone: the message box breaks lines there, and "\n\n" leaves the
  // blank line that sets the summary apart from "Done.".
  const size_t total = rows.size();
  text += "\n\n" + std::to_string(failed.size()) + " of " + std::to_string(total) +
          (total == 1 ? " file" : " files") + " could not be converted:";
  const size_t named = std::min(failed.size(), static_cast<size_t>(kFailuresNamed));
  for (size_t k = 0; k < named; ++k) {
    const RowOutcome& o = *failed[k];
    std::string name;
    if (o.input.empty()) {
      name = "row " + std::to_string(o.row);
    } else {
      name = GetFileNameFromPath(o.input);
      if (name.empty() || nameUses[name] > 1) name = o.input;
    }
    text += "\n" + name + ": " + FailureReason(o);
  }
  if (failed.size() > named) text += "\nand " + std::to_string(failed.size() - named) + " more";
  return text;
}

std::string StoppedMessage(const std::vector<RowOutcome>& rows, int rowsPlanned,
                           const RunStop& stop) {
  std::string after = "row " + std::to_string(stop.afterRow);
  for (const RowOutcome& o : rows)
    if (o.row == stop.afterRow && !o.input.empty()) after = GetFileNameFromPath(o.input);
  const int untried = std::max(0, rowsPlanned - static_cast<int>(rows.size()));
  std::string text = "Stopped.\n\nThe run ended after " + after + ": the output folder " +
                     stop.folder + " takes no new file (" + stop.reason + "). " +
                     std::to_string(untried) + (untried == 1 ? " file was" : " files were") +
                     " not tried.";
  // The failures as a finished run names them, without its "Done.".
  const std::string finished = FinalMessage(rows);
  text += finished.substr(std::string(kDoneMessage).size());
  return text;
}

RunReport StartConverting(RunWindow& w, const RunSettings& settings) {
  RunReport report;
  ErrorTrap trap(w.RunDialogs(), kRunLocation);

  // 100: a click that arrives while a run waits for its converter (the window
  // processes events then) leaves here.
  if (trap.Test(100, [&] { return w.Busy(); })) return report;
  report.ran = true;
  trap.Step(102, [&] { w.SetBusy(true); });

  enum class End { Done, NoFolder, NotWritable, NoFiles } end = End::NoFiles;
  OutputChoice choice;
  int rowsPlanned = 0;  // the row count when the run began
  std::string refusal;  // why no file can be made in the chosen folder
  if (trap.Test(104, [&] { return w.List().Count() >= 1; })) {
    // 106: the output options are taken once, here, for the whole run. Both
    // sides of the test are read, as the window's own test reads them.
    bool folderExists = false;
    const bool outputUsable = trap.Test(106, [&] {
      ReadOutputChoice(w, choice);
      folderExists = FolderExists(choice.folder);
      return folderExists || choice.besideInput;
    });
    // A folder that exists but takes no file would fail every row, one
    // converter at a time: refused once, here, before anything is placed.
    if (outputUsable && choice.intoFolder && choice.haveFolder && folderExists) {
      if (const int error = FileCreationError(choice.folder)) refusal = std::strerror(error);
    }
    if (outputUsable && refusal.empty()) {
      std::vector<unsigned char> payload;
      bool havePayload = false;
      ConverterCopy converter;  // this run's own copy, in a folder of its own
      std::string program;
      int placeFailure = err::kFileNotFound;
      trap.Step(108, [&] { w.DoEvents(); });
      trap.Step(110, [&] { w.SetPointerShape(kPointerHourglass); });
      havePayload = trap.Step(112, [&] { payload = settings.payload(); });
      // 114: every run places a fresh copy in a private folder of its own, so
      // runs in two windows never touch each other's; without the payload
      // (reported at 112) nothing is placed rather than an empty program.
      trap.Step(114, [&] {
        if (!havePayload) return;
        try {
          converter = ConverterCopy::Place(payload);
        } catch (const AppError& e) {
          placeFailure = e.Number();
          throw;
        }
      });
      // 116: the program every row runs. Command keeps it apart from its
      // arguments; its quoted form appears only in the rendered line.
      trap.Step(116, [&] { program = converter.Path(); });
      report.converterPath = program;

      // The JPEGs this run made, and from which input. With one output folder,
      // a.tga from two folders gives one a.jpg: the later row would silently
      // replace the earlier row's result, so it is named instead. The same
      // file can be named in more than one way (a/../a, a link), so a JPEG is
      // known by its name and by its identity on disk; inputs likewise.
      std::map<std::string, std::string> made;
      std::map<std::pair<dev_t, ino_t>, std::string> madeFiles;
      std::map<std::string, std::pair<dev_t, ino_t>> fileOf;
      auto madeFrom = [&](const std::string& output) -> const std::string* {
        if (auto it = made.find(output); it != made.end()) return &it->second;
        struct stat st {};
        if (::stat(output.c_str(), &st) != 0) return nullptr;
        auto it = madeFiles.find({st.st_dev, st.st_ino});
        return it == madeFiles.end() ? nullptr : &it->second;
      };
      auto noteMade = [&](const std::string& output, const std::string& input) {
        made[output] = input;
        struct stat st {};
        if (::stat(output.c_str(), &st) != 0) return;
        // The converter writes a new file each time; the old identity is free.
        if (auto old = fileOf.find(output); old != fileOf.end()) madeFiles.erase(old->second);
        fileOf[output] = {st.st_dev, st.st_ino};
        madeFiles[{st.st_dev, st.st_ino}] = input;
      };

      int n = 0;
      trap.Step(118, [&] { n = w.List().Count(); });
      rowsPlanned = n;
      for (int i = 1; i <= n && !report.stop; ++i) {
        RowOutcome o;
        o.row = i;
        bool haveInput = trap.Step(120, [&] { o.input = w.List().RowText(i); });
        trap.Step(122, [&] {
          const int c = w.List().Count();
          if (c == 0) throw AppError(err::kDivisionByZero, "Division by zero");
          w.ProgressBar1().SetValue(static_cast<double>(i) / c * 100);
        });
        trap.Step(124, [&] {
          w.ProgressBar1().SetText(kProcessingPrefix + GetFileNameFromPath(o.input));
        });
        trap.Step(126, [&] { w.DoEvents(); });
        trap.Step(128, [&] { w.SetPointerShape(kPointerHourglass); });

        // Each row starts with no output path, so a failed step can never send
        // this row's image over the previous row's JPEG. The choice is the one
        // taken at the start, whatever the controls show by now.
        bool chosen = false;
        bool haveOutput = false;
        if (trap.Test(130, [&] { return choice.intoFolder; })) {
          chosen = true;
          haveOutput = choice.haveFolder &&
                       trap.Step(132, [&] { o.output = OutputPathInFolder(choice.folder, o.input); });
        } else if (trap.Test(134, [&] { return choice.besideInput; })) {
          chosen = true;
          haveOutput = trap.Step(136, [&] { o.output = OutputPathBesideInput(o.input); });
        }

        std::optional<Command> command;
        if (choice.haveQuality) {
          trap.Step(138, [&] {
            command = ConverterCommand(program, choice.quality, o.output, o.input);
            o.commandLine = command->Text();
          });
        }

        if (!haveInput) {
          o.kind = RowOutcome::Kind::NoInput;
        } else if (!chosen) {
          o.kind = RowOutcome::Kind::NoOutputChoice;
        } else if (!haveOutput || !command) {
          o.kind = RowOutcome::Kind::NotPrepared;
        } else if (const std::string* by = madeFrom(o.output); by && !SameInput(*by, o.input)) {
          o.kind = RowOutcome::Kind::OutputTaken;
          o.takenBy = *by;
        } else if (program.empty()) {
          // Nothing of ours is in place, and whatever sits at that name is not
          // run: the row counts as a converter that could not be started.
          o.kind = RowOutcome::Kind::NotStarted;
          o.result = kStartFailureBase + placeFailure;
        } else {
          o.kind = RowOutcome::Kind::Lost;
          trap.Step(140, [&] {
            ProgressBar& bar = w.ProgressBar1();
            const std::string caption = bar.Text();
            const auto position = static_cast<std::int32_t>(std::nearbyint(bar.Value()));
            const int rows = w.List().Count();
            std::string errorOutput;
            o.result = RunProcessAndWait(*command, 0, &bar, caption, position, rows, w,
                                         settings.sleep, &errorOutput);
            o.converterMessage = ConverterMessageLine(errorOutput, o.input);
            if (IsStartFailure(o.result)) o.kind = RowOutcome::Kind::NotStarted;
            else if (o.result == kResultLost) o.kind = RowOutcome::Kind::Lost;
            else if (o.result == 0) o.kind = RowOutcome::Kind::Converted;
            else o.kind = RowOutcome::Kind::ConverterError;
          });
          if (o.Succeeded()) noteMade(o.output, o.input);
        }
        // A row that could not write its JPEG into the chosen folder: when the
        // folder has gone or takes no file any more, every later row would
        // fail the same way, so the run ends after this one.
        if (choice.intoFolder && o.kind == RowOutcome::Kind::ConverterError &&
            o.result == convert::kExitOutputUnwritable) {
          if (const int error = FileCreationError(choice.folder))
            report.stop = RunStop{i, choice.folder, std::strerror(error)};
        }
        report.rows.push_back(std::move(o));
      }  // 142

      // 144: the copy and its folder go; they were this run's alone.
      trap.Step(144, [&] {
        w.DoEvents();
        converter.Remove();
      });
      trap.Step(146, [&] { w.SetPointerShape(kPointerDefault); });
      trap.Step(148, [&] { w.ProgressBar1().SetValue(0); });
      trap.Step(150, [&] { w.ProgressBar1().SetText(kBarRestCaption); });
      end = End::Done;
    } else {
      end = refusal.empty() ? End::NoFolder : End::NotWritable;
    }
  }

  switch (end) {
    case End::Done:
      report.message = report.stop ? StoppedMessage(report.rows, rowsPlanned, *report.stop)
                                   : FinalMessage(report.rows);
      trap.Step(152, [&] { w.RunDialogs().Message(report.message); });
      break;
    case End::NoFolder:
      report.message = kNoFolderMessage;
      trap.Step(154, [&] { w.RunDialogs().Message(report.message); });
      break;
    case End::NotWritable:
      report.message = FolderNotWritableMessage(choice.folder, refusal);
      trap.Step(154, [&] { w.RunDialogs().Message(report.message); });
      break;
    case End::NoFiles:
      report.message = kNoFilesMessage;
      trap.Step(156, [&] { w.RunDialogs().Message(report.message); });
      break;
  }
  trap.Step(158, [&] { w.SetBusy(false); });
  report.stepFailures = trap.Failures();
  return report;
}

}  // namespace vt
