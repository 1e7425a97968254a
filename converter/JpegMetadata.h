// Carries a TGA file's metadata into the JPEG made of it: the comments and a
// printable image ID as a COM segment, author, date and time, software and
// job name as EXIF (built with libexif), and the pixel aspect ratio as the
// JFIF density with units 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "TgaMetadata.h"

namespace vt::jpeg {

// The EXIF block (starting "Exif\0\0") for the metadata's author, date,
// software and job name, with the tags EXIF requires beside them (its
// resolution mirrors the JFIF density: no unit, the pixel aspect); empty
// when the metadata has none of those four.
//
// EXIF text fields hold 7-bit ASCII only, so every byte of 0x80 and up in
// those fields is written as '?'; the COM segment keeps the comment and ID
// bytes as the file has them.
std::vector<std::uint8_t> exifBlock(const tga::Metadata& metadata, unsigned width, unsigned height);

// The text of the COM segment: the image ID, then the comment lines, one
// per line; empty when there are neither.
std::string commentText(const tga::Metadata& metadata);

// Writes into `out` the JPEG at `jpeg` with the metadata's segments right
// after its JFIF segment (EXIF, then COM) and the JFIF density set from a
// pixel aspect ratio other than 1:1. The JPEG must start with SOI and a JFIF
// APP0 segment, as TurboJPEG writes it; false with `error` otherwise.
bool addMetadata(const std::uint8_t* jpeg, std::size_t size, const tga::Metadata& metadata, unsigned width,
                 unsigned height, std::vector<std::uint8_t>& out, std::string& error);

}  // namespace vt::jpeg
