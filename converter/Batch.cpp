#include "Batch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BatchOptions.h"
#include "BatchPlan.h"
#include "BatchReport.h"
#include "BatchWorkers.h"
#include "BatchSignals.h"
#include "ExitCodes.h"
#include "JpegWriter.h"
#include "MachineLimits.h"
#include "Watch.h"

#ifndef VANTOREL_VERSION
#define VANTOREL_VERSION "0.0.0"
#endif

namespace vt::batch {
namespace {

using namespace vt::convert;

constexpr const char* kProgram = "vantorel-convert";

int usage(std::string detail) {
    // The detail may hold an argument, a file name from a wildcard: no
    // control character of it reaches the terminal.
    for (char& c : detail)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    std::fprintf(stderr, "%s: %s: %s (see '%s --help')\n", kProgram, ExitCodeReason(kExitUsage), detail.c_str(),
                 kProgram);
    return kExitUsage;
}

// Makes -d's folder when it is missing; false, with the reason on stderr,
// when there is no folder there afterwards.
bool makeOutputFolder(const BatchOptions& o) {
    if (o.outputDir.empty()) return true;
    std::error_code ec;
    std::filesystem::create_directories(o.outputDir, ec);
    struct stat st {};
    if (::stat(o.outputDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "%s: %s: %s (%s)\n", kProgram, quoteName(o.outputDir).c_str(),
                     "the output folder cannot be made", ec ? ec.message().c_str() : "not a folder");
        return false;
    }
    return true;
}

}  // namespace

int runBatch(int argc, char** argv) {
    BatchOptions o;
    const ParseOutcome parsed = parseBatchOptions(argc, argv, o);
    switch (parsed.kind) {
        case ParseOutcome::Kind::Help: printHelp(); return kExitOk;
        case ParseOutcome::Kind::Version: std::printf("%s %s\n", kProgram, VANTOREL_VERSION); return kExitOk;
        case ParseOutcome::Kind::Usage: return usage(parsed.error);
        case ParseOutcome::Kind::Run: break;
    }
    if (o.watch) return makeOutputFolder(o) ? runWatch(o) : kExitOutputUnwritable;
    installSignals();

    std::vector<Input> inputs;
    // Folders the walk cannot read are named as they are met, as find and cp
    // do, and the run still converts everything else; the exit code then
    // says that not everything was taken.
    std::vector<UnreadableFolder> unreadable;
    std::size_t named = 0;
    auto nameUnreadable = [&] {
        for (; named < unreadable.size(); ++named)
            std::fprintf(stderr, "%s: %s: %s (%s)\n", kProgram, quoteName(unreadable[named].path).c_str(),
                         "the folder cannot be read", std::strerror(unreadable[named].errnum));
    };
    for (const std::string& arg : o.inputs) {
        addInput(o, arg, inputs, &unreadable);
        nameUnreadable();
    }
    if (!o.filesFrom.empty()) {
        std::vector<std::string> entries;
        std::string error;
        const ListRead read = readList(o.filesFrom, o.nulSeparated, entries, error);
        if (read == ListRead::Failed) {
            std::fprintf(stderr, "%s: %s: %s (%s)\n", kProgram,
                         o.filesFrom == "-" ? "standard input" : quoteName(o.filesFrom).c_str(),
                         "the input list cannot be read", error.c_str());
            return kExitInputUnreadable;
        }
        if (read == ListRead::Interrupted) {
            // Nothing was started: every input known so far is "not started".
            BatchReport report(o);
            return report.summarise(inputs.size() + entries.size(), Tally{}, 0, true);
        }
        for (const std::string& e : entries) {
            addInput(o, e, inputs, &unreadable);
            nameUnreadable();
        }
    }
    if (!makeOutputFolder(o)) return kExitOutputUnwritable;

    InputIds inputIds;
    std::vector<Item> mine = shardOf(plan(o, inputs, inputIds), o.shardIndex, o.shardCount);

    const unsigned jobs = o.jobs ? o.jobs : usableCpus();
    const unsigned threads = unsigned(std::max<std::size_t>(
        1, std::min<std::size_t>({std::size_t(jobs), mine.size(), std::size_t(jpeg::kMaxWriterThreads)})));
    // One worker has nothing to share the budget with (it reserves nothing),
    // so the cgroup tree is not read for it.
    const std::uint64_t budget = o.memoryBudget ? o.memoryBudget : threads > 1 ? defaultMemoryBudget(threads) : 0;
    ItemList source(std::move(mine));
    BatchReport report(o);
    BatchRun run(o, source, report, budget, &inputIds);
    const int code = run.execute(threads);
    return code == kExitOk && !unreadable.empty() ? kExitSomeFailed : code;
}

}  // namespace vt::batch
