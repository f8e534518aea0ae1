// The default window icon on Windows: the program's icon resource, whatever the embedded PNG
// holds. On Linux the PNG is decoded and a broken one leaves no icon; here the resource
// decides, so the same broken PNGs still give the 32 px image.

#include <gtest/gtest.h>

#include <string>

#include "manifest/app_manifest.hpp"
#include "manifest/window_icon.hpp"

namespace tessaly::manifest {
namespace {

TEST(WindowsWindowIcon, ComesFromTheIconResourceEvenWhenTheEmbeddedPngDoesNotDecode) {
  const std::string png = std::string(built_in_window_icon_png());
  const auto reference = derive_default_window_icon(png);
  ASSERT_TRUE(reference);
  EXPECT_EQ(reference->width, 32u);
  for (const std::string& icon : {std::string(), std::string("GIF89a"), png.substr(0, png.size() / 2)}) {
    ManifestSources sources = built_in_manifest_sources();
    sources.window_icon_png = icon;
    const auto manifest = assemble_app_manifest(sources, EmbeddedContent{});
    ASSERT_TRUE(manifest) << manifest.error();
    ASSERT_TRUE(manifest->default_window_icon);
    EXPECT_EQ(*manifest->default_window_icon, *reference);
  }
}

}  // namespace
}  // namespace tessaly::manifest
