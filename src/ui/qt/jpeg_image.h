// Decodes a JPEG file with libjpeg. A broken file is an error returned to
// the caller, never the end of the process.
#pragma once
#include <QImage>
#include <string>

#include "core/picture_size.h"
#include "os/file_io.h"

namespace corvalen {

// Decodes a regular file (a FIFO or device is refused without blocking).
// With `fit`, libjpeg scales a large picture down while decoding, to the
// smallest size that still covers `fit`. A file that cannot be opened fails
// at kOpen, one that cannot be decoded at kRead with libjpeg's words; `image`
// is then left as it was.
FileStatus DecodeJpegFile(const std::string& path, QImage* image, QSize fit = {});

}  // namespace corvalen
