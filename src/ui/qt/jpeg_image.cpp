#include "ui/qt/jpeg_image.h"


#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/picture_size.h"
#include "os/file_io.h"

extern "C" {
#include <jpeglib.h>
}

namespace corvalen {
namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg's default handler calls exit(); this one jumps back instead.
void OnJpegError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void OnJpegWarning(j_common_ptr, int) {}

}  // namespace

FileStatus DecodeJpegFile(const std::string& path, QImage* image, QSize fit) {
  std::FILE* opened = nullptr;
  if (FileStatus s = OpenRegularFile(path, &opened); !s.ok()) return s;
  std::unique_ptr<FILE, int (*)(FILE*)> file(opened, &std::fclose);
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnJpegError;
  err.pub.emit_message = OnJpegWarning;
  // Lives on the heap behind a volatile pointer so that it is still known
  // after a longjmp back here.
  QImage* volatile result = nullptr;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    delete result;
    return {FileStatus::kRead, 0, err.message};
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file.get());
  jpeg_read_header(&cinfo, TRUE);
  if (const std::string refused = PictureSizeRefusal(cinfo.image_width, cinfo.image_height); !refused.empty()) {
    std::snprintf(err.message, sizeof err.message, "%s", refused.c_str());
    std::longjmp(err.jump, 1);
  }
  cinfo.scale_num = 1;
  cinfo.scale_denom = ScaleDenominator(cinfo.image_width, cinfo.image_height, fit.width(), fit.height());
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  result = new QImage(static_cast<int>(cinfo.output_width),
                      static_cast<int>(cinfo.output_height), QImage::Format_RGB888);
  if (result->isNull()) {
    std::snprintf(err.message, sizeof err.message, "picture too large (%ux%u)",
                  cinfo.output_width, cinfo.output_height);
    std::longjmp(err.jump, 1);
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = result->scanLine(static_cast<int>(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  *image = *result;
  delete result;
  return {};
}

}  // namespace corvalen
