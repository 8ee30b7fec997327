// Drivers build a program's machine code for the state it is drawn with: llvmpipe, for one, builds
// a variant per program and sampler state (wrap modes, filters), texture format and framebuffer
// format at the first draw that combines them, and that draw pays for the build. The warm-up
// exists so that no frame after it pays: once it is over, a change of any control must draw only
// combinations the frames before it already drew. The host's input texture is part of that state,
// and hosts hand it over in their own ways (GL's default GL_REPEAT wrap left as it is, nearest
// filters, mipmaps, floating-point formats), so the same run is made with each.
//
// Every draw is seen through the draw recorder (DrawRecorder.h), which CTest preloads. Nothing is
// timed: a combination is new or it is not.
#include <set>
#include <sstream>

#include "DrawRecorder.h"
#include "host/Performer.h"
#include "plugin/PluginFixture.h"

namespace {

constexpr int W = 64, H = 36;
// The warm-up is over well before this frame at this size (its plan ends at frame 47); the frames
// from kSteadyFrom on show that nothing new is drawn any more before the first change.
constexpr int kSteadyFrom = 80, kFramesBeforeChanges = 90;
constexpr int kHold = 2;  // frames each change is held: the one that pays for it, and the next

struct HostInput {
    const char* name;
    fxhost::InputTextureOptions texture;
    // How the recorder describes a draw's sampling of this texture.
    const char* described;
};

void PrintTo(const HostInput& input, std::ostream* os) { *os << input.name; }

fxhost::InputTextureOptions Texture(GLenum wrap, GLenum minFilter, GLenum magFilter, GLenum format,
                                    bool mipmaps = false) {
    fxhost::InputTextureOptions o;
    o.wrapS = o.wrapT = wrap;
    o.minFilter = minFilter;
    o.magFilter = magFilter;
    o.internalFormat = format;
    o.generateMipmaps = mipmaps;
    o.maxLevel = mipmaps ? 1000 : 0;
    return o;
}

// One step of a VJ's performance: a control set to a value.
struct Change {
    std::string what;
    FFUInt32 index;
    float value;
};

// Every option of every option parameter in turn and back, every range parameter to its ends and
// back: the script of fxhost bench --live.
std::vector<Change> EveryControl(const std::vector<fxhost::ParamInfo>& params) {
    auto text = [](float v) {
        std::ostringstream os;
        os << v;
        return os.str();
    };
    std::vector<Change> changes;
    for (const fxhost::ParamInfo& p : params) {
        if (!p.IsOption()) continue;
        for (std::size_t e = 0; e < p.elementValues.size(); ++e)
            if (p.elementValues[e] != p.defaultValue)
                changes.push_back({p.name + " = " + p.elementNames[e], p.index, p.elementValues[e]});
        changes.push_back({p.name + " back", p.index, p.defaultValue});
    }
    for (const fxhost::ParamInfo& p : params) {
        if (p.IsOption() || p.IsText() || p.type == ffgl::FF_TYPE_EVENT || p.type == ffgl::FF_TYPE_BUFFER) continue;
        changes.push_back({p.name + " = " + text(p.min), p.index, p.min});
        changes.push_back({p.name + " = " + text(p.max), p.index, p.max});
        changes.push_back({p.name + " back", p.index, p.defaultValue});
    }
    return changes;
}

class DrawStateAfterWarmUp : public noxtest::PluginTest, public ::testing::WithParamInterface<HostInput> {
protected:
    // One frame, its draws recorded from the plugin's process call alone.
    std::vector<std::string> Frame(FFInstanceID id) {
        time_ += 1.0 / 30.0;
        EXPECT_TRUE(host->SetTime(id, time_));
        EXPECT_TRUE(output.Create(W, H));
        EXPECT_TRUE(input.Upload(fxhost::RenderPerformer(W, H, time_)));
        output.BindForPlugin();
        noxrecorder::Start();
        EXPECT_TRUE(host->ProcessOpenGL(id, {input.Record()}, output.Framebuffer()));
        std::vector<std::string> draws = noxrecorder::Stop();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        EXPECT_FALSE(draws.empty()) << "the recorder saw none of the plugin's draws";
        return draws;
    }

    double time_ = 1.0;
};

TEST_P(DrawStateAfterWarmUp, EveryChangeOfControlDrawsOnlyWhatTheFramesBeforeItDrew) {
    ASSERT_TRUE(noxrecorder::Interposing()) << "the draw recorder is not preloaded (LD_PRELOAD): see DrawRecorder.h";
    input.SetOptions(GetParam().texture);
    FFInstanceID id = Instantiate(W, H);
    ASSERT_NE(id, nullptr);
    std::vector<fxhost::ParamInfo> params;
    ASSERT_TRUE(host->QueryParameters(&params, id));

    std::set<std::string> drawn;
    for (int f = 0; f < kFramesBeforeChanges; ++f) {
        for (const std::string& draw : Frame(id)) {
            const bool fresh = drawn.insert(draw).second;
            ASSERT_FALSE(fresh && f >= kSteadyFrom) << "frame " << f << " still draws something new, so the "
                                                    << "warm-up is not over before the changes: " << draw;
        }
    }
    // The recorder describes the host's texture as it was handed over: a run whose draws never
    // sample it would prove nothing about it.
    bool sampled = false;
    for (const std::string& draw : drawn) sampled = sampled || draw.find(GetParam().described) != std::string::npos;
    ASSERT_TRUE(sampled) << "no draw sampled the input as \"" << GetParam().described << "\"";

    std::ostringstream fresh;
    for (const Change& c : EveryControl(params)) {
        ASSERT_TRUE(host->SetParameter(id, c.index, c.value)) << c.what;
        for (int f = 0; f < kHold; ++f)
            for (const std::string& draw : Frame(id))
                if (drawn.insert(draw).second) fresh << "after " << c.what << ", frame " << f + 1 << ": " << draw << "\n";
    }
    EXPECT_TRUE(fresh.str().empty()) << "combinations of program and state first drawn after a change of "
                                        "control (the driver builds code for each in that frame):\n"
                                     << fresh.str();
    Deinstantiate(id);
}

std::string CaseName(const ::testing::TestParamInfo<HostInput>& info) { return info.param.name; }

// fxhost's own input: clamped to its edges, linear filters, one level, GL_RGBA8.
INSTANTIATE_TEST_SUITE_P(
    FxhostInput, DrawStateAfterWarmUp,
    ::testing::Values(HostInput{"clamp_linear_rgba8", Texture(GL_CLAMP_TO_EDGE, GL_LINEAR, GL_LINEAR, GL_RGBA8),
                                "rgba8 wrap clamp-to-edge,clamp-to-edge filter linear,linear levels 0..0"}),
    CaseName);

// Inputs as other hosts hand them over. Today the plugin warms its Full Frame program (and the
// passes that read the input when the stabilised copy is not made) with its own clamped copy
// bound, and the first real frame binds the host's texture: these fail until the warm-up draws
// with what the real frame binds.
INSTANTIATE_TEST_SUITE_P(
    OtherHostInputs, DrawStateAfterWarmUp,
    ::testing::Values(
        // GL's default wrap mode, which a host that sets only the filters leaves.
        HostInput{"repeat_linear_rgba8", Texture(GL_REPEAT, GL_LINEAR, GL_LINEAR, GL_RGBA8),
                  "rgba8 wrap repeat,repeat filter linear,linear levels 0..0"},
        HostInput{"clamp_nearest_rgba8", Texture(GL_CLAMP_TO_EDGE, GL_NEAREST, GL_NEAREST, GL_RGBA8),
                  "rgba8 wrap clamp-to-edge,clamp-to-edge filter nearest,nearest levels 0..0"},
        HostInput{"clamp_trilinear_mipmapped_rgba8",
                  Texture(GL_CLAMP_TO_EDGE, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_RGBA8, true),
                  "rgba8 wrap clamp-to-edge,clamp-to-edge filter linear-mipmap-linear,linear levels 0..6"},
        HostInput{"clamp_linear_rgba16f", Texture(GL_CLAMP_TO_EDGE, GL_LINEAR, GL_LINEAR, GL_RGBA16F),
                  "rgba16f wrap clamp-to-edge,clamp-to-edge filter linear,linear levels 0..0"}),
    CaseName);

}  // namespace
