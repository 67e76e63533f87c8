// Decodes a JPEG file with libjpeg. A broken file is an error returned to
// the caller, never the end of the process.
#pragma once
#include <QImage>
#include <string>

namespace corvalen {

// A diagram is small: a picture that claims more pixels than this on a side
// is refused before any decoding, so a forged header costs nothing.
constexpr int kMaxPictureSide = 8192;

// Decodes a regular file (a FIFO or device is refused without blocking).
// With `fit`, libjpeg scales a large picture down while decoding, to the
// smallest size that still covers `fit`. False with `error` describing the
// fault; `image` is then left as it was.
bool DecodeJpegFile(const std::string& path, QImage* image, std::string* error, QSize fit = {});

}  // namespace corvalen
