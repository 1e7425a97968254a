#include "Watch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BatchPlan.h"
#include "BatchReport.h"
#include "BatchWorkers.h"
#include "BatchSignals.h"
#include "ExitCodes.h"
#include "JpegWriter.h"
#include "MachineLimits.h"
#include "WatchQueue.h"
#include "Watcher.h"

namespace vt::batch {
namespace {

using namespace vt::convert;

constexpr const char* kProgram = "vantorel-convert";
// While the watch limit leaves folders unwatched, they are read again this
// often (the only time the watch mode wakes without an event).
constexpr int kUnwatchedRescanMs = 10000;

// The root as the walk names its files: repeated and trailing "/" dropped.
std::string cleanRoot(const std::string& path) {
    std::string out;
    for (char c : path)
        if (!(c == '/' && !out.empty() && out.back() == '/')) out.push_back(c);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// Queues the files the walk takes from the tree at folder, which is root or
// below it, with the -u rules.
void scanInto(const BatchOptions& o, WatchQueue& queue, const std::string& folder, const std::string& root) {
    std::vector<Input> found;
    addInput(o, folder, found);
    for (const Input& in : found) queue.found(watch::TreePath{in.path, root});
}

class Loop {
public:
    Loop(const BatchOptions& o, WatchQueue& queue, watch::TreeWatcher& watcher)
        : o_(o), queue_(queue), watcher_(watcher) {}

    // Rescans every tree with the -u rules, the watches first so that
    // nothing written meanwhile is missed.
    void rescan() {
        watch::Changes ignored;
        watcher_.rewatchAll(ignored);
        noteLimit(ignored);
        for (const std::string& root : watcher_.roots()) scanInto(o_, queue_, root, root);
    }

    void noteLimit(const watch::Changes& c) {
        if (c.limitReached && !saidLimit_) {
            saidLimit_ = true;
            std::fprintf(stderr,
                         "%s: the limit of inotify watches (fs.inotify.max_user_watches) is reached: the folders "
                         "left unwatched are read again every %d s until it is raised\n",
                         kProgram, kUnwatchedRescanMs / 1000);
        }
    }

    // Takes what the watcher read; false when no tree is left to watch.
    bool take(watch::Changes& c) {
        noteLimit(c);
        for (const std::string& gone : c.rootsGone)
            std::fprintf(stderr, "%s: %s: the folder is gone; it is no longer watched\n", kProgram,
                         quoteName(gone).c_str());
        // In the order read: a write after a close leaves the file being
        // written, a close after writes completes it.
        for (const auto& f : c.files) {
            if (f.complete)
                queue_.completed(f.file);
            else
                queue_.writing(f.file.path);
        }
        for (const watch::TreePath& f : c.newFolders) scanInto(o_, queue_, f.path, f.root);
        if (c.overflow) {
            // What came before the overflow is taken as it is; what the
            // kernel dropped after it, the rescan finds.
            std::fprintf(stderr,
                         "%s: the kernel's event queue overflowed (fs.inotify.max_queued_events); rescanning the "
                         "folders with the -u rules\n",
                         kProgram);
            queue_.forgetWriting();
        }
        if (c.overflow || c.limitReached) rescan();
        return !watcher_.roots().empty();
    }

private:
    const BatchOptions& o_;
    WatchQueue& queue_;
    watch::TreeWatcher& watcher_;
    bool saidLimit_ = false;
};

}  // namespace

int runWatch(const BatchOptions& options) {
    BatchOptions o = options;
    o.update = false;  // decided per file: scans take -u rules, writers' files are always converted
    o.progress = 0;    // a bar needs a total, and this run has none

    std::vector<std::string> roots;
    for (const std::string& arg : o.inputs) {
        struct stat st {};
        const int rc = ::stat(arg.c_str(), &st);
        const int e = errno;
        if (rc != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "%s: %s: %s\n", kProgram, quoteName(arg).c_str(),
                         rc == 0 ? "not a folder" : e == ENOENT ? "no such folder" : std::strerror(e));
            return kExitInputUnreadable;
        }
        roots.push_back(cleanRoot(arg));
    }

    installSignals();
    // Stop signals and hang-ups arrive on a descriptor this thread waits on
    // with the watch; no thread is ever interrupted by them, so no file is
    // cut short by a hang-up.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    const int sigFd = ::signalfd(-1, &sigs, SFD_CLOEXEC | SFD_NONBLOCK);
    const int doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (sigFd < 0 || doneFd < 0) {
        std::fprintf(stderr, "%s: cannot wait for signals (%s)\n", kProgram, std::strerror(errno));
        return kExitInternal;
    }

    // Linked folders found in a tree are watched when the walk descends into them (-L).
    watch::TreeWatcher watcher("*." + o.extension, o.followLinks);
    std::string error;
    if (!watcher.open(error)) {
        std::fprintf(stderr, "%s: cannot watch folders: %s\n", kProgram, error.c_str());
        return kExitInternal;
    }
    WatchQueue queue(o);
    Loop loop(o, queue, watcher);
    {
        // Watches first, then the scan: a file completed in between is
        // found by both and converted once.
        watch::Changes startup;
        for (const std::string& root : roots) watcher.watchTree(root, startup);
        loop.noteLimit(startup);
        std::vector<Input> inputs;
        std::vector<UnreadableFolder> unreadable;
        for (const std::string& root : roots) addInput(o, root, inputs, &unreadable);
        // Named once, at the start; the watch goes on with the rest.
        for (const UnreadableFolder& f : unreadable)
            std::fprintf(stderr, "%s: %s: %s (%s)\n", kProgram, quoteName(f.path).c_str(), "the folder cannot be read",
                         std::strerror(f.errnum));
        // The inputs found at start: an output name that reaches one of them
        // is refused as in the batch form.
        InputIds inputIds;
        for (const Item& item : plan(o, inputs, inputIds)) queue.found(item);
        queue.knowInputs(inputIds);
    }

    // The events are read by this thread when they come, and by a worker
    // before it judges an outcome (so that a truncation an instant before
    // is known); one at a time.
    std::mutex eventsMutex;
    bool nothingLeft = false;
    const auto catchUp = [&] {
        std::lock_guard lock(eventsMutex);
        if (nothingLeft) return;
        watch::Changes changes;
        watcher.readEvents(changes);
        if (!loop.take(changes)) {
            // Nothing left to watch: what is queued finishes, then the run
            // ends as a failure to read its folders.
            nothingLeft = true;
            queue.close();
        }
    };
    queue.setCatchUp(catchUp);

    const unsigned jobs = o.jobs ? o.jobs : usableCpus();
    const unsigned threads = std::max(1u, std::min(jobs, unsigned(jpeg::kMaxWriterThreads)));
    const std::uint64_t budget = o.memoryBudget ? o.memoryBudget : threads > 1 ? defaultMemoryBudget(threads) : 0;
    BatchReport report(o);
    BatchRun run(o, queue, report, budget);
    const std::size_t folders = watcher.folderCount();  // before a worker can read events
    int code = kExitOk;
    std::thread runner([&] {
        code = run.execute(threads);
        const std::uint64_t one = 1;
        ssize_t ignored = ::write(doneFd, &one, sizeof one);
        (void)ignored;
    });
    std::fprintf(stderr, "%s: watching %zu folder%s; SIGINT or SIGTERM stops\n", kProgram, folders,
                 folders == 1 ? "" : "s");

    int stops = 0;
    bool rootsLeft = true;
    while (true) {
        bool incomplete = false;
        {
            std::lock_guard lock(eventsMutex);
            rootsLeft = !nothingLeft;
            incomplete = watcher.incomplete();
        }
        const bool watching = !stops && rootsLeft;
        pollfd fds[3] = {{sigFd, POLLIN, 0}, {doneFd, POLLIN, 0}, {watcher.fd(), POLLIN, 0}};
        // No timeout but for folders the watch limit left out: idle, this
        // process takes no CPU time at all.
        const int ready = ::poll(fds, watching ? 3 : 2, watching && incomplete ? kUnwatchedRescanMs : -1);
        if (ready < 0 && errno != EINTR) break;
        if (ready == 0) {
            std::lock_guard lock(eventsMutex);
            loop.rescan();
            continue;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo si{};
            while (::read(sigFd, &si, sizeof si) == sizeof si) {
                if (si.ssi_signo == SIGHUP) continue;  // nothing to reload; the watch goes on
                if (++stops == 1) {
                    run.stop();
                } else {
                    static constexpr char kAbort[] = "\nvantorel-convert: stopped at once; no partial file is left\n";
                    jpeg::removeTemporaryFileNow();
                    ssize_t ignored = ::write(STDERR_FILENO, kAbort, sizeof kAbort - 1);
                    (void)ignored;
                    _exit(kExitInterrupted);
                }
            }
        }
        if (fds[1].revents & POLLIN) break;
        if (watching && (fds[2].revents & POLLIN)) catchUp();
    }
    runner.join();
    if (stops) return kExitInterrupted;
    if (!rootsLeft) return kExitInputUnreadable;
    return code;
}

}  // namespace vt::batch
