#include "Convert.h"

#include "ExitCodes.h"
#include "TgaDecoder.h"

namespace vt::convert {
namespace {

Result failure(int code, const std::string& file, const std::string& detail) {
    Result r;
    r.exitCode = code;
    r.file = file;
    r.message = ExitCodeReason(code);
    if (!detail.empty()) r.message += " (" + detail + ")";
    return r;
}

int exitCodeFor(tga::ErrorKind kind) {
    switch (kind) {
        case tga::ErrorKind::None: return kExitOk;
        case tga::ErrorKind::Unreadable: return kExitInputUnreadable;
        case tga::ErrorKind::NotTga: return kExitNotTga;
        case tga::ErrorKind::Corrupt: return kExitCorrupt;
        case tga::ErrorKind::TooLarge: return kExitTooLarge;
    }
    return kExitInternal;
}

}  // namespace

Result Converter::convertOne(const Options& options, const std::string& in, const std::string& out) {
    std::string error;
    if (jpeg::checkNotSameFile(in, out, error) != jpeg::WriteStatus::Ok)
        return failure(kExitSameFile, out, error);

    tga::Limits limits;
    limits.maxSide = jpeg::kMaxSide;
    tga::Decoded decoded = tga::decodeFile(in, limits);
    if (!decoded) return failure(exitCodeFor(decoded.error), in, decoded.message);

    if (!writer_.encode(decoded.image, options.quality, error)) return failure(kExitInternal, in, error);
    // Release the pixels (or the input mapping) before writing.
    decoded.image = {};

    if (jpeg::writeFileSafely(out, writer_.data(), writer_.size(), error) != jpeg::WriteStatus::Ok)
        return failure(kExitOutputUnwritable, out, error);
    return {};
}

}  // namespace vt::convert
