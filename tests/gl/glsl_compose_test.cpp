// The composed programs on a real GL compiler: the SmearTracer main program compiles and links, the
// variants compile for an effect that has them, and faulty effect texts fail
// cleanly with the compiler's message in the log.
#include <string>

#include "GlslProbe.h"
#include "ffgl/Log.h"
#include "shaders/Effects.h"

namespace {

using noxtest::EffectParameters;
using noxtest::FullFragmentText;
using noxtest::GlslProbe;

std::string gLog;
void CaptureLog(const char* message) { gLog += message; }

class GlslCompose : public GlslProbe {
protected:
    void SetUp() override {
        GlslProbe::SetUp();
        gLog.clear();
        ffgl::SetLogCallbackFunction(&CaptureLog);
    }
    void TearDown() override {
        ffgl::SetLogCallbackFunction(nullptr);
        GlslProbe::TearDown();
    }

    bool CompileVariant(const std::string& composed) {
        ffglex::FFGLShader s;
        bool ok = s.Compile(ffglqs::EffectVertexShader(), FullFragmentText(composed, EffectParameters()), "variant");
        s.FreeGLResources();
        return ok;
    }
};

TEST_F(GlslCompose, SmearTracerMainProgramCompilesAndLinks) {
    const std::string fragment =
        FullFragmentText(zirod::ComposeEffectTexts(zirod::SmearTracerEffectSource(), {true, false, true, false, false}).main,
                         EffectParameters());
    ffglex::FFGLShader shader;
    EXPECT_TRUE(shader.Compile(ffglqs::EffectVertexShader(), fragment, "main")) << gLog;
    // The uniforms the pipeline sets on the main program are live after linking.
    for (const char* name : {"maxUV", "maskField", "motionField", "fieldTexel", "physField", "Studio_3D",
                             "Inertia", "Direction", "Mix", "Volume_3D", "time", "resolution"})
        EXPECT_GE(shader.FindUniform(name), 0) << name;
    shader.FreeGLResources();
}

TEST_F(GlslCompose, EveryFlagCombinationCompiles) {
    // The motion reveal reads Motion_Mode and Motion, which only effects without their own motion
    // parameters have; declare them for the combinations that switch it on.
    AddParameter("Motion_Mode", 1.0f);
    AddParameter("Motion", 1.0f);
    const std::string effect =
        "vec4 fxPre( vec2 p ) { return srcPM( p ); }\n"
        "vec4 fxState( vec2 p ) { return stateAt( p ) * 0.9 + vec4( maskAt( p ) ); }\n"
        "void main() { fragColor = safePM( srcPM( i_uv / maxUV ) + preAt( fxUV0 ) ); }\n";
    for (int bits = 0; bits < 8; ++bits) {
        zirod::ComposeFlags flags{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, true, true};
        auto texts = zirod::ComposeEffectTexts(effect, flags);
        EXPECT_TRUE(BuildComposed(texts.main)) << "flags " << bits << "\n" << gLog;
        if (bits == 0) {
            EXPECT_TRUE(CompileVariant(texts.pre)) << gLog;
            EXPECT_TRUE(CompileVariant(texts.state)) << gLog;
        }
    }
}

TEST_F(GlslCompose, FaultyEffectTextsFailWithTheCompilerMessage) {
    struct Row {
        const char* what;
        const char* source;
        bool pre, state;
    } rows[] = {
        {"no entry", "void main ( ) { fragColor = vec4( 1.0 ); }\n", false, false},
        {"two entries", "void main() { fragColor = vec4( 1.0 ); }\nvoid main() { fragColor = vec4( 0.0 ); }\n",
         false, false},
        {"pre without fxPre", "void main() { fragColor = vec4( 1.0 ); }\n", true, false},
        {"state without fxState", "void main() { fragColor = vec4( 1.0 ); }\n", false, true},
    };
    for (const Row& r : rows) {
        gLog.clear();
        auto texts = zirod::ComposeEffectTexts(r.source, {true, false, true, r.pre, r.state});
        const std::string& text = r.pre ? texts.pre : r.state ? texts.state : texts.main;
        EXPECT_FALSE(r.pre || r.state ? CompileVariant(text) : BuildComposed(text)) << r.what;
        EXPECT_NE(gLog.find("failed"), std::string::npos) << r.what;
        // The compiler's own words and the numbered source reach the log.
        EXPECT_NE(gLog.find("error"), std::string::npos) << r.what << "\n" << gLog.substr(0, 400);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

}  // namespace
