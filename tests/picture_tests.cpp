// The window's one JPEG decoder, on each system: the diagram's pixels, a
// large picture scaled down while decoding, and everything it refuses with
// the reason the user is shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/jpeg_picture.h"
#include "temp_folder.h"
#include "test_support.h"

namespace corvalen::test {
namespace {

const std::string kDiagram = std::string(CORVALEN_ASSETS) + "/DS2430.jpg";

TEST(JpegPicture, TheDiagramDecodesToItsPixels) {
  const Result<Image> picture = DecodeJpegFile(kDiagram, 145, 67);
  ASSERT_TRUE(picture.ok()) << picture.reason();
  const Image& image = picture.value();
  EXPECT_EQ(image.width, 145);
  EXPECT_EQ(image.height, 67);
  ASSERT_EQ(image.rgb.size(), 145u * 67u * 3u);
  for (int c = 0; c < 3; ++c) EXPECT_GE(image.rgb[static_cast<size_t>(c)], 240) << "its white corner";
  size_t dark = 0;
  for (size_t i = 0; i < image.rgb.size(); i += 3) dark += image.rgb[i] < 128 ? 1 : 0;
  EXPECT_GT(dark, image.rgb.size() / 3 / 30) << "its lines";
}

TEST(JpegPicture, ALargePictureIsScaledDownWhileDecodingAndStillCoversItsPlace) {
  struct {
    int fit_width, fit_height, width, height;
  } cases[] = {
      {145, 67, 145, 67}, {72, 33, 73, 34}, {36, 16, 37, 17}, {1, 1, 19, 9}, {0, 0, 145, 67}, {400, 300, 145, 67},
  };
  for (const auto& c : cases) {
    const Result<Image> picture = DecodeJpegFile(kDiagram, c.fit_width, c.fit_height);
    ASSERT_TRUE(picture.ok()) << picture.reason();
    EXPECT_EQ(picture.value().width, c.width) << c.fit_width << "x" << c.fit_height;
    EXPECT_EQ(picture.value().height, c.height) << c.fit_width << "x" << c.fit_height;
  }
}

TEST(JpegPicture, WhatCannotBeShownIsRefusedWithItsReason) {
  TempFolder folder("corvalen-picture");
  std::ifstream diagram(kDiagram, std::ios::binary);
  const std::string whole{std::istreambuf_iterator<char>(diagram), {}};
  struct {
    const char* what;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"not a JPEG", "GIF89a not a jpeg at all", "Not a JPEG file"},
      {"empty", "", "Empty input file"},
      {"cut inside its header", whole.substr(0, 20), "contains no image"},
      {"a forged header", DiagramClaiming(26000, 26000), "picture too large (26000x26000)"},
  };
  for (const auto& c : cases) {
    const std::string path = folder.path() + "/picture.jpg";
    std::ofstream(path, std::ios::binary) << c.bytes;
    const Result<Image> picture = DecodeJpegFile(path, 145, 67);
    EXPECT_FALSE(picture.ok()) << c.what;
    EXPECT_NE(picture.reason().find(c.says), std::string::npos) << c.what << ": " << picture.reason();
  }
  const Result<Image> missing = DecodeJpegFile(folder.path() + "/missing.jpg", 145, 67);
  EXPECT_FALSE(missing.ok());
  EXPECT_FALSE(missing.reason().empty());
  const Result<Image> folder_itself = DecodeJpegFile(folder.path(), 145, 67);
  EXPECT_FALSE(folder_itself.ok()) << "a folder is no picture";
}

}  // namespace
}  // namespace corvalen::test
