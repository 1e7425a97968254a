#include "Batch.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BatchOptions.h"
#include "Convert.h"
#include "ExitCodes.h"
#include "FolderWalk.h"
#include "JpegWriter.h"
#include "TgaDecoder.h"

#ifndef VANTOREL_VERSION
#define VANTOREL_VERSION "0.0.0"
#endif

namespace vt::batch {
namespace {

using namespace vt::convert;
using Clock = std::chrono::steady_clock;

constexpr const char* kProgram = "vantorel-convert";

// ---------------------------------------------------------------- the plan

enum class Status { Pending, Converted, Skipped, Failed };

struct Item {
    std::string input;
    std::string output;
    std::string collidesWith;  // the earlier input that writes the same output
};

// Collapses repeated "/" so that names read as the user would write them.
std::string cleanPath(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path)
        if (!(c == '/' && !out.empty() && out.back() == '/')) out.push_back(c);
    return out;
}

std::string folderPart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string namePart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name without its last extension, as the app derives it: a leading dot
// alone is no extension.
std::string baseName(const std::string& name) {
    const auto dot = name.rfind('.');
    return (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
}

// A relative folder part that stays below where it is put: no "..", not
// absolute; "." parts dropped.
std::string safeRelativeFolder(const std::string& folder) {
    if (folder.empty() || folder[0] == '/') return {};
    std::string out;
    std::stringstream ss(folder);
    std::string part;
    while (std::getline(ss, part, '/')) {
        if (part.empty() || part == ".") continue;
        if (part == "..") return {};
        out += part + "/";
    }
    return out;
}

struct Input {
    std::string path;
    std::string relFolder;  // kept under DIR with --parents
};

std::string outputFor(const BatchOptions& o, const Input& in) {
    const std::string jpg = baseName(namePart(in.path)) + ".jpg";
    if (o.outputDir.empty()) return cleanPath(folderPart(in.path) + jpg);
    return cleanPath(o.outputDir + "/" + (o.keepTree ? in.relFolder : std::string()) + jpg);
}

std::string stripTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

void addInput(const BatchOptions& o, const std::string& arg, std::vector<Input>& out) {
    struct stat st {};
    if (::stat(arg.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        const std::string root = stripTrailingSlashes(arg);
        const std::string prefix = root == "/" ? "/" : root + "/";
        WalkFolderTree(root, "*." + o.extension, FolderWalkHooks{}, [&](const std::string& path) {
            Input in;
            in.path = cleanPath(path);
            const std::string below = path.size() > prefix.size() ? path.substr(prefix.size()) : path;
            in.relFolder = safeRelativeFolder(folderPart(cleanPath(below)));
            out.push_back(std::move(in));
        });
        return;
    }
    // A file named directly is taken whatever its name; a missing one fails
    // with its reason when its turn comes.
    Input in;
    in.path = arg;
    in.relFolder = safeRelativeFolder(folderPart(arg));
    out.push_back(std::move(in));
}

bool readList(const std::string& name, bool nul, std::vector<std::string>& entries, std::string& error) {
    std::string text;
    if (name == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        if (std::cin.bad()) {
            error = "cannot read standard input";
            return false;
        }
    } else {
        std::ifstream f(name, std::ios::binary);
        if (!f) {
            error = std::strerror(errno);
            return false;
        }
        text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        if (f.bad()) {
            error = "read error";
            return false;
        }
    }
    const char sep = nul ? '\0' : '\n';
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find(sep, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) entries.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

using FileId = std::pair<dev_t, ino_t>;

std::optional<FileId> fileId(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// cwd is the working folder, asked once for the whole plan rather than once
// per file as std::filesystem::absolute would; empty when it cannot be had.
std::string comparableOutput(const std::filesystem::path& cwd, const std::string& path) {
    const std::filesystem::path p(path);
    return (p.is_absolute() || cwd.empty() ? p : cwd / p).lexically_normal().string();
}

// Every input in order with its output. A later input whose output an
// earlier one writes is marked, so that it is reported and never converted
// over the earlier one's result; the same file named twice for the same
// output is one input (it would make the same JPEG twice).
std::vector<Item> plan(const BatchOptions& o, const std::vector<Input>& inputs) {
    std::vector<Item> items;
    std::map<std::string, std::size_t> byOutput;
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) cwd.clear();
    for (const Input& in : inputs) {
        Item item;
        item.input = in.path;
        item.output = outputFor(o, in);
        const auto [it, fresh] = byOutput.emplace(comparableOutput(cwd, item.output), items.size());
        if (!fresh) {
            const Item& earlier = items[it->second];
            const auto a = fileId(earlier.input), b = fileId(item.input);
            if (earlier.input == item.input || (a && b && *a == *b)) continue;
            item.collidesWith = earlier.input;
        }
        items.push_back(std::move(item));
    }
    return items;
}

// ---------------------------------------------------------------- the machine

// The folders of this process's cgroup that may hold a controller's files,
// innermost first, up to the hierarchy's root: the unified (v2) hierarchy,
// and the v1 hierarchy of the controller when it has one.
std::vector<std::filesystem::path> cgroupFolders(const std::string& controller) {
    namespace fs = std::filesystem;
    std::vector<fs::path> folders;
    std::ifstream cg("/proc/self/cgroup");
    std::string line;
    while (std::getline(cg, line)) {
        const auto a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
        std::vector<fs::path> roots;
        if (controllers.empty()) {
            roots = {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"};
        } else {
            std::stringstream names(controllers);
            std::string name;
            bool mine = false;
            while (std::getline(names, name, ','))
                if (name == controller) mine = true;
            if (!mine) continue;
            roots = {fs::path("/sys/fs/cgroup") / controllers, fs::path("/sys/fs/cgroup") / controller};
        }
        for (const fs::path& root : roots) {
            fs::path p = root / fs::path(path).relative_path();
            for (int depth = 0; depth < 64; ++depth) {
                folders.push_back(p);
                if (p.lexically_normal() == root.lexically_normal() || !p.has_parent_path()) break;
                p = p.parent_path();
            }
        }
    }
    return folders;
}

std::uint64_t readNumber(const std::string& file, const std::string& key = {}) {
    std::ifstream f(file);
    std::string word;
    if (key.empty()) {
        if (!(f >> word) || word == "max" || word[0] == '-') return 0;
        return std::strtoull(word.c_str(), nullptr, 10);
    }
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + key.size(), nullptr, 10) * 1024;
    return 0;
}

// The tightest CPU quota on the way up the cgroup tree, rounded up to whole
// CPUs; 0 without one.
unsigned cgroupCpuLimit() {
    unsigned best = 0;
    auto take = [&](std::uint64_t quota, std::uint64_t period) {
        if (!quota || !period) return;
        const unsigned cpus = unsigned(std::max<std::uint64_t>(1, (quota + period - 1) / period));
        best = best ? std::min(best, cpus) : cpus;
    };
    for (const auto& dir : cgroupFolders("cpu")) {
        std::ifstream f(dir / "cpu.max");
        std::string quota;
        std::uint64_t period = 0;
        if (f >> quota >> period && quota != "max") take(std::strtoull(quota.c_str(), nullptr, 10), period);
        take(readNumber(dir / "cpu.cfs_quota_us"), readNumber(dir / "cpu.cfs_period_us"));
    }
    return best;
}

unsigned usableCpus() {
    unsigned n = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = unsigned(CPU_COUNT(&set));
    if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
    if (const unsigned quota = cgroupCpuLimit(); quota && quota < n) n = quota;
    return std::max(1u, n);
}

// Half of what the machine (and the cgroup) still has, so that decoding in
// parallel never takes more than there is.
std::uint64_t defaultMemoryBudget() {
    std::uint64_t avail = readNumber("/proc/meminfo", "MemAvailable:");
    for (const auto& dir : cgroupFolders("memory")) {
        for (const auto& [limitFile, usageFile] : {std::pair{"memory.max", "memory.current"},
                                                    std::pair{"memory.limit_in_bytes", "memory.usage_in_bytes"}}) {
            const std::uint64_t max = readNumber(dir / limitFile);
            const std::uint64_t cur = readNumber(dir / usageFile);
            if (!max || max >= (std::uint64_t(1) << 60)) continue;  // v1 writes "no limit" as a huge number
            const std::uint64_t left = max > cur ? max - cur : 0;
            if (avail == 0 || left < avail) avail = left;
        }
    }
    if (avail == 0) avail = std::uint64_t(1) << 30;
    return std::max<std::uint64_t>(avail / 2, std::uint64_t(64) << 20);
}

// What converting the file will hold at once: the mapped file and the
// decoded pixels (an upper bound from the header).
std::uint64_t memoryEstimate(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat st {};
    std::uint64_t bytes = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::uint8_t header[18];
        const ssize_t n = ::pread(fd, header, sizeof header, 0);
        bytes = std::uint64_t(st.st_size) + tga::decodedBytesBound(header, n > 0 ? std::size_t(n) : 0);
    }
    ::close(fd);
    return bytes;
}

// ---------------------------------------------------------------- signals

std::atomic<int> g_signals{0};
constexpr char kAbortMessage[] = "\nvantorel-convert: stopped at once; no partial file is left\n";

void onStopSignal(int) {
    if (g_signals.fetch_add(1) >= 1) {
        vt::jpeg::removeTemporaryFileNow();
        ssize_t ignored = ::write(STDERR_FILENO, kAbortMessage, sizeof kAbortMessage - 1);
        (void)ignored;
        _exit(kExitInterrupted);
    }
}

// An input truncated while it is mapped raises SIGBUS in the thread reading
// it; that thread jumps back to its worker loop and the file fails alone.
thread_local sigjmp_buf* t_busJump = nullptr;

void onBusError(int) {
    if (t_busJump) siglongjmp(*t_busJump, 1);
    vt::jpeg::removeTemporaryFileNow();
    _exit(kExitInputUnreadable);
}

void installSignals() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = onStopSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sa.sa_flags = SA_NODEFER;
    sa.sa_handler = onBusError;
    sigaction(SIGBUS, &sa, nullptr);
    // A hang-up, or a reader of --json that went away, ends the job the way
    // the single form ends: temporary files go first.
    sa.sa_flags = 0;
    sa.sa_handler = [](int sig) {
        vt::jpeg::removeTemporaryFileNow();
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    };
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGPIPE, &sa, nullptr);
    sa.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &sa, nullptr);
}

// ---------------------------------------------------------------- the run

struct Outcome {
    Status status = Status::Pending;
    int exitCode = 0;
    std::string message;
    double ms = 0;
};

class Run {
public:
    Run(const BatchOptions& o, std::vector<Item> items, std::uint64_t budget)
        : o_(o), items_(std::move(items)), outcomes_(items_.size()), budget_(budget) {
        showProgress_ = o.progress == 1 || (o.progress == -1 && ::isatty(STDERR_FILENO));
    }

    int execute(unsigned threads) {
        start_ = Clock::now();
        threads_ = threads;
        if (threads == 1 && !showProgress_) {
            // One worker and no bar to redraw: the work runs on this thread.
            // A thread of its own would only add its start and, on a busy
            // machine, a wait for a core and a cold cache there. A stop
            // signal lands here and is seen before the next file, as the
            // workers see it.
            work();
            return summarise();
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
            if (showProgress_) drawProgress(lock);
            while (finishedWorkers_ < workers.size()) {
                // Woken only when a worker ends: per-file wake-ups would cost
                // a context switch per file.
                doneCv_.wait_for(lock, std::chrono::milliseconds(showProgress_ ? 200 : 100));
                if (g_signals.load() && !stopping_) {
                    stopping_ = true;
                    budgetCv_.notify_all();
                }
                if (showProgress_) drawProgress(lock);
            }
        }
        for (auto& w : workers) w.join();
        if (showProgress_) clearProgress();
        return summarise();
    }

private:
    void work() {
        auto converter = std::make_unique<Converter>();
        Options options;
        options.quality = o_.quality;
        while (true) {
            const std::size_t i = next_.fetch_add(1);
            if (i >= items_.size() || g_signals.load()) break;
            const Item& item = items_[i];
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
                out = convert(converter, options, item);
                release(need);
            }
            out.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            finish(i, std::move(out));
        }
        std::lock_guard lock(mutex_);
        ++finishedWorkers_;
        doneCv_.notify_all();
    }

    Outcome convert(std::unique_ptr<Converter>& converter, const Options& options, const Item& item) {
        Outcome out;
        if (o_.keepTree) {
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
        if (r.exitCode != kExitOk && !r.file.empty() && r.file != item.input)
            out.message = r.file + ": " + r.message;
        return out;
    }

    bool isUpToDate(const Item& item) const {
        struct stat si {}, so {};
        if (::stat(item.input.c_str(), &si) != 0 || ::stat(item.output.c_str(), &so) != 0) return false;
        if (!S_ISREG(so.st_mode)) return false;
        return so.st_mtim.tv_sec > si.st_mtim.tv_sec ||
               (so.st_mtim.tv_sec == si.st_mtim.tv_sec && so.st_mtim.tv_nsec > si.st_mtim.tv_nsec);
    }

    // Waits until the file's memory fits the budget beside the files in
    // flight; a file larger than the whole budget runs when nothing else does.
    bool admit(std::uint64_t need) {
        std::unique_lock lock(mutex_);
        while (!stopping_ && !g_signals.load() && inFlight_ > 0 && inFlight_ + need > budget_) {
            ++budgetWaiters_;
            budgetCv_.wait_for(lock, std::chrono::milliseconds(100));
            --budgetWaiters_;
        }
        if (stopping_ || g_signals.load()) return false;
        inFlight_ += need;
        return true;
    }

    void release(std::uint64_t need) {
        std::lock_guard lock(mutex_);
        inFlight_ -= need;
        if (budgetWaiters_) budgetCv_.notify_all();
    }

    void finish(std::size_t i, Outcome out) {
        std::unique_lock lock(mutex_);
        const Item& item = items_[i];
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
            // Rounded to the microsecond without std::round: the one call
            // into libm would make the package's converter load it at every
            // start (about 6 % of a small file's conversion).
            j["ms"] = double(static_cast<long long>(out.ms * 1000 + 0.5)) / 1000;
            const std::string line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        }
        outcomes_[i] = std::move(out);
        ++done_;
    }

    void clearProgress() {
        std::fputs("\r\033[K", stderr);
    }

    void drawProgress(std::unique_lock<std::mutex>&) {
        const double secs = std::chrono::duration<double>(Clock::now() - start_).count();
        const std::size_t total = items_.size();
        const double rate = secs > 0 ? double(done_) / secs : 0;
        constexpr int kWidth = 30;
        const int filled = total ? int(double(done_) / double(total) * kWidth) : kWidth;
        std::string bar(std::size_t(filled), '#');
        bar.resize(kWidth, '.');
        char left[32] = "--:--";
        if (rate > 0) {
            const long s = long(double(total - done_) / rate + 0.5);
            std::snprintf(left, sizeof left, "%ld:%02ld", s / 60, s % 60);
        }
        std::fprintf(stderr, "\r\033[K[%s] %zu/%zu  %.1f files/s  %s left%s", bar.c_str(), done_, total, rate, left,
                     stopping_ ? "  (stopping)" : "");
        std::fflush(stderr);
    }

    int summarise() {
        std::size_t converted = 0, skipped = 0, failed = 0, notStarted = 0;
        for (const Outcome& out : outcomes_) {
            switch (out.status) {
                case Status::Converted: ++converted; break;
                case Status::Skipped: ++skipped; break;
                case Status::Failed: ++failed; break;
                case Status::Pending: ++notStarted; break;
            }
        }
        const double secs = std::chrono::duration<double>(Clock::now() - start_).count();
        std::fprintf(stderr, "%s: %zu file%s: %zu converted, %zu skipped, %zu failed", kProgram, items_.size(),
                     items_.size() == 1 ? "" : "s", converted, skipped, failed);
        if (g_signals.load()) std::fprintf(stderr, ", %zu not started (interrupted)", notStarted);
        std::fprintf(stderr, " in %.2f s with %u worker%s\n", secs, threads_, threads_ == 1 ? "" : "s");
        if (g_signals.load()) return kExitInterrupted;
        return failed ? kExitSomeFailed : kExitOk;
    }

    const BatchOptions& o_;
    std::vector<Item> items_;
    std::vector<Outcome> outcomes_;
    std::uint64_t budget_;
    bool showProgress_ = false;
    unsigned threads_ = 1;
    Clock::time_point start_;

    std::atomic<std::size_t> next_{0};
    std::mutex mutex_;
    std::condition_variable doneCv_, budgetCv_;
    int budgetWaiters_ = 0;
    std::uint64_t inFlight_ = 0;
    std::size_t done_ = 0;
    std::size_t finishedWorkers_ = 0;
    bool stopping_ = false;
};

int usage(const std::string& detail) {
    std::fprintf(stderr, "%s: %s: %s (see '%s --help')\n", kProgram, ExitCodeReason(kExitUsage), detail.c_str(),
                 kProgram);
    return kExitUsage;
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
    installSignals();

    std::vector<Input> inputs;
    for (const std::string& arg : o.inputs) addInput(o, arg, inputs);
    if (!o.filesFrom.empty()) {
        std::vector<std::string> entries;
        std::string error;
        if (!readList(o.filesFrom, o.nulSeparated, entries, error)) {
            std::fprintf(stderr, "%s: %s: %s (%s)\n", kProgram, o.filesFrom == "-" ? "standard input" : o.filesFrom.c_str(),
                         "the input list cannot be read", error.c_str());
            return kExitInputUnreadable;
        }
        for (const std::string& e : entries) addInput(o, e, inputs);
    }
    if (!o.outputDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(o.outputDir, ec);
        struct stat st {};
        if (::stat(o.outputDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "%s: %s: %s (%s)\n", kProgram, o.outputDir.c_str(),
                         "the output folder cannot be made", ec ? ec.message().c_str() : "not a folder");
            return kExitOutputUnwritable;
        }
    }

    std::vector<Item> all = plan(o, inputs);
    std::vector<Item> mine;
    for (std::size_t i = o.shardIndex; i < all.size(); i += o.shardCount) mine.push_back(std::move(all[i]));

    const unsigned jobs = o.jobs ? o.jobs : usableCpus();
    const unsigned threads = unsigned(std::max<std::size_t>(
        1, std::min<std::size_t>({std::size_t(jobs), mine.size(), std::size_t(jpeg::kMaxWriterThreads)})));
    // One worker has nothing to share the budget with (it reserves nothing),
    // so the cgroup tree is not read for it.
    const std::uint64_t budget = o.memoryBudget ? o.memoryBudget : threads > 1 ? defaultMemoryBudget() : 0;
    Run run(o, std::move(mine), budget);
    return run.execute(threads);
}

}  // namespace vt::batch
