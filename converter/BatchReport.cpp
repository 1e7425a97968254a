#include "BatchReport.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "ExitCodes.h"

namespace vt::batch {
namespace {

using namespace vt::convert;

constexpr const char* kProgram = "vantorel-convert";

}  // namespace

BatchReport::BatchReport(const BatchOptions& o) : o_(o) {
    showProgress_ = o.progress == 1 || (o.progress == -1 && ::isatty(STDERR_FILENO));
}

void BatchReport::fileDone(const Item& item, const Outcome& out) {
    if (out.status == Status::Failed) {
        if (showProgress_) clearProgress();
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, item.input.c_str(), out.message.c_str());
    }
    if (o_.json) {
        nlohmann::json j;
        j["input"] = item.input;
        j["output"] = item.output;
        j["status"] = out.status == Status::Converted ? "converted"
                      : out.status == Status::Skipped ? "skipped"
                                                      : "failed";
        j["exit_code"] = out.exitCode;
        j["meaning"] = out.status == Status::Skipped ? "skipped: the JPEG is newer than the input"
                                                     : ExitCodeReason(out.exitCode);
        j["message"] = out.message;
        j["ms"] = std::round(out.ms * 1000) / 1000;
        const std::string line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
}

void BatchReport::clearProgress() { std::fputs("\r\033[K", stderr); }

void BatchReport::drawProgress(std::size_t done, std::size_t total, bool stopping) {
    const double secs = std::chrono::duration<double>(Clock::now() - start_).count();
    const double rate = secs > 0 ? double(done) / secs : 0;
    constexpr int kWidth = 30;
    const int filled = total ? int(double(done) / double(total) * kWidth) : kWidth;
    std::string bar(std::size_t(filled), '#');
    bar.resize(kWidth, '.');
    char left[32] = "--:--";
    if (rate > 0) {
        const long s = long(double(total - done) / rate + 0.5);
        std::snprintf(left, sizeof left, "%ld:%02ld", s / 60, s % 60);
    }
    std::fprintf(stderr, "\r\033[K[%s] %zu/%zu  %.1f files/s  %s left%s", bar.c_str(), done, total, rate, left,
                 stopping ? "  (stopping)" : "");
    std::fflush(stderr);
}

int BatchReport::summarise(std::size_t total, const Tally& tally, unsigned threads, bool interrupted) {
    const std::size_t notStarted = total > tally.done() ? total - tally.done() : 0;
    const double secs = std::chrono::duration<double>(Clock::now() - start_).count();
    std::fprintf(stderr, "%s: %zu file%s: %zu converted, %zu skipped, %zu failed", kProgram, total,
                 total == 1 ? "" : "s", tally.converted, tally.skipped, tally.failed);
    if (interrupted) std::fprintf(stderr, ", %zu not started (interrupted)", notStarted);
    std::fprintf(stderr, " in %.2f s with %u worker%s\n", secs, threads, threads == 1 ? "" : "s");
    if (interrupted) return kExitInterrupted;
    return tally.failed ? kExitSomeFailed : kExitOk;
}

}  // namespace vt::batch
