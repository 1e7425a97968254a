#include "JpegWriter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <limits.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <turbojpeg.h>

#include "FileKind.h"
#include "JpegMetadata.h"

namespace vt::jpeg {
namespace {

// Chosen by measurement against the peers at equal quality (figures in
// converter/README.md): 4:2:0 chroma below kFullChromaQuality, accurate DCT,
// standard Huffman tables.
constexpr int kBaseFlags = TJFLAG_ACCURATEDCT;

int subsamplingFor(const EncodeSettings& s) {
    switch (s.sampling) {
        case Sampling::S444: return TJSAMP_444;
        case Sampling::S422: return TJSAMP_422;
        case Sampling::S420: return TJSAMP_420;
        case Sampling::Auto: break;
    }
    return s.quality >= kFullChromaQuality ? TJSAMP_444 : TJSAMP_420;
}

int pixelFormat(tga::PixelFormat f) {
    switch (f) {
        case tga::PixelFormat::Gray: return TJPF_GRAY;
        case tga::PixelFormat::BGR: return TJPF_BGR;
        case tga::PixelFormat::BGRX: return TJPF_BGRX;
    }
    return TJPF_BGR;
}

// The temporary file each writing thread has open, for removal from a signal
// handler: one slot per thread, so threads never share a name buffer.
struct TempSlot {
    char path[PATH_MAX + 64] = {};
    std::atomic<bool> active{false};
};
constinit TempSlot g_slots[kMaxWriterThreads];
constinit std::atomic<int> g_slotsUsed{0};
thread_local TempSlot* t_slot = nullptr;

TempSlot& mySlot() {
    if (!t_slot) {
        const int i = g_slotsUsed.fetch_add(1);
        if (i >= kMaxWriterThreads) std::abort();  // callers bound their threads by kMaxWriterThreads
        t_slot = &g_slots[i];
    }
    return *t_slot;
}

std::atomic<unsigned> g_counter{0};

std::string parentFolder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A last name that is a name, not "", "." or "..".
bool plainLastName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string_view last = slash == std::string::npos ? std::string_view(path)
                                                             : std::string_view(path).substr(slash + 1);
    return !last.empty() && last != "." && last != "..";
}

std::string normalised(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec) p = path;
    std::filesystem::path c = std::filesystem::weakly_canonical(p, ec);
    return (ec ? p.lexically_normal() : c).string();
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// The file about to be replaced keeps its permission bits: a JPEG made
// private (0600) stays private. A link at outPath is replaced by a file of
// its own, which gets the usual mode.
void keepMode(int fd, const std::string& outPath) {
    struct stat old {};
    if (::lstat(outPath.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 0777);
}

// Holds a caller's gate from enter() to the end of the scope.
class GateHold {
public:
    GateHold(NameGate* gate, const std::string& outPath) : gate_(gate), outPath_(outPath) {}
    ~GateHold() {
        if (entered_) gate_->leave(outPath_, taken_);
    }
    GateHold(const GateHold&) = delete;
    GateHold& operator=(const GateHold&) = delete;
    bool enter(std::string& error) {
        if (!gate_) return true;
        entered_ = gate_->enter(outPath_, error);
        return entered_;
    }
    void taken() { taken_ = true; }

private:
    NameGate* gate_;
    const std::string& outPath_;
    bool entered_ = false, taken_ = false;
};

// checkReplaceable, for use inside this file before it is declared public.
bool replaceable(const std::string& outPath, std::string& error) {
    struct stat sl {};
    if (::lstat(outPath.c_str(), &sl) != 0) return true;  // nothing there
    struct stat st = sl;
    if (S_ISLNK(sl.st_mode) && ::stat(outPath.c_str(), &st) != 0) return true;  // a dangling link
    if (S_ISDIR(st.st_mode)) {
        error = "is a folder";
        return false;
    }
    if (!S_ISLNK(sl.st_mode) && !S_ISREG(sl.st_mode)) {
        error = std::string("is ") + convert::nodeKindText(sl.st_mode) + "; only a regular file is replaced";
        return false;
    }
    return true;
}

// Writes through an unnamed file (O_TMPFILE) in folder. SIGKILL cannot be
// caught, and a named temporary file would outlive a kill in the middle of
// the write as a partial file; an unnamed one goes with the process. It gets
// a name only once every byte is in it: the output name itself when that is
// free, else a temporary name renamed over the output at once. Returns false,
// having touched nothing, when unnamed files cannot be used here (the file
// system lacks them, or there is no /proc to name them through), and the
// caller falls back to a named temporary file; otherwise the outcome is in
// status and error.
bool writeUnnamed(const std::string& folder, const std::string& outPath, const std::uint8_t* data,
                  std::size_t size, std::string& error, WriteStatus& status, NameGate* gate) {
#ifdef O_TMPFILE
    // Asked until it is there, then taken as there: a batch writes many
    // files, and this lookup through /proc cost as much as a stat per file.
    static std::atomic<bool> procFdSeen{false};
    if (!procFdSeen.load(std::memory_order_relaxed)) {
        if (::access("/proc/self/fd", X_OK) != 0) return false;
        procFdSeen.store(true, std::memory_order_relaxed);
    }
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return false;  // the named path reports a folder that is missing or closed
    status = WriteStatus::NotWritable;
    const auto folderError = [&](int e) {
        error = (e == ENOENT || e == ENOTDIR) ? "the folder " + folder + " does not exist"
                                              : "cannot create a file in " + folder + ": " + std::strerror(e);
    };
    if (!writeAll(fd, data, size)) {
        error = std::strerror(errno);
        ::close(fd);
        return true;
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    GateHold hold(gate, outPath);
    if (!hold.enter(error)) {
        ::close(fd);
        return true;
    }
    if (::linkat(AT_FDCWD, self, AT_FDCWD, outPath.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        if (::close(fd) != 0) {
            const int e = errno;
            ::unlink(outPath.c_str());  // the name was free before: nothing of the user's is lost
            error = std::strerror(e);
            return true;
        }
        hold.taken();
        status = WriteStatus::Ok;
        return true;
    }
    if (errno != EEXIST) {
        folderError(errno);
        ::close(fd);
        return true;
    }
    TempSlot& slot = mySlot();
    char* const tempPath = slot.path;
    std::atomic<bool>& tempActive = slot.active;
    int rc = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int n = std::snprintf(tempPath, sizeof slot.path, "%s/.vantorel-%ld-u%u.tmp", folder.c_str(),
                                    long(::getpid()), g_counter++);
        if (n < 0 || std::size_t(n) >= sizeof slot.path) {
            error = "the output path is too long";
            ::close(fd);
            return true;
        }
        rc = ::linkat(AT_FDCWD, self, AT_FDCWD, tempPath, AT_SYMLINK_FOLLOW);
        if (rc == 0 || errno != EEXIST) break;
    }
    if (rc != 0) {
        folderError(errno);
        ::close(fd);
        return true;
    }
    tempActive.store(true);
    keepMode(fd, outPath);
    int e = 0;
    const bool closed = ::close(fd) == 0;
    if (!closed) e = errno;
    if (closed && !replaceable(outPath, error)) {
        ::unlink(tempPath);
        tempActive.store(false);
        return true;
    }
    if (closed && ::rename(tempPath, outPath.c_str()) == 0) {
        tempActive.store(false);
        hold.taken();
        status = WriteStatus::Ok;
        return true;
    }
    if (closed) e = errno;
    ::unlink(tempPath);
    tempActive.store(false);
    error = std::strerror(e);
    return true;
#else
    (void)folder, (void)outPath, (void)data, (void)size, (void)error, (void)status, (void)gate;
    return false;
#endif
}

}  // namespace

namespace {
std::atomic<bool> g_optimised{false};  // what chooseHuffmanTables chose last
}  // namespace

void chooseHuffmanTables(bool optimised) {
    for (const char* name : {"TJ_PROGRESSIVE", "TJ_ARITHMETIC", "TJ_RESTART"}) ::unsetenv(name);
    if (optimised) ::setenv("TJ_OPTIMIZE", "1", 1);
    else ::unsetenv("TJ_OPTIMIZE");
    g_optimised.store(optimised);
}

std::uint32_t encoderBytesPerPixel(const EncodeSettings& settings) {
    // TurboJPEG's worst case for the output is the samples it codes, 2 bytes
    // each per luma pixel plus the chroma: 3 at 4:2:0, 4 at 4:2:2, 6 at
    // 4:4:4. A whole-image coefficient buffer is 2 bytes per sample again.
    std::uint32_t perPixel = 3;
    switch (subsamplingFor(settings)) {
        case TJSAMP_444: perPixel = 6; break;
        case TJSAMP_422: perPixel = 4; break;
        default: break;
    }
    return settings.progressive || g_optimised.load() ? 2 * perPixel : perPixel;
}

JpegWriter::JpegWriter() : tj_(tjInitCompress()) {}

JpegWriter::~JpegWriter() {
    std::free(buf_);
    if (tj_) tjDestroy(static_cast<tjhandle>(tj_));
}

bool JpegWriter::encode(const tga::Image& image, const EncodeSettings& settings, const tga::Metadata* metadata,
                        std::string& error) {
    size_ = 0;
    withMetadata_.clear();
    if (!tj_) {
        error = "cannot start the JPEG encoder";
        return false;
    }
    if (image.width > kMaxSide || image.height > kMaxSide) {
        error = "JPEG cannot hold more than 65500 pixels per side";
        return false;
    }
    const bool gray = image.format == tga::PixelFormat::Gray;
    const int subsampling = gray ? TJSAMP_GRAY : subsamplingFor(settings);
    // The worst case for the encoder is known in advance; allocating it once
    // avoids reallocating and copying a growing buffer. Pages that the JPEG
    // does not reach are never touched.
    const unsigned long need = tjBufSize(int(image.width), int(image.height), subsampling);
    if (need == (unsigned long)-1) {
        error = "the image size is out of range for the JPEG encoder";
        return false;
    }
    if (need > capacity_) {
        // Plain malloc: with TJFLAG_NOREALLOC the encoder never frees or
        // grows it, and tjAlloc takes an int, too small for huge images.
        std::free(buf_);
        buf_ = static_cast<unsigned char*>(std::malloc(need));
        capacity_ = buf_ ? need : 0;
        if (!buf_) {
            error = "out of memory for the JPEG data";
            return false;
        }
    }
    int flags = kBaseFlags | TJFLAG_NOREALLOC;
    if (settings.progressive) flags |= TJFLAG_PROGRESSIVE;
    unsigned long jpegSize = capacity_;
    const auto tj = static_cast<tjhandle>(tj_);
    int rc;
    if (gray) {
        // Gray pixels already are the JPEG's one plane. Handed over as a
        // plane they skip the encoder's colour-conversion pass, a plain copy
        // of every sample that costs a sixth of a gray encode; the bytes are
        // the same. A bottom-up image is the same plane read from its last
        // row with a negative stride, which the encoder steps through as
        // given.
        const int pitch = int(image.pitch);
        const unsigned char* plane[1] = {image.bottomUp ? image.pixels + std::size_t(image.height - 1) * image.pitch
                                                        : image.pixels};
        const int stride[1] = {image.bottomUp ? -pitch : pitch};
        rc = tjCompressFromYUVPlanes(tj, plane, int(image.width), stride, int(image.height), TJSAMP_GRAY, &buf_,
                                     &jpegSize, settings.quality, flags);
    } else {
        if (image.bottomUp) flags |= TJFLAG_BOTTOMUP;
        rc = tjCompress2(tj, image.pixels, int(image.width), int(image.pitch), int(image.height),
                         pixelFormat(image.format), &buf_, &jpegSize, subsampling, settings.quality, flags);
    }
    if (rc != 0) {
        error = std::string("JPEG encoding failed: ") + tjGetErrorStr2(tj);
        return false;
    }
    size_ = jpegSize;
    if (metadata && !metadata->empty()) {
        if (!addMetadata(buf_, size_, *metadata, image.width, image.height, withMetadata_, error)) {
            size_ = 0;
            withMetadata_.clear();
            return false;
        }
    }
    return true;
}

WriteStatus checkNotSameFile(const std::string& inPath, const std::string& outPath, std::string& error) {
    struct stat si {}, so {};
    // A missing input is reported by whoever reads it, not as a clash.
    if (::stat(inPath.c_str(), &si) != 0) return WriteStatus::Ok;
    if (::stat(outPath.c_str(), &so) == 0) {
        if (si.st_dev == so.st_dev && si.st_ino == so.st_ino) {
            error = "the output names the input file";
            return WriteStatus::SameAsInput;
        }
        // Two files that both exist and differ cannot share a resolved name.
        return WriteStatus::Ok;
    }
    // The usual case of a fresh output: its folder exists and the name in it
    // does not, so it resolves to a name that is not there, which the
    // existing input's resolved name cannot be. Resolving both names costs
    // a dozen system calls a file, which a batch of small files notices.
    if (errno == ENOENT && plainLastName(outPath)) {
        struct stat sf {};
        if (::stat(parentFolder(outPath).c_str(), &sf) == 0 && S_ISDIR(sf.st_mode)) return WriteStatus::Ok;
    }
    if (normalised(inPath) == normalised(outPath)) {
        error = "the output names the input file";
        return WriteStatus::SameAsInput;
    }
    return WriteStatus::Ok;
}

WriteStatus checkReplaceable(const std::string& outPath, std::string& error) {
    return replaceable(outPath, error) ? WriteStatus::Ok : WriteStatus::NotWritable;
}

WriteStatus writeFileSafely(const std::string& outPath, const std::uint8_t* data, std::size_t size,
                            std::string& error, NameGate* gate) {
    // No look at outPath up front: the name is taken either by a link that
    // fails when anything is there, or by a rename that replaceable() vets
    // right before it. Callers check before their work (convertOne does).
    const std::string folder = parentFolder(outPath);
    WriteStatus unnamed = WriteStatus::NotWritable;
    if (writeUnnamed(folder, outPath, data, size, error, unnamed, gate)) return unnamed;
    TempSlot& slot = mySlot();
    char* const tempPath = slot.path;
    std::atomic<bool>& tempActive = slot.active;
    int fd = -1;
    int vanished = 0;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        const int n = std::snprintf(tempPath, sizeof slot.path, "%s/.vantorel-%ld-%u.tmp", folder.c_str(),
                                    long(::getpid()), g_counter++);
        if (n < 0 || std::size_t(n) >= sizeof slot.path) {
            error = "the output path is too long";
            return WriteStatus::NotWritable;
        }
        fd = ::open(tempPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno == EEXIST) continue;
        // On a FUSE drive that ignores case (exfat-fuse), two workers making
        // one folder under names that differ in case had the folder reported
        // missing right after both made it (2 % of runs under load); a look
        // a millisecond later finds it. A missing folder is asked a few more
        // times, a few milliseconds in all, before it is reported.
        if (errno != ENOENT || ++vanished > 5) break;
        ::usleep(1000);
    }
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR) error = "the folder " + folder + " does not exist";
        else error = "cannot create a file in " + folder + ": " + std::strerror(e);
        return WriteStatus::NotWritable;
    }
    tempActive.store(true);
    const bool written = writeAll(fd, data, size);
    int e = errno;
    GateHold hold(gate, outPath);
    if (written && !hold.enter(error)) {
        ::close(fd);
        ::unlink(tempPath);
        tempActive.store(false);
        return WriteStatus::NotWritable;
    }
    if (written) keepMode(fd, outPath);
    const bool closed = ::close(fd) == 0;
    if (written && !closed) e = errno;
    if (written && closed && !replaceable(outPath, error)) {
        ::unlink(tempPath);
        tempActive.store(false);
        return WriteStatus::NotWritable;
    }
    if (written && closed && ::rename(tempPath, outPath.c_str()) == 0) {
        tempActive.store(false);
        hold.taken();
        return WriteStatus::Ok;
    }
    if (written && closed) e = errno;
    ::unlink(tempPath);
    tempActive.store(false);
    error = std::strerror(e);
    return WriteStatus::NotWritable;
}

void removeTemporaryFileNow() {
    const int used = std::min(g_slotsUsed.load(), kMaxWriterThreads);
    for (int i = 0; i < used; ++i)
        if (g_slots[i].active.load()) ::unlink(g_slots[i].path);
}

}  // namespace vt::jpeg
