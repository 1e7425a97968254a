#pragma once
// "Start Converting": every row of the list becomes a JPEG through one run of
// the embedded converter per row, on the window's own thread, with the window
// kept alive and the progress bar moving; the run ends with one message that
// says which rows could not be converted.
//
// No widget code here: the window lends its parts through RunWindow.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FileRows.h"
#include "UiPort.h"
#include "modProcess.h"

namespace vt {

inline constexpr const char* kRunLocation = "in Orvandel2021/08/31.Form1.PushButton2_Click ";

inline constexpr const char* kDoneMessage = "Done.";
inline constexpr const char* kNoFolderMessage =
    "Folder does not exist. Please select another folder.";
inline constexpr const char* kNoFilesMessage = "No files added.";
inline constexpr const char* kBarRestCaption = "Progress Bar";
inline constexpr const char* kProcessingPrefix = "Processing: ";

// The start-time refusal of an output folder that exists but takes no new
// file; reason is the system's word for it ("Permission denied").
std::string FolderNotWritableMessage(const std::string& folder, const std::string& reason);

// At most this many failed rows are named in the final message; the rest are
// counted.
inline constexpr int kFailuresNamed = 10;

// What the run needs of the main window. Every read may throw AppError (a
// control that fails); the run reports that as a failed step and goes on.
// The output options are read once, when the run starts (OutputChoice): the
// controls stay free for the next run while this one goes on, and a
// half-typed folder or a slider on its way never reaches a row.
class RunWindow : public WindowState {
 public:
  virtual FileRows& List() = 0;
  virtual bool Option1Selected() const = 0;  // into the folder in Text1
  virtual bool Option2Selected() const = 0;  // beside each input file
  virtual std::string Text1() const = 0;
  virtual int Slider1Value() const = 0;  // the JPEG quality
  virtual ProgressBar& ProgressBar1() = 0;
  virtual Dialogs& RunDialogs() = 0;
  // True from the start of a run to its end. While it is set the list must
  // refuse to lose rows; the window's removal handlers test it.
  virtual bool Busy() const = 0;
  virtual void SetBusy(bool busy) = 0;
};

// The converter's bytes, read whole at every run (ConverterPayload in the
// program; the caller links the library that carries them).
using PayloadSource = std::function<std::vector<unsigned char>()>;

// What happened to one row of a run.
struct RowOutcome {
  enum class Kind {
    Converted,       // the converter ended with 0
    ConverterError,  // the converter ended with another code (result)
    NotStarted,      // the converter could not be placed or started (result)
    NoInput,         // the row's text could not be read
    NoOutputChoice,  // neither output option was selected
    NotPrepared,     // a step before the start failed (reported); nothing was run
    Lost,            // the wait failed, or the exit status could not be read: result unknown
    OutputTaken,     // another file of this run already made this JPEG (takenBy)
  };
  int row = 0;        // 1-based position in the list
  std::string input;  // "" when it could not be read
  std::string output;
  std::string commandLine;  // the converter's line as rendered (Command::Text)
  Kind kind = Kind::NotPrepared;
  int result = 0;  // RunProcessAndWait's result (ConverterError, NotStarted)
  std::string takenBy;  // the input whose JPEG this row would replace (OutputTaken)
  // The converter's own account of a failure: the first line of its standard
  // error, without its program-name prefix; "" when it said nothing.
  std::string converterMessage;
  bool Succeeded() const { return kind == Kind::Converted; }
};

// The output options as they stood when "Start Converting" was clicked; every
// row of the run uses these. A part that could not be read (reported once,
// at the start) leaves the rows that need it unconverted.
struct OutputChoice {
  bool intoFolder = false;   // Option1
  bool besideInput = false;  // Option2
  std::string folder;        // Text1, as it stood (no trimming)
  int quality = 85;          // Slider1
  bool haveFolder = false;
  bool haveQuality = false;
};

// Why a run ended before its last row: the output folder went away or stopped
// taking files. Only a run into one chosen folder stops so; beside each input,
// one folder's refusal says nothing of the next one.
struct RunStop {
  int afterRow = 0;      // the row that found out (1-based)
  std::string folder;    // the output folder
  std::string reason;    // the system's word ("No such file or directory")
};

struct RunReport {
  // False when the run left at once because another one was in progress.
  bool ran = false;
  std::vector<RowOutcome> rows;  // one per row converted or tried, in order
  std::string message;           // the final message, "" when none was shown
  int stepFailures = 0;          // failed steps (each shown as an error report)
  std::string converterPath;     // the copy this run placed; "" when none
  std::optional<RunStop> stop;   // set when the run ended early
};

struct RunSettings {
  PayloadSource payload;             // required
  Sleeper sleep;  // empty: the real pause between two looks at a converter
};

// The click handler of "Start Converting" (PushButton2_Click).
RunReport StartConverting(RunWindow& window, const RunSettings& settings);

// The output file for one input: with Option1 in the folder named by text1,
// with Option2 beside the input; base name of the input plus ".jpg", doubled
// separators collapsed.
std::string OutputPathInFolder(const std::string& text1, const std::string& input);
std::string OutputPathBesideInput(const std::string& input);

// Why a row was not converted, in a few words: the converter's own message
// when it gave one, else what its exit code means.
std::string FailureReason(const RowOutcome& outcome);

// The line of a converter's standard error that the summary shows for input:
// the first non-empty line, without the converter's "name: " prefix and
// without the input path it repeats (the summary names the file already),
// cut to kConverterMessageChars bytes at a character boundary. "" for none.
std::string ConverterMessageLine(const std::string& errorOutput, const std::string& input);
inline constexpr std::size_t kConverterMessageChars = 300;

// For a program that is closing in the middle of a run: ends the converter
// the run waits for and takes away the converter copy the run placed, so
// nothing of the run is left running or on disk. Does nothing outside a run.
void EndRunAtExit() noexcept;

// "Done." when every row was converted; otherwise "Done.", a blank line, how
// many of how many files could not be converted, one line per failed file
// ("name: reason", at most kFailuresNamed), and "and N more" for the rest. A
// file name that more than one row of the run carries is shown as its full
// path, so every line names exactly one file.
std::string FinalMessage(const std::vector<RowOutcome>& rows);
// The same for a run that stopped early: "Stopped.", a blank line, which file
// the run ended after and why, how many were not tried, then the failures as
// above.
std::string StoppedMessage(const std::vector<RowOutcome>& rows, int rowsPlanned,
                           const RunStop& stop);

}  // namespace vt
