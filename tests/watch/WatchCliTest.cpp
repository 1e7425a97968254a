// The watch mode of the real vantorel-convert on real folders: files written
// in pieces, renamed, linked or copied into place, rewritten while they
// convert, gone before their turn, in new folders, lost to an overflowing
// event queue; bad files; signals. Each test waits on what it expects with a
// generous deadline and never on a time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ExitCodes.h"
#include "TestSupport.h"

namespace vt::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr int kExitInterrupted = 130;
constexpr auto kDeadline = 60s;

std::vector<std::uint8_t> tga(int w, int h, int seed) {
    TgaRecipe s;
    s.width = w;
    s.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            s.pixels.push_back({std::uint8_t(x * 7 + seed * 37), std::uint8_t(y * 3 + seed * 11),
                                std::uint8_t((x ^ y) + seed), 255});
    return buildTga(s);
}

void put(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    WriteBytes(path, bytes);
}

// What the single form writes for these bytes.
std::string expectedJpeg(const std::vector<std::uint8_t>& bytes, const std::string& scratch) {
    fs::create_directories(scratch);
    const std::string in = scratch + "/expected.tga", out = scratch + "/expected.jpg";
    WriteBytes(in, bytes);
    fs::remove(out);
    const RunResult r = run(converterPath(), {"-q", "85", "-out", "jpeg", "-o", out, in});
    if (r.exitCode != 0) throw std::runtime_error("single form failed: " + r.err);
    return ReadBytes(out);
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds deadline = kDeadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Temporary outputs left behind anywhere below root.
std::vector<std::string> leftovers(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().filename().string().rfind(".vantorel-", 0) == 0) found.push_back(e.path());
    return found;
}

// A vantorel-convert --watch process, its output in files the test reads as
// it goes.
class Watching {
public:
    // wrapper: a command that runs the rest of its arguments in its stead
    // (exec), such as unshare; empty for none.
    Watching(const std::vector<std::string>& args, const std::string& scratch,
             const std::vector<std::string>& wrapper = {}) {
        fs::create_directories(scratch);
        outPath_ = scratch + "/watch.out";
        errPath_ = scratch + "/watch.err";
        // Emptied here, not only in the child: a later watcher in the same
        // scratch folder must not look ready with an earlier one's words.
        WriteBytes(outPath_, "");
        WriteBytes(errPath_, "");
        const std::string program = converterPath();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0 || err < 0) _exit(127);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            std::vector<char*> argv;
            for (const auto& a : wrapper) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(const_cast<char*>(program.c_str()));
            argv.push_back(const_cast<char*>("--watch"));
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            _exit(127);
        }
        if (pid_ < 0) throw std::runtime_error("fork failed");
    }
    ~Watching() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    std::string out() const { return ReadBytes(outPath_); }
    std::string err() const { return ReadBytes(errPath_); }

    // Waits for the start-up scan to be queued and every folder watched.
    ::testing::AssertionResult ready() {
        if (waitFor([&] { return err().find("watching") != std::string::npos || !alive(); }) && alive())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "never ready: " << err();
    }

    bool alive() {
        int status = 0;
        if (ended_) return false;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            ended_ = true;
            status_ = status;
            return false;
        }
        return true;
    }

    // The JSON lines written so far, by input.
    std::multimap<std::string, Json> lines() const {
        std::multimap<std::string, Json> m;
        const std::string text = out();
        std::size_t start = 0;
        while (true) {
            const auto end = text.find('\n', start);
            if (end == std::string::npos) break;
            const Json j = Json::parse(text.substr(start, end - start));
            m.emplace(j.at("input").get<std::string>(), j);
            start = end + 1;
        }
        return m;
    }

    // Sends sig and waits for the end; the exit code, or -signal.
    int stop(int sig) {
        ::kill(pid_, sig);
        if (!ended_) {
            while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
            }
            ended_ = true;
        }
        pid_ = -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -WTERMSIG(status_);
    }

private:
    pid_t pid_ = -1;
    std::string outPath_, errPath_;
    bool ended_ = false;
    int status_ = 0;
};

class Watch : public ::testing::Test {
protected:
    TempDir dir{"vt-watch"};
    std::string root() const { return dir / "root"; }
    std::string scratch() const { return dir / "scratch"; }
    void SetUp() override { fs::create_directories(root()); }

    // A file written and closed, then its JPEG and JSON line waited for
    // (every test runs with --json): everything the
    // watcher was told before it has been taken up.
    ::testing::AssertionResult sentinel(Watching& w, const std::string& jpeg, int seed = 99) {
        const std::string name = "sentinel" + std::to_string(seed);
        const std::string input = root() + "/" + name + ".tga";
        put(input, tga(8, 8, seed));
        // Its JSON line comes last, after its JPEG.
        if (waitFor([&] { return (fs::exists(jpeg + "/" + name + ".jpg") && w.lines().count(input)) || !w.alive(); }) &&
            w.alive())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the sentinel was never converted: " << w.err();
    }
};

TEST_F(Watch, AFileWrittenInPiecesGetsNoJpegUntilItIsClosed) {
    Watching w({"--json", root()}, scratch());
    ASSERT_TRUE(w.ready());
    const std::vector<std::uint8_t> bytes = tga(300, 200, 1);
    const std::string path = root() + "/slow.tga", jpeg = root() + "/slow.jpg";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::size_t piece = bytes.size() / 4 + 1;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t n = std::min(piece, bytes.size() - at);
        ASSERT_EQ(::write(fd, bytes.data() + at, n), ssize_t(n));
        // Another file completed meanwhile is converted, so the watcher has
        // seen everything about slow.tga so far when its JPEG is there.
        ASSERT_TRUE(sentinel(w, root(), int(at / piece)));
        EXPECT_FALSE(fs::exists(jpeg)) << "a JPEG of a file still being written";
    }
    ::close(fd);
    ASSERT_TRUE(waitFor([&] { return fs::exists(jpeg); })) << w.err();
    EXPECT_EQ(ReadBytes(jpeg), expectedJpeg(bytes, scratch()));
    EXPECT_EQ(w.lines().count(path), 1u);
    EXPECT_EQ(count(w.err(), "slow.tga"), 0u) << w.err();
}

TEST_F(Watch, EveryWayAFileIsCompletedConvertsItOnceAndOnlyWhatTheWalkTakes) {
    // Before the start: one file out of date, one whose JPEG is newer.
    put(root() + "/old/stale.tga", tga(20, 20, 1));
    put(root() + "/old/fresh.tga", tga(20, 20, 2));
    const std::string out = dir / "out";
    fs::create_directories(out + "/old");
    WriteBytes(out + "/old/fresh.jpg", "not touched");
    // File-system clocks are coarse: the input is made clearly older.
    fs::last_write_time(root() + "/old/fresh.tga", fs::last_write_time(out + "/old/fresh.jpg") - 1h);
    Watching w({"--json", "-j", "2", "-d", out, "-p", root()}, scratch());
    ASSERT_TRUE(w.ready());

    const std::string outside = dir / "outside";
    struct Case {
        std::string name;  // below root
        std::function<void(const std::string& path, const std::vector<std::uint8_t>& bytes)> make;
        bool converted;
    };
    const auto write = [](const std::string& path, const std::vector<std::uint8_t>& bytes) { put(path, bytes); };
    const std::vector<Case> cases = {
        {"copied.tga", write, true},
        {"renamed.tga", [](const std::string& p, const auto& b) {
             put(fs::path(p).parent_path() / ".renamed.tga.part", b);
             fs::rename(fs::path(p).parent_path() / ".renamed.tga.part", p);
         }, true},
        {"from-outside.TGA", [&](const std::string& p, const auto& b) {
             put(outside + "/x.tga", b);
             fs::rename(outside + "/x.tga", p);
         }, true},
        {"linked.tga", [&](const std::string& p, const auto& b) {
             put(outside + "/linked-target.tga", b);
             fs::create_hard_link(outside + "/linked-target.tga", p);
         }, true},
        {"new/deeper/made.tga", write, true},  // a folder made and written at once
        {"moved-in/a/b.tga", [&](const std::string& p, const auto& b) {
             // A whole tree moved in: no event for its files, only for it.
             put(outside + "/tree/a/b.tga", b);
             fs::rename(outside + "/tree", root() + "/moved-in");
             (void)p;
         }, true},
        {".hidden.tga", write, false},
        {"~lock.tga", write, false},
        {".cache/in-dot-folder.tga", write, false},
        {"linked-folder/x.tga", [&](const std::string& p, const auto& b) {
             // Not descended into without -L, as the walk does not.
             fs::create_directories(outside + "/target");
             fs::create_directory_symlink(outside + "/target", root() + "/linked-folder");
             put(p, b);
         }, false},
        {"notes.txt", write, false},
    };
    std::map<std::string, std::string> expected;
    int seed = 10;
    for (const Case& c : cases) {
        const auto bytes = tga(24 + seed, 16, seed);
        c.make(root() + "/" + c.name, bytes);
        if (c.converted) expected[c.name] = expectedJpeg(bytes, scratch());
        ++seed;
    }
    expected["old/stale.tga"] = expectedJpeg(tga(20, 20, 1), scratch());
    ASSERT_TRUE(sentinel(w, out));
    const auto jpegOf = [&](const std::string& name) {
        return out + "/" + name.substr(0, name.rfind('.')) + ".jpg";
    };
    for (const auto& [name, jpeg] : expected) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(waitFor([&] { return fs::exists(jpegOf(name)); })) << w.err();
        EXPECT_EQ(ReadBytes(jpegOf(name)), jpeg);
        const auto lines = w.lines();
        ASSERT_EQ(lines.count(root() + "/" + name), 1u) << w.out();
        EXPECT_EQ(lines.find(root() + "/" + name)->second.at("status"), "converted");
    }
    for (const Case& c : cases)
        if (!c.converted) EXPECT_FALSE(fs::exists(jpegOf(c.name))) << c.name;
    EXPECT_EQ(ReadBytes(out + "/old/fresh.jpg"), "not touched");
    const auto lines = w.lines();
    ASSERT_EQ(lines.count(root() + "/old/fresh.tga"), 1u);
    EXPECT_EQ(lines.find(root() + "/old/fresh.tga")->second.at("status"), "skipped");
    EXPECT_EQ(lines.size(), expected.size() + 2);  // + fresh.tga + the sentinel
    EXPECT_EQ(w.stop(SIGTERM), kExitInterrupted);
    EXPECT_NE(w.err().find(std::to_string(expected.size() + 2) + " files: " + std::to_string(expected.size() + 1) +
                           " converted, 1 skipped, 0 failed"),
              std::string::npos)
        << w.err();
}

// Whether the process has the file mapped now (a converter maps an input
// over 2 MiB for the whole of its conversion).
bool maps(pid_t pid, const std::string& path) {
    return ReadBytes("/proc/" + std::to_string(pid) + "/maps").find(" " + path) != std::string::npos;
}

TEST_F(Watch, AFileRewrittenWhileItConvertsEndsWithTheJpegOfItsLastContent) {
    Watching w({"--json", "-j", "2", root()}, scratch());
    ASSERT_TRUE(w.ready());
    // Replaced (a new file renamed over it) while its conversion is seen to
    // run: the conversion of the old content must not be the last word.
    const std::string big = root() + "/big.tga", bigJpeg = root() + "/big.jpg";
    std::vector<std::vector<std::uint8_t>> bigVersions;
    for (int v = 0; v < 3; ++v) bigVersions.push_back(tga(2400, 1600, v + 1));
    const std::string bigLast = expectedJpeg(bigVersions.back(), scratch());
    put(big, bigVersions[0]);
    for (std::size_t v = 1; v < bigVersions.size(); ++v) {
        // Seen converting; or, on a rare slow look, already done with it.
        const std::string now = expectedJpeg(bigVersions[v - 1], scratch());
        ASSERT_TRUE(waitFor([&] { return maps(w.pid(), big) || ReadBytes(bigJpeg) == now; })) << w.err();
        put(root() + "/.big.tga.part", bigVersions[v]);
        fs::rename(root() + "/.big.tga.part", big);
    }
    ASSERT_TRUE(waitFor([&] { return ReadBytes(bigJpeg) == bigLast; })) << w.err();

    // Written again in place, over and over, under the size that is mapped
    // (truncating a mapped input is a SIGBUS, which the batch form's tests
    // cover: what the conversion held is abandoned, which a leak check at
    // exit would count).
    std::vector<std::vector<std::uint8_t>> versions;
    for (int v = 0; v < 3; ++v) versions.push_back(tga(900, 700, v + 1));
    const std::string last = expectedJpeg(versions.back(), scratch());
    const std::vector<std::string> names = {"a.tga", "b.tga"};
    for (const auto& bytes : versions)
        for (const std::string& name : names) put(root() + "/" + name, bytes);
    for (const std::string& name : names) {
        const std::string jpeg = root() + "/" + name.substr(0, 1) + ".jpg";
        ASSERT_TRUE(waitFor([&] { return ReadBytes(jpeg) == last; })) << name << ": " << w.err();
    }
    ASSERT_TRUE(sentinel(w, root()));
    // Whatever ran last, nothing older lands after the process ends.
    EXPECT_EQ(w.stop(SIGTERM), kExitInterrupted) << w.err();
    EXPECT_EQ(ReadBytes(bigJpeg), bigLast);
    for (const std::string& name : names) EXPECT_EQ(ReadBytes(root() + "/" + name.substr(0, 1) + ".jpg"), last);
    EXPECT_EQ(count(w.err(), ".tga"), 0u) << "a failure of content since replaced: " << w.err();
    for (const auto& [input, line] : w.lines()) EXPECT_EQ(line.at("status"), "converted") << input;
    EXPECT_TRUE(leftovers(root()).empty());
}

TEST_F(Watch, AFileGoneBeforeItsTurnIsPassedOverWithoutAWord) {
    Watching w({"--json", root()}, scratch());
    ASSERT_TRUE(w.ready());
    // Stopped, the watcher only sees the events once both have happened.
    ASSERT_EQ(::kill(w.pid(), SIGSTOP), 0);
    put(root() + "/deleted.tga", tga(30, 30, 1));
    fs::remove(root() + "/deleted.tga");
    put(root() + "/moved-away.tga", tga(30, 30, 2));
    fs::create_directories(dir / "elsewhere");
    fs::rename(root() + "/moved-away.tga", dir / "elsewhere/moved-away.tga");
    ASSERT_EQ(::kill(w.pid(), SIGCONT), 0);
    ASSERT_TRUE(sentinel(w, root()));
    EXPECT_EQ(Entries(root()), (std::vector<std::string>{"sentinel99.jpg", "sentinel99.tga"}));
    EXPECT_EQ(w.lines().size(), 1u) << w.out();
    EXPECT_EQ(w.stop(SIGINT), kExitInterrupted);
    EXPECT_EQ(count(w.err(), "\n"), 2u) << w.err();  // ready and the summary
}

// Lowers the queue length new inotify instances get, as root, and puts it
// back; as another user it leaves it as it is.
class QueueLength {
public:
    static constexpr const char* kFile = "/proc/sys/fs/inotify/max_queued_events";
    QueueLength() {
        old_ = std::stoul(ReadBytes(kFile));
        if (::geteuid() == 0) {
            WriteBytes(kFile, "64\n");
            lowered_ = true;
        }
    }
    ~QueueLength() { restore(); }
    void restore() {
        if (lowered_) WriteBytes(kFile, std::to_string(old_) + "\n");
        lowered_ = false;
    }
    unsigned long length() const { return lowered_ ? 64 : old_; }

private:
    unsigned long old_ = 0;
    bool lowered_ = false;
};

TEST_F(Watch, AnOverflowingEventQueueLosesNoFile) {
    put(root() + "/sub/before.tga", tga(10, 10, 1));
    put(root() + "/sub/old.tga", tga(10, 10, 7));
    WriteBytes(root() + "/sub/old.jpg", "newer than its input");
    fs::last_write_time(root() + "/sub/old.tga", fs::last_write_time(root() + "/sub/old.jpg") - 1h);
    std::unique_ptr<Watching> w;
    unsigned long length = 0;
    {
        // An instance keeps the length it was made with, so the setting is
        // restored as soon as the watcher is running.
        QueueLength queue;
        length = queue.length();
        w = std::make_unique<Watching>(std::vector<std::string>{"--json", root()}, scratch());
        ASSERT_TRUE(w->ready());
    }
    ASSERT_EQ(::kill(w->pid(), SIGSTOP), 0);
    // A file begun before the overflow (its writes are seen) and closed
    // after it (its close is lost).
    const std::string begun = root() + "/begun.tga";
    const auto begunBytes = tga(20, 20, 9);
    const int begunFd = ::open(begun.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(begunFd, 0);
    ASSERT_EQ(::write(begunFd, begunBytes.data(), 100), 100);
    // More events than the queue holds (two names in turn: the kernel merges
    // an event only with the one before it), then files whose events are lost.
    for (unsigned long i = 0; i < length + 16; ++i) {
        const int fd = ::open((root() + (i % 2 ? "/flood-a.txt" : "/flood-b.txt")).c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    ASSERT_EQ(::write(begunFd, begunBytes.data() + 100, begunBytes.size() - 100), ssize_t(begunBytes.size() - 100));
    ::close(begunFd);
    std::vector<std::string> lost{begun};
    for (int i = 0; i < 5; ++i) {
        lost.push_back(root() + "/sub/lost" + std::to_string(i) + ".tga");
        put(lost.back(), tga(12, 12, i + 2));
    }
    ASSERT_EQ(::kill(w->pid(), SIGCONT), 0);
    for (const std::string& path : lost) {
        const std::string jpeg = path.substr(0, path.size() - 4) + ".jpg";
        EXPECT_TRUE(waitFor([&] { return fs::exists(jpeg); })) << path << ": " << w->err();
        EXPECT_EQ(ReadBytes(jpeg), expectedJpeg(readFile(path), scratch()));
    }
    ASSERT_TRUE(sentinel(*w, root()));
    EXPECT_EQ(count(w->err(), "overflowed"), 1u) << w->err();
    // The rescan takes -u rules, and what this run converted is not redone.
    const auto lines = w->lines();
    EXPECT_EQ(lines.count(root() + "/sub/before.tga"), 1u);
    EXPECT_EQ(lines.count(root() + "/sub/old.tga"), 1u);  // skipped at the start only
    EXPECT_EQ(ReadBytes(root() + "/sub/old.jpg"), "newer than its input");
    for (const std::string& path : lost) EXPECT_EQ(lines.count(path), 1u) << path;
}

TEST_F(Watch, FoldersTheWatchLimitLeavesOutAreStillConverted) {
    // The limit is per user namespace: a namespace of its own gets a limit
    // of 3 watches without touching anyone else's, as root or not.
    const RunResult probe = run("/usr/bin/unshare", {"--user", "--map-root-user", "true"});
    if (probe.exitCode != 0) GTEST_SKIP() << "no user namespace here: " << probe.err;
    for (const char* folder : {"a/b/c", "d/e", "f"}) fs::create_directories(root() + "/" + folder);
    Watching w({"--json", root()}, scratch(),
               {"unshare", "--user", "--map-root-user", "sh", "-c",
                "echo 3 > /proc/sys/user/max_inotify_watches && exec \"$0\" \"$@\""});
    ASSERT_TRUE(w.ready());
    EXPECT_EQ(count(w.err(), "max_user_watches"), 1u) << w.err();
    // Some of the six folders have no watch; each gets a file.
    std::vector<std::string> inputs;
    for (const char* name : {"top", "a/b/c/deep", "d/e/mid", "f/side"}) {
        inputs.push_back(root() + "/" + name + ".tga");
        put(inputs.back(), tga(12, 12, int(inputs.size())));
    }
    for (const std::string& in : inputs) {
        const std::string jpeg = in.substr(0, in.size() - 4) + ".jpg";
        EXPECT_TRUE(waitFor([&] { return fs::exists(jpeg); })) << in << ": " << w.err();
    }
    ASSERT_TRUE(waitFor([&] { return w.lines().size() == inputs.size(); })) << w.out();
    EXPECT_EQ(count(w.err(), "max_user_watches"), 1u) << w.err();
    EXPECT_EQ(w.stop(SIGTERM), kExitInterrupted);
}

TEST_F(Watch, ABadFileOrACollisionIsReportedAndTheWatchGoesOn) {
    const std::string out = dir / "out";
    Watching w({"--json", "-d", out, root()}, scratch());
    ASSERT_TRUE(w.ready());
    WriteBytes(root() + "/bad.tga", std::string(40, 'x'));
    put(root() + "/one/same.tga", tga(16, 16, 1));
    ASSERT_TRUE(waitFor([&] { return fs::exists(out + "/same.jpg"); }));
    const std::string first = ReadBytes(out + "/same.jpg");
    put(root() + "/two/same.tga", tga(16, 16, 2));  // the same JPEG under -d without -p
    ASSERT_TRUE(sentinel(w, out));
    ASSERT_TRUE(waitFor([&] { return w.lines().size() == 4; })) << w.out();
    const auto lines = w.lines();
    const Json& bad = lines.find(root() + "/bad.tga")->second;
    EXPECT_EQ(bad.at("status"), "failed");
    EXPECT_EQ(bad.at("exit_code"), convert::kExitNotTga);
    const Json& collision = lines.find(root() + "/two/same.tga")->second;
    EXPECT_EQ(collision.at("status"), "failed");
    EXPECT_EQ(collision.at("exit_code"), convert::kExitOutputUnwritable);
    EXPECT_EQ(ReadBytes(out + "/same.jpg"), first);
    const std::string err = w.err();
    EXPECT_EQ(count(err, "bad.tga"), 1u) << err;
    EXPECT_EQ(count(err, "two/same.tga"), 1u) << err;
    EXPECT_EQ(w.stop(SIGTERM), kExitInterrupted);
    EXPECT_NE(w.err().find("2 converted, 0 skipped, 2 failed"), std::string::npos) << w.err();
}

TEST_F(Watch, StopSignalsLetFilesInFlightFinishAndAHangUpChangesNothing) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        const std::string tree = dir / ("tree" + std::to_string(sig));
        // Enough work that the stop, sent after the second file, always
        // lands before the last one even when this test is slow to send it.
        std::vector<std::string> inputs;
        for (int i = 0; i < 20; ++i) {
            inputs.push_back(tree + "/big" + std::to_string(i) + ".tga");
            put(inputs.back(), tga(1500, 1000, i));
        }
        Watching w({"--json", "-j", "1", tree}, scratch() + std::to_string(sig));
        ASSERT_TRUE(w.ready());
        ASSERT_TRUE(waitFor([&] { return !w.lines().empty(); })) << w.err();
        // A hang-up in the middle of a file: the file and the watch go on.
        ::kill(w.pid(), SIGHUP);
        ASSERT_TRUE(waitFor([&] { return w.lines().size() >= 2 || !w.alive(); }));
        ASSERT_TRUE(w.alive()) << w.err();
        EXPECT_EQ(w.stop(sig), kExitInterrupted);
        const std::string err = w.err();
        EXPECT_NE(err.find("(interrupted)"), std::string::npos) << err;
        EXPECT_TRUE(leftovers(tree).empty());
        // Every JPEG there is whole: the one of its input.
        const auto lines = w.lines();
        for (const std::string& in : inputs) {
            const std::string jpeg = in.substr(0, in.size() - 4) + ".jpg";
            EXPECT_EQ(fs::exists(jpeg), lines.count(in) == 1) << in;
            if (fs::exists(jpeg)) EXPECT_EQ(ReadBytes(jpeg), expectedJpeg(readFile(in), scratch())) << in;
        }
        EXPECT_LT(lines.size(), inputs.size()) << "the stop came after the last file";
    }
}

TEST_F(Watch, WhenEveryFolderIsGoneTheWatchEndsWithCode3) {
    const struct {
        const char* how;
        std::function<void(const std::string&)> remove;
    } cases[] = {
        {"deleted", [](const std::string& f) { fs::remove_all(f); }},
        {"moved away", [&](const std::string& f) { fs::rename(f, f + "-moved"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const std::string kept = dir / (std::string("kept-") + c.how), going = dir / (std::string("going-") + c.how);
        fs::create_directories(kept);
        fs::create_directories(going + "/sub");
        Watching w({"--json", kept, going}, scratch());
        ASSERT_TRUE(w.ready());
        c.remove(going);
        // One folder is left: the watch goes on with it.
        put(kept + "/still.tga", tga(8, 8, 1));
        ASSERT_TRUE(waitFor([&] { return w.lines().size() == 1 || !w.alive(); })) << w.err();
        ASSERT_TRUE(w.alive()) << w.err();
        EXPECT_EQ(count(w.err(), "is gone"), 1u) << w.err();
        fs::remove_all(kept);
        ASSERT_TRUE(waitFor([&] { return !w.alive(); })) << w.err();
        EXPECT_EQ(w.stop(SIGTERM), convert::kExitInputUnreadable) << w.err();
        EXPECT_EQ(count(w.err(), "is gone"), 2u) << w.err();
    }
}

TEST_F(Watch, CommandLinesThatCannotWatch) {
    put(root() + "/a.tga", tga(8, 8, 1));
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    } cases[] = {
        {{"--watch"}, convert::kExitUsage, "needs at least one folder"},
        {{"--watch", "-T", "-", root()}, convert::kExitUsage, "--files-from"},
        {{"--watch", "--shard", "0/2", root()}, convert::kExitUsage, "--shard"},
        {{"--watch", root() + "/a.tga"}, convert::kExitInputUnreadable, "not a folder"},
        {{"--watch", root() + "/missing"}, convert::kExitInputUnreadable, "no such folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const RunResult r = run(converterPath(), c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(root() + "/a.jpg"));
}

}  // namespace
}  // namespace vt::test
