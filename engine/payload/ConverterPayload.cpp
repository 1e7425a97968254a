// The converter's bytes as the build embedded them.
#include "AppError.h"
#include "Converter.h"

#ifdef VT_EMBEDDED_CONVERTER
// The payload is the half-open byte range from the start symbol up to the end symbol.
extern "C" const unsigned char vt_converter_payload_start[];
extern "C" const unsigned char vt_converter_payload_end[];
#endif

namespace vt {

bool HasEmbeddedConverter() {
#ifdef VT_EMBEDDED_CONVERTER
  const unsigned char* start = vt_converter_payload_start;
  const unsigned char* end = vt_converter_payload_end;
  // An empty range, with end equal to start, counts as no converter.
  return end > start;
#else
  return false;
#endif
}

std::vector<unsigned char> ConverterPayload() {
#ifdef VT_EMBEDDED_CONVERTER
  if (HasEmbeddedConverter())
    return std::vector<unsigned char>(vt_converter_payload_start, vt_converter_payload_end);
#endif
  // Reached when the build embeds nothing or the range is empty, so the caller gets AppError
  // kFileNotFound rather than an empty vector.
  throw AppError(err::kFileNotFound, "File not found: this build carries no converter");
}

}  // namespace vt
