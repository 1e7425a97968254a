// The batch form of the real vantorel-convert on real folder trees: the same
// bytes as the single form, the folder walk, input lists, output collisions,
// resuming, shards, interruption, bad files, the command line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BatchTestSupport.h"
#include "ExitCodes.h"
#include "OtherFormats.h"
#include "TestSupport.h"
#include "support/ReadDenied.h"

namespace vt::test {
namespace {

// One tree of every kind of file the decoder reads differently.
std::vector<std::string> makeMixedTree(const std::string& root) {
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {
        {"a.tga", tga(64, 48, 1)},
        {"B.TGA", tga(33, 17, 2, 10, 32)},
        {"sub/g.tga", grayTga(40, 30, 3)},
        {"sub/deeper/m.tga", mappedTga(31, 29, 4)},
        {"sub/deeper/n.tga", tga(300, 200, 5, 2, 16)},
    };
    std::vector<std::string> paths;
    for (const auto& [name, bytes] : files) {
        put(root + "/" + name, bytes);
        paths.push_back(root + "/" + name);
    }
    fs::create_directories(root + "/samples");
    for (const char* sample : {"balloons.tga", "moon.tga"}) {
        fs::copy_file(std::string(VT_SAMPLES_DIR) + "/" + sample, root + "/samples/" + sample);
        paths.push_back(root + "/samples/" + sample);
    }
    return paths;
}

std::string jpgName(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    return name.substr(0, name.rfind('.')) + ".jpg";
}

TEST_F(Batch, EveryFileHasTheSingleFormsBytes) {
    const std::string root = dir / "tree";
    const std::vector<std::string> inputs = makeMixedTree(root);
    std::map<std::string, std::string> expected;
    for (const auto& in : inputs) expected[in] = singleForm(in, scratch(), "70");

    struct Case {
        std::vector<std::string> args;
        std::function<std::string(const std::string&)> outputOf;
    };
    const std::string out = dir / "out";
    const std::vector<Case> cases = {
        {{"-q", "70", "-j", "2", root}, [](const std::string& in) {
             return fs::path(in).parent_path().string() + "/" + jpgName(in);
         }},
        {{"--quality=70", "-j", "1", "-d", out + "1", "--parents", root}, [&](const std::string& in) {
             return out + "1/" + fs::relative(fs::path(in).parent_path(), root).string() + "/" + jpgName(in);
         }},
        // A bound far below every file: each runs alone, none waits forever.
        {{"-q70", "-j", "2", "--memory", "1K", "-d", out + "2", root}, [&](const std::string& in) {
             return out + "2/" + jpgName(in);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2]);
        const RunResult r = batch(c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;  // the summary only
        EXPECT_NE(r.err.find(std::to_string(inputs.size()) + " files: " + std::to_string(inputs.size()) +
                             " converted, 0 skipped, 0 failed"),
                  std::string::npos)
            << r.err;
        for (const auto& in : inputs) {
            SCOPED_TRACE(in);
            EXPECT_EQ(bytesOf(c.outputOf(in)), expected[in]);
        }
        for (const auto& in : inputs) fs::remove(c.outputOf(in));
    }
}

TEST_F(Batch, FolderWalkTakesWhatTheAppTakesInFileManagerOrder) {
    const std::string root = dir / "walk";
    for (const char* name : {"frame10.tga", "frame2.tga", "Frame1.TGA", "~temp.tga", ".dot.tga",
                             ".git/x.tga", "sub/z.tga", "sub2/y.tga", "sub2/deep/w.tga", "sub/.cache/v.tga"})
        put(root + "/" + name, tga(8, 8, int(std::string(name).size())));
    WriteBytes(root + "/notes.txt", "not a picture\n");
    fs::create_directory_symlink("..", root + "/sub/loop");          // a loop back to the top
    fs::create_directory_symlink(root + "/sub2", root + "/sub3");    // a second way into sub2
    const RunResult r = batch({"--json", "-j", "1", root});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> order;
    for (const Json& j : jsonLines(r.out)) order.push_back(j.at("input"));
    EXPECT_EQ(order, (std::vector<std::string>{root + "/Frame1.TGA", root + "/frame2.tga", root + "/frame10.tga",
                                               root + "/sub/z.tga", root + "/sub2/y.tga", root + "/sub2/deep/w.tga"}));

    // Another extension, any case; "*" takes every file (the text file then fails as no TGA).
    const RunResult t = batch({"--json", "-j", "1", "--ext", "TXT", root});
    ASSERT_EQ(jsonLines(t.out).size(), 1u) << t.out;
    EXPECT_EQ(jsonLines(t.out)[0].at("exit_code"), kExitNotTga);
    EXPECT_EQ(t.exitCode, kExitSomeFailed);
}

// A name is bytes and a path has no length limit but the system's: every
// such file is found and gets its JPEG beside it.
TEST_F(Batch, FolderWalkTakesEveryNameAndPathLength) {
    const std::string root = dir / "names";
    std::vector<std::string> rel = {
        "bad\xff.tga",                  // not UTF-8
        "what?.tga",
        "new\nline.tga",
        "\xe9t\xe9/latin1.tga",         // a folder whose name is not UTF-8
        "ctl\x01/control.tga",
        "what?/question.tga",
        "tab\there/esc\x1b[0m.tga",
    };
    std::string deep;
    for (int level = 0; level < 3; ++level) deep += std::string(120, char('a' + level)) + "/";
    rel.push_back(deep + "far.tga");  // a folder path of over 360 characters
    for (std::size_t i = 0; i < rel.size(); ++i) put(root + "/" + rel[i], tga(8, 8, int(i)));

    const RunResult r = batch({"--json", "-j", "2", root});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(jsonLines(r.out).size(), rel.size()) << r.out;
    EXPECT_NE(r.err.find(std::to_string(rel.size()) + " files: " + std::to_string(rel.size()) + " converted"),
              std::string::npos)
        << r.err;
    for (const auto& name : rel) {
        SCOPED_TRACE(name);
        const std::string in = root + "/" + name;
        EXPECT_EQ(bytesOf(in.substr(0, in.size() - 4) + ".jpg"), singleForm(in, scratch()));
    }
}

// Links to folders found in the tree are walked only with -L (a loop still
// once); a folder named on the command line is walked even when it is a link.
TEST_F(Batch, LinkedFoldersAreWalkedOnlyWhenAsked) {
    const std::string root = dir / "tree";
    const std::string elsewhere = dir / "elsewhere";
    put(root + "/real/r.tga", tga(8, 8, 1));
    put(elsewhere + "/v.tga", tga(8, 8, 2));
    fs::create_directory_symlink("../elsewhere", root + "/link");
    fs::create_directory_symlink("..", root + "/real/up");
    fs::create_directory_symlink("tree", dir / "treelink");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> taken;
    };
    const std::string tl = dir / "treelink";
    const std::vector<Case> cases = {
        {{root}, {root + "/real/r.tga"}},
        {{tl}, {tl + "/real/r.tga"}},
        {{"-L", root}, {root + "/link/v.tga", root + "/real/r.tga"}},
        {{"--follow", tl}, {tl + "/link/v.tga", tl + "/real/r.tga"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        WriteBytes(elsewhere + "/v.jpg", "an older JPEG of someone else's");
        fs::remove(root + "/real/r.jpg");
        std::vector<std::string> args = {"--json", "-j", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = batch(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> taken;
        for (const Json& j : jsonLines(r.out)) taken.push_back(j.at("input"));
        EXPECT_EQ(taken, c.taken);
        EXPECT_TRUE(fs::exists(root + "/real/r.jpg"));
        const bool followed = c.taken.size() == 2;
        EXPECT_EQ(bytesOf(elsewhere + "/v.jpg") == "an older JPEG of someone else's", !followed);
    }
}

// Runs the converter like run(), but as root without the capabilities that
// let root read any folder, so that a folder of mode 0 stops it too.
RunResult runWithoutReadOverride(const std::vector<std::string>& args, const std::string& scratch) {
    Child child(args, scratch, "/dev/null", [] { DropReadOverrideForExec(); });
    return child.wait();
}

// A folder that cannot be read is named with the reason and makes the exit
// code 9; everything else is still converted.
TEST_F(Batch, UnreadableFolderIsNamedAndTheExitCodeSaysSo) {
    const std::string root = dir / "tree";
    put(root + "/a.tga", tga(8, 8, 1));
    put(root + "/locked/b.tga", tga(8, 8, 2));
    put(root + "/open/c.tga", tga(8, 8, 3));
    ASSERT_EQ(::chmod((root + "/locked").c_str(), 0), 0);
    struct Restore {
        std::string p;
        ~Restore() { ::chmod(p.c_str(), 0755); }
    } restore{root + "/locked"};
    const std::string named =
        "vantorel-convert: " + root + "/locked: the folder cannot be read (" + std::strerror(EACCES) + ")\n";

    const RunResult r = runWithoutReadOverride({"--json", "-j", "1", root}, scratch());
    std::error_code ec;  // without a way in, the test itself cannot look either
    if (fs::exists(root + "/locked/b.jpg", ec)) GTEST_SKIP() << "this process reads a folder of mode 0";
    EXPECT_EQ(r.exitCode, kExitSomeFailed) << r.err;
    EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2 files: 2 converted, 0 skipped, 0 failed"), std::string::npos) << r.err;
    EXPECT_EQ(jsonLines(r.out).size(), 2u);
    EXPECT_TRUE(fs::exists(root + "/a.jpg"));
    EXPECT_TRUE(fs::exists(root + "/open/c.jpg"));

    // The folder given is itself unreadable; the files named beside it still run.
    const RunResult alone = runWithoutReadOverride({"-j", "1", root + "/locked", root + "/a.tga"}, scratch());
    EXPECT_EQ(alone.exitCode, kExitSomeFailed) << alone.err;
    EXPECT_NE(alone.err.find(named), std::string::npos) << alone.err;
    EXPECT_NE(alone.err.find("1 file: 1 converted"), std::string::npos) << alone.err;
}

TEST_F(Batch, InputsFromAListFileAndFromStandardInput) {
    const std::string d = dir.Path();
    put(d + "/a.tga", tga(16, 16, 1));
    put(d + "/with space.tga", tga(16, 16, 2));
    put(d + "/new\nline.tga", tga(16, 16, 3));
    put(d + "/folder/f.tga", tga(16, 16, 4));
    put(d + "/folder/g.tga", tga(16, 16, 5));

    // Newline list: files and a folder, an empty line passed over.
    WriteBytes(d + "/list.txt", d + "/a.tga\n\n" + d + "/with space.tga\n" + d + "/folder\n");
    RunResult r = batch({"-T", d + "/list.txt", "-d", d + "/out1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(filesUnder(d + "/out1"), (std::vector<std::string>{"a.jpg", "f.jpg", "g.jpg", "with space.jpg"}));
    EXPECT_EQ(bytesOf(d + "/out1/with space.jpg"), singleForm(d + "/with space.tga", scratch()));

    // NUL list on standard input (find -print0): a name with a newline in it,
    // and more inputs on the command line beside it.
    const std::string nulList = d + "/new\nline.tga" + std::string(1, '\0') + d + "/a.tga" + std::string(1, '\0');
    WriteBytes(d + "/list0", nulList);
    Child c({"--files-from=-", "-0", "-d", d + "/out2", "--json", d + "/folder/f.tga"}, scratch(), d + "/list0");
    r = c.wait();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(jsonLines(r.out).size(), 3u);
    EXPECT_EQ(filesUnder(d + "/out2"), (std::vector<std::string>{"a.jpg", "f.jpg", "new\nline.jpg"}));
    EXPECT_EQ(bytesOf(d + "/out2/new\nline.jpg"), singleForm(d + "/new\nline.tga", scratch()));

    // A listed file that is missing fails alone; a list that cannot be read
    // stops before anything is converted.
    WriteBytes(d + "/list2.txt", d + "/gone.tga\n" + d + "/a.tga\n");
    r = batch({"-T", d + "/list2.txt", "-d", d + "/out3"});
    EXPECT_EQ(r.exitCode, kExitSomeFailed);
    EXPECT_NE(r.err.find(d + "/gone.tga: " + ExitCodeReason(kExitInputUnreadable)), std::string::npos) << r.err;
    EXPECT_EQ(filesUnder(d + "/out3"), (std::vector<std::string>{"a.jpg"}));
    r = batch({"-T", d + "/no-such-list", "-d", d + "/out4"});
    EXPECT_EQ(r.exitCode, kExitInputUnreadable);
    EXPECT_NE(r.err.find("no-such-list"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(d + "/out4/a.jpg"));
}

TEST_F(Batch, ALaterInputNeverOverwritesAnEarlierOnesOutput) {
    const std::string root = dir / "c";
    put(root + "/a.tga", tga(20, 20, 1));
    put(root + "/sub/a.tga", tga(20, 20, 2));
    put(root + "/c.TGA", tga(20, 20, 3));
    put(root + "/c.tga", tga(20, 20, 4));
    const std::string out = dir / "out";
    const RunResult r = batch({"-d", out, "--json", root});
    EXPECT_EQ(r.exitCode, kExitSomeFailed) << r.err;
    // File-manager order: a.tga before sub/a.tga, c.TGA before c.tga.
    EXPECT_EQ(bytesOf(out + "/a.jpg"), singleForm(root + "/a.tga", scratch()));
    EXPECT_EQ(bytesOf(out + "/c.jpg"), singleForm(root + "/c.TGA", scratch()));
    const auto results = byInput(jsonLines(r.out));
    for (const std::string& later : {root + "/sub/a.tga", root + "/c.tga"}) {
        SCOPED_TRACE(later);
        ASSERT_TRUE(results.count(later));
        EXPECT_EQ(results.at(later).at("status"), "failed");
        EXPECT_EQ(results.at(later).at("exit_code"), kExitOutputUnwritable);
        EXPECT_NE(r.err.find(later + ": "), std::string::npos) << r.err;
    }
    EXPECT_NE(r.err.find("is the output of " + root + "/a.tga"), std::string::npos) << r.err;

    // Beside the inputs the same rule holds; the same file named twice is one input.
    const RunResult beside = batch({root, root + "/c.TGA"});
    EXPECT_EQ(beside.exitCode, kExitSomeFailed);
    EXPECT_EQ(bytesOf(root + "/c.jpg"), singleForm(root + "/c.TGA", scratch()));
    EXPECT_NE(beside.err.find("4 files"), std::string::npos) << beside.err;
}

TEST_F(Batch, UpdateResumesWhereAnEarlierRunStopped) {
    const std::string root = dir / "u";
    for (const char* n : {"a", "b", "c", "d"}) put(root + "/" + n + ".tga", tga(24, 24, n[0]));
    ASSERT_EQ(batch({root}).exitCode, 0);
    using namespace std::chrono;
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(root + "/a.tga", now + hours(1));  // the input changed after its JPEG
    fs::last_write_time(root + "/b.jpg", now - hours(1));  // the JPEG is older than its input
    fs::remove(root + "/d.jpg");                           // never made (the run was killed)
    WriteBytes(root + "/c.jpg", "kept");                   // newer than its input: left alone
    const RunResult r = batch({"-u", "--json", root});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto results = byInput(jsonLines(r.out));
    EXPECT_EQ(results.at(root + "/a.tga").at("status"), "converted");
    EXPECT_EQ(results.at(root + "/b.tga").at("status"), "converted");
    EXPECT_EQ(results.at(root + "/c.tga").at("status"), "skipped");
    EXPECT_EQ(results.at(root + "/d.tga").at("status"), "converted");
    EXPECT_EQ(bytesOf(root + "/c.jpg"), "kept");
    EXPECT_EQ(bytesOf(root + "/d.jpg"), singleForm(root + "/d.tga", scratch()));
    EXPECT_NE(r.err.find("3 converted, 1 skipped, 0 failed"), std::string::npos) << r.err;
    // Without -u an existing JPEG is replaced, as the single form does.
    ASSERT_EQ(batch({root}).exitCode, 0);
    EXPECT_EQ(bytesOf(root + "/c.jpg"), singleForm(root + "/c.tga", scratch()));
}

TEST_F(Batch, ShardsSplitOneJobWithoutOverlap) {
    const std::string root = dir / "s";
    for (int i = 0; i < 23; ++i)
        put(root + "/" + std::string(i % 3 ? "x/" : "y/z/") + "f" + std::to_string(i) + ".tga", tga(12, 10, i));
    put(root + "/y/f1.tga", tga(12, 10, 99));  // writes f1.jpg like x/f1.tga: one collision
    const RunResult whole = batch({"--json", "-d", dir / "whole", root});
    ASSERT_EQ(whole.exitCode, kExitSomeFailed) << whole.err;
    std::set<std::string> all;
    for (const Json& j : jsonLines(whole.out)) all.insert(j.at("input").get<std::string>());
    ASSERT_EQ(all.size(), 24u);

    for (unsigned n : {2u, 3u, 4u, 7u}) {
        SCOPED_TRACE(n);
        const std::string out = dir / ("out" + std::to_string(n));
        std::multiset<std::string> seen;
        int collisions = 0;
        std::size_t smallest = 99, largest = 0;
        for (unsigned k = 0; k < n; ++k) {
            const RunResult r =
                batch({"--json", "-d", out, "--shard", std::to_string(k) + "/" + std::to_string(n), root});
            const auto lines = jsonLines(r.out);
            smallest = std::min(smallest, lines.size());
            largest = std::max(largest, lines.size());
            for (const Json& j : lines) {
                seen.insert(j.at("input").get<std::string>());
                if (j.at("status") == "failed") ++collisions;
            }
        }
        EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), all);
        EXPECT_EQ(seen.size(), all.size());  // nothing twice
        EXPECT_EQ(collisions, 1);
        EXPECT_LE(largest - smallest, 1u);
        EXPECT_EQ(filesUnder(out), filesUnder(dir / "whole"));
        for (const std::string& f : filesUnder(out)) EXPECT_EQ(bytesOf(out + "/" + f), bytesOf(dir / "whole/" + f));
    }
}

TEST_F(Batch, WorkersFollowTheCpusThisProcessMayUse) {
    const std::string root = dir / "w";
    for (int i = 0; i < 6; ++i) put(root + "/f" + std::to_string(i) + ".tga", tga(8, 8, i));
    const unsigned cpus = std::min(6u, unsigned(sysconf(_SC_NPROCESSORS_ONLN)));
    // taskset narrows the affinity of the program it starts.
    const struct {
        std::vector<std::string> args;
        std::string workers;
    } cases[] = {
        {{converterPath(), root}, "with " + std::to_string(cpus) + " worker"},
        {{"/usr/bin/taskset", "-c", "0", converterPath(), root}, "with 1 worker\n"},
        {{"/usr/bin/taskset", "-c", "0", converterPath(), "-j", "3", root}, "with 3 workers\n"},
        {{converterPath(), "-j", "50", root}, "with 6 workers\n"},  // never more than files
    };
    for (const auto& c : cases) {
        const RunResult r = run(c.args[0], std::vector<std::string>(c.args.begin() + 1, c.args.end()));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find(c.workers), std::string::npos) << r.err;
    }
}

TEST_F(Batch, InterruptFinishesFilesInFlightLeavesNothingPartialAndExits130) {
    // 400 names for one big image: every JPEG has the same bytes, so a partial
    // one stands out.
    const std::string root = dir / "big";
    put(root + "/f0.tga", tga(1600, 1200, 7, 10, 32));
    // Hard links: different names of one file are different inputs.
    for (int i = 1; i < 400; ++i) fs::create_hard_link(root + "/f0.tga", root + "/f" + std::to_string(i) + ".tga");
    const std::string reference = singleForm(root + "/f0.tga", scratch());

    const struct {
        const char* name;
        std::vector<int> signals;
    } cases[] = {{"SIGINT", {SIGINT}}, {"SIGTERM", {SIGTERM}}, {"SIGINT twice", {SIGINT, SIGINT}}};
    // One worker runs on the thread that takes the signals; more run beside it.
    for (const std::string jobs : {"1", "2"})
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " with -j " + jobs);
        const std::string out = dir / ("out-" + jobs + "-" + c.name);
        Child child({"-j", jobs, "-d", out, root}, scratch());
        // Signal once the run is well under way.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code ec;
            std::size_t n = 0;
            for (auto it = fs::directory_iterator(out, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
            if (n >= 3) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (int sig : c.signals) ::kill(child.pid, sig);
        const RunResult r = child.wait();
        EXPECT_EQ(r.exitCode, kExitInterrupted) << r.err;
        const std::vector<std::string> made = filesUnder(out);
        EXPECT_GE(made.size(), 3u);
        EXPECT_LT(made.size(), 400u);
        for (const std::string& f : made) {
            SCOPED_TRACE(f);
            EXPECT_EQ(f.substr(f.size() - 4), ".jpg");
            EXPECT_TRUE(bytesOf(out + "/" + f) == reference);
        }
        if (c.signals.size() == 1) {
            EXPECT_NE(r.err.find("not started (interrupted)"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(std::to_string(made.size()) + " converted"), std::string::npos) << r.err;
        }
    }
}

TEST_F(Batch, BadFilesAreNamedWithTheirReasonAndTheRestConverted) {
    const std::string root = dir / "bad";
    put(root + "/good1.tga", tga(16, 16, 1));
    put(root + "/good2.tga", tga(16, 16, 2));
    auto truncated = tga(64, 64, 3);
    truncated.resize(truncated.size() / 2);
    put(root + "/truncated.tga", truncated);
    put(root + "/text.tga", std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'});
    put(root + "/empty.tga", {});
    put(root + "/clash.tga", tga(16, 16, 4));
    fs::create_directories(dir / "out/clash.jpg");  // a folder where the JPEG would go
    const RunResult r = batch({"-d", dir / "out", root, root + "/missing.tga"});
    EXPECT_EQ(r.exitCode, kExitSomeFailed);
    const struct {
        std::string file;
        int code;
    } bad[] = {{root + "/truncated.tga", kExitCorrupt}, {root + "/text.tga", kExitNotTga},
               {root + "/empty.tga", kExitNotTga},      {root + "/missing.tga", kExitInputUnreadable},
               {root + "/clash.tga: " + dir / "out/clash.jpg", kExitOutputUnwritable}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.file);
        const std::string line = "vantorel-convert: " + b.file + ": ";
        const auto at = r.err.find(line);
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(at + line.size(), std::strlen(ExitCodeReason(b.code))), ExitCodeReason(b.code));
    }
    EXPECT_EQ(lineCount(r.err), 6u) << r.err;  // one per bad file, then the summary
    EXPECT_NE(r.err.find("7 files: 2 converted, 0 skipped, 5 failed"), std::string::npos) << r.err;
    EXPECT_EQ(bytesOf(dir / "out/good1.jpg"), singleForm(root + "/good1.tga", scratch()));
    EXPECT_EQ(bytesOf(dir / "out/good2.jpg"), singleForm(root + "/good2.tga", scratch()));
    EXPECT_EQ(filesUnder(dir / "out"), (std::vector<std::string>{"good1.jpg", "good2.jpg"}));
}

// Files of other formats under a .tga name are named for what they are, in
// the line on stderr and in the JSON, and the run goes on.
TEST_F(Batch, FilesOfOtherFormatsAreNamedInTheLineAndTheJson) {
    const std::string root = dir / "mixed";
    put(root + "/good.tga", tga(16, 16, 5));
    const auto others = otherFormatFiles();
    for (const OtherFormatFile& f : others) put(root + "/" + f.name, readFile(otherFormatPath(f)));
    const RunResult r = batch({"--json", "-j", "2", "-d", dir / "out", root});
    EXPECT_EQ(r.exitCode, kExitSomeFailed);
    const auto results = byInput(jsonLines(r.out));
    for (const OtherFormatFile& f : others) {
        SCOPED_TRACE(f.name);
        const std::string in = root + "/" + f.name;
        const std::string message = "is " + f.kind + ", not a TGA file";
        EXPECT_NE(r.err.find("vantorel-convert: " + in + ": " + message + "\n"), std::string::npos) << r.err;
        ASSERT_TRUE(results.count(in));
        const Json& j = results.at(in);
        EXPECT_EQ(j.at("status"), "failed");
        EXPECT_EQ(j.at("exit_code"), kExitNotTga);
        EXPECT_EQ(j.at("meaning"), ExitCodeReason(kExitNotTga));
        EXPECT_EQ(j.at("message"), message);
    }
    EXPECT_EQ(results.at(root + "/good.tga").at("status"), "converted");
    EXPECT_EQ(filesUnder(dir / "out"), std::vector<std::string>{"good.jpg"});
}

// An input cut short by another program while it is being converted fails
// alone (the kernel's SIGBUS on the lost pages), and the run goes on.
TEST_F(Batch, AnInputTruncatedWhileReadFailsAloneAndTheRunGoesOn) {
    const std::string root = dir / "t";
    put(root + "/a-small.tga", tga(32, 32, 1));
    put(root + "/c-small.tga", tga(32, 32, 2));
    const std::string big = root + "/b-big.tga";
    const int w = 6000, h = 6000;
    std::string bytes(18 + std::size_t(w) * h * 3, '\0');
    const unsigned char head[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, w & 255, w >> 8, h & 255, h >> 8, 24, 0};
    std::memcpy(bytes.data(), head, 18);
    for (std::size_t i = 18; i < bytes.size(); ++i) bytes[i] = char((i * 2654435761u) >> 13);
    // The converter deliberately abandons what the interrupted file held; a
    // leak checker in a sanitizer build must not turn that into a failure.
    ScopedEnv noLeakCheck("LSAN_OPTIONS", "detect_leaks=0");
    bool cut = false;
    RunResult r;
    // The cut must land while the file is mapped; on a loaded machine the
    // first try may miss that window, so a few tries are allowed.
    for (int attempt = 0; attempt < 4 && !cut; ++attempt) {
        WriteBytes(big, bytes);
        fs::remove_all(dir / "out");
        Child child({"-j", "1", "-d", dir / "out", root}, scratch());
        const std::string maps = "/proc/" + std::to_string(child.pid) + "/maps";
        while (!cut) {
            const std::string m = ReadBytes(maps);
            if (m.empty()) break;  // the process has ended
            if (m.find(big) != std::string::npos) {
                ::truncate(big.c_str(), 1000);
                cut = true;
            }
        }
        r = child.wait();
        if (cut && r.err.find("b-big.tga: ") == std::string::npos) cut = false;  // missed: the file was done
    }
    ASSERT_TRUE(cut) << "the input was never cut while mapped";
    EXPECT_EQ(r.exitCode, kExitSomeFailed) << r.err;
    EXPECT_NE(r.err.find(big + ": " + ExitCodeReason(kExitInputUnreadable)), std::string::npos) << r.err;
    EXPECT_EQ(filesUnder(dir / "out"), (std::vector<std::string>{"a-small.jpg", "c-small.jpg"}));
    EXPECT_EQ(bytesOf(dir / "out/c-small.jpg"), singleForm(root + "/c-small.tga", scratch()));
}

// Peak resident memory of one converter run, from the kernel's accounting.
long peakKib(const std::vector<std::string>& args, const std::string& scratch, int& exitCode) {
    Child c(args, scratch);
    int status = 0;
    rusage use {};
    while (::wait4(c.pid, &status, 0, &use) < 0 && errno == EINTR) {
    }
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return use.ru_maxrss;
}

TEST_F(Batch, TheMemoryBoundKeepsBigImagesFromPilingUp) {
#if defined(__SANITIZE_ADDRESS__)
    // Memory freed under AddressSanitizer stays in its quarantine, resident,
    // and would count as held: the children measured here free at once.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":quarantine_size_mb=0").c_str(), 1);
#endif
    const std::string root = dir / "m";
    const int w = 3000, h = 3000;
    std::string bytes(18 + std::size_t(w) * h * 3, '\0');
    const unsigned char head[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, w & 255, w >> 8, h & 255, h >> 8, 24, 0};
    std::memcpy(bytes.data(), head, 18);
    for (std::size_t i = 18; i < bytes.size(); ++i) bytes[i] = char((i * 2654435761u) >> 11);
    fs::create_directories(root);
    WriteBytes(root + "/p0.tga", bytes);
    for (int i = 1; i < 6; ++i) fs::create_hard_link(root + "/p0.tga", root + "/p" + std::to_string(i) + ".tga");
    int code = -1;
    const long one = peakKib({"-j", "1", "-d", dir / "o1", root + "/p0.tga"}, scratch(), code);
    ASSERT_EQ(code, 0);
    const long fileKib = long(bytes.size() / 1024);
    ASSERT_GT(one, fileKib);  // the file is mapped whole
    // Unbounded, two workers hold two images; a bound that fits one (each
    // needs its file and its decoded bound, 61 MiB), or none, allows one.
    const long free2 = peakKib({"-j", "2", "--memory", "8G", "-d", dir / "o2", root}, scratch(), code);
    ASSERT_EQ(code, 0);
    EXPECT_GT(free2, one + fileKib / 2) << "two images at once were expected without a bound";
    for (const char* bound : {"100M", "1K"}) {
        SCOPED_TRACE(bound);
        const long bounded = peakKib({"-j", "2", "--memory", bound, "-d", dir / ("o-" + std::string(bound)), root},
                                     scratch(), code);
        ASSERT_EQ(code, 0);
        EXPECT_LT(bounded, one + fileKib / 2);
        EXPECT_EQ(filesUnder(dir / ("o-" + std::string(bound))).size(), 6u);
    }
}

TEST_F(Batch, ProgressBarOnATerminalOnly) {
    const std::string root = dir / "p";
    put(root + "/f0.tga", tga(900, 900, 3));
    for (int i = 1; i < 120; ++i) fs::create_hard_link(root + "/f0.tga", root + "/f" + std::to_string(i) + ".tga");
    int master = -1;
    const std::string program = converterPath();
    const std::string out = dir / "out";
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl(program.c_str(), program.c_str(), "-j", "1", "-d", out.c_str(), root.c_str(), (char*)nullptr);
        _exit(127);
    }
    std::string seen;
    char buf[4096];
    while (true) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the child has closed the terminal
        seen.append(buf, std::size_t(n));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    EXPECT_NE(seen.find("/120"), std::string::npos) << seen;
    EXPECT_NE(seen.find("files/s"), std::string::npos) << seen;
    EXPECT_NE(seen.find(" left"), std::string::npos) << seen;
    EXPECT_NE(seen.find("120 files: 120 converted"), std::string::npos) << seen;
    // Not a terminal: the summary alone.
    const RunResult piped = batch({"-j", "1", "-d", dir / "out2", root});
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_EQ(piped.err.find("files/s"), std::string::npos) << piped.err;
    EXPECT_EQ(lineCount(piped.err), 1u) << piped.err;
}

TEST_F(Batch, CommandLinesHelpAndTheChoiceBetweenTheForms) {
    const std::string in = dir / "in.tga";
    put(in, tga(16, 16, 1));
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"-q", "0", in},
        {"--quality=abc", in},
        {"-j", "0", in},
        {"--jobs", "1000", in},
        {"--shard", "3/3", in},
        {"--shard", "1", in},
        {"--shard", "-1/2", in},
        {"--bogus", in},
        {"-p", in},  // keeping the tree needs an output folder
        {"--memory", "lots", in},
        {"-d", "", in},
        {"-q", "80", "-q", "90", in},
        {"-T"},
    };
    for (const auto& args : bad) {
        std::string shown;
        for (const auto& a : args) shown += "[" + a + "] ";
        SCOPED_TRACE(shown);
        const RunResult r = batch(args);
        EXPECT_EQ(r.exitCode, kExitUsage) << r.err;
        EXPECT_NE(r.err.find(ExitCodeReason(kExitUsage)), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
        EXPECT_FALSE(fs::exists(dir / "in.jpg"));
    }
    const RunResult help = batch({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* text : {"-q QUALITY -out jpeg -o OUT IN", "[OPTION]... INPUT...", "-o or -out", "--shard=K/N",
                             "--files-from", "--update", "--json", "9  one or more files were not converted",
                             "130  interrupted"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;

    // The single form is untouched: one file, nothing on stderr.
    const RunResult single = batch({"-q", "85", "-out", "jpeg", "-o", dir / "s.jpg", in});
    EXPECT_EQ(single.exitCode, 0);
    EXPECT_EQ(single.err, "");
    // A file alone is the batch form: converted beside itself.
    const RunResult one = batch({in});
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(bytesOf(dir / "in.jpg"), bytesOf(dir / "s.jpg"));
}

}  // namespace
}  // namespace vt::test
