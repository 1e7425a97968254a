// JPEG encoding through TurboJPEG and safe writing of the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "TgaDecoder.h"

namespace vt::jpeg {

// Chroma sampling of a colour JPEG. Auto is 4:4:4 from kFullChromaQuality
// up, where subsampling would smear the colour the user asked to keep, and
// 4:2:0 below. Grayscale images have no chroma and ignore it.
enum class Sampling { Auto, S444, S422, S420 };
inline constexpr int kFullChromaQuality = 90;

struct EncodeSettings {
    int quality = 85;  // 1..100
    Sampling sampling = Sampling::Auto;
    bool progressive = false;  // progressive files always get optimised Huffman tables
};

// Standard or optimised Huffman tables, for the whole process. TurboJPEG
// takes that choice from its environment only (TJ_OPTIMIZE), so this sets
// or clears it, and clears TurboJPEG's other variables (progressive,
// arithmetic coding, restart markers) that would make the output depend on
// the caller's environment. Call it before any thread encodes.
void chooseHuffmanTables(bool optimised);

// The most memory encoding a colour image takes per pixel beside the pixels
// (gray takes less): the output buffer, allocated whole at its worst case,
// and, for optimised or progressive files, the whole image's coefficients.
std::uint32_t encoderBytesPerPixel(const EncodeSettings& settings);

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

    // Encodes with the given settings. Grayscale images give a one-component
    // JPEG. Metadata that is not empty goes into the JPEG (JpegMetadata.h);
    // none, or an empty one, leaves the encoder's bytes as they are.
    // On failure returns false and sets `error`.
    bool encode(const tga::Image& image, const EncodeSettings& settings, const tga::Metadata* metadata,
                std::string& error);

    // The last encoded JPEG; valid until the next encode().
    const std::uint8_t* data() const { return withMetadata_.empty() ? buf_ : withMetadata_.data(); }
    std::size_t size() const { return withMetadata_.empty() ? size_ : withMetadata_.size(); }

private:
    void* tj_ = nullptr;
    unsigned char* buf_ = nullptr;
    unsigned long capacity_ = 0;
    std::size_t size_ = 0;
    std::vector<std::uint8_t> withMetadata_;  // the JPEG with metadata segments, when there are any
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
