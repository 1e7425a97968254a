// libFuzzer target for the TGA decoder's in-memory API.
//
// Every input goes through vt::tga::decode() with a fixed memory bound, so a
// header that declares a huge image must be refused before anything big is
// allocated (the run also passes -malloc_limit_mb to catch one that is not).
// On success every byte the image claims to own is read, so a view that runs
// past the input or a buffer shorter than pitch * height shows up under
// AddressSanitizer, and the image's own promises are checked: a broken one
// aborts and counts as a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "TgaDecoder.h"

namespace {

// Kept below 4 MiB on purpose: the decoder takes buffers of that size and
// more straight from mmap, where AddressSanitizer puts no red zones, so an
// overrun there could go unseen. Below it every buffer comes from the
// instrumented heap. Images that need more are refused as too large, through
// the same checks that refuse any other oversized header.
constexpr std::uint64_t kMaxDecodedBytes = (std::uint64_t(4) << 20) - 64;
constexpr std::uint32_t kMaxSide = 65500;

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "decoder broke its promise: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vt::tga::Limits limits;
    limits.maxSide = kMaxSide;
    limits.maxBytes = kMaxDecodedBytes;
    const vt::tga::Decoded d = vt::tga::decode(data, size, limits);
    if (!d) {
        if (d.error == vt::tga::ErrorKind::None) broken("failure without an error kind");
        if (d.message.empty()) broken("failure without a message");
        if (d.image.pixels) broken("failure with pixels");
        return 0;
    }
    const vt::tga::Image& img = d.image;
    if (img.width == 0 || img.height == 0) broken("empty image");
    if (img.width > kMaxSide || img.height > kMaxSide) broken("side above the limit");
    const int bpp = vt::tga::bytesPerPixel(img.format);
    if (img.channels != (img.format == vt::tga::PixelFormat::Gray ? 1 : 3)) broken("channels do not match the format");
    const std::size_t rowBytes = std::size_t(img.width) * std::size_t(bpp);
    if (img.pitch < rowBytes) broken("pitch shorter than a row");
    if (std::uint64_t(rowBytes) * img.height > kMaxDecodedBytes) broken("image above the byte limit");
    if (!img.pixels) broken("success without pixels");
    // A view into the input must lie inside it.
    if (!img.owner) {
        const std::uint8_t* first = img.pixels;
        const std::uint8_t* last = img.pixels + img.pitch * (img.height - 1) + rowBytes;
        if (first < data || last > data + size) broken("view outside the input");
    }
    // Read every byte of every row, top to bottom.
    unsigned sum = 0;
    for (std::uint32_t y = 0; y < img.height; ++y) {
        const std::uint8_t* row = img.row(y);
        for (std::size_t x = 0; x < rowBytes; ++x) sum += row[x];
    }
    // Keep the reads from being optimised away.
    static volatile unsigned sink;
    sink = sum;
    return 0;
}
