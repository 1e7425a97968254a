// The command line of vantorel-convert's batch form, and the rule that tells
// it from the single-file form the app runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt::batch {

// Exit codes the batch form adds to those of ExitCodes.h.
inline constexpr int kExitSomeFailed = 9;     // one or more files were not converted, or a folder not read
inline constexpr int kExitResultsLost = 10;   // a --json line could not be written to standard output
inline constexpr int kExitInterrupted = 130;  // stopped by SIGINT or SIGTERM

// The single-file form is exactly the app's command, -q N -out jpeg -o OUT IN
// (or with "--" before IN); every other command line is the batch form,
// where -o and -out before "--" are a usage error.
bool isSingleForm(int argc, char** argv);

struct BatchOptions {
    int quality = 85;
    std::vector<std::string> inputs;  // files and folders, in the order given
    std::string filesFrom;            // "" none, "-" standard input
    bool nulSeparated = false;
    std::string outputDir;  // "" = beside each input
    bool keepTree = false;
    bool followLinks = false;  // descend into linked folders found in a walk (-L)
    std::string extension = "tga";
    bool update = false;
    unsigned jobs = 0;  // 0 = the CPUs this process may use
    unsigned shardIndex = 0, shardCount = 1;
    bool json = false;
    int progress = -1;             // -1 when stderr is a terminal, 0 never, 1 always
    std::uint64_t memoryBudget = 0;  // 0 = from the memory available
    bool watch = false;              // convert files as they are completed, until stopped
};

struct ParseOutcome {
    enum class Kind { Run, Help, Version, Usage } kind = Kind::Run;
    std::string error;  // for Usage
};

ParseOutcome parseBatchOptions(int argc, char** argv, BatchOptions& options);

// The whole --help text of vantorel-convert, both forms.
void printHelp();

}  // namespace vt::batch
