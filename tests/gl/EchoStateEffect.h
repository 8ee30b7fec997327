// A small effect on FXBase that turns the echo history, the pre pass and the state passes on with
// settings chosen per test, and shows what the framework hands it. It is the example of an effect
// that uses them (see "Writing another effect on FXBase" in the README); it ships nowhere.
//
//   fxPre   (uv.x, uv.y, frame + beatClock, resolution.x + 1000 * Show)
//   fxState (passes since the last clear, stateIter, stateDt in ms, fxPre's z read through preTex)
//   main    Show 0 "Echo": four vertical strips i = 0..3; the upper half shows echoAt(i), the lower
//           half (echoAge[i], echoCount, 0, 1). Show 1 "State": stateTex. Show 2 "Pre": preTex.
#pragma once

#include <GL/glew.h>

#include <memory>
#include <string>
#include <utility>

#include "FieldsFixture.h"
#include "FloatTarget.h"
#include "framework/FXBase.h"

namespace noxtest {

inline const char* EchoStateSource() {
    // The word "inertia" keeps the framework's body displacement out of the picture.
    return R"(// reads the fields directly: no generic inertia
vec4 fxPre( vec2 uv )
{
	return vec4( uv, float( frame ) + beatClock, resolution.x + 1000.0 * Show );
}

vec4 fxState( vec2 uv )
{
	vec4 prev = stateCell( uv );
	return vec4( prev.r + 1.0, float( stateIter ), stateDt * 1000.0, preCell( uv ).z );
}

void main()
{
	vec2 uv = i_uv / maxUV;
	if( Show < 0.5 )
	{
		int i = int( clamp( uv.x * 4.0, 0.0, 3.0 ) );
		if( uv.y > 0.5 ) fragColor = echoAt( i, uv );
		else fragColor = vec4( echoAge[i], float( echoCount ), 0.0, 1.0 );
	}
	else if( Show < 1.5 ) fragColor = stateCell( uv );
	else fragColor = preCell( uv );
}
)";
}

struct EchoStateConfig {
    int historyCount = 0;
    float historyScale = 0.5f;
    float historyInterval = 0.1f;
    bool delayParam = false;  // declares a Delay parameter (default 0)
    bool pre = false;
    zirod::PreSettings preSettings;
    bool state = false;
    zirod::StateSettings stateSettings;
    bool motionField = true;  // usesMotionField
};

class EchoStateEffect : public zirod::FXBase {
public:
    explicit EchoStateEffect(const EchoStateConfig& c) {
        usesMotionField = c.motionField;
        AddParam(ffglqs::ParamRange::Create("Motion_Sens", 0.6f, {0.0f, 1.0f}));
        AddParam(ffglqs::ParamOption::Create("Show", {"Echo", "State", "Pre"}, 0));
        if (c.delayParam) AddParam(ffglqs::ParamRange::Create("Delay", 0.0f, {0.0f, 2.0f}));
        if (c.historyCount > 0) EnableHistory(c.historyCount, c.historyScale, c.historyInterval);
        if (c.pre)
            EnablePre(c.preSettings.scale, c.preSettings.pixelBudget, c.preSettings.fixedW, c.preSettings.fixedH);
        if (c.state) EnableState(c.stateSettings.scale, c.stateSettings.iterations);
        SetupEffect(EchoStateSource(), false, 0, 0);
    }
    void Show(int what) { GetParam("Show")->SetValue(static_cast<float>(what)); }
};

// Drives one effect on FXBase as a host does: an RGBA32F host framebuffer of w x h, a flat input
// whose colour the test picks per frame, the host time, and any host viewport.
template <typename Effect>
class EffectHarness {
public:
    bool Start(std::unique_ptr<Effect> e, int w, int h) {
        if (!target_.Create(w, h)) return false;
        input.Create(w, h);
        effect = std::move(e);
        FFGLViewportStruct vp{0, 0, static_cast<FFUInt32>(w), static_cast<FFUInt32>(h)};
        return effect->InitGL(&vp) == ffgl::FF_SUCCESS;
    }
    // One frame at host time t with a flat input of grey level `level`, in the host viewport
    // vpW x vpH (the framebuffer's size when 0).
    FFResult Frame(double t, float level, int vpW = 0, int vpH = 0) {
        input.Fill(Grey(level));
        glBindFramebuffer(GL_FRAMEBUFFER, target_.framebuffer);
        glViewport(0, 0, vpW > 0 ? vpW : target_.width, vpH > 0 ? vpH : target_.height);
        effect->SetTime(t);
        FFGLTextureStruct rec = input.Record();
        FFGLTextureStruct* recs[1] = {&rec};
        ProcessOpenGLStruct process{1, recs, target_.framebuffer};
        const FFResult r = effect->ProcessOpenGL(&process);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return r;
    }
    Image Output() const { return ReadTexture(target_.texture, target_.width, target_.height); }
    // The output pixel at picture position (u, v).
    Px OutputAt(float u, float v) const {
        Image img = Output();
        return img.At(static_cast<int>(u * target_.width), static_cast<int>(v * target_.height));
    }
    void Stop() {
        if (effect) effect->DeInitGL();
        effect.reset();
        input.Release();
        target_.Release();
    }
    ~EffectHarness() { Stop(); }

    std::unique_ptr<Effect> effect;
    InputTexture input;

private:
    FloatTarget target_;
};

class EchoStateHarness : public EffectHarness<EchoStateEffect> {
public:
    bool Start(const EchoStateConfig& config, int w, int h) {
        return EffectHarness::Start(std::make_unique<EchoStateEffect>(config), w, h);
    }
};

}  // namespace noxtest
