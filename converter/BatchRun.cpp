#include "BatchRun.h"

#include <pthread.h>
#include <sys/stat.h>

#include <chrono>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "BatchSignals.h"
#include "Convert.h"
#include "ExitCodes.h"
#include "MachineLimits.h"

namespace vt::batch {
namespace {

using namespace vt::convert;
using Clock = std::chrono::steady_clock;

constexpr const char* kProgram = "vantorel-convert";

bool isUpToDate(const Item& item) {
    struct stat si {}, so {};
    if (::stat(item.input.c_str(), &si) != 0 || ::stat(item.output.c_str(), &so) != 0) return false;
    if (!S_ISREG(so.st_mode)) return false;
    return so.st_mtim.tv_sec > si.st_mtim.tv_sec ||
           (so.st_mtim.tv_sec == si.st_mtim.tv_sec && so.st_mtim.tv_nsec > si.st_mtim.tv_nsec);
}

Outcome convert(const BatchOptions& o, std::unique_ptr<Converter>& converter, const Options& options,
                const Item& item) {
    Outcome out;
    if (o.keepTree) {
        std::error_code ec;
        std::filesystem::create_directories(folderPart(item.output), ec);
    }
    Result r;
    sigjmp_buf jump;
    if (sigsetjmp(jump, 0) == 0) {
        t_busJump = &jump;
        r = converter->convertOne(options, item.input, item.output);
        t_busJump = nullptr;
    } else {
        t_busJump = nullptr;
        // The converter was left in the middle of its work: it and the
        // input's mapping are abandoned, not freed, and a fresh one goes on.
        (void)converter.release();
        converter = std::make_unique<Converter>();
        r.exitCode = kExitInputUnreadable;
        r.file = item.input;
        r.message = std::string(ExitCodeReason(kExitInputUnreadable)) + " (it changed while being read)";
    }
    out.exitCode = r.exitCode;
    out.status = r.exitCode == kExitOk ? Status::Converted : Status::Failed;
    out.message = r.message;
    if (r.exitCode != kExitOk && !r.file.empty() && r.file != item.input) out.message = r.file + ": " + r.message;
    return out;
}

}  // namespace

void ItemQueue::push(Item item) {
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        ++pushed_;
    }
    cv_.notify_one();
}

void ItemQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    cv_.notify_all();
}

void ItemQueue::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    cv_.notify_all();
}

bool ItemQueue::take(Item& item) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return stopped_ || closed_ || !items_.empty(); });
    if (stopped_ || items_.empty()) return false;
    item = std::move(items_.front());
    items_.pop_front();
    return true;
}

std::size_t ItemQueue::known() const {
    std::lock_guard lock(mutex_);
    return pushed_;
}

BatchRun::BatchRun(const BatchOptions& o, ItemSource& source, BatchReport& report, std::uint64_t budget)
    : o_(o), source_(source), report_(report), budget_(budget) {}

Tally BatchRun::tally() const {
    std::lock_guard lock(mutex_);
    return tally_;
}

int BatchRun::execute(unsigned threads) {
    report_.start();
    threads_ = threads;
    const bool progress = report_.showsProgress();
    if (threads == 1 && !progress && !source_.mayWait()) {
        // One worker and no bar to redraw: the work runs on this thread.
        // A thread of its own would only add its start and, on a busy
        // machine, a wait for a core and a cold cache there. A stop
        // signal lands here and is seen before the next file, as the
        // workers see it.
        work();
        return report_.summarise(source_.known(), tally_, threads_, stopRequested());
    }
    // Workers never take the stop signals, so the handler runs on this
    // thread and a worker's system call is never cut short.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    std::vector<std::thread> workers;
    try {
        for (unsigned i = 0; i < threads; ++i) workers.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        if (workers.empty()) {
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
            std::fprintf(stderr, "%s: cannot start worker threads\n", kProgram);
            return kExitInternal;
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    {
        std::unique_lock lock(mutex_);
        if (progress) report_.drawProgress(tally_.done(), source_.known(), stopping_);
        while (finishedWorkers_ < workers.size()) {
            // Woken only when a worker ends: per-file wake-ups would cost
            // a context switch per file.
            doneCv_.wait_for(lock, std::chrono::milliseconds(progress ? 200 : 100));
            if (stopRequested() && !stopping_) {
                stopping_ = true;
                source_.stop();
                budgetCv_.notify_all();
            }
            if (progress) report_.drawProgress(tally_.done(), source_.known(), stopping_);
        }
    }
    for (auto& w : workers) w.join();
    if (progress) report_.clearProgress();
    return report_.summarise(source_.known(), tally_, threads_, stopRequested());
}

void BatchRun::work() {
    auto converter = std::make_unique<Converter>();
    Options options;
    options.quality = o_.quality;
    options.sampling = o_.sampling;
    options.progressive = o_.progressive;
    options.keepMetadata = !o_.stripMetadata;
    Item item;
    while (true) {
        if (stopRequested() || !source_.take(item)) break;
        const auto t0 = Clock::now();
        Outcome out;
        if (!item.collidesWith.empty()) {
            out.status = Status::Failed;
            out.exitCode = kExitOutputUnwritable;
            out.message = std::string(ExitCodeReason(kExitOutputUnwritable)) + " (" + item.output +
                          " is the output of " + item.collidesWith + ")";
        } else if (o_.update && isUpToDate(item)) {
            out.status = Status::Skipped;
            out.message = "up to date";
        } else {
            // One worker has nothing to share memory with.
            const std::uint64_t need = threads_ > 1 ? memoryEstimate(item.input) : 0;
            if (!admit(need)) break;  // stopping: the file was not started
            out = convert(o_, converter, options, item);
            release(need);
        }
        out.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        finish(item, std::move(out));
    }
    std::lock_guard lock(mutex_);
    ++finishedWorkers_;
    doneCv_.notify_all();
}

// Waits until the file's memory fits the budget beside the files in
// flight; a file larger than the whole budget runs when nothing else does.
bool BatchRun::admit(std::uint64_t need) {
    std::unique_lock lock(mutex_);
    while (!stopping_ && !stopRequested() && inFlight_ > 0 && inFlight_ + need > budget_) {
        ++budgetWaiters_;
        budgetCv_.wait_for(lock, std::chrono::milliseconds(100));
        --budgetWaiters_;
    }
    if (stopping_ || stopRequested()) return false;
    inFlight_ += need;
    return true;
}

void BatchRun::release(std::uint64_t need) {
    std::lock_guard lock(mutex_);
    inFlight_ -= need;
    if (budgetWaiters_) budgetCv_.notify_all();
}

void BatchRun::finish(const Item& item, Outcome out) {
    std::lock_guard lock(mutex_);
    report_.fileDone(item, out);
    switch (out.status) {
        case Status::Converted: ++tally_.converted; break;
        case Status::Skipped: ++tally_.skipped; break;
        case Status::Failed: ++tally_.failed; break;
        case Status::Pending: break;
    }
}

}  // namespace vt::batch
