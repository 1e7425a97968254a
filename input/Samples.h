#pragma once
// The sample files that ship beside the program.
#include <string>

#include "ErrorTrap.h"
#include "InputContext.h"

namespace vt {

inline constexpr const char* kSnapshotKey = "tolvaret";
inline constexpr const char* kSamplesLocation = "in Orvandel2021/08/31.Form1.PushButton7_Click ";
inline constexpr const char* kOpenSamplesQuestion =
    "Would you like this software to open the folder where these sample files are stored (so "
    "that you can view them before working with them)?";
// Shown when the samples folder was to be opened and could not be.
std::string FolderNotOpenedText(const std::string& folder);
// Texts longer than this fail with AppError(err::kOverflow).
inline constexpr std::size_t kMaxScrambleChars = 32767;

// Works on single bytes 1..255 (the bytes of the UTF-8 text); the result has
// the same length. Bytes 1..255 come back unchanged through UnscrambleText
// with the same key; the scrambled bytes are never 0. pump (optional) gets one
// DoEvents per byte.
std::string ScrambleText(const std::string& text, const std::string& key, EventPump* pump = nullptr);
std::string UnscrambleText(const std::string& text, const std::string& key,
                           EventPump* pump = nullptr);

// ApplicationFolder() + "/Samples" (one "/" also when the program lives in "/").
std::string SamplesFolder();

// Records every file now in ApplicationFolder()/Samples in "Snapshot".
void RecordSampleFiles(SettingsStore& settings, EventPump& pump);
// The start-up check: records the samples when "Snapshot" is empty or absent.
// When reading "Snapshot" fails, the samples are recorded all the same and
// that first failure is thrown afterwards, for the caller's trap to report.
void CheckSampleRecord(SettingsStore& settings, EventPump& pump);
// The same as one step of the caller's trap: the test and the record are both
// reported under line; a failed test still records.
void CheckSampleRecord(SettingsStore& settings, EventPump& pump, ErrorTrap& trap, int line);

// "Load Sample/Example Files": appends the recorded samples not yet listed,
// then offers to open the samples folder, under the handler's error trap.
// When none of the recorded samples exists any more (the program was moved,
// or another copy of it runs), the samples are recorded afresh first.
void LoadSampleFiles(InputContext& ctx, DesktopOpener& opener);

}  // namespace vt
