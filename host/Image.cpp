// Premultiplication, PNG files through stb, resizing and contact strips.
#include "host/Image.h"

#include <algorithm>
#include <cmath>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_FAILURE_USERMSG
#define STBI_WINDOWS_UTF8  // paths are UTF-8 on every platform
#define STBIW_WINDOWS_UTF8
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_easy_font.h>
#pragma GCC diagnostic pop

namespace fxhost {

// Adding 127 before dividing by 255 rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100.
// Alpha itself is unchanged, and the loop condition skips an incomplete pixel at the end.
void Premultiply(std::vector<std::uint8_t>& rgba) {
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const unsigned a = rgba[i + 3];
        for (int c = 0; c < 3; ++c) rgba[i + c] = static_cast<std::uint8_t>((rgba[i + c] * a + 127) / 255);
    }
}

// Inverse of Premultiply up to rounding: 100 at alpha 128 gives 25564 / 128 = 199, which
// premultiplies to 100 again. With alpha 0 the colour cannot be recovered, so it becomes black and
// the division is avoided.
void Unpremultiply(std::vector<std::uint8_t>& rgba) {
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const unsigned a = rgba[i + 3];
        for (int c = 0; c < 3; ++c) {
            if (a == 0) {
                rgba[i + c] = 0;
                continue;
            }
            // Premultiplied colour above alpha is invalid; clamp rather than wrap.
            const unsigned v = (rgba[i + c] * 255u + a / 2) / a;
            // A colour of 150 over alpha 100 gives 383; the bare cast would wrap it to 127, the
            // clamp makes it 255.
            rgba[i + c] = static_cast<std::uint8_t>(std::min(v, 255u));
        }
    }
}

// `image` must not be null and is written only after decoding succeeds; `error` may be null.
bool LoadPng(const std::string& path, Image* image, std::string* error) {
    int w = 0, h = 0, channels = 0;
    // The final 4 makes stb expand every file to RGBA, so the buffer size below does not depend on
    // `channels`, the file's own count.
    stbi_uc* data = stbi_load(path.c_str(), &w, &h, &channels, 4);
    if (!data) {
        if (error) *error = path + ": " + (stbi_failure_reason() ? stbi_failure_reason() : "cannot read PNG");
        return false;
    }
    image->width = w;
    image->height = h;
    image->rgba.assign(data, data + static_cast<std::size_t>(w) * h * 4);
    stbi_image_free(data);
    Premultiply(image->rgba);
    return true;
}

bool SavePng(const std::string& path, const Image& image, std::string* error) {
    if (image.Empty()) {
        if (error) *error = path + ": empty image";
        return false;
    }
    // The conversion runs on a copy, so the caller's image stays premultiplied.
    std::vector<std::uint8_t> straight = image.rgba;
    Unpremultiply(straight);
    if (!stbi_write_png(path.c_str(), image.width, image.height, 4, straight.data(), image.width * 4)) {
        if (error) *error = path + ": cannot write PNG";
        return false;
    }
    return true;
}

// Each output pixel is the plain average of the source pixels its box touches. From 5 columns to
// 2, the boxes are columns 0 to 2 and 2 to 4, so column 2 counts in both. Enlarging 2 columns to 4
// repeats each one twice.
Image Resize(const Image& src, int width, int height) {
    Image out(width, height);
    if (src.Empty() || width <= 0 || height <= 0) return out;
    const double sx = static_cast<double>(src.width) / width;
    const double sy = static_cast<double>(src.height) / height;
    for (int y = 0; y < height; ++y) {
        const int y0 = static_cast<int>(y * sy);
        // The end is exclusive. At least one row is kept, as with the columns below, so `n` is
        // never zero.
        const int y1 = std::max(y0 + 1, std::min(src.height, static_cast<int>(std::ceil((y + 1) * sy))));
        for (int x = 0; x < width; ++x) {
            const int x0 = static_cast<int>(x * sx);
            const int x1 = std::max(x0 + 1, std::min(src.width, static_cast<int>(std::ceil((x + 1) * sx))));
            unsigned sum[4] = {0, 0, 0, 0};
            for (int yy = y0; yy < y1; ++yy)
                for (int xx = x0; xx < x1; ++xx) {
                    const std::uint8_t* p = src.Pixel(xx, yy);
                    for (int c = 0; c < 4; ++c) sum[c] += p[c];
                }
            const unsigned n = static_cast<unsigned>((y1 - y0) * (x1 - x0));
            std::uint8_t* o = out.Pixel(x, y);
            // Adding half of `n` rounds to nearest: four pixels summing to 510 give 512 / 4 = 128.
            for (int c = 0; c < 4; ++c) o[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
        }
    }
    return out;
}

// The first frame sets the thumbnail shape, so frames of other proportions are stretched to it. At
// height 90, 1920x1080 frames become 160 wide, and four of them make a strip of 650 by 94 with the
// gaps.
Image ContactStrip(const std::vector<Image>& frames, int count, int thumbHeight) {
    if (frames.empty() || count <= 0 || thumbHeight <= 0 || frames[0].Empty()) return Image();
    count = std::min<int>(count, static_cast<int>(frames.size()));
    const int thumbWidth =
        std::max(1, static_cast<int>(std::lround(static_cast<double>(frames[0].width) * thumbHeight / frames[0].height)));
    const int gap = 2;
    Image strip(count * thumbWidth + (count + 1) * gap, thumbHeight + 2 * gap);
    for (int i = 0; i < strip.width * strip.height; ++i) {
        std::uint8_t* p = &strip.rgba[static_cast<std::size_t>(i) * 4];
        p[0] = p[1] = p[2] = 24;
        p[3] = 255;
    }
    // Ten frames at a count of four pick 0, 3, 6 and 9. A count of one takes the first frame,
    // which also avoids dividing by zero.
    for (int i = 0; i < count; ++i) {
        // Evenly spread over the clip, first and last frame included.
        const std::size_t pick =
            count == 1 ? 0 : static_cast<std::size_t>(std::lround(static_cast<double>(i) * (frames.size() - 1) / (count - 1)));
        const Image thumb = Resize(frames[pick], thumbWidth, thumbHeight);
        const int ox = gap + i * (thumbWidth + gap);
        for (int y = 0; y < thumbHeight; ++y)
            for (int x = 0; x < thumbWidth; ++x) {
                const std::uint8_t* s = thumb.Pixel(x, y);
                std::uint8_t* d = strip.Pixel(ox + x, gap + y);
                const unsigned inv = 255u - s[3];
                // Source-over for premultiplied colour: 100 at alpha 128 over the background 24
                // gives 100 + 12 = 112. Alpha is left out because the strip is already opaque.
                for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>(std::min(255u, s[c] + (d[c] * inv + 127) / 255));
            }
    }
    return strip;
}

Image SolidImage(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Image image(width, height);
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        image.rgba[i] = r;
        image.rgba[i + 1] = g;
        image.rgba[i + 2] = b;
        image.rgba[i + 3] = 255;
    }
    return image;
}

// Negative offsets skip the hidden part of the source: with `ox` at -10, source column 10 lands on
// target column 0. A source wholly outside draws nothing.
void Composite(Image& target, const Image& source, int ox, int oy) {
    for (int y = std::max(0, -oy); y < source.height && oy + y < target.height; ++y)
        for (int x = std::max(0, -ox); x < source.width && ox + x < target.width; ++x) {
            const std::uint8_t* s = source.Pixel(x, y);
            std::uint8_t* d = target.Pixel(ox + x, oy + y);
            const unsigned inv = 255u - s[3];
            // Alpha goes through the same formula as colour, so a transparent target gains
            // coverage. The minimum catches colours that exceed their alpha.
            for (int c = 0; c < 4; ++c) d[c] = static_cast<std::uint8_t>(std::min(255u, s[c] + (d[c] * inv + 127) / 255));
        }
}

void DrawText(Image& target, int ox, int oy, const std::string& text, int scale, std::uint8_t grey) {
    // The font builds glyphs from axis-aligned quads: four vertices of x, y, z and a colour each.
    struct Vertex {
        float x, y, z;
        unsigned char colour[4];
    };
    // Reserves 70 quads per character; the four extra vertices keep the buffer non-empty for empty
    // text.
    std::vector<Vertex> quads(text.size() * 70 * 4 + 4);
    // The font functions take a non-const char pointer, hence the copy.
    std::string line = text;
    unsigned char colour[4] = {grey, grey, grey, 255};
    // The result counts quads, not vertices, and the size passed in is in bytes.
    const int count = stb_easy_font_print(0, 0, &line[0], colour, quads.data(),
                                          static_cast<int>(quads.size() * sizeof(Vertex)));
    for (int q = 0; q < count; ++q) {
        // Vertices 0 and 2 are opposite corners, top-left and bottom-right, which is enough to
        // fill the rectangle.
        const Vertex* v = &quads[static_cast<std::size_t>(q) * 4];
        const int x0 = ox + static_cast<int>(std::lround(v[0].x * scale)), y0 = oy + static_cast<int>(std::lround(v[0].y * scale));
        const int x1 = ox + static_cast<int>(std::lround(v[2].x * scale)), y1 = oy + static_cast<int>(std::lround(v[2].y * scale));
        // Clips to the target and overwrites without blending; the far edges are exclusive, so
        // adjoining quads do not overlap.
        for (int y = std::max(0, y0); y < std::min(target.height, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(target.width, x1); ++x) {
                std::uint8_t* d = target.Pixel(x, y);
                d[0] = d[1] = d[2] = grey;
                d[3] = 255;
            }
    }
}

// Measures in font units and then scales, matching DrawText at the same `scale`.
int TextWidth(const std::string& text, int scale) {
    std::string line = text;
    return stb_easy_font_width(&line[0]) * scale;
}

// Any single line of text would do as the sample; it is an array because the font function wants a
// writable pointer.
int TextHeight(int scale) {
    char sample[] = "Ag";
    return stb_easy_font_height(sample) * scale;
}

}  // namespace fxhost
