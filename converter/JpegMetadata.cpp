#include "JpegMetadata.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <libexif/exif-data.h>

namespace vt::jpeg {
namespace {

// The JFIF APP0 segment TurboJPEG writes: SOI, then FF E0, length 16,
// "JFIF\0", version, units, X density, Y density, thumbnail size 0x0.
constexpr std::size_t kJfifEnd = 2 + 2 + 16;
constexpr std::size_t kJfifUnits = 13, kJfifXDensity = 14, kJfifYDensity = 16;

// A segment's payload is at most 65533 bytes (its length field counts itself).
constexpr std::size_t kMaxPayload = 65533;

std::string asciiOnly(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    return out;
}

struct ExifDataDeleter {
    void operator()(ExifData* d) const { exif_data_unref(d); }
};
struct ExifMemDeleter {
    void operator()(ExifMem* m) const { exif_mem_unref(m); }
};

void addEntry(ExifData* data, ExifMem* mem, ExifIfd ifd, ExifTag tag, ExifFormat format, const void* bytes,
              std::size_t size) {
    ExifEntry* entry = exif_entry_new_mem(mem);
    if (!entry) return;
    entry->data = static_cast<unsigned char*>(exif_mem_alloc(mem, ExifLong(size)));
    if (entry->data) {
        std::memcpy(entry->data, bytes, size);
        entry->size = unsigned(size);
        entry->components = format == EXIF_FORMAT_ASCII ? size : size / exif_format_get_size(format);
        entry->format = format;
        entry->tag = tag;
        exif_content_add_entry(data->ifd[ifd], entry);
    }
    exif_entry_unref(entry);  // the content holds it now
}

void addText(ExifData* data, ExifMem* mem, ExifIfd ifd, ExifTag tag, const std::string& text) {
    const std::string ascii = asciiOnly(text);
    addEntry(data, mem, ifd, tag, EXIF_FORMAT_ASCII, ascii.c_str(), ascii.size() + 1);  // with its NUL
}

// The entry for tag, made with libexif's default value when missing.
ExifEntry* entryFor(ExifData* data, ExifMem* mem, ExifIfd ifd, ExifTag tag) {
    if (ExifEntry* e = exif_content_get_entry(data->ifd[ifd], tag)) return e;
    ExifEntry* e = exif_entry_new_mem(mem);
    if (!e) return nullptr;
    // Added first: the default value is written in the byte order of the
    // data it belongs to.
    exif_content_add_entry(data->ifd[ifd], e);
    const bool added = e->parent != nullptr;
    if (added) exif_entry_initialize(e, tag);
    exif_entry_unref(e);  // the content holds it, if it took it
    return added ? e : nullptr;
}

void setNumber(ExifData* data, ExifMem* mem, ExifIfd ifd, ExifTag tag, unsigned value) {
    ExifEntry* e = entryFor(data, mem, ifd, tag);
    if (!e || !e->data || e->components != 1) return;
    const ExifByteOrder order = exif_data_get_byte_order(data);
    switch (e->format) {
        case EXIF_FORMAT_SHORT: exif_set_short(e->data, order, ExifShort(value)); break;
        case EXIF_FORMAT_LONG: exif_set_long(e->data, order, value); break;
        case EXIF_FORMAT_RATIONAL: exif_set_rational(e->data, order, ExifRational{value, 1}); break;
        default: break;
    }
}

void putBig16(std::uint8_t* p, unsigned v) {
    p[0] = std::uint8_t(v >> 8);
    p[1] = std::uint8_t(v);
}

void appendSegment(std::vector<std::uint8_t>& out, std::uint8_t marker, const std::uint8_t* payload,
                   std::size_t size) {
    const std::size_t at = out.size();
    out.resize(at + 4);
    out[at] = 0xFF;
    out[at + 1] = marker;
    putBig16(out.data() + at + 2, unsigned(size + 2));
    out.insert(out.end(), payload, payload + size);
}

}  // namespace

std::vector<std::uint8_t> exifBlock(const tga::Metadata& m, unsigned width, unsigned height) {
    std::string software = m.softwareId;
    if (!software.empty() && !m.softwareVersion.empty()) software += " " + m.softwareVersion;
    if (m.author.empty() && !m.hasDate && software.empty() && m.jobName.empty()) return {};

    std::unique_ptr<ExifMem, ExifMemDeleter> memory(exif_mem_new_default());
    if (!memory) return {};
    ExifMem* const mem = memory.get();
    std::unique_ptr<ExifData, ExifDataDeleter> data(exif_data_new_mem(mem));
    if (!data) return {};
    exif_data_set_byte_order(data.get(), EXIF_BYTE_ORDER_INTEL);
    if (!m.jobName.empty()) addText(data.get(), mem, EXIF_IFD_0, EXIF_TAG_IMAGE_DESCRIPTION, m.jobName);
    if (!software.empty()) addText(data.get(), mem, EXIF_IFD_0, EXIF_TAG_SOFTWARE, software);
    if (!m.author.empty()) addText(data.get(), mem, EXIF_IFD_0, EXIF_TAG_ARTIST, m.author);
    if (m.hasDate) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%04d:%02d:%02d %02d:%02d:%02d", m.date.year, m.date.month, m.date.day,
                      m.date.hour, m.date.minute, m.date.second);
        addText(data.get(), mem, EXIF_IFD_0, EXIF_TAG_DATE_TIME, stamp);
        // The stamp says when the image was made as well, which is what
        // photo managers sort by.
        addText(data.get(), mem, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, stamp);
    }
    // What EXIF requires beside them, from libexif's defaults; then the
    // resolution says what the JFIF density says (no unit, the pixel
    // aspect), so the two never disagree about the pixels' shape.
    exif_data_fix(data.get());
    const bool aspect = m.aspectNumerator && m.aspectDenominator;
    setNumber(data.get(), mem, EXIF_IFD_0, EXIF_TAG_X_RESOLUTION, aspect ? m.aspectDenominator : 1);
    setNumber(data.get(), mem, EXIF_IFD_0, EXIF_TAG_Y_RESOLUTION, aspect ? m.aspectNumerator : 1);
    setNumber(data.get(), mem, EXIF_IFD_0, EXIF_TAG_RESOLUTION_UNIT, 1);
    // libexif leaves these two out; its defaults for them are the JPEG's.
    entryFor(data.get(), mem, EXIF_IFD_0, EXIF_TAG_YCBCR_POSITIONING);
    entryFor(data.get(), mem, EXIF_IFD_EXIF, EXIF_TAG_COMPONENTS_CONFIGURATION);
    // A TGA names no colour space; sRGB is what every reader assumes of it.
    setNumber(data.get(), mem, EXIF_IFD_EXIF, EXIF_TAG_COLOR_SPACE, 1);
    setNumber(data.get(), mem, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, width);
    setNumber(data.get(), mem, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, height);
    unsigned char* bytes = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data.get(), &bytes, &size);
    std::vector<std::uint8_t> block;
    if (bytes && size <= kMaxPayload) block.assign(bytes, bytes + size);
    std::free(bytes);
    return block;
}

std::string commentText(const tga::Metadata& m) {
    std::string text = m.imageId;
    for (const std::string& line : m.comments) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

bool addMetadata(const std::uint8_t* jpeg, std::size_t size, const tga::Metadata& m, unsigned width,
                 unsigned height, std::vector<std::uint8_t>& out, std::string& error) {
    if (size < kJfifEnd || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || jpeg[2] != 0xFF || jpeg[3] != 0xE0 ||
        jpeg[4] != 0 || jpeg[5] != 16 || std::memcmp(jpeg + 6, "JFIF", 5) != 0) {
        error = "the encoder's output does not start with a JFIF segment";
        return false;
    }
    const std::vector<std::uint8_t> exif = exifBlock(m, width, height);
    std::string comment = commentText(m);
    if (comment.size() > kMaxPayload) comment.resize(kMaxPayload);

    out.clear();
    out.reserve(size + exif.size() + comment.size() + 8);
    out.assign(jpeg, jpeg + kJfifEnd);
    if (m.aspectNumerator && m.aspectDenominator && m.aspectNumerator != m.aspectDenominator) {
        // Units 0: the densities give the pixel aspect alone. A pixel w wide
        // and h high has 1/w pixels per unit across and 1/h down, so the
        // densities are h : w.
        out[kJfifUnits] = 0;
        putBig16(out.data() + kJfifXDensity, m.aspectDenominator);
        putBig16(out.data() + kJfifYDensity, m.aspectNumerator);
    }
    if (!exif.empty()) appendSegment(out, 0xE1, exif.data(), exif.size());
    if (!comment.empty())
        appendSegment(out, 0xFE, reinterpret_cast<const std::uint8_t*>(comment.data()), comment.size());
    out.insert(out.end(), jpeg + kJfifEnd, jpeg + size);
    return true;
}

}  // namespace vt::jpeg
