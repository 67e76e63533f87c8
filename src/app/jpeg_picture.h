// The window's pictures: one JPEG decoder (libjpeg, on every system) with
// one set of rules, whose pixels a Picture shows as they are.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"

namespace corvalen {

// Pixels as Picture::SetImage takes them: rows from the top, three bytes
// (red, green, blue) a pixel.
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// Decodes a JPEG file: a regular file only (never waiting on a FIFO or a
// device), a picture that claims too large a size refused before any
// decoding, and a large one scaled down while decoding to the smallest
// reduction (1/2, 1/4, 1/8) that still covers fit_width x fit_height.
// Else why not: the file's own error, or the decoder's words.
Result<Image> DecodeJpegFile(const std::string& path, int fit_width, int fit_height);

}  // namespace corvalen
