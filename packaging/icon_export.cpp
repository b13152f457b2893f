// Writes the launcher's menu icons in the hicolor sizes: from the page's
// vector emblem when one is given and readable, otherwise from the
// configuration's 32x32 window icon, so the menu shows the same emblem as the
// window and the tray.
//
//   b2-icon-export OUT_FOLDER [EMBLEM.svg]
//   -> OUT_FOLDER/<N>x<N>/apps/brimholt2.png for each size
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "config/app_config.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::array kSizes = {16, 22, 24, 32, 48, 64, 128, 256};

// The vector emblem drawn into the middle of a transparent square: menus
// expect square icons and the emblem is a little wider than high.
GdkPixbuf* from_svg(const std::string& svg, int size) {
  GError* error = nullptr;
  GdkPixbuf* drawn = gdk_pixbuf_new_from_file_at_scale(svg.c_str(), size, size, TRUE, &error);
  if (drawn == nullptr) {
    std::fprintf(stderr, "b2-icon-export: %s: %s\n", svg.c_str(), error != nullptr ? error->message : "unreadable");
    if (error != nullptr) g_error_free(error);
    return nullptr;
  }
  GdkPixbuf* square = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(square, 0);
  const int w = gdk_pixbuf_get_width(drawn);
  const int h = gdk_pixbuf_get_height(drawn);
  gdk_pixbuf_copy_area(drawn, 0, 0, w, h, square, (size - w) / 2, (size - h) / 2);
  g_object_unref(drawn);
  return square;
}

GdkPixbuf* from_window_icon(int size) {
  static const auto icon = b2::config::default_window_icon();
  GdkPixbuf* base = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                             icon.width * 4, nullptr, nullptr);
  // Whole multiples keep the drawn pixels crisp; other sizes are smoothed.
  const bool multiple = size >= icon.width && size % icon.width == 0;
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(base, size, size, multiple ? GDK_INTERP_NEAREST : GDK_INTERP_HYPER);
  g_object_unref(base);
  return scaled;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: b2-icon-export OUT_FOLDER [EMBLEM.svg]\n");
    return 2;
  }
  const fs::path out = argv[1];
  const std::string svg = argc == 3 ? argv[2] : "";
  for (const int size : kSizes) {
    GdkPixbuf* pixbuf = svg.empty() ? nullptr : from_svg(svg, size);
    if (pixbuf == nullptr) pixbuf = from_window_icon(size);
    const std::string dim = std::to_string(size) + "x" + std::to_string(size);
    const fs::path dir = out / dim / "apps";
    std::error_code ec;
    fs::create_directories(dir, ec);
    const std::string file = (dir / "brimholt2.png").string();
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr) != FALSE;
    g_object_unref(pixbuf);
    if (!saved) {
      std::fprintf(stderr, "b2-icon-export: %s: %s\n", file.c_str(), error != nullptr ? error->message : "not written");
      if (error != nullptr) g_error_free(error);
      return 1;
    }
  }
  return 0;
}
