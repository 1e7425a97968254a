#include "TgaMetadata.h"

#include <cstdio>
#include <cstring>
#include <numeric>

namespace vt::tga {
namespace {

unsigned le16(const std::uint8_t* p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }
std::uint32_t le32(const std::uint8_t* p) { return std::uint32_t(le16(p)) | std::uint32_t(le16(p + 2)) << 16; }

// A text field: its bytes up to the first NUL (or its whole length), control
// bytes dropped, trailing blanks dropped. Writers pad with blanks or NULs.
std::string textField(const std::uint8_t* p, std::size_t length) {
    std::string s;
    for (std::size_t i = 0; i < length && p[i] != 0; ++i)
        if (p[i] >= 0x20 && p[i] != 0x7F) s.push_back(char(p[i]));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// A date and time that exists: a four-digit year, a day of that month, a
// time of day. A writer that does not set the stamp leaves it zero.
bool realDate(const DateTime& d) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d.year < 1 || d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1) return false;
    const int days = kDays[d.month - 1] + (d.month == 2 && leapYear(d.year) ? 1 : 0);
    return d.day <= days && d.hour <= 23 && d.minute <= 59 && d.second <= 59;
}

}  // namespace

std::size_t extensionAreaAt(const std::uint8_t* data, std::size_t size, std::size_t from) {
    if (size < 18 + 26) return 0;
    const std::uint8_t* footer = data + size - 26;
    if (std::memcmp(footer + 8, "TRUEVISION-XFILE", 16) != 0) return 0;
    const std::size_t ext = le32(footer);
    const std::size_t footerAt = size - 26;
    if (ext < from || ext > footerAt || footerAt - ext < ext::kSize) return 0;
    // Its size field should say 495; writers also put 494 (with all 495
    // bytes there) or 0, so those count too, anything else does not.
    const unsigned declared = le16(data + ext);
    if (declared != 495 && declared != 494 && declared != 0) return 0;
    return ext;
}

namespace {

// The extension area's offset, or 0 when the file has none where the
// decoder would take one (see readMetadata): after the header, the image
// ID and the colour map.
std::size_t extensionArea(const std::uint8_t* data, std::size_t size) {
    const std::size_t from = 18 + std::size_t(data[0]) +
                             (data[1] == 1 ? std::size_t(le16(data + 5)) * ((data[7] + 7u) / 8u) : 0);
    return extensionAreaAt(data, size, from);
}

}  // namespace

bool Metadata::empty() const {
    return imageId.empty() && author.empty() && jobName.empty() && softwareId.empty() && comments.empty() &&
           !hasDate && aspectNumerator == aspectDenominator;
}

Metadata readMetadata(const std::uint8_t* data, std::size_t size) {
    Metadata m;
    if (!data || size < 18) return m;

    // The image ID, when it is text.
    const std::size_t idLength = data[0];
    if (idLength && 18 + idLength <= size) {
        std::size_t n = idLength;
        const std::uint8_t* id = data + 18;
        while (n && (id[n - 1] == 0 || id[n - 1] == ' ')) --n;
        bool printable = n > 0;
        for (std::size_t i = 0; i < n && printable; ++i) printable = id[i] >= 0x20 && id[i] <= 0x7E;
        if (printable) m.imageId.assign(reinterpret_cast<const char*>(id), n);
    }

    const std::size_t at = extensionArea(data, size);
    if (!at) return m;
    const std::uint8_t* e = data + at;
    m.author = textField(e + ext::kAuthor, ext::kAuthorLength);
    m.jobName = textField(e + ext::kJobName, ext::kJobNameLength);
    m.softwareId = textField(e + ext::kSoftwareId, ext::kSoftwareIdLength);

    // Four lines of 80 bytes, each with room for its NUL. A writer that fills
    // a line's NUL place too loses nothing: each field is read to its end.
    for (std::size_t i = 0; i < ext::kCommentLines; ++i)
        m.comments.push_back(textField(e + ext::kComments + i * ext::kCommentLine, ext::kCommentLine));
    while (!m.comments.empty() && m.comments.back().empty()) m.comments.pop_back();

    const std::uint8_t* d = e + ext::kDate;
    m.date = {int(le16(d + 4)), int(le16(d)), int(le16(d + 2)), int(le16(d + 6)), int(le16(d + 8)), int(le16(d + 10))};
    m.hasDate = realDate(m.date);
    if (!m.hasDate) m.date = {};

    const unsigned version = le16(e + ext::kSoftwareVersion);
    const char letter = char(e[ext::kSoftwareVersion + 2]);
    if (version || (letter > ' ' && letter <= '~')) {
        char text[16];
        std::snprintf(text, sizeof text, "%u.%02u", version / 100, version % 100);
        m.softwareVersion = text;
        if (letter > ' ' && letter <= '~') m.softwareVersion.push_back(letter);
    }

    const unsigned num = le16(e + ext::kAspect), den = le16(e + ext::kAspect + 2);
    if (num && den) {
        const unsigned g = std::gcd(num, den);
        m.aspectNumerator = num / g;
        m.aspectDenominator = den / g;
    }
    return m;
}

}  // namespace vt::tga
