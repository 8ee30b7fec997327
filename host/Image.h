// RGBA8 pictures on the host side: premultiplied in memory, top row first, as a person reads a
// PNG. PNG files hold straight alpha, so loading premultiplies and saving un-premultiplies; both
// conversions round to nearest, which makes premultiplied -> straight -> premultiplied lossless.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fxhost {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, premultiplied, top row first

    Image() = default;
    Image(int w, int h) : width(w), height(h), rgba(static_cast<std::size_t>(w) * h * 4, 0) {}
    bool Empty() const { return width <= 0 || height <= 0; }
    std::uint8_t* Pixel(int x, int y) { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
    const std::uint8_t* Pixel(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

void Premultiply(std::vector<std::uint8_t>& rgba);
void Unpremultiply(std::vector<std::uint8_t>& rgba);

// Loads any 8- or 16-bit PNG (grey, palette, RGB, RGBA) as a premultiplied RGBA8 image.
bool LoadPng(const std::string& path, Image* image, std::string* error);
// Writes a straight-alpha RGBA PNG.
bool SavePng(const std::string& path, const Image& image, std::string* error);

// Box-filtered resize of a premultiplied image (filtering premultiplied colour keeps edges clean).
Image Resize(const Image& source, int width, int height);
// Up to `count` frames picked evenly from `frames`, scaled to `thumbHeight` rows and laid side
// by side with a 2-pixel gap, over an opaque dark background so transparency reads as dark.
Image ContactStrip(const std::vector<Image>& frames, int count, int thumbHeight);

// An opaque picture of one colour.
Image SolidImage(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b);
// Lays the premultiplied `source` over `target` with its top-left corner at (x, y), clipped.
void Composite(Image& target, const Image& source, int x, int y);
// A line of plain ASCII text in a small built-in font, `scale` pixels per font unit, opaque.
void DrawText(Image& target, int x, int y, const std::string& text, int scale, std::uint8_t grey);
int TextWidth(const std::string& text, int scale);
int TextHeight(int scale);

}  // namespace fxhost
