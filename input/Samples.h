#pragma once
// The sample files that ship beside the program.
#include <string>

#include "InputContext.h"

namespace vt {

inline constexpr const char* kSnapshotKey = "tolvaret";

// Works on single bytes 1..255; the result has the same length.
std::string ScrambleText(const std::string& text, const std::string& key, EventPump* pump = nullptr);
std::string UnscrambleText(const std::string& text, const std::string& key,
                           EventPump* pump = nullptr);

// Records every file now in ApplicationFolder()/Samples in "Snapshot".
void RecordSampleFiles(SettingsStore& settings, EventPump& pump);
// The start-up check: records the samples when "Snapshot" is empty or absent.
void CheckSampleRecord(SettingsStore& settings, EventPump& pump);

// "Load Sample/Example Files": appends the recorded samples not yet listed,
// then offers to open the samples folder, under the handler's error trap.
void LoadSampleFiles(InputContext& ctx, DesktopOpener& opener);

}  // namespace vt
