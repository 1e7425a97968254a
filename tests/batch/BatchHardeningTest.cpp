// The batch form where a hostile but fair user pushes it: outputs that are
// inputs, other spellings of one output (links, file systems that ignore
// case), a file name that looks like an option, pipes in a list, lists that
// cannot be read, stop signals while a list is read, an address-space limit,
// names that would act on the terminal, a full standard output, the mode of a
// replaced JPEG, -u on equal times and the positions of a shard.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>
#include <utility>

#include "BatchTestSupport.h"

namespace vt::test {
namespace {

constexpr int kExitResultsLost = 10;

// The seconds and nanoseconds of a file time, as utimensat takes them.
using FileTime = decltype(std::declval<struct stat>().st_mtim);

// Waits for the child, killing it (and failing) if it has not ended after a
// long grace: a hang must fail the test, not stall the suite.
RunResult waitOrKill(Child& c) {
    for (int i = 0; i < 3000; ++i) {
        int status = 0;
        const pid_t r = ::waitpid(c.pid, &status, WNOHANG);
        if (r == c.pid) {
            RunResult out;
            out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            out.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            out.out = ReadBytes(c.outPath);
            out.err = ReadBytes(c.errPath);
            return out;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(c.pid, SIGKILL);
    ADD_FAILURE() << "the converter hung";
    return c.wait();
}

// True once the process has a handler for sig (its "SigCgt" mask).
bool catches(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

// An exFAT file system, as on a USB drive (ignores case, no unnamed files),
// mounted in a mount namespace of this test process only. Skips the test
// where that cannot be had (no root, no FUSE, no exfatprogs).
class ExFatDrive {
public:
    ExFatDrive(const std::string& at, const std::string& image) : at_(at) {
        fs::create_directories(at);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why_ = "no private mount namespace";
            return;
        }
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const bool sized = fd >= 0 && ::ftruncate(fd, off_t(8) << 20) == 0;
        if (fd >= 0) ::close(fd);
        if (!sized || quiet("mkfs.exfat -b 4096 -c 4096 '" + image + "'") != 0) {
            why_ = "mkfs.exfat failed (exfatprogs installed?)";
            return;
        }
        if (quiet("mount -o loop -t exfat-fuse '" + image + "' '" + at + "'") != 0) {
            why_ = "cannot mount exFAT (exfat-fuse, /dev/fuse, a loop device?)";
            return;
        }
        mounted_ = true;
    }
    ~ExFatDrive() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    const std::string& whyNot() const { return why_; }

private:
    static int quiet(const std::string& command) {
        return std::system(("PATH=\"$PATH:/usr/sbin:/sbin\" " + command + " >/dev/null 2>&1").c_str());
    }
    std::string at_, why_;
    bool mounted_ = false;
};

std::vector<std::string> listOf(std::initializer_list<std::string> items) { return items; }

// ---------------------------------------------------------------- outputs

// No input is ever replaced by another input's JPEG, whatever name reaches
// it: a TGA saved as .jpg, a hard link, the same folder through a link.
TEST_F(Batch, NoOutputIsWrittenOverAnInputOfTheRun) {
    struct Case {
        const char* label;
        std::vector<std::string> args;    // relative to the case folder
        std::set<std::string> converted;  // inputs, as named
    };
    const std::vector<Case> cases = {
        {"a TGA named .jpg", {"c.tga", "c.jpg"}, {}},
        {"a hard link as the output", {"-d", "out", "in/a.tga", "in/b.tga"}, {"in/b.tga"}},
        {"a folder link", {"d/c.tga", "dl/c.jpg"}, {}},
    };
    for (const char* jobs : {"1", "2"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + " -j" + jobs);
            TempDir at("vt-batch-case");
            put(at / "c.tga", tga(20, 10, 1));
            put(at / "c.jpg", tga(20, 10, 2));
            put(at / "in/a.tga", tga(20, 10, 3));
            put(at / "in/b.tga", tga(20, 10, 4));
            fs::create_directories(at / "out");
            fs::create_hard_link(at / "in/b.tga", at / "out/a.jpg");
            put(at / "d/c.tga", tga(20, 10, 5));
            put(at / "d/c.jpg", tga(20, 10, 6));
            fs::create_directory_symlink("d", at / "dl");
            std::map<std::string, std::string> before;
            for (const auto& f : filesUnder(at.Path())) before[f] = bytesOf(at / f);

            std::vector<std::string> args = {"-j", jobs, "--json"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            Child child(args, at.Path(), "/dev/null", [&] { (void)!::chdir(at.Path().c_str()); });
            const RunResult r = child.wait();
            EXPECT_EQ(r.exitCode, kExitSomeFailed) << r.err;
            for (const auto& [name, bytes] : before)
                if (name.rfind("child.", 0) != 0) EXPECT_EQ(bytesOf(at / name), bytes) << name << " changed";
            for (const Json& j : jsonLines(r.out)) {
                const std::string in = j.at("input");
                EXPECT_EQ(j.at("status") == "converted", c.converted.count(in) == 1) << j.dump();
            }
            EXPECT_NE(r.err.find("is an input of this run"), std::string::npos) << r.err;
        }
    }
}

// Only a command line of exactly the app's shape is the single form; a file
// named -o that a wildcard puts on the line makes a usage error, never the
// single form writing one input's JPEG over another.
TEST_F(Batch, OnlyTheAppsExactCommandIsTheSingleForm) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> made;  // JPEGs that exist afterwards
    };
    const std::vector<Case> cases = {
        {{"-o", "a.tga", "b.tga"}, kExitUsage, {}},  // vantorel-convert *
        {{"-out", "a.tga", "b.tga"}, kExitUsage, {}},
        {{"-q", "85", "-out", "jpeg", "-o", "x.jpg", "a.tga", "b.tga"}, kExitUsage, {}},
        {{"-o", "x.jpg", "-q", "85", "-out", "jpeg", "a.tga"}, kExitUsage, {}},
        {{"-q", "85", "-out", "jpeg", "-o", "x.jpg", "a.tga"}, kExitOk, {"x.jpg"}},
        {{"-q", "85", "-out", "jpeg", "-o", "x.jpg", "--", "a.tga"}, kExitOk, {"x.jpg"}},
        {{"--", "-o", "a.tga"}, kExitSomeFailed, {"a.jpg"}},  // after "--" -o is a file (not a TGA)
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += "[" + a + "] ";
        SCOPED_TRACE(shown);
        TempDir at("vt-batch-form");
        put(at / "-o", {'n', 'o', 't', ' ', 'a', ' ', 'T', 'G', 'A'});
        put(at / "a.tga", tga(16, 16, 1));
        put(at / "b.tga", tga(16, 16, 2));
        const std::string a = bytesOf(at / "a.tga");
        Child child(c.args, at.Path(), "/dev/null", [&] { (void)!::chdir(at.Path().c_str()); });
        const RunResult r = child.wait();
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.exitCode == kExitUsage) EXPECT_NE(r.err.find("-q QUALITY -out jpeg -o OUT IN"), std::string::npos) << r.err;
        std::vector<std::string> jpegs;
        for (const auto& f : Entries(at.Path()))
            if (f.size() > 4 && f.substr(f.size() - 4) == ".jpg") jpegs.push_back(f);
        EXPECT_EQ(jpegs, c.made);
        EXPECT_EQ(bytesOf(at / "a.tga"), a);
    }
}

// The same folder through a link: the later input fails as a collision, the
// earlier one's JPEG is kept, whichever worker gets there first.
TEST_F(Batch, ACollisionThroughALinkedFolderKeepsTheEarlierInputsJpeg) {
    put(dir / "d/a.tga", tga(24, 16, 1));
    put(dir / "d/a.TGA", tga(24, 16, 2));
    fs::create_directory_symlink("d", dir / "dl");
    const std::string expected = singleForm(dir / "d/a.tga", scratch());
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        fs::remove(dir / "d/a.jpg");
        const RunResult r = batch({"-j", "2", "--json", dir / "d/a.tga", dir / "dl/a.TGA"});
        EXPECT_EQ(r.exitCode, kExitSomeFailed) << r.err;
        auto lines = byInput(jsonLines(r.out));
        EXPECT_EQ(lines[dir / "d/a.tga"].at("status"), "converted");
        EXPECT_EQ(lines[dir / "dl/a.TGA"].at("status"), "failed");
        EXPECT_EQ(lines[dir / "dl/a.TGA"].at("exit_code"), kExitOutputUnwritable);
        EXPECT_EQ(bytesOf(dir / "d/a.jpg"), expected);
    }
}

// On a file system that ignores case (a USB drive), names and folders that
// differ in case reach one JPEG: the earlier input makes it, the later is
// named as failed, and what is on the drive is the JPEG of the input
// reported converted.
TEST_F(Batch, CaseVariantsOnAnExFatDriveNeverReplaceEachOther) {
    ExFatDrive usb(dir / "usb", dir / "usb.img");
    if (!usb.whyNot().empty()) GTEST_SKIP() << usb.whyNot();
    // exFAT folds every letter its table knows, not only ASCII ones.
    const std::vector<std::string> names = {"a.tga",       "A.tga", "Shots/x.tga",         "shots/x.tga",
                                            "SHOTS/y.tga", "b.tga", "\xC3\xA9t\xC3\xA9.tga", "\xC3\x89t\xC3\xA9.tga"};
    for (std::size_t i = 0; i < names.size(); ++i) put(dir / ("in/" + names[i]), tga(20, 12, int(i) + 1));
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("-j") + jobs);
        for (const auto& e : fs::directory_iterator(dir / "usb")) fs::remove_all(e.path());
        std::vector<std::string> args = {"-j", jobs, "--json", "-d", dir / "usb", "-p"};
        args.insert(args.end(), names.begin(), names.end());
        Child child(args, scratch(), "/dev/null", [&] { (void)!::chdir((dir / "in").c_str()); });
        const RunResult r = child.wait();
        EXPECT_EQ(r.exitCode, kExitSomeFailed) << r.err;
        auto lines = byInput(jsonLines(r.out));
        ASSERT_EQ(lines.size(), names.size()) << r.out;
        std::size_t converted = 0;
        for (const auto& [in, j] : lines) {
            if (j.at("status") == "converted") {
                ++converted;
                EXPECT_EQ(bytesOf(j.at("output").get<std::string>()), singleForm(dir / ("in/" + in), scratch())) << in;
            } else {
                EXPECT_EQ(j.at("exit_code"), kExitOutputUnwritable) << j.dump();
                EXPECT_NE(r.err.find("vantorel-convert: " + in + ": "), std::string::npos) << r.err;
            }
        }
        EXPECT_EQ(lines["a.tga"].at("status"), "converted");
        EXPECT_EQ(lines["A.tga"].at("status"), "failed");
        EXPECT_EQ(lines["Shots/x.tga"].at("status"), "converted");
        EXPECT_EQ(lines["shots/x.tga"].at("status"), "failed");
        EXPECT_EQ(lines["SHOTS/y.tga"].at("status"), "converted");
        EXPECT_EQ(lines["b.tga"].at("status"), "converted");
        EXPECT_EQ(lines["\xC3\xA9t\xC3\xA9.tga"].at("status"), "converted");
        EXPECT_EQ(lines["\xC3\x89t\xC3\xA9.tga"].at("status"), "failed");
        std::size_t onDrive = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir / "usb")) onDrive += e.is_regular_file();
        EXPECT_EQ(onDrive, converted) << "a JPEG was replaced or a temporary file left";
    }
}

// ---------------------------------------------------------------- inputs

// A named pipe in a list is refused by its kind, with every worker count: a
// writer blocked on it stays blocked, as no reader ever came.
TEST_F(Batch, ANamedPipeInAListIsNeverOpened) {
    put(dir / "a.tga", tga(16, 16, 1));
    put(dir / "b.tga", tga(16, 16, 2));
    ASSERT_EQ(::mkfifo((dir / "pipe.tga").c_str(), 0600), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
        const int fd = ::open((dir / "pipe.tga").c_str(), O_WRONLY);  // blocks until a reader opens it
        _exit(fd >= 0 ? 0 : 1);
    }
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        WriteBytes(dir / "list", dir / "a.tga" + "\n" + dir / "pipe.tga" + "\n" + dir / "b.tga" + "\n");
        const RunResult r = batch({"-j", jobs, "--json", "-T", dir / "list"});
        EXPECT_EQ(r.exitCode, kExitSomeFailed) << r.err;
        auto lines = byInput(jsonLines(r.out));
        EXPECT_EQ(lines[dir / "pipe.tga"].at("exit_code"), kExitInputUnreadable);
        EXPECT_NE(r.err.find("named pipe"), std::string::npos) << r.err;
        EXPECT_EQ(lines[dir / "b.tga"].at("status"), "converted");
        int status = 0;
        EXPECT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the pipe was opened: its writer was let go";
    }
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
}

// A list that cannot be read ends the run with exit 3 and the reason, not
// with a crash or as an empty list.
TEST_F(Batch, AListThatCannotBeReadEndsTheRunWithItsReason) {
    fs::create_directories(dir / "folder");
    put(dir / "a.tga", tga(16, 16, 1));
    struct Case {
        std::vector<std::string> args;
        std::string stdinPath;  // "" closed
        std::string reason;
    };
    const std::vector<Case> cases = {
        {{"-T", dir / "folder", dir / "a.tga"}, "/dev/null", "folder"},
        {{"-T", "-", dir / "a.tga"}, "", "closed"},
        {{"-T", "-", dir / "a.tga"}, dir / "folder", "folder"},
        {{"-T", dir / "missing", dir / "a.tga"}, "/dev/null", "No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " stdin=" + c.stdinPath);
        Child child(c.args, scratch(), c.stdinPath);
        const RunResult r = waitOrKill(child);
        EXPECT_EQ(r.exitCode, kExitInputUnreadable) << r.err;
        EXPECT_NE(r.err.find("the input list cannot be read"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "a.jpg"));
    }
}

// A stop signal while the list on standard input is still open ends the
// reading at once: summary, exit 130, nothing converted.
TEST_F(Batch, AStopSignalEndsTheReadingOfAListThatNeverEnds) {
    put(dir / "a.tga", tga(16, 16, 1));
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        const std::string fifo = dir / ("list" + std::to_string(sig));
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        Child child({"-T", "-"}, scratch(), fifo);
        const int producer = ::open(fifo.c_str(), O_WRONLY);  // meets the child's open of its stdin
        ASSERT_GE(producer, 0);
        const std::string entry = dir / "a.tga" + "\n";
        ASSERT_EQ(::write(producer, entry.data(), entry.size()), ssize_t(entry.size()));
        for (int i = 0; i < 2000 && !catches(child.pid, sig); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::kill(child.pid, sig);
        const RunResult r = waitOrKill(child);
        ::close(producer);
        EXPECT_EQ(r.exitCode, kExitInterrupted) << r.err;
        EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "a.jpg"));
    }
}

// Under an address-space limit that holds one big image at a time, two
// workers convert every file the single worker converts, with the same
// bytes: the bound follows RLIMIT_AS, and a file refused for memory while
// another is in flight (an over-large --memory lets both start) waits and
// runs alone before it may fail.
TEST_F(Batch, UnderAnAddressSpaceLimitBigImagesTakeTurnsInsteadOfFailing) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer reserves terabytes of shadow address space at start, so
    // no program built with it starts under an address-space limit at all;
    // the plain builds run this test as root and as a normal user.
    GTEST_SKIP() << "an address-space limit and AddressSanitizer's shadow memory exclude each other";
#endif
    const int w = 5000, h = 4000;
    std::string header(18, '\0');
    header[2] = 2;
    header[12] = char(w & 0xff), header[13] = char(w >> 8), header[14] = char(h & 0xff), header[15] = char(h >> 8);
    header[16] = 24;
    std::string row(std::size_t(w) * 3, '\0');
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = char(i * 7 + i / 3000);
    for (int f = 0; f < 3; ++f) {
        std::ofstream out(dir / ("big" + std::to_string(f) + ".tga"), std::ios::binary);
        out << header;
        for (int y = 0; y < h; ++y) {
            row[std::size_t(y % w) * 3] = char(f * 50 + y);
            out << row;
        }
    }
    const auto limited = [] {
        rlimit rl{rlim_t(340) << 20, rlim_t(340) << 20};
        ::setrlimit(RLIMIT_AS, &rl);
    };
    std::map<std::string, std::string> reference;
    {
        Child one({"-j", "1", "-d", dir / "one", dir.Path()}, scratch(), "/dev/null", limited);
        const RunResult r = one.wait();
        ASSERT_EQ(r.exitCode, 0) << "the limit is too tight for one image: " << r.err;
        for (const auto& f : filesUnder(dir / "one")) reference[f] = bytesOf(dir / ("one/" + f));
        ASSERT_EQ(reference.size(), 3u);
    }
    for (const std::vector<std::string>& extra : {listOf({}), listOf({"--memory", "8G"})}) {
        SCOPED_TRACE(extra.empty() ? "default bound" : "--memory 8G");
        fs::remove_all(dir / "two");
        std::vector<std::string> args = {"-j", "2", "-d", dir / "two"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(dir.Path());
        Child two(args, scratch(), "/dev/null", limited);
        const RunResult r = two.wait();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        for (const auto& [f, bytes] : reference) EXPECT_EQ(bytesOf(dir / ("two/" + f)), bytes) << f;
    }
}

// ---------------------------------------------------------------- reporting

// Names in messages are quoted as GNU tools quote them for a shell: a
// newline never splits a line and an escape sequence never reaches the
// terminal. The JSON keeps every name exactly, non-UTF-8 bytes included.
TEST_F(Batch, NamesAreQuotedForTheTerminalAndExactInTheJson) {
    const std::vector<std::pair<std::string, std::string>> names = {
        {"plain-name_1.tga", "plain-name_1.tga"},
        {"two words.tga", "'two words.tga'"},
        {"it's.tga", "\"it's.tga\""},
        {"a\nb.tga", "'a'$'\\n''b.tga'"},
        {"\x1b[31mred.tga", "''$'\\033''[31mred.tga'"},
        {"\xff\xfe.tga", "''$'\\377\\376''.tga'"},
        {"caf\xc3\xa9.tga", "caf\xc3\xa9.tga"},
        {"$(x).tga", "'$(x).tga'"},
        {"q'\n.tga", "'q'\\'''$'\\n''.tga'"},
        {"~home.tga", "'~home.tga'"},
    };
    std::string list;
    for (const auto& [name, quoted] : names) list += name + '\0';
    list += std::string("\xfe") + "good.tga" + '\0';
    put(dir / "\xfegood.tga", tga(16, 16, 1));
    WriteBytes(dir / "list", list);
    Child child({"--json", "-0", "-T", "list"}, scratch(), "/dev/null", [&] { (void)!::chdir(dir.Path().c_str()); });
    const RunResult r = child.wait();
    EXPECT_EQ(r.exitCode, kExitSomeFailed);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "an escape sequence reached the terminal";
    EXPECT_EQ(lineCount(r.err), names.size() + 1) << r.err;
    for (const auto& [name, quoted] : names)
        EXPECT_NE(r.err.find("vantorel-convert: " + quoted + ": the input file is missing or unreadable ("),
                  std::string::npos)
            << quoted << "\n" << r.err;
    const std::vector<Json> lines = jsonLines(r.out);  // throws on invalid JSON
    ASSERT_EQ(lines.size(), names.size() + 1);
    std::set<std::string> seen;
    for (const Json& j : lines) {
        seen.insert(exactName(j, "input"));
        EXPECT_EQ(j.contains("input_bytes"), exactName(j, "input").find('\xff') != std::string::npos ||
                                                 exactName(j, "input").find('\xfe') != std::string::npos)
            << j.dump();
    }
    for (const auto& [name, quoted] : names) EXPECT_EQ(seen.count(name), 1u) << quoted;
    Json good;
    for (const Json& j : lines)
        if (exactName(j, "input") == "\xfegood.tga") good = j;
    ASSERT_FALSE(good.is_null());
    EXPECT_EQ(exactName(good, "input"), "\xfegood.tga");
    EXPECT_EQ(exactName(good, "output"), "\xfegood.jpg");
    EXPECT_EQ(good.at("status"), "converted");
    EXPECT_TRUE(fs::exists(dir / "\xfegood.jpg"));

    // A usage error that repeats an argument keeps it off the terminal too.
    const RunResult bad = batch({"--bogus\x1b[31m\nx"});
    EXPECT_EQ(bad.exitCode, kExitUsage);
    EXPECT_EQ(bad.err.find('\x1b'), std::string::npos) << bad.err;
    EXPECT_EQ(lineCount(bad.err), 1u) << bad.err;
}

// A result line that cannot be written is not lost in silence: the files
// still convert, the reason is on standard error and the exit code is 10.
TEST_F(Batch, ResultsThatCannotBeWrittenGiveTheirOwnExitCode) {
    put(dir / "a.tga", tga(16, 16, 1));
    Child json({"--json", dir / "a.tga"}, scratch(), "/dev/null", {}, "/dev/full");
    const RunResult r = json.wait();
    EXPECT_EQ(r.exitCode, kExitResultsLost) << r.err;
    EXPECT_NE(r.err.find("standard output: the results cannot be written"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(dir / "a.jpg"));
    Child quiet({dir / "a.tga"}, scratch(), "/dev/null", {}, "/dev/full");  // nothing to write there
    EXPECT_EQ(quiet.wait().exitCode, kExitOk);
}

// A JPEG that is replaced keeps its permission bits, in both forms; a new
// one gets the usual mode from the umask.
TEST_F(Batch, AReplacedJpegKeepsItsPermissionBits) {
    put(dir / "a.tga", tga(16, 16, 1));
    put(dir / "b.tga", tga(16, 16, 2));
    const auto umask022 = [] { ::umask(022); };
    const std::vector<std::vector<std::string>> forms = {
        {"-q", "85", "-out", "jpeg", "-o", dir / "a.jpg", dir / "a.tga"},
        {"-j", "1", dir / "a.tga"},
        {"-j", "2", dir / "a.tga", dir / "b.tga"},
    };
    for (const auto& form : forms) {
        for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0604), mode_t(0)}) {
            SCOPED_TRACE(form[1] + " mode " + std::to_string(mode));
            fs::remove(dir / "a.jpg");
            if (mode) {
                WriteBytes(dir / "a.jpg", "old");
                ASSERT_EQ(::chmod((dir / "a.jpg").c_str(), mode), 0);
            }
            Child child(form, scratch(), "/dev/null", umask022);
            ASSERT_EQ(child.wait().exitCode, 0);
            struct stat st {};
            ASSERT_EQ(::stat((dir / "a.jpg").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, mode ? mode : 0644);
            EXPECT_EQ(bytesOf(dir / "a.jpg").substr(0, 2), "\xff\xd8");
        }
    }
}

// ---------------------------------------------------------------- resuming

// -u skips only a JPEG that is strictly newer: on a coarse clock a JPEG
// written in the same tick as its input may be older than it.
TEST_F(Batch, UpdateConvertsAgainUnlessTheJpegIsStrictlyNewer) {
    put(dir / "a.tga", tga(16, 16, 1));
    const FileTime input{1700000000, 500000000};
    const FileTime inputTimes[2] = {input, input};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a.tga").c_str(), inputTimes, 0), 0);
    struct Case {
        FileTime jpeg;
        const char* status;
    };
    for (const Case& c : {Case{input, "converted"}, Case{{input.tv_sec, input.tv_nsec + 1}, "skipped"},
                          Case{{input.tv_sec - 1, input.tv_nsec + 1}, "converted"},
                          Case{{input.tv_sec + 1, 0}, "skipped"}}) {
        SCOPED_TRACE(std::to_string(c.jpeg.tv_sec) + "." + std::to_string(c.jpeg.tv_nsec));
        WriteBytes(dir / "a.jpg", "old");
        const FileTime jpegTimes[2] = {c.jpeg, c.jpeg};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a.jpg").c_str(), jpegTimes, 0), 0);
        const RunResult r = batch({"-u", "--json", dir / "a.tga"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(jsonLines(r.out).at(0).at("status"), c.status);
        EXPECT_EQ(bytesOf(dir / "a.jpg") == "old", std::string(c.status) == "skipped");
    }
}

// --shard K/N takes exactly the positions K, K+N, K+2N, ... of the input
// list, so a resubmitted task redoes its own part and nobody else's.
TEST_F(Batch, AShardTakesExactlyItsPositions) {
    std::vector<std::string> inputs;
    for (int i = 0; i < 7; ++i) {
        // Named against their order, so no sorting can stand in for position.
        inputs.push_back(dir / ("p" + std::to_string(6 - i) + ".tga"));
        put(inputs.back(), tga(8, 8, i));
    }
    for (unsigned n : {1u, 2u, 3u, 7u, 9u}) {
        for (unsigned k = 0; k < n; ++k) {
            SCOPED_TRACE(std::to_string(k) + "/" + std::to_string(n));
            std::vector<std::string> args = {"--json", "--shard", std::to_string(k) + "/" + std::to_string(n)};
            args.insert(args.end(), inputs.begin(), inputs.end());
            const RunResult r = batch(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            std::set<std::string> got, want;
            for (const Json& j : jsonLines(r.out)) got.insert(j.at("input").get<std::string>());
            for (std::size_t i = k; i < inputs.size(); i += n) want.insert(inputs[i]);
            EXPECT_EQ(got, want);
        }
    }
}

}  // namespace
}  // namespace vt::test
