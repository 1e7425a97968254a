/*
 * Turns TgaRecipe descriptions into TGA bytes, runs a program as a child process and collects its
 * output, and converts decoded TGA images and JPEGs into Plain top-down pixel arrays. buildTga
 * writes the header, image ID and colour map, then the pixels in stored order (raw or greedy RLE),
 * then an optional extension area and footer. run gives the child two pipes for stdout and stderr,
 * drains both with poll, and only then waits for the exit status. toPlain and decodeJpeg fill the
 * same Plain layout, so their results compare byte for byte.
 */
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

// Handed to posix_spawn so the child inherits the test's environment.
extern char** environ;

namespace vt::test {
namespace {

// Little-endian, low 16 bits only: 0x1234 becomes 0x34, 0x12.
void put16(std::vector<std::uint8_t>& v, unsigned x) {
    v.push_back(std::uint8_t(x & 0xFF));
    v.push_back(std::uint8_t((x >> 8) & 0xFF));
}

// Low half first, so the 32-bit value is little-endian too.
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

// Bytes of one colour value at the given depth.
std::vector<std::uint8_t> colourBytes(const Rgba& c, int bits, bool gray) {
    // Gray takes r as the value; 16-bit gray appends a as an alpha byte.
    if (gray) {
        if (bits == 16) return {c.r, c.a};
        return {c.r};
    }
    switch (bits) {
        case 15:
        case 16: {
            // Packs 5 bits per channel as 0RRRRRGGGGGBBBBB: r=200, g=40, b=90 gives 25<<10 | 5<<5
            // | 11 = 0x64AB, stored as AB 64.
            unsigned v = unsigned(c.r >> 3) << 10 | unsigned(c.g >> 3) << 5 | unsigned(c.b >> 3);
            // The top bit carries alpha only at 16 bits, set when a >= 128; 15-bit values leave it
            // clear.
            if (bits == 16 && c.a >= 128) v |= 0x8000;
            return {std::uint8_t(v & 0xFF), std::uint8_t(v >> 8)};
        }
        case 24: return {c.b, c.g, c.r};
        case 32: return {c.b, c.g, c.r, c.a};
        // Any other depth throws, including an 8-bit map entry depth.
        default: throw std::invalid_argument("colour depth");
    }
}

}  // namespace

std::vector<std::uint8_t> buildTga(const TgaRecipe& s) {
    std::vector<std::uint8_t> f;
    // Masking off bit 8 gives the base type (1 mapped, 3 gray); bit 8 itself selects RLE.
    const bool mapped = (s.type & ~8) == 1;
    const bool gray = (s.type & ~8) == 3;
    const bool rle = (s.type & 8) != 0;
    f.push_back(std::uint8_t(s.id.size()));
    // A map is declared whenever mapEntryBits is nonzero, even for true-colour types.
    f.push_back(s.mapEntryBits ? 1 : 0);
    f.push_back(std::uint8_t(s.type));
    put16(f, unsigned(s.mapFirst));
    put16(f, unsigned(s.map.size()));
    f.push_back(std::uint8_t(s.mapEntryBits));
    put16(f, 0);
    put16(f, 0);
    put16(f, unsigned(s.width));
    put16(f, unsigned(s.height));
    f.push_back(std::uint8_t(s.bpp));
    // Descriptor: attribute bits in the low nibble, 0x10 for right-to-left, 0x20 for top-down.
    f.push_back(std::uint8_t((s.attrBits & 0x0F) | (s.rightToLeft ? 0x10 : 0) | (s.topDown ? 0x20 : 0)));
    f.insert(f.end(), s.id.begin(), s.id.end());
    for (const Rgba& c : s.map) {
        auto b = colourBytes(c, s.mapEntryBits, false);
        f.insert(f.end(), b.begin(), b.end());
    }

    // Pixels in stored order.
    std::vector<std::vector<std::uint8_t>> stored;
    // Walks the file's order and maps it back to the recipe's top-left-first index: with height 5
    // and no topDown, stored row 0 reads recipe row 4.
    for (int sy = 0; sy < s.height; ++sy) {
        const int y = s.topDown ? sy : s.height - 1 - sy;
        for (int sx = 0; sx < s.width; ++sx) {
            const int x = s.rightToLeft ? s.width - 1 - sx : sx;
            const std::size_t i = std::size_t(y) * s.width + x;
            if (mapped) {
                // Indices are one byte, or two little-endian bytes when bpp is 16.
                std::vector<std::uint8_t> b{std::uint8_t(s.indices[i] & 0xFF)};
                if (s.bpp == 16) b.push_back(std::uint8_t(s.indices[i] >> 8));
                stored.push_back(b);
            } else {
                stored.push_back(colourBytes(s.pixels[i], s.bpp, gray));
            }
        }
    }
    if (!rle) {
        for (auto& p : stored) f.insert(f.end(), p.begin(), p.end());
    } else {
        // Greedy RLE over the whole stream, so packets cross row ends.
        std::size_t i = 0;
        // The packet header holds length-1 in 7 bits, so the cap is clamped to 1..128.
        const std::size_t n = stored.size(), cap = std::size_t(std::clamp(s.maxPacket, 1, 128));
        while (i < n) {
            std::size_t run = 1;
            while (i + run < n && run < cap && stored[i + run] == stored[i]) ++run;
            // A run packet is 0x80|(run-1) followed by one pixel: a run of 3 writes 0x82.
            if (run >= 2) {
                f.push_back(std::uint8_t(0x80 | (run - 1)));
                f.insert(f.end(), stored[i].begin(), stored[i].end());
                i += run;
                continue;
            }
            std::size_t raw = 1;
            while (i + raw < n && raw < cap && !(i + raw + 1 < n && stored[i + raw] == stored[i + raw + 1])) ++raw;
            f.push_back(std::uint8_t(raw - 1));
            for (std::size_t k = 0; k < raw; ++k) f.insert(f.end(), stored[i + k].begin(), stored[i + k].end());
            i += raw;
        }
    }
    if (s.extAlphaType >= 0) {
        // The offset is the area's start, the current file length.
        const std::uint32_t ext = std::uint32_t(f.size());
        // 495 bytes with its own size in the first two; byte 494 is the alpha (attributes) type.
        std::vector<std::uint8_t> area(495, 0);
        area[0] = 495 & 0xFF;
        area[1] = 495 >> 8;
        area[494] = std::uint8_t(s.extAlphaType);
        f.insert(f.end(), area.begin(), area.end());
        // Footer: extension offset, a zero developer-directory offset, then the 18-byte signature,
        // 26 bytes in all after the 495-byte area.
        put32(f, ext);
        put32(f, 0);
        const char sig[] = "TRUEVISION-XFILE.";
        f.insert(f.end(), sig, sig + sizeof sig);  // with its NUL
    }
    return f;
}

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
    // The child writes stdout and stderr into the pipes and closes its copies of the read ends.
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
    // The parent must close its write ends, or reads would never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
    RunResult r;
    // Polling both pipes keeps a child that fills one pipe from blocking while the other is being
    // read.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buf[4096];
    while (open > 0) {
        // A poll interrupted by a signal is retried; any other failure stops reading.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            // A read of 0 or an error closes that pipe and marks it -1; the loop ends once both
            // are closed.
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
    // Reaps the child, retrying on EINTR; a signal death leaves exitCode at -1.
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
    // Stepping by bytesPerPixel skips the padding byte of 4-byte pixels; colour is reversed from
    // BGR to RGB.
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
    // A header that fails to parse, or a failed decompress, leaves an empty Plain with width 0.
    if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &cs) == 0) {
        const bool gray = luma;
        p.width = w;
        p.height = h;
        p.channels = gray ? 1 : 3;
        p.px.resize(std::size_t(w) * h * p.channels);
        // Pitch 0 lets TurboJPEG use width times channels.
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
        // C0–CF are frame headers except C4, C8 and CC; the component count sits 9 bytes in
        // (length 2, precision 1, height 2, width 2).
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return jpeg[i + 9];
        i += 2 + len;
    }
    // -1 when a marker lacks its FF or no frame header fits in the data.
    return -1;
}

}  // namespace vt::test
