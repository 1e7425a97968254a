#include "BatchWorkers.h"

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

// Converters of files that needed more are dropped after the file.
constexpr std::uint64_t kKeptBufferMax = std::uint64_t(64) << 20;

bool isUpToDate(const Item& item) {
    struct stat si {}, so {};
    if (::stat(item.input.c_str(), &si) != 0 || ::stat(item.output.c_str(), &so) != 0) return false;
    if (!S_ISREG(so.st_mode)) return false;
    return so.st_mtim.tv_sec > si.st_mtim.tv_sec ||
           (so.st_mtim.tv_sec == si.st_mtim.tv_sec && so.st_mtim.tv_nsec > si.st_mtim.tv_nsec);
}

std::string collisionMessage(const Item& item) {
    if (item.outputIsInput)
        return std::string(ExitCodeReason(kExitOutputUnwritable)) + " (" + quoteName(item.output) +
               " is an input of this run" +
               (item.collidesWith == item.output ? std::string() : ": " + quoteName(item.collidesWith)) + ")";
    return std::string(ExitCodeReason(kExitOutputUnwritable)) + " (" + quoteName(item.output) + " is the output of " +
           quoteName(item.collidesWith) + ")";
}

}  // namespace

// Taken by the writer around the taking of an output name: what is there
// must be neither an input of the run nor a file this run made (another
// spelling of it: a folder reached through a link, a name in other case on
// a file system that ignores case). The check and the taking hold
// namesMutex_, so two workers never both find the name free.
class BatchRun::Gate final : public vt::jpeg::NameGate {
public:
    Gate(BatchRun& run, const Item& item) : run_(run), item_(item) {}

    bool enter(const std::string& outPath, std::string& error) override {
        run_.namesMutex_.lock();
        struct stat st {};
        if (::lstat(outPath.c_str(), &st) == 0) {
            const FileId id{st.st_dev, st.st_ino};
            if (run_.inputs_) {
                if (const auto it = run_.inputs_->find(id); it != run_.inputs_->end()) {
                    clash_.collidesWith = it->second;
                    clash_.outputIsInput = true;
                }
            }
            // Its own JPEG an input may replace (a file the watch mode
            // converts again); another input's, never.
            if (const auto it = run_.created_.find(id); it != run_.created_.end() && it->second != item_.input)
                clash_.collidesWith = it->second;
            // A file system that numbers each spelling of a name apart (FUSE
            // exFAT) hides that it is one file; a file that was not there
            // when the run was planned, or has been replaced since, is then
            // taken as another spelling's JPEG of this run.
            const OutputBefore now{st.st_dev, st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
            if (clash_.collidesWith.empty() && item_.beforeKnown && item_.before != now) appeared_ = true;
            if (!clash_.collidesWith.empty() || appeared_) {
                run_.namesMutex_.unlock();
                error = "the name is taken";
                return false;
            }
        }
        return true;
    }

    void leave(const std::string& outPath, bool taken) override {
        struct stat st {};
        if (taken && ::lstat(outPath.c_str(), &st) == 0) run_.created_[FileId{st.st_dev, st.st_ino}] = item_.input;
        run_.namesMutex_.unlock();
    }

    // Set when the name was refused: what it collides with, or that a file
    // appeared there during the run.
    const Item& clash() const { return clash_; }
    bool refused() const { return appeared_ || !clash_.collidesWith.empty(); }
    bool appeared() const { return appeared_; }

private:
    BatchRun& run_;
    const Item& item_;
    Item clash_;
    bool appeared_ = false;
};

BatchRun::BatchRun(const BatchOptions& o, ItemSource& source, BatchReport& report, std::uint64_t budget,
                   const InputIds* inputs)
    : o_(o), source_(source), report_(report), budget_(budget), inputs_(inputs) {}

Outcome BatchRun::convert(std::unique_ptr<Converter>& converter, const Options& options, const Item& item) {
    Outcome out;
    if (o_.keepTree) {
        std::error_code ec;
        std::filesystem::create_directories(folderPart(item.output), ec);
    }
    Gate gate(*this, item);
    Result r;
    sigjmp_buf jump;
    if (sigsetjmp(jump, 0) == 0) {
        t_busJump = &jump;
        r = converter->convertOne(options, item.input, item.output, &gate);
        t_busJump = nullptr;
    } else {
        t_busJump = nullptr;
        // The converter was left in the middle of its work: it and the
        // input's mapping are abandoned, not freed, and a fresh one goes on.
        // Kept where the process can still reach them, so that a leak check
        // at exit tells a real leak from this.
        static std::mutex abandonedMutex;
        static std::vector<std::unique_ptr<Converter>>* abandoned = new std::vector<std::unique_ptr<Converter>>;
        {
            std::lock_guard lock(abandonedMutex);
            abandoned->push_back(std::move(converter));
        }
        converter = std::make_unique<Converter>();
        r.exitCode = kExitInputUnreadable;
        r.file = item.input;
        r.message = std::string(ExitCodeReason(kExitInputUnreadable)) + " (it changed while being read)";
    }
    out.exitCode = r.exitCode;
    out.status = r.exitCode == kExitOk ? Status::Converted : Status::Failed;
    out.message = r.message;
    if (gate.appeared()) {
        out.message = std::string(ExitCodeReason(kExitOutputUnwritable)) + " (" + quoteName(item.output) +
                      " was made during this run: another input's JPEG under another spelling of its name)";
    } else if (gate.refused()) {
        Item clash = gate.clash();
        clash.output = item.output;
        out.message = collisionMessage(clash);
    } else if (r.exitCode != kExitOk && !r.file.empty() && r.file != item.input) {
        out.message = quoteName(r.file) + ": " + r.message;
    }
    return out;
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
            if (source_.mayWait() && !progress)
                doneCv_.wait(lock);  // a run that waits for files sleeps until it ends or is stopped
            else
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
    return report_.summarise(source_.known(), tally_, threads_, stopRequested() || stopped_);
}

void BatchRun::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = stopped_ = true;
        budgetCv_.notify_all();
        doneCv_.notify_all();
    }
    source_.stop();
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
            out.message = collisionMessage(item);
        } else if ((o_.update || source_.onlyWhenOutOfDate(item)) && isUpToDate(item)) {
            out.status = Status::Skipped;
            out.message = "up to date";
        } else {
            // One worker has nothing to share memory with.
            const std::uint64_t need = threads_ > 1 ? memoryEstimate(item.input) : 0;
            if (!admit(need, false)) break;  // stopping: the file was not started
            out = convert(converter, options, item);
            // The encoder keeps its buffer for the next file; one sized for a
            // big image would stay out of the other workers' reach (under an
            // address-space limit, for good), so it goes with its converter,
            // before the memory is handed back.
            if (need > kKeptBufferMax) converter = std::make_unique<Converter>();
            release(need, false);
            if (out.exitCode == kExitTooLarge && threads_ > 1) {
                // Refused for the memory that the other files in flight
                // held: it waits for them to end and runs alone, with a
                // fresh converter that holds no buffer of an earlier file,
                // before it may fail.
                if (!admit(need, true)) break;
                converter = std::make_unique<Converter>();
                out = convert(converter, options, item);
                converter = std::make_unique<Converter>();
                release(need, true);
            }
        }
        out.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (!source_.settle(item, out)) continue;
        finish(item, std::move(out));
    }
    std::lock_guard lock(mutex_);
    ++finishedWorkers_;
    doneCv_.notify_all();
}

// Waits until the file's memory fits the budget beside the files in
// flight; a file larger than the whole budget runs when nothing else does.
bool BatchRun::admit(std::uint64_t need, bool alone) {
    std::unique_lock lock(mutex_);
    const auto mustWait = [&] {
        if (alone_) return true;
        if (alone) return filesInFlight_ > 0;
        return inFlight_ > 0 && inFlight_ + need > budget_;
    };
    while (!stopping_ && !stopRequested() && mustWait()) {
        ++budgetWaiters_;
        budgetCv_.wait_for(lock, std::chrono::milliseconds(100));
        --budgetWaiters_;
    }
    if (stopping_ || stopRequested()) return false;
    inFlight_ += need;
    ++filesInFlight_;
    if (alone) alone_ = true;
    return true;
}

void BatchRun::release(std::uint64_t need, bool alone) {
    std::lock_guard lock(mutex_);
    inFlight_ -= need;
    --filesInFlight_;
    if (alone) alone_ = false;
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
