// Decodes a JPEG file with libjpeg. A broken file is an error returned to
// the caller, never the end of the process.
#pragma once
#include <QImage>
#include <string>

namespace corvalen {

// False with `error` describing the fault; `image` is then left as it was.
bool DecodeJpegFile(const std::string& path, QImage* image, std::string* error);

}  // namespace corvalen
