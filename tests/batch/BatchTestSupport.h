// What the tests of vantorel-convert's batch form share: TGA fixtures, runs
// of the real program (the single form for reference bytes, a child process
// whose standard input and end the test decides), JSON lines and the fixture
// with a fresh folder.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ExitCodes.h"
#include "TestSupport.h"

namespace vt::test {
namespace batchtest {

namespace fs = std::filesystem;
using namespace vt::convert;
using Json = nlohmann::json;

constexpr int kExitSomeFailed = 9;
constexpr int kExitInterrupted = 130;

// A picture that differs with seed, so two files never make the same JPEG by
// chance.
inline std::vector<Rgba> picture(int w, int h, int seed, bool alpha = false) {
    std::vector<Rgba> px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px.push_back({std::uint8_t(x * 255 / w + seed * 37), std::uint8_t(y * 255 / h + seed * 11),
                          std::uint8_t((x ^ y) * 3 + seed), std::uint8_t(alpha ? (x + y) * 255 / (w + h) : 255)});
    return px;
}

inline std::vector<std::uint8_t> tga(int w, int h, int seed, int type = 2, int bpp = 24) {
    TgaRecipe s;
    s.type = type;
    s.bpp = bpp;
    s.width = w;
    s.height = h;
    s.attrBits = bpp == 32 ? 8 : 0;
    s.pixels = picture(w, h, seed, bpp == 32);
    return buildTga(s);
}

inline std::vector<std::uint8_t> grayTga(int w, int h, int seed) {
    TgaRecipe s;
    s.type = 11;
    s.bpp = 8;
    s.width = w;
    s.height = h;
    s.pixels = picture(w, h, seed);
    return buildTga(s);
}

inline std::vector<std::uint8_t> mappedTga(int w, int h, int seed) {
    TgaRecipe s;
    s.type = 1;
    s.bpp = 8;
    s.width = w;
    s.height = h;
    s.mapEntryBits = 24;
    for (int i = 0; i < 256; ++i) s.map.push_back({std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * seed)});
    for (int i = 0; i < w * h; ++i) s.indices.push_back(std::uint32_t((i * 7 + seed) % 256));
    return buildTga(s);
}

inline void put(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    WriteBytes(path, bytes);
}

inline std::string bytesOf(const std::string& path) { return ReadBytes(path); }

inline std::string decodeBase64(const std::string& text) {
    static const std::string table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        bits = (bits << 6) | unsigned(table.find(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(char((bits >> count) & 0xff));
        }
    }
    return out;
}

// The file name a JSON line identifies exactly: the raw bytes when the name
// is not UTF-8, else the string.
inline std::string exactName(const Json& j, const std::string& field) {
    return j.contains(field + "_bytes") ? decodeBase64(j.at(field + "_bytes").get<std::string>())
                                        : j.at(field).get<std::string>();
}

// What the single form writes for in at quality q.
inline std::string singleForm(const std::string& in, const std::string& scratch, const std::string& q = "85") {
    const std::string out = scratch + "/single.jpg";
    fs::remove(out);
    const RunResult r = run(converterPath(), {"-q", q, "-out", "jpeg", "-o", out, in});
    if (r.exitCode != 0) throw std::runtime_error("single form failed on " + in + ": " + r.err);
    return bytesOf(out);
}

inline std::vector<Json> jsonLines(const std::string& text) {
    std::vector<Json> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(Json::parse(text.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

inline std::map<std::string, Json> byInput(const std::vector<Json>& lines) {
    std::map<std::string, Json> m;
    for (const Json& j : lines) m[j.at("input").get<std::string>()] = j;
    return m;
}

inline std::size_t lineCount(const std::string& s) { return std::size_t(std::count(s.begin(), s.end(), '\n')); }

inline std::vector<std::string> filesUnder(const std::string& root) {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) files.push_back(fs::relative(e.path(), root).string());
    std::sort(files.begin(), files.end());
    return files;
}

// A converter process started with a chosen standard input whose end the test
// decides: for lists on stdin and for signals in the middle of a run.
struct Child {
    pid_t pid = -1;
    std::string outPath, errPath;

    // An empty stdinPath starts the program with standard input closed;
    // inChild runs in the child just before the program starts (limits).
    Child(const std::vector<std::string>& args, const std::string& scratch, const std::string& stdinPath = "/dev/null",
          const std::function<void()>& inChild = {}, const std::string& stdoutPath = {}) {
        outPath = stdoutPath.empty() ? scratch + "/child.out" : stdoutPath;
        errPath = scratch + "/child.err";
        const std::string program = converterPath();
        pid = ::fork();
        if (pid == 0) {
            const int in = stdinPath.empty() ? -2 : ::open(stdinPath.c_str(), O_RDONLY);
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in == -1 || out < 0 || err < 0) _exit(127);
            if (in >= 0) ::dup2(in, 0);
            else ::close(0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            if (inChild) inChild();
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            _exit(127);
        }
        if (pid < 0) throw std::runtime_error("fork failed");
    }

    RunResult wait() {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        RunResult r;
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        if (outPath.rfind("/dev/", 0) != 0) r.out = ReadBytes(outPath);
        r.err = ReadBytes(errPath);
        return r;
    }
};

class Batch : public ::testing::Test {
protected:
    TempDir dir{"vt-batch"};
    std::string scratch() {
        const std::string s = dir / "scratch";
        fs::create_directories(s);
        return s;
    }
    RunResult batch(std::vector<std::string> args) { return run(converterPath(), args); }
};

}  // namespace batchtest
using namespace batchtest;
}  // namespace vt::test
