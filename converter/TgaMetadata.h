// What a TGA file says about itself beyond its pixels: the image ID and the
// TGA 2.0 extension area (author, comments, date and time, job, software,
// pixel aspect ratio). Read from the file's bytes; nothing in them is
// trusted, every field is bounded and a field that makes no sense is left
// out rather than guessed at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vt::tga {

struct DateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

struct Metadata {
    // The image ID when it reads as text: printable ASCII (bytes 0x20 to
    // 0x7E), trailing NULs and blanks dropped. Writers also store binary
    // data there, which is left out.
    std::string imageId;
    // Up to 40 bytes each (41 when a writer fills the NUL's place too), the
    // bytes up to the field's NUL, control bytes and trailing blanks dropped; any byte other than a control byte is kept as it is (the
    // format says ASCII, writers store their own code page).
    std::string author;
    std::string jobName;
    std::string softwareId;
    // The software version as the file gives it: "2.50b" from 250 and 'b';
    // empty when both are 0 (or the letter is a blank).
    std::string softwareVersion;
    // The comment lines (four of up to 80 bytes in the file, read as the
    // fields above), trailing empty lines dropped, inner empty lines kept.
    std::vector<std::string> comments;
    // The date and time the file was saved; hasDate only when the stamp is a
    // real date and time (an all-zero stamp means "not set").
    bool hasDate = false;
    DateTime date;
    // Pixel width : pixel height, in lowest terms; 0:0 when not given.
    // 1:1 is square pixels.
    unsigned aspectNumerator = 0, aspectDenominator = 0;

    // True when no field above would show in a JPEG: square pixels and an
    // absent aspect ratio count as nothing.
    bool empty() const;
};

// Reads the metadata of a TGA file held in `size` bytes at `data`. The
// extension area counts where the decoder takes it: named by a TGA 2.0
// footer, after the header, the image ID and the colour map, and wholly
// before the footer. Anything else yields an empty Metadata.
Metadata readMetadata(const std::uint8_t* data, std::size_t size);

// The offset of the TGA 2.0 extension area named by the file's footer, or 0
// when there is none: it must start at `from` or later and lie wholly
// before the footer, and its size field must say 495 (494 and 0 count too).
std::size_t extensionAreaAt(const std::uint8_t* data, std::size_t size, std::size_t from);

// Offsets inside the 495-byte extension area.
namespace ext {
inline constexpr std::size_t kSize = 495;
inline constexpr std::size_t kAuthor = 2, kAuthorLength = 41;
inline constexpr std::size_t kComments = 43, kCommentLine = 81, kCommentLines = 4;
inline constexpr std::size_t kDate = 367;  // month, day, year, hour, minute, second: 16 bits each
inline constexpr std::size_t kJobName = 379, kJobNameLength = 41;
inline constexpr std::size_t kSoftwareId = 426, kSoftwareIdLength = 41;
inline constexpr std::size_t kSoftwareVersion = 467;  // 16-bit number x 100, then a letter
inline constexpr std::size_t kAspect = 474;           // 16-bit numerator, 16-bit denominator
}  // namespace ext

}  // namespace vt::tga
