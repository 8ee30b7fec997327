// Host pictures: premultiplied <-> straight conversion, PNG files and contact strips.
#include <png.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/Image.h"

namespace {

using fxhost::Image;

// Checks that premultiplied pictures survive being turned into straight alpha, stored as PNG and
// loaded again, and that contact strips pick and place their frames evenly. The PNG test reads its
// file twice, once with libpng for the stored bytes and once with LoadPng for the round trip.
// Tests that write files take a path from TempPath, whose process id keeps parallel runs apart,
// and delete the file at the end.
std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("nox_host_" + std::to_string(::getpid()) + "_" + name)).string();
}

TEST(HostImage, EveryPremultipliedValueSurvivesTheTripThroughStraightAlpha) {
    // What fxhost writes to PNG must read back as the exact pixels the plugin produced.
    std::vector<std::uint8_t> px;
    // Covers each valid pair of colour and alpha, 32896 pixels in all, since a premultiplied
    // colour cannot exceed its alpha. An exact return is possible because rounding the straight
    // value to nearest shifts the result by at most 0.5 * a / 255. For p = 1, a = 3 the straight
    // value is 85, and 85 * 3 / 255 is 1 again.
    for (int a = 0; a < 256; ++a)
        for (int p = 0; p <= a; ++p) px.insert(px.end(), {std::uint8_t(p), std::uint8_t(a - p), 0, std::uint8_t(a)});
    std::vector<std::uint8_t> trip = px;
    fxhost::Unpremultiply(trip);
    fxhost::Premultiply(trip);
    ASSERT_EQ(trip.size(), px.size());
    for (std::size_t i = 0; i < px.size(); ++i) ASSERT_EQ(trip[i], px[i]) << "byte " << i;
}

TEST(HostImage, PngHoldsStraightAlphaAndReadsBackPremultiplied) {
    Image img(3, 2);
    const std::uint8_t pixels[6][4] = {{64, 32, 0, 128}, {0, 0, 0, 0},     {255, 255, 255, 255},
                                       {1, 2, 3, 4},     {10, 0, 10, 20}, {200, 100, 50, 250}};
    for (int i = 0; i < 6; ++i) std::copy(pixels[i], pixels[i] + 4, &img.rgba[i * 4]);
    const std::string path = TempPath("straight.png");
    std::string err;
    ASSERT_TRUE(fxhost::SavePng(path, img, &err)) << err;

    // Read the file with libpng to see what other tools see: straight colour, top row first.
    png_image raw;
    // libpng's simplified API needs the structure zeroed and its version set before the first
    // call.
    std::memset(&raw, 0, sizeof raw);
    raw.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&raw, path.c_str()));
    // Set after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it.
    raw.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> file(PNG_IMAGE_SIZE(raw));
    ASSERT_TRUE(png_image_finish_read(&raw, nullptr, file.data(), 0, nullptr));
    EXPECT_EQ(raw.width, 3u);
    EXPECT_EQ(raw.height, 2u);
    EXPECT_EQ(file[0], 128);  // 64 premultiplied at alpha 128 is 128 straight
    // 32 * 255 / 128 is 63.75, so this also catches truncation, which would give 63.
    EXPECT_EQ(file[1], 64);
    EXPECT_EQ(file[3], 128);

    Image back;
    ASSERT_TRUE(fxhost::LoadPng(path, &back, &err)) << err;
    EXPECT_EQ(back.width, 3);
    EXPECT_EQ(back.height, 2);
    EXPECT_EQ(back.rgba, img.rgba);
    std::remove(path.c_str());
}

TEST(HostImage, LoadingAMissingOrBrokenFileFailsWithItsName) {
    Image img;
    std::string err;
    EXPECT_FALSE(fxhost::LoadPng("/nonexistent/frame.png", &img, &err));
    EXPECT_NE(err.find("/nonexistent/frame.png"), std::string::npos);

    const std::string path = TempPath("broken.png");
    FILE* f = std::fopen(path.c_str(), "wb");
    // The first four bytes match the PNG signature and the fifth does not.
    std::fputs("\x89PNG not really", f);
    std::fclose(f);
    EXPECT_FALSE(fxhost::LoadPng(path, &img, &err));
    std::remove(path.c_str());
}

TEST(HostImage, ContactStripSpreadsItsPicksOverTheWholeClip) {
    // Five flat frames with grey levels 0, 50, 100, 150, 200: three picks must be 0, 100, 200.
    std::vector<Image> frames;
    for (int i = 0; i < 5; ++i) {
        Image f(16, 9);
        for (std::size_t p = 0; p < f.rgba.size(); p += 4)
            f.rgba[p] = f.rgba[p + 1] = f.rgba[p + 2] = std::uint8_t(50 * i), f.rgba[p + 3] = 255;
        frames.push_back(f);
    }
    // The thumbnail height equals the frame height, so each thumbnail stays 16 x 9. The size
    // checks below add a 2-pixel border and 2-pixel gaps.
    const Image strip = fxhost::ContactStrip(frames, 3, 9);
    ASSERT_EQ(strip.height, 9 + 4);
    ASSERT_EQ(strip.width, 3 * 16 + 4 * 2);
    // Samples near each thumbnail's centre: 2 for the border, 18 per step (16 plus the gap) and 8
    // for half a width, giving x = 10, 28 and 46.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(strip.Pixel(2 + i * 18 + 8, 6)[0], 100 * i) << "thumb " << i;
}

}  // namespace
