// Exit codes of vantorel-convert, shared with the app that runs it.
// Header-only: include it without linking anything.
#pragma once

namespace vt::convert {

inline constexpr int kExitOk = 0;
inline constexpr int kExitInternal = 1;         // encoder failure, out of memory
inline constexpr int kExitUsage = 2;            // bad command line
inline constexpr int kExitInputUnreadable = 3;  // input missing, not a regular file, or unreadable
inline constexpr int kExitNotTga = 4;           // not a TGA file, or an unsupported TGA variant
inline constexpr int kExitCorrupt = 5;          // corrupt or truncated TGA data
inline constexpr int kExitOutputUnwritable = 6; // output cannot be written
inline constexpr int kExitTooLarge = 7;         // image too large to convert
inline constexpr int kExitSameFile = 8;         // output names the input file

// One short English reason per exit code.
inline const char* ExitCodeReason(int code) {
    switch (code) {
        case kExitOk: return "converted";
        case kExitInternal: return "the conversion failed (encoder error or out of memory)";
        case kExitUsage: return "invalid command line";
        case kExitInputUnreadable: return "the input file is missing or unreadable";
        case kExitNotTga: return "not a TGA file, or a TGA variant that is not supported";
        case kExitCorrupt: return "corrupt or truncated TGA data";
        case kExitOutputUnwritable: return "the output file cannot be written";
        case kExitTooLarge: return "the image is too large to convert";
        case kExitSameFile: return "the output file is the input file";
        default: return "the converter failed";
    }
}

}  // namespace vt::convert
