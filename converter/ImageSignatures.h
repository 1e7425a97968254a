// What a file that is not a TGA is instead, from the signature other image
// formats put at their start. Header-only.
//
// A TGA has no signature: its first byte is the image ID length, which may
// be anything, and its second the colour-map type, 0 or 1. So a signature
// is looked for only once the TGA header has been refused; no signature
// below has 0 or 1 as its second byte, so none of them can start a valid
// TGA, and a valid TGA is never refused for what its first bytes look like.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vt::tga {

namespace signature_detail {

inline bool startsWith(const std::uint8_t* data, std::size_t size, const char* sig, std::size_t n,
                       std::size_t at = 0) {
    return size >= at + n && std::memcmp(data + at, sig, n) == 0;
}

inline std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace signature_detail

// "a PNG image", "a JPEG image", ... for a file that starts with another
// format's signature; null when none matches.
inline const char* otherImageKind(const std::uint8_t* data, std::size_t size) {
    using signature_detail::le32;
    using signature_detail::startsWith;
    if (!data) return nullptr;
    const auto is = [&](const char* sig, std::size_t n, std::size_t at = 0) { return startsWith(data, size, sig, n, at); };

    if (is("\x89PNG\r\n\x1a\n", 8)) return "a PNG image";
    if (is("\xFF\xD8\xFF", 3)) return "a JPEG image";
    if (is("GIF87a", 6) || is("GIF89a", 6)) return "a GIF image";
    if (is("RIFF", 4) && is("WEBP", 4, 8)) return "a WebP image";
    if (is("II*\0", 4) || is("MM\0*", 4) || is("II+\0", 4) || is("MM\0+", 4)) return "a TIFF image";
    // "BM" alone is too short to go by: the size of the header that follows
    // it must be one that BMP writers use.
    if (is("BM", 2) && size >= 18) {
        switch (le32(data + 14)) {
            case 12: case 16: case 40: case 52: case 56: case 64: case 108: case 124: return "a BMP image";
            default: break;
        }
    }
    if (is("DDS ", 4) && size >= 8 && le32(data + 4) == 124) return "a DDS texture";
    if (is("8BPS\0\1", 6)) return "a Photoshop (PSD) image";
    if (is("8BPS\0\2", 6)) return "a Photoshop (PSB) image";
    if (is("qoif", 4)) return "a QOI image";
    if (is("\x76\x2F\x31\x01", 4)) return "an OpenEXR image";
    if (is("\xABKTX 11\xBB\r\n\x1a\n", 12) || is("\xABKTX 20\xBB\r\n\x1a\n", 12)) return "a KTX texture";
    return nullptr;
}

}  // namespace vt::tga
