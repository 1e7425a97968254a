// What the batch form tells: a line on standard error per failed file, a JSON
// line per file on standard output with --json, the progress bar and the
// summary. The caller serialises the calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "BatchOptions.h"
#include "BatchPlan.h"

namespace vt::batch {

enum class Status { Pending, Converted, Skipped, Failed };

struct Outcome {
    Status status = Status::Pending;
    int exitCode = 0;
    std::string message;
    double ms = 0;
};

struct Tally {
    std::size_t converted = 0, skipped = 0, failed = 0;
    std::size_t done() const { return converted + skipped + failed; }
};

// A file name for a human reader, quoted as GNU tools quote for a shell: a
// name of only safe characters stays as it is, any other goes in '...', and
// control characters and bytes that are not UTF-8 are written as $'\n' or
// $'\377' escapes, so that a name never splits a line or acts on the
// terminal, and pasting it into a shell gives the name back.
std::string quoteName(const std::string& name);

// Whether text is valid UTF-8 (the JSON then carries it as it is).
bool isUtf8(const std::string& text);

class BatchReport {
public:
    explicit BatchReport(const BatchOptions& o);

    bool showsProgress() const { return showProgress_; }

    // Starts the clock of the rates and of the summary.
    void start() { start_ = Clock::now(); }

    // One file's outcome, as it is known.
    void fileDone(const Item& item, const Outcome& out);

    void drawProgress(std::size_t done, std::size_t total, bool stopping);
    void clearProgress();

    // Writes the summary line of total files and returns the exit code.
    int summarise(std::size_t total, const Tally& tally, unsigned threads, bool interrupted);

    // Whether a result line could not be written to standard output.

private:
    using Clock = std::chrono::steady_clock;
    const BatchOptions& o_;
    bool showProgress_ = false;
    bool resultsLost_ = false;
    Clock::time_point start_ = Clock::now();
};

}  // namespace vt::batch
