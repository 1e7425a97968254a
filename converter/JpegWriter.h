// JPEG encoding through TurboJPEG and safe writing of the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "TgaDecoder.h"

namespace vt::jpeg {

// Largest width or height a baseline JPEG encoder accepts.
inline constexpr std::uint32_t kMaxSide = 65500;

// Encodes decoded TGA images. One instance is reused for many files; the
// output buffer grows as needed and is kept between calls.
class JpegWriter {
public:
    JpegWriter();
    ~JpegWriter();
    JpegWriter(const JpegWriter&) = delete;
    JpegWriter& operator=(const JpegWriter&) = delete;

    // Encodes at quality 1..100. Grayscale images give a one-component JPEG.
    // On failure returns false and sets `error`.
    bool encode(const tga::Image& image, int quality, std::string& error);

    // The last encoded JPEG; valid until the next encode().
    const std::uint8_t* data() const { return buf_; }
    std::size_t size() const { return size_; }

private:
    void* tj_ = nullptr;
    unsigned char* buf_ = nullptr;
    unsigned long capacity_ = 0;
    std::size_t size_ = 0;
};

enum class WriteStatus { Ok, SameAsInput, NotWritable };

// Refuses (SameAsInput) when `outPath` names the file at `inPath`: the same
// device and inode when the output exists, or the same normalised path.
// Touches nothing either way.
WriteStatus checkNotSameFile(const std::string& inPath, const std::string& outPath, std::string& error);

// Refuses (NotWritable) when something other than a regular file is at
// outPath: a folder, a named pipe, a socket or a device is never replaced.
// A symbolic link is replaced by the file itself, unless it leads to a folder.
// A missing outPath is fine. Touches nothing either way.
WriteStatus checkReplaceable(const std::string& outPath, std::string& error);

// For a caller with several writers at once: its own check of the output
// name and the taking of that name become one step against its other
// writers. enter() runs right before the name is taken and leave() right
// after (taken or not), on the writing thread.
class NameGate {
public:
    virtual ~NameGate() = default;
    // False refuses the name, with the reason in error: the write then fails
    // (NotWritable) and leaves outPath as it was.
    virtual bool enter(const std::string& outPath, std::string& error) = 0;
    virtual void leave(const std::string& outPath, bool taken) = 0;
};

// Writes bytes to outPath through a temporary file in its folder (unnamed
// where the system allows, so not even SIGKILL leaves it behind) that takes
// the output name only once every byte is written; on any failure the
// temporary file is removed and an existing outPath is left as it was. What
// checkReplaceable refuses is refused here too, just before the name is taken.
// A regular file that is replaced passes its permission bits on.
WriteStatus writeFileSafely(const std::string& outPath, const std::uint8_t* data, std::size_t size,
                            std::string& error, NameGate* gate = nullptr);

// Threads that may write files at the same time, at most.
inline constexpr int kMaxWriterThreads = 256;

// For signal handlers: removes the temporary files being written by any
// thread, if any. Async-signal-safe.
void removeTemporaryFileNow();

}  // namespace vt::jpeg
