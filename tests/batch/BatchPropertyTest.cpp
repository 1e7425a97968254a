// A property of the batch form over generated trees and option sets: after
// every run no input's bytes changed, and every input was either converted
// into a JPEG of its own (the single form's bytes for that input, still there
// after the run) or named as failed, on standard error and in the JSON, with
// an exit code that says which. Trees hold random names with case variants,
// bytes that are not UTF-8, control characters, links, TGA files named .jpg,
// colliding outputs and long paths. Seeded, so a failure names its round.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <random>
#include <set>

#include "BatchTestSupport.h"

namespace vt::test {
namespace {

class Generator {
public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool chance(int percent) { return pick(100) < percent; }

    // A name part: letters in random case mixed with the awkward: blanks,
    // quotes, control characters, bytes that are not UTF-8, UTF-8, a dash.
    std::string stem() {
        static const std::vector<std::string> odd = {" ", "'", "\"", "\n", "\t", "\x1b[1m", "\xff", "\xfe\xfd",
                                                     "\xc3\xa9", "-", "$x", "*", "\\", "#"};
        std::string s;
        const int n = 1 + pick(6);
        for (int i = 0; i < n; ++i) {
            if (chance(20)) s += odd[std::size_t(pick(int(odd.size())))];
            else s.push_back(char((chance(50) ? 'a' : 'A') + pick(6)));  // few letters: case variants meet
        }
        return s;
    }

private:
    std::mt19937 rng_;
};

struct Tree {
    std::vector<std::string> inputs;              // as listed for the run, in order
    std::map<std::string, std::string> contents;  // every TGA file by real path: its bytes
};

// Makes a tree under root and the list of inputs the run gets (by name,
// some through links, some twice).
Tree makeTree(Generator& g, const std::string& root, int& seed) {
    Tree t;
    std::vector<std::string> folders = {root};
    // A long chain: paths beyond 260 bytes.
    std::string deep = root;
    for (int i = 0; i < 6; ++i) deep += "/" + std::string(45, char('a' + i));
    folders.push_back(deep);
    for (int i = 0; i < 3; ++i) folders.push_back(folders[std::size_t(g.pick(int(folders.size())))] + "/" + g.stem());
    for (const auto& f : folders) fs::create_directories(f);
    // A link to a folder, so one file is reached under two names.
    const std::string link = root + "/link";
    fs::create_directory_symlink(folders[std::size_t(g.pick(int(folders.size())))], link);

    const int files = 10 + g.pick(10);
    for (int i = 0; i < files; ++i) {
        const std::string folder = folders[std::size_t(g.pick(int(folders.size())))];
        std::string base = g.stem();
        std::string ext = g.chance(15) ? ".jpg" : g.chance(30) ? ".TGA" : ".tga";
        std::string path = folder + "/" + base + ext;
        if (fs::exists(fs::symlink_status(path))) continue;
        put(path, tga(4 + seed % 13, 3 + seed % 7, ++seed));
        t.contents[path] = bytesOf(path);
        t.inputs.push_back(path);
        // Case variants and colliding outputs beside it.
        if (g.chance(30)) {
            std::string other = folder + "/";
            for (char c : base) other.push_back(std::isalpha(static_cast<unsigned char>(c)) ? char(c ^ 0x20) : c);
            other += g.chance(50) ? ext : ".tga";
            if (!fs::exists(fs::symlink_status(other))) {
                put(other, tga(5, 4, ++seed));
                t.contents[other] = bytesOf(other);
                t.inputs.push_back(other);
            }
        }
        if (g.chance(20)) t.inputs.push_back(path);  // named twice
    }
    // Some inputs through the folder link, and a link to a file.
    for (const auto& [path, bytes] : t.contents) {
        if (fs::path(path).parent_path() == fs::read_symlink(link) && g.chance(50))
            t.inputs.push_back(link + "/" + fs::path(path).filename().string());
    }
    if (!t.contents.empty()) {
        const std::string target = t.contents.begin()->first;
        fs::create_symlink(target, root + "/file-link.tga");
        t.inputs.push_back(root + "/file-link.tga");
    }
    // Shuffle the order, so that the later of two colliding inputs varies.
    for (std::size_t i = t.inputs.size(); i > 1; --i) std::swap(t.inputs[i - 1], t.inputs[std::size_t(g.pick(int(i)))]);
    return t;
}

TEST(BatchProperty, NoInputChangesAndEveryInputIsConvertedIntoItsOwnJpegOrNamedAsFailed) {
    // A drive that ignores case for some rounds' outputs, where the machine
    // allows (root, FUSE, exfatprogs); the rounds run without it otherwise.
    TempDir base("vt-batch-property");
    bool haveUsb = false;
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
        fs::create_directories(base / "usb");
        const std::string image = base / "usb.img";
        haveUsb = std::system(("truncate -s 16M '" + image + "' && PATH=\"$PATH:/usr/sbin:/sbin\" mkfs.exfat -b 4096 -c 4096 '" +
                               image + "' >/dev/null 2>&1 && PATH=\"$PATH:/usr/sbin:/sbin\" mount -o loop -t exfat-fuse '" +
                               image + "' '" + base / "usb" + "' >/dev/null 2>&1")
                                  .c_str()) == 0;
    }
    const unsigned firstSeed = std::getenv("VT_PROPERTY_SEED") ? unsigned(std::atoi(std::getenv("VT_PROPERTY_SEED"))) : 1;
    std::map<std::string, std::string> reference;  // TGA bytes -> the single form's JPEG
    int seed = 0;
    for (unsigned round = firstSeed; round < firstSeed + 24; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + " (VT_PROPERTY_SEED=" + std::to_string(round) + ")");
        Generator g(round);
        TempDir dir("vt-batch-round");
        const Tree tree = makeTree(g, dir / "in", seed);

        // The option set of this round.
        std::vector<std::string> opts = {"--json", "-j", g.chance(50) ? "1" : "2"};
        std::string outDir;
        const int where = g.pick(haveUsb ? 3 : 2);
        if (where == 1) outDir = dir / "out";
        if (where == 2) outDir = base / "usb";
        if (!outDir.empty()) {
            opts.insert(opts.end(), {"-d", outDir});
            if (g.chance(50)) opts.push_back("-p");
        }
        if (g.chance(40)) opts.push_back("-u");
        if (g.chance(30)) opts.push_back("-L");
        const unsigned shards = g.chance(30) ? 2 + unsigned(g.pick(2)) : 1;
        std::string shown;
        for (const auto& o : opts) shown += o + " ";
        SCOPED_TRACE(shown + (shards > 1 ? "shards " + std::to_string(shards) : ""));
        // Inputs from a list, or found by walking the tree (then -L counts).
        const bool walk = g.chance(30);
        std::string list;
        for (const auto& in : tree.inputs) list += in + '\0';
        WriteBytes(dir / "list", list);
        std::set<std::string> listed;
        if (walk) {
            for (const auto& [path, bytes] : tree.contents) {
                std::string ext = fs::path(path).extension().string();
                for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
                if (ext == ".tga") listed.insert(path);
            }
        } else {
            listed.insert(tree.inputs.begin(), tree.inputs.end());
        }
        const auto sameFile = [](const std::string& a, const std::string& b) {
            std::error_code ec;
            return fs::equivalent(a, b, ec);
        };
        const auto isInput = [&](const std::string& name) {
            if (listed.count(name)) return true;
            for (const auto& [path, bytes] : tree.contents)  // through a link
                if (sameFile(path, name)) return true;
            return false;
        };

        SCOPED_TRACE(walk ? "walk" : "list");
        for (unsigned pass = 0; pass < 2; ++pass) {  // the second run meets the first one's JPEGs
            std::map<std::string, Json> byName;
            std::map<std::string, int> seen;
            std::string err;
            for (unsigned k = 0; k < shards; ++k) {
                std::vector<std::string> args = opts;
                if (walk) args.push_back(dir / "in");
                else args.insert(args.end(), {"-0", "-T", dir / "list"});
                if (shards > 1) args.insert(args.end(), {"--shard", std::to_string(k) + "/" + std::to_string(shards)});
                const RunResult r = run(converterPath(), args);
                std::size_t failed = 0;
                const std::vector<Json> lines = jsonLines(r.out);  // every line is valid JSON
                for (const Json& j : lines) {
                    const std::string in = exactName(j, "input");
                    ++seen[in];
                    byName[in] = j;
                    failed += j.at("status") == "failed";
                }
                EXPECT_EQ(r.exitCode, failed ? 9 : 0) << r.err;
                // One line per failed file and the summary: no name split a line.
                EXPECT_EQ(lineCount(r.err), failed + 1) << r.err;
                EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
                err += r.err;
            }
            // No input changed.
            for (const auto& [path, bytes] : tree.contents) EXPECT_EQ(bytesOf(path), bytes) << path;
            // Every input named once (the same file under two names may be one).
            for (const auto& [name, count] : seen) {
                EXPECT_EQ(count, 1) << name;
                EXPECT_TRUE(isInput(name)) << "not an input: " << name;
            }
            for (const auto& in : listed) {
                if (seen.count(in)) continue;
                // Left out only as a second name of a file that is listed.
                bool twin = false;
                for (const auto& [name, j] : byName) twin |= sameFile(name, in);
                EXPECT_TRUE(twin) << "neither converted nor named as failed: " << in;
            }
            for (const auto& [in, j] : byName) {
                const std::string status = j.at("status");
                if (status == "failed") {
                    if (in.find_first_of("\n\t\x1b\xff\xfe '\"$*\\#") == std::string::npos)
                        EXPECT_NE(err.find("vantorel-convert: " + in + ": "), std::string::npos) << in;
                    continue;
                }
                const std::string out = exactName(j, "output");
                const std::string tgaBytes = bytesOf(in);
                auto ref = reference.find(tgaBytes);
                if (ref == reference.end())
                    ref = reference.emplace(tgaBytes, singleForm(in, dir.Path())).first;
                EXPECT_EQ(bytesOf(out), ref->second) << in << " -> " << out << " (" << status << ")";
            }
        }
        if (outDir == base / "usb")
            for (const auto& e : fs::directory_iterator(outDir)) fs::remove_all(e.path());
        // Nothing but JPEGs was left anywhere.
        for (const auto& root : {dir / "in", dir / "out"}) {
            if (!fs::exists(root)) continue;
            for (const auto& e : fs::recursive_directory_iterator(root))
                EXPECT_EQ(e.path().filename().string().rfind(".vantorel-", 0), std::string::npos) << e.path();
        }
    }
    if (haveUsb) ::umount2((base / "usb").c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace vt::test
