#include "app/jpeg_picture.h"

#include <csetjmp>
#include <cstdio>

#include "core/picture_size.h"
#include "os/file_io.h"

extern "C" {
#include <jpeglib.h>
}

namespace corvalen {
namespace {

// The most a file may hold to be read as a picture at all.
constexpr size_t kMostBytes = 64u << 20;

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

// The decoding itself, between setjmp and the last libjpeg call: nothing
// here owns anything a longjmp would skip the destructor of.
bool Decode(jpeg_decompress_struct* cinfo, ErrorManager* err, const std::vector<uint8_t>& bytes, int fit_width,
            int fit_height, Image* image) {
  if (setjmp(err->jump)) return false;
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(cinfo, TRUE);
  if (const std::string refused = PictureSizeRefusal(cinfo->image_width, cinfo->image_height); !refused.empty()) {
    std::snprintf(err->message, sizeof err->message, "%s", refused.c_str());
    return false;
  }
  cinfo->scale_num = 1;
  cinfo->scale_denom = ScaleDenominator(cinfo->image_width, cinfo->image_height, fit_width, fit_height);
  cinfo->out_color_space = JCS_RGB;
  jpeg_start_decompress(cinfo);
  image->width = static_cast<int>(cinfo->output_width);
  image->height = static_cast<int>(cinfo->output_height);
  const size_t stride = static_cast<size_t>(cinfo->output_width) * 3;
  image->rgb.resize(stride * cinfo->output_height);
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = image->rgb.data() + stride * cinfo->output_scanline;
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

}  // namespace

Result<Image> DecodeJpegFile(const std::string& path, int fit_width, int fit_height) {
  std::vector<uint8_t> bytes;
  if (FileStatus s = ReadFileStart(path, kMostBytes, &bytes); !s.ok()) return Result<Image>::Failed(s.Reason());
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnJpegError;
  err.pub.emit_message = OnJpegWarning;
  Image image;
  const bool decoded = Decode(&cinfo, &err, bytes, fit_width, fit_height, &image);
  jpeg_destroy_decompress(&cinfo);
  if (!decoded) return Result<Image>::Failed(err.message);
  return image;
}

}  // namespace corvalen
