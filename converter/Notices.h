// What every program prints after its version: whose code it contains and
// where the licences are. The BSD and MIT licences of that code ask for their
// notices in a binary's documentation, and the IJG's for the sentence below
// word for word; the full texts go into the installed copyright file.
// Header-only, no Qt: the converter and the window print the same lines.
#pragma once

namespace vt {

inline constexpr const char* kNoticesText =
    "Copyright (c) 2026 Vantorel developers. MIT licence.\n"
    "Contains CLI11 (BSD-3-Clause), nlohmann/json (MIT) and libjpeg-turbo\n"
    "(IJG, BSD-3-Clause, zlib): this software is based in part on the work of the\n"
    "Independent JPEG Group. Their copyright notices and licences are in the file\n"
    "share/doc/vantorel/copyright of the installed tree\n"
    "(/usr/share/doc/vantorel/copyright from the package).\n";

}  // namespace vt
