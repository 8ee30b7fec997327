// The debris draw against its reference: the draw as it stood before the pieces were binned to
// tiles of the output, kept as tests/gl/data/debris_draw_reference.glsl. The layer runs frames of
// the moving built-in performer; after each, the reference program draws the same state, atlas and
// effect layer over the whole output, and the two pictures must agree to within one 8-bit step in
// every channel of every pixel, for every material, at a size made of whole tiles and at one that
// is not (drawn at an offset inside a larger framebuffer, as a host viewport may be), with
// `Debris` 1 and 0.35 and `Ground` 0 and 1.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "DebrisFixture.h"
#include "host/Performer.h"

namespace {

using noxtest::Px;

std::string ReadSource(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Size {
    int w, h;
    int x, y;  // viewport origin inside the framebuffer
};

struct Case {
    int preset;  // index into the preset table
    Size size;
};
void PrintTo(const Case& c, std::ostream* os) {
    *os << zirod::kDebrisPresets[c.preset].name << " at " << c.size.w << "x" << c.size.h << "+" << c.size.x << "+"
        << c.size.y;
}

std::string CaseName(const testing::TestParamInfo<Case>& info) {
    std::string name = zirod::kDebrisPresets[info.param.preset].name;
    name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }),
               name.end());
    return name + "_" + std::to_string(info.param.size.w) + "x" + std::to_string(info.param.size.h);
}

class DebrisReferenceTest : public noxtest::FieldsTest, public testing::WithParamInterface<Case> {
protected:
    static constexpr int kFrames = 40;
    static constexpr int kFieldW = 160, kFieldH = 90;

    void SetUp() override {
        FieldsTest::SetUp();
        const std::string text = ReadSource(std::string(NOX_SOURCE_DIR) + "/tests/gl/data/debris_draw_reference.glsl");
        ASSERT_FALSE(text.empty());
        ASSERT_TRUE(zirod::CompilePass(reference_, text.c_str(), "reference debris draw"));
        bool r = false;
        ASSERT_TRUE(fields.AllocateFields(kFieldW, kFieldH, true, true, &r));
        glGenFramebuffers(1, &copyFbo_);
    }
    void TearDown() override {
        layer_.Clean();
        reference_.FreeGLResources();
        for (auto& t : out_) t.Release();
        glDeleteFramebuffers(1, &copyFbo_);
        FieldsTest::TearDown();
    }

    void UploadPerformer(int w, int h, double seconds) {
        const fxhost::Image frame = fxhost::RenderPerformer(w, h, seconds);
        input.Upload([&](float u, float v) {
            const int x = std::min(w - 1, static_cast<int>(u * w));
            const int y = std::min(h - 1, static_cast<int>(v * h));
            const std::uint8_t* p = frame.Pixel(x, h - 1 - y);  // the image's top row comes first
            return Px{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
        });
    }

    // The main pass's stand-in: the performer itself is the effect layer.
    void FillLayer(const zirod::RenderTarget& layer) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, copyFbo_);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, input.Handle(), 0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, layer.framebuffer);
        glBlitFramebuffer(0, 0, layer.width, layer.height, 0, 0, layer.width, layer.height, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    // The reference draw of the layer's current state into `target`, with the uniforms the layer
    // handed its own draw.
    void DrawReference(const zirod::RenderTarget& target, const Size& size, int preset, float dt) {
        const zirod::DebrisPreset& p = zirod::kDebrisPresets[static_cast<std::size_t>(preset)];
        const zirod::RenderTarget* fx = layer_.EffectLayer();
        ffglex::ScopedFBOBinding bind(target.framebuffer);
        glViewport(size.x, size.y, size.w, size.h);
        ffglex::ScopedShaderBinding program(reference_.GetGLID());
        ffglex::ScopedTextureOnUnit t0(0, fx->texture);
        ffglex::ScopedTextureOnUnit t1(1, layer_.AtlasTexture());
        ffglex::ScopedTextureOnUnit t2(2, layer_.StateTexture(0));
        ffglex::ScopedTextureOnUnit t3(3, layer_.StateTexture(1));
        ffglex::ScopedTextureOnUnit t4(4, layer_.StateTexture(2));
        ffglex::ScopedTextureOnUnit t5(5, layer_.StateTexture(3));
        const char* samplers[] = {"fxTex", "atlasTex", "s0Tex", "s1Tex", "s2Tex", "s3Tex"};
        for (int unit = 0; unit < 6; ++unit) reference_.SetInt(samplers[unit], unit);
        reference_.Set("lastDt", dt);
        reference_.Set("aspect", static_cast<float>(fx->width) / static_cast<float>(fx->height));
        reference_.Set("ptime", layer_.Clock().seconds);
        reference_.Set("mLife", p.mLife);
        reference_.Set("mStretch", p.mStretch);
        reference_.Set("mExpand", p.mExpand);
        reference_.Set("mTwinkle", p.mTwinkle);
        reference_.Set("mAdditive", p.mAdditive);
        reference_.Set("mQuant", p.mQuant);
        reference_.Set("mFlutA", p.mFlutA);
        reference_.Set("mFlutW", p.mFlutW);
        reference_.SetInt("mShape", p.mShape);
        quad.Draw();
    }

    zirod::DebrisLayer layer_;
    ffglex::FFGLShader reference_;
    zirod::RenderTarget out_[2];
    GLuint copyFbo_ = 0;
};

TEST_P(DebrisReferenceTest, BinnedDrawMatchesTheReferenceDraw) {
    const Case c = GetParam();
    const int W = c.size.w, H = c.size.h;
    const int fbW = W + 2 * c.size.x, fbH = H + 2 * c.size.y;
    input.Create(W, H);
    for (auto& t : out_) {
        ASSERT_TRUE(t.Create(fbW, fbH, GL_RGBA32F));
        ffglex::ScopedFBOBinding bind(t.framebuffer);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    const float material = static_cast<float>(c.preset + 2);
    const float dt = 1.0f / 30.0f;
    long differing = 0, differing8 = 0, pixels = 0, piecesSeen = 0;
    float largest = 0.0f;
    for (const float amount : {1.0f, 0.35f}) {
        for (const float ground : {0.0f, 1.0f}) {
            // Every combination starts from empty state.
            layer_.Clean();
            for (int frame = 0; frame < kFrames; ++frame) {
                UploadPerformer(W, H, frame * dt);
                noxtest::FrameSetup setup;
                setup.dt = setup.prevDt = dt;
                setup.renderW = setup.viewportW = W;
                setup.renderH = setup.viewportH = H;
                RunFrame(setup);
                ASSERT_TRUE(layer_.Setup(W, H, W, H));
                FillLayer(*layer_.EffectLayer());
                {
                    zirod::DebrisFrame d;
                    d.amount = amount;
                    d.ground = ground;
                    d.material = material;
                    d.stepDt = dt;
                    d.usesMotionField = true;
                    d.maskField = fields.MaskFieldTexture();
                    d.motionField = fields.MotionFieldTexture();
                    d.physField = fields.PhysFieldTexture();
                    d.hostX = c.size.x;
                    d.hostY = c.size.y;
                    d.hostW = W;
                    d.hostH = H;
                    ffglex::ScopedFBOBinding bind(out_[0].framebuffer);
                    glViewport(c.size.x, c.size.y, W, H);
                    layer_.Run(d, quad);
                }
                DrawReference(out_[1], c.size, c.preset, dt);

                const noxtest::Image live = noxtest::ReadTexture(layer_.StateTexture(1), zirod::kDebrisPieces, 1);
                for (const Px& s1 : live.px) piecesSeen += s1.r > 0.0f ? 1 : 0;
                const noxtest::Image a = noxtest::ReadTexture(out_[0].texture, fbW, fbH);
                const noxtest::Image b = noxtest::ReadTexture(out_[1].texture, fbW, fbH);
                for (size_t i = 0; i < a.px.size(); ++i) {
                    const float* p = &a.px[i].r;
                    const float* q = &b.px[i].r;
                    bool any = false, any8 = false;
                    for (int ch = 0; ch < 4; ++ch) {
                        const float diff = std::fabs(p[ch] - q[ch]);
                        largest = std::max(largest, diff);
                        any = any || diff > 0.0f;
                        any8 = any8 || std::lround(p[ch] * 255.0f) != std::lround(q[ch] * 255.0f);
                    }
                    differing += any ? 1 : 0;
                    differing8 += any8 ? 1 : 0;
                }
                pixels += static_cast<long>(a.px.size());
                ASSERT_LE(largest, 1.0f / 255.0f) << "amount " << amount << ", ground " << ground << ", frame " << frame;
            }
        }
    }
    // A reference that drew no piece would prove nothing.
    EXPECT_GT(piecesSeen, 0);
    std::cout << CaseName({GetParam(), 0}) << ": " << pixels << " pixels, " << differing << " differ at all, "
              << differing8 << " in 8 bits, largest difference " << largest << ", live pieces over all frames "
              << piecesSeen << "\n";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    // 128 x 64 is whole tiles; 150 x 83, drawn at (5, 3), is not.
    for (const Size size : {Size{128, 64, 0, 0}, Size{150, 83, 5, 3}})
        for (int preset = 0; preset < zirod::kDebrisPresetCount; ++preset) cases.push_back({preset, size});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryMaterial, DebrisReferenceTest, testing::ValuesIn(AllCases()), CaseName);

}  // namespace
