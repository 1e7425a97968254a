#include "TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <turbojpeg.h>

extern char** environ;

namespace vt::test {

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream i(path, std::ios::binary);
    if (!i) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(i), std::istreambuf_iterator<char>()};
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

RunResult run(const std::string& program, const std::vector<std::string>& args) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    posix_spawn_file_actions_addclose(&fa, outPipe[0]);
    posix_spawn_file_actions_addclose(&fa, errPipe[0]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
    RunResult r;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buf[4096];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                (k == 0 ? r.out : r.err).append(buf, std::size_t(n));
            } else {
                close(fds[k].fd);
                fds[k].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

std::string converterPath() { return VT_CONVERT_EXE; }

Plain toPlain(const tga::Image& image) {
    Plain p;
    p.width = int(image.width);
    p.height = int(image.height);
    p.channels = image.channels;
    p.px.reserve(std::size_t(p.width) * p.height * p.channels);
    const int step = tga::bytesPerPixel(image.format);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.row(y);
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint8_t* s = row + std::size_t(x) * step;
            if (image.format == tga::PixelFormat::Gray) {
                p.px.push_back(s[0]);
            } else {  // BGR or BGRX to RGB
                p.px.push_back(s[2]);
                p.px.push_back(s[1]);
                p.px.push_back(s[0]);
            }
        }
    }
    return p;
}

Plain decodeJpeg(const std::vector<std::uint8_t>& jpeg, bool luma) {
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, cs = 0;
    Plain p;
    if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &cs) == 0) {
        const bool gray = luma;
        p.width = w;
        p.height = h;
        p.channels = gray ? 1 : 3;
        p.px.resize(std::size_t(w) * h * p.channels);
        if (tjDecompress2(tj, jpeg.data(), jpeg.size(), p.px.data(), w, 0, h, gray ? TJPF_GRAY : TJPF_RGB,
                          TJFLAG_ACCURATEDCT) != 0)
            p = {};
    }
    tjDestroy(tj);
    return p;
}

int jpegComponents(const std::vector<std::uint8_t>& jpeg) {
    // Walk the markers to the frame header and read its component count.
    std::size_t i = 2;
    while (i + 9 < jpeg.size()) {
        if (jpeg[i] != 0xFF) return -1;
        const int m = jpeg[i + 1];
        const std::size_t len = std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return jpeg[i + 9];
        i += 2 + len;
    }
    return -1;
}

}  // namespace vt::test
