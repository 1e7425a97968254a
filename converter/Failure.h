// The converter's words for a file it cannot convert: the exit code a decode
// error stands for and the message printed with it. Header-only, no Qt and no
// TurboJPEG, so the window can tell a user the converter's reason before the
// run without linking the encoder.
#pragma once

#include <string>

#include "ExitCodes.h"
#include "TgaDecoder.h"

namespace vt::convert {

inline int ExitCodeForDecodeError(tga::ErrorKind kind) {
    switch (kind) {
        case tga::ErrorKind::None: return kExitOk;
        case tga::ErrorKind::Unreadable: return kExitInputUnreadable;
        case tga::ErrorKind::NotTga: return kExitNotTga;
        case tga::ErrorKind::Corrupt: return kExitCorrupt;
        case tga::ErrorKind::TooLarge: return kExitTooLarge;
    }
    return kExitInternal;
}

// The reason of an exit code, with the detail in brackets when there is one.
inline std::string FailureMessage(int code, const std::string& detail) {
    std::string message = ExitCodeReason(code);
    if (!detail.empty()) message += " (" + detail + ")";
    return message;
}

// The message for a file the decoder refused. "is a PNG image, not a TGA
// file" says it all; the general reason in front would only blur it.
inline std::string DecodeFailureMessage(const tga::Decoded& d) {
    if (d.otherFormat) return d.message;
    return FailureMessage(ExitCodeForDecodeError(d.error), d.message);
}

}  // namespace vt::convert
