/*
 * Records the files in the samples folder beside the program as one setting, scrambled byte by
 * byte, and later puts them back into the input list. RecordSampleFiles joins the full paths with
 * "|" and stores their ScrambleText; LoadSampleFiles reads that back, unscrambles it with the same
 * key, splits it with SplitRecord and appends each existing path not yet listed. Walk holds the
 * loop shared by both directions; only the per-byte combine differs. Each step of LoadSampleFiles
 * is handed to the ErrorTrap under its own number.
 */
#include "Samples.h"

#include <exception>

#include "AddFolder.h"
#include "AppError.h"
#include "Main.h"
#include "Paths.h"

namespace vt {
namespace {

constexpr const char* kSnapshotSetting = "Snapshot";

template <typename Combine>
std::string Walk(const std::string& text, const std::string& key, EventPump* pump,
                 Combine combine) {
  // Both limits are tested before any byte is read, so an over-long text or an empty key yields
  // only the AppError.
  if (text.size() > kMaxScrambleChars) throw AppError(err::kOverflow, "Overflow");
  if (key.empty()) throw AppError(err::kDivisionByZero, "Division by zero");
  std::string result;
  result.reserve(text.size());
  std::size_t k = 0;
  for (char ch : text) {
    if (pump) pump->DoEvents();
    const int c = static_cast<unsigned char>(ch);
    const int kc = static_cast<unsigned char>(key[k]);
    // The key repeats: with a 3-byte key, text byte 4 uses key byte 1 again.
    if (++k == key.size()) k = 0;
    result.push_back(static_cast<char>(static_cast<unsigned char>(combine(c, kc))));
  }
  return result;
}

// The record's paths, split at every "|"; none for an empty record.
std::vector<std::string> SplitRecord(const std::string& record) {
  std::vector<std::string> parts;
  if (record.empty()) return parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = record.find('|', start);
    parts.push_back(record.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return parts;
}

}  // namespace

std::string ScrambleText(const std::string& text, const std::string& key, EventPump* pump) {
  return Walk(text, key, pump, [](int c, int k) {
    // For bytes 1..255, v runs 2..510; subtracting 255 rather than 256 keeps the result in 1..255,
    // never 0. Example: 200 with key byte 100 gives 300, then 45.
    int v = c + k;
    if (v > 255) v -= 255;
    return v;
  });
}

std::string UnscrambleText(const std::string& text, const std::string& key, EventPump* pump) {
  return Walk(text, key, pump, [](int c, int k) {
    // Reverses the step above: 45 with key byte 100 gives -55, then 200.
    int v = c - k;
    if (v < 1) v += 255;
    return v;
  });
}

std::string FolderNotOpenedText(const std::string& folder) {
  return "The folder could not be opened:\r\r" + folder;
}

std::string SamplesFolder() {
  std::string app = ApplicationFolder();
  // With the program in "/", app becomes "" and the result is "/Samples" with one slash.
  if (!app.empty() && app.back() == '/') app.pop_back();
  return app + "/Samples";
}

void RecordSampleFiles(SettingsStore& settings, EventPump& pump) {
  const std::string folder = SamplesFolder();
  std::string record;
  for (const std::string& name : GetFilesInFolder(folder, "*.*")) {
    record += folder + "/" + name + "|";
  }
  // Drops the "|" after the last path, so two files give "F/a|F/b"; an empty folder leaves the
  // record empty.
  if (!record.empty()) record.pop_back();
  settings.WriteSetting(kSnapshotSetting, ScrambleText(record, kSnapshotKey, &pump));
}

void CheckSampleRecord(SettingsStore& settings, EventPump& pump) {
  std::exception_ptr testFailure;
  bool empty = true;
  try {
    // If the read throws, empty stays true, so the samples are still recorded below.
    empty = settings.ReadSetting(kSnapshotSetting, "").empty();
  } catch (...) {
    testFailure = std::current_exception();
  }
  if (!empty) return;
  if (!testFailure) {
    RecordSampleFiles(settings, pump);
    return;
  }
  // A failure of the recording itself is dropped, so the caller gets the read's failure, which
  // came first.
  try {
    RecordSampleFiles(settings, pump);
  } catch (...) {
  }
  std::rethrow_exception(testFailure);
}

void CheckSampleRecord(SettingsStore& settings, EventPump& pump, ErrorTrap& trap, int line) {
  // The test and the recording are handed to the trap under the same line; RecordSampleFiles runs
  // only when Test yields true.
  if (trap.Test(line, [&] { return settings.ReadSetting(kSnapshotSetting, "").empty(); }))
    trap.Step(line, [&] { RecordSampleFiles(settings, pump); });
}

void LoadSampleFiles(InputContext& ctx, DesktopOpener& opener) {
  ErrorTrap trap(ctx.dialogs, kSamplesLocation);
  std::string stored;
  trap.Step(100, [&] { stored = ctx.settings.ReadSetting(kSnapshotSetting, ""); });
  std::string record;
  trap.Step(102, [&] { record = UnscrambleText(stored, kSnapshotKey, &ctx.window); });
  std::vector<std::string> parts;
  trap.Step(104, [&] { parts = SplitRecord(record); });
  // Not one recorded sample is where the record says: the program was moved,
  // or this is another copy of it. The samples are recorded afresh from
  // where this program finds them, as a first start would. (One sample of
  // several gone is a sample deleted, and stays away.)
  trap.Step(106, [&] {
    // No record at all is not taken as a moved program; nothing is recorded afresh.
    if (parts.empty()) return;
    for (const std::string& part : parts)
      if (FileExists(part)) return;
    RecordSampleFiles(ctx.settings, ctx.window);
    // Read back through the store, so parts holds what was actually written.
    parts = SplitRecord(UnscrambleText(ctx.settings.ReadSetting(kSnapshotSetting, ""),
                                       kSnapshotKey, &ctx.window));
  });
  for (const std::string& part : parts) {
    // Each path is its own step, so a failure on one path is handed to the trap alone; missing
    // files and listed ones are skipped.
    trap.Step(108, [&] {
      if (FileExists(part) && !ListViewHasItem(ctx.list, part)) ctx.list.Append(part);
    });
  }
  bool open = false;
  trap.Step(112, [&] { open = ctx.dialogs.AskYesNo(kOpenSamplesQuestion); });
  if (!open) return;
  // The user asked for the folder: when nothing on this machine can show
  // it, saying so (and where it is) beats silence.
  const std::string folder = SamplesFolder();
  bool opened = false;
  // An opener that throws counts as one that could not open the folder, so the user still sees the
  // message with the path.
  try {
    opened = opener.OpenAndConfirm(folder);
  } catch (...) {
  }
  if (!opened) trap.Step(114, [&] { ctx.dialogs.Message(FolderNotOpenedText(folder)); });
}

}  // namespace vt
