// The default window icon decoded from the embedded PNG: the Linux way (Windows reads the
// program's icon resource instead and does not look at the PNG).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "manifest/app_manifest.hpp"
#include "manifest/window_icon.hpp"

namespace tessaly::manifest {
namespace {

TEST(AppManifest, IconThatDoesNotDecodeLeavesNoIconAndBuildingGoesOn) {
  const std::string png = std::string(built_in_window_icon_png());
  for (const std::string& icon : {std::string(), std::string("GIF89a"), png.substr(0, png.size() / 2)}) {
    ManifestSources sources = built_in_manifest_sources();
    sources.window_icon_png = icon;
    const auto manifest = assemble_app_manifest(sources, EmbeddedContent{});
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_FALSE(manifest->default_window_icon);
    EXPECT_EQ(manifest->identifier, "com.orvanta.tessaly.desktop");
  }
}

TEST(AppManifest, DecodesPngsOfOtherColourTypesToRgba) {
  // A 1 x 1 greyscale PNG (value 0x80), no alpha.
  const std::string grey(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01"
      "\x00\x00\x00\x01\x08\x00\x00\x00\x00\x3a\x7e\x9b\x55\x00\x00\x00\x0a\x49\x44\x41"
      "\x54\x78\x9c\x63\x68\x00\x00\x00\x82\x00\x81\x77\xcd\x72\xb6\x00\x00\x00\x00\x49"
      "\x45\x4e\x44\xae\x42\x60\x82",
      67);
  const auto image = decode_png_rgba(grey);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{0x80, 0x80, 0x80, 0xff}));
}

}  // namespace
}  // namespace tessaly::manifest
