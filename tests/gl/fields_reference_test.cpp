// The field targets after 60 frames of the moving test performer, held against recorded values:
// any change to the field passes that moves the mask, motion, physics or inertia targets by more
// than 1e-3 anywhere on the sampled grid (or in a channel's mean) fails here. Faster passes must
// give the same numbers.
//
// The recorded values live in tests/gl/data/fields_reference.txt. Re-record them only when the
// field results are meant to change, with
//     NOX_WRITE_FIELD_REFERENCE=1 build/tests/gl_tests --gtest_filter='FieldReference*'
// which rewrites the file in the source tree instead of comparing.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "FieldsFixture.h"
#include "host/Performer.h"

using namespace noxtest;

namespace {

constexpr int kFrames = 60;
constexpr int kStride = 12;  // sampled texels: every 12th in each direction, from (6, 6)
constexpr double kTolerance = 1e-3;
const char* const kFile = NOX_SOURCE_DIR "/tests/gl/data/fields_reference.txt";

// Performer frame t as a premultiplied float picture (the Image is top row first).
InputTexture::Picture PerformerPicture(const fxhost::Image& img) {
    return [&img](float u, float v) {
        const int x = std::min(img.width - 1, static_cast<int>(u * img.width));
        const int y = std::min(img.height - 1, static_cast<int>(v * img.height));
        const std::uint8_t* p = img.Pixel(x, img.height - 1 - y);
        return Px{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
    };
}

struct Sample {
    double v[4];
};

// Sampled texels and channel means of one target: key "name x y" or "name mean".
void Collect(const char* name, const Image& img, std::map<std::string, Sample>* out) {
    double sum[4] = {0, 0, 0, 0};
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            const Px& p = img.At(x, y);
            sum[0] += p.r, sum[1] += p.g, sum[2] += p.b, sum[3] += p.a;
            if (x % kStride == kStride / 2 && y % kStride == kStride / 2)
                (*out)[std::string(name) + " " + std::to_string(x) + " " + std::to_string(y)] = {{p.r, p.g, p.b, p.a}};
        }
    const double n = static_cast<double>(img.w) * img.h;
    (*out)[std::string(name) + " mean"] = {{sum[0] / n, sum[1] / n, sum[2] / n, sum[3] / n}};
}

class FieldReference : public FieldsTest {};

}  // namespace

TEST_F(FieldReference, TargetsAfterSixtyFramesOfThePerformerMatchTheRecord) {
    constexpr int W = 160, H = 90;  // plugin viewport and input; the fields are 480 x 270
    ASSERT_TRUE(Allocate(W, H));
    input.Create(W, H);
    FrameSetup f;
    f.renderW = W, f.renderH = H, f.viewportW = W, f.viewportH = H;
    f.inertiaWanted = true;  // so the inertia target is written too
    for (int i = 0; i < kFrames; ++i) {
        const fxhost::Image picture = fxhost::RenderPerformer(W, H, i / 60.0);
        input.Upload(PerformerPicture(picture));
        RunFrame(f);
    }
    std::map<std::string, Sample> got;
    Collect("mask", MaskField(), &got);
    Collect("motion", MotionField(), &got);
    Collect("phys", PhysField(), &got);
    Collect("inertia", Field(fields.InertiaFieldTexture()), &got);

    if (std::getenv("NOX_WRITE_FIELD_REFERENCE")) {
        std::ofstream file(kFile);
        ASSERT_TRUE(file) << kFile;
        file << "# Field targets after " << kFrames << " frames of the test performer at " << W << "x" << H
             << " (fields 480x270), every " << kStride << "th texel and each channel's mean.\n"
             << "# Written by NOX_WRITE_FIELD_REFERENCE=1 gl_tests --gtest_filter='FieldReference*'\n";
        for (const auto& kv : got) {
            char line[160];
            std::snprintf(line, sizeof line, "%s %.6g %.6g %.6g %.6g\n", kv.first.c_str(), kv.second.v[0],
                          kv.second.v[1], kv.second.v[2], kv.second.v[3]);
            file << line;
        }
        GTEST_SKIP() << "reference written to " << kFile;
    }

    std::ifstream file(kFile);
    ASSERT_TRUE(file) << "no reference file " << kFile;
    std::map<std::string, Sample> want;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::string name, a, b;
        in >> name >> a;
        if (a != "mean") in >> b;
        Sample s{};
        in >> s.v[0] >> s.v[1] >> s.v[2] >> s.v[3];
        ASSERT_FALSE(in.fail()) << line;
        want[name + " " + a + (a == "mean" ? "" : " " + b)] = s;
    }
    ASSERT_EQ(want.size(), got.size()) << "the recorded grid does not match this field size";
    int drifted = 0;
    double largest = 0;
    std::string where;
    for (const auto& kv : want) {
        auto it = got.find(kv.first);
        ASSERT_NE(it, got.end()) << kv.first;
        for (int c = 0; c < 4; ++c) {
            const double d = std::fabs(it->second.v[c] - kv.second.v[c]);
            if (d > largest) largest = d, where = kv.first + " channel " + std::to_string(c);
            if (!(d <= kTolerance) && ++drifted <= 10)
                ADD_FAILURE() << kv.first << " channel " << c << ": " << it->second.v[c] << ", recorded "
                              << kv.second.v[c];
        }
    }
    std::printf("largest difference from the record: %.3g (%s)\n", largest, where.c_str());
    EXPECT_EQ(drifted, 0) << "values drifted from the record";
}
