#pragma once
// Small files of other image formats, each saved under a .tga name (made
// with ImageMagick), and what the converter must call them.
#include <string>
#include <vector>

namespace vt::test {

struct OtherFormatFile {
    std::string name;  // in VT_NOT_TGA_DIR
    std::string kind;  // "a PNG image"
};

inline std::vector<OtherFormatFile> otherFormatFiles() {
    return {{"png.tga", "a PNG image"},          {"jpeg.tga", "a JPEG image"},
            {"bmp-v3.tga", "a BMP image"},       {"bmp-v5.tga", "a BMP image"},
            {"gif.tga", "a GIF image"},          {"webp.tga", "a WebP image"},
            {"tiff-le.tga", "a TIFF image"},     {"tiff-be.tga", "a TIFF image"},
            {"dds.tga", "a DDS texture"},        {"psd.tga", "a Photoshop (PSD) image"}};
}

inline std::string otherFormatPath(const OtherFormatFile& f) { return std::string(VT_NOT_TGA_DIR) + "/" + f.name; }

}  // namespace vt::test
