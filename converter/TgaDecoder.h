// TGA decoder: turns the bytes of a Truevision TGA file into pixels that a
// JPEG encoder can take as they are. No Qt, no global state, no exceptions
// out of the API.
//
// Usage, from memory (what a fuzzer calls):
//
//     vt::tga::Limits limits;              // bound what a file may make us allocate
//     limits.maxBytes = 64 << 20;
//     vt::tga::Decoded d = vt::tga::decode(data, size, limits);
//     if (!d) { report(d.error, d.message); }
//     else    { use(d.image); }            // d.image.pixels may point into `data`
//
// or from a file: vt::tga::decodeFile(path, limits) maps the file read-only and
// keeps the mapping alive inside the returned image.
//
// What comes out (Image):
// - channels is 1 (grayscale) or 3 (colour). Alpha never comes out: a
//   meaningful alpha channel is flattened over white, otherwise ignored
//   (see "Alpha" below).
// - format says the byte order of one pixel: Gray (1 byte), BGR (3 bytes) or
//   BGRX (4 bytes, the 4th byte is padding). These are TurboJPEG's TJPF_GRAY,
//   TJPF_BGR and TJPF_BGRX.
// - Rows are stored `pitch` bytes apart starting at `pixels`; when bottomUp is
//   true the first stored row is the bottom row of the picture (TurboJPEG's
//   TJFLAG_BOTTOMUP). Left-to-right order within a row is always the picture's.
// - For uncompressed files that need no conversion the pixels are a view into
//   the input bytes (no copy): the caller must keep the input alive as long as
//   the image. decodeFile() takes care of that itself.
//
// What goes in: image types 1, 2, 3 and their RLE forms 9, 10, 11; true colour
// of 15, 16, 24 and 32 bits; grayscale of 8 bits and 16 bits (gray + alpha);
// colour maps with 15, 16, 24 or 32-bit entries, any first index, 8 or 16-bit
// indices; any of the four origins; RLE packets that run across row ends; an
// image ID and a colour map on a true-colour or grayscale image are skipped;
// the TGA 2.0 footer and extension area are read for the alpha type.
//
// Alpha: flattened over white, out = a*C + (1-a)*255 (premultiplied files:
// out = C + (1-a)*255), when the pixels' alpha values are an alpha channel.
// A whole alpha byte (the 4th byte of 32-bit pixels and of 32-bit colour-map
// entries, the 2nd byte of 16-bit gray) is alpha, whatever the descriptor's
// attribute bits or an extension area's type 0 say, unless
//   - the extension area says attributes type 1 or 2 (undefined data), or
//   - every alpha value in the image is zero (old writers leave the
//     channel zero), or
//   - the descriptor declares no attribute bits and the byte has the same
//     value in every pixel (padding).
// The top bit of 16-bit pixels and of 16-bit colour-map entries (1 opaque,
// 0 transparent) is alpha only when the descriptor declares attribute bits,
// not when it is zero in every pixel, and not for types 1 or 2. For colour
// maps the values are those of the entries the pixels use. Type 4 in the
// extension area means premultiplied alpha.
//
// Files of other formats: a file the header check refuses that starts with
// the signature of PNG, JPEG, GIF, WebP, TIFF, BMP, DDS, PSD/PSB, QOI,
// OpenEXR or KTX is named for what it is (see ImageSignatures.h); a TGA has
// no signature, so a valid TGA is never refused for its first bytes.
//
// Errors: nothing in the header is trusted. Sizes are checked against the
// bytes that are really there before anything is allocated, every read is
// bounded, and the decoded size is checked against Limits. A failing decode
// returns the error kind and a short English message without the file name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TgaMetadata.h"

namespace vt::tga {

enum class ErrorKind {
    None,         // success
    Unreadable,   // decodeFile only: missing, a folder, no permission, I/O error
    NotTga,       // not a TGA file, or a TGA variant we do not read
    Corrupt,      // a TGA whose data is truncated or contradicts its header
    TooLarge,     // decoding would exceed Limits
};

// Bounds on what one file may make the decoder produce.
struct Limits {
    // Largest width and height accepted (TGA allows 65535; JPEG only 65500).
    std::uint32_t maxSide = 65535;
    // Largest decoded image in bytes (width * height * bytes per output pixel),
    // whether it is a view or a buffer we allocate.
    std::uint64_t maxBytes = std::uint64_t(4) << 30;
    // Memory the decode and what follows it may take in all, in bytes: the
    // pixel buffer it allocates (a view into the input takes none), the
    // mapping of the input (decodeFile), and bytesPerPixelAfter for every
    // pixel, which the caller needs once the pixels are there (an encoder's
    // output buffer). More than that is refused as TooLarge, naming the size
    // needed, before anything is allocated.
    std::uint64_t memoryBudget = UINT64_MAX;
    std::uint32_t bytesPerPixelAfter = 0;
    // Whether Decoded::metadata is filled in; a caller that drops the
    // metadata (a stripped output, a preview) saves the reading.
    bool readMetadata = true;
};

enum class PixelFormat : std::uint8_t { Gray, BGR, BGRX };

inline constexpr int bytesPerPixel(PixelFormat f) {
    return f == PixelFormat::Gray ? 1 : f == PixelFormat::BGR ? 3 : 4;
}

// Facts about the file, for messages and tests.
struct SourceInfo {
    int imageType = 0;        // 1, 2, 3, 9, 10 or 11
    int bitsPerPixel = 0;     // pixel depth field
    int mapEntryBits = 0;     // colour-map entry size, 0 without a map
    bool rle = false;
    bool rightToLeft = false;
    bool alphaFlattened = false;  // alpha was applied and changed the picture (not all opaque)
    bool premultiplied = false;   // ... and it was premultiplied
    int extensionAlphaType = -1;  // attributes type of the extension area, -1 without one
};

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;  // 1 or 3
    PixelFormat format = PixelFormat::Gray;
    bool bottomUp = false;
    std::size_t pitch = 0;
    const std::uint8_t* pixels = nullptr;
    SourceInfo source;

    // Whatever keeps `pixels` valid: our own buffer or the file mapping.
    // Empty when the pixels are a view into caller-owned input bytes.
    std::shared_ptr<const void> owner;

    // Pointer to row y of the picture, y = 0 being the top row.
    const std::uint8_t* row(std::uint32_t y) const {
        const std::uint32_t stored = bottomUp ? height - 1 - y : y;
        return pixels + std::size_t(stored) * pitch;
    }
};

struct Decoded {
    ErrorKind error = ErrorKind::None;
    std::string message;  // empty on success
    // NotTga only: what the file is instead when it carries another image
    // format's signature ("a PNG image"; message then says "is a PNG image,
    // not a TGA file"), otherwise null.
    const char* otherFormat = nullptr;
    Image image;
    Metadata metadata;  // the image ID and extension area (TgaMetadata.h)
    explicit operator bool() const { return error == ErrorKind::None; }
};

// Decodes `size` bytes at `data`. Never reads outside them; may return an
// image whose pixels point into them (see above).
Decoded decode(const std::uint8_t* data, std::size_t size, const Limits& limits = {});

// Maps the file read-only and decodes it. The image keeps the mapping alive.
// If another process truncates the file while it is mapped, reading the lost
// pages raises SIGBUS: a program that cares installs a handler for it.
Decoded decodeFile(const std::string& path, const Limits& limits = {});

// Files up to this size are read by decodeFileInto, larger ones mapped.
inline constexpr std::size_t kReadIntoLimit = std::size_t(2) << 20;

// decodeFile for a caller that converts many files in a row: a file up to
// kReadIntoLimit is read into buffer (grown as needed, kept by the caller for
// the next file) and the image may point into it, so it is valid until
// buffer changes; a larger file is mapped as decodeFile does. Mapping and
// unmapping a small file in a process with several threads costs more than
// copying it (each unmapping interrupts the other CPUs).
//
// The buffer is never cleared: the file's bytes overwrite it. Zeroing it
// first, as a std::vector's resize does, was a pass over 2 MiB for a 1080p
// 8-bit file that the encoder's floor does not make.
struct ReadBuffer {
    std::shared_ptr<std::uint8_t> bytes;
    std::size_t capacity = 0;
};
Decoded decodeFileInto(const std::string& path, const Limits& limits, ReadBuffer& buffer);

// An upper bound on the bytes decode() may allocate for the pixels, from the
// first 18 bytes of a file alone (width x height x 4); 0 when size < 18.
// Trusts the header: only for planning, never for bounds.
std::uint64_t decodedBytesBound(const std::uint8_t* header, std::size_t size);

// Short English text for an error kind, e.g. "corrupt or truncated TGA data".
const char* errorKindText(ErrorKind kind);

}  // namespace vt::tga
