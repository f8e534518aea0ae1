// Linux: the default window icon is the compiled-in PNG, decoded with libpng.

#include <png.h>

#include <limits>

#include "manifest/window_icon.hpp"

namespace tessaly::manifest {

std::optional<RgbaImage> decode_png_rgba(std::string_view png_bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png_bytes.data(), png_bytes.size()) == 0) {
    return std::nullopt;
  }
  // 8-bit sRGB with straight alpha, whatever the file's colour type and depth.
  image.format = PNG_FORMAT_RGBA;
  // Sized in size_t: libpng's own size macros compute in 32 bits.
  const std::size_t row_bytes = std::size_t{image.width} * 4;
  if (image.height != 0 && row_bytes > std::numeric_limits<std::size_t>::max() / image.height) {
    png_image_free(&image);
    return std::nullopt;
  }
  RgbaImage decoded{.width = image.width, .height = image.height, .pixels = {}};
  decoded.pixels.resize(row_bytes * image.height);
  if (png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  return decoded;
}

std::optional<RgbaImage> derive_default_window_icon(std::string_view png_bytes) {
  return decode_png_rgba(png_bytes);
}

}  // namespace tessaly::manifest
