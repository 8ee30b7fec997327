// lifecycle: instances made, resized, doubled, moved to a second context and released in the
// host's order. NULL records, calls without an instance and odd records are cases of their
// own: no host sends them, and a plugin may crash on them.
#include "tools/check/Check.h"

#include <GL/glew.h>

#include <cstring>

namespace fxhost {
namespace check {

namespace {
// The reason given for most lifecycle checks, which run as one chain in a fixed order. A first
// instance is made, drawn and released; a second, `a`, then lives through resizing, a sibling
// instance and a second GL context, and draws again after each to show it was not disturbed. Each
// step keeps only its first problem, and a failed instantiation of the first or second instance
// ends the group early. The cases below are separate: each makes its own instance, or none, and
// sends one odd call.
const Why kOrder = Contract("hosts make, resize, double and release instances in this order");
}

void LifecycleGroup(const CheckOptions& o, Group& g, Harness& h) {
    // Serves for drawing at full size, and its viewport is used again to resize back and to
    // instantiate on the second context.
    const Shot full = PlainShot(o.width, o.height);
    std::string why;

    NoteStep("instantiating");
    FFInstanceID a = h.Instantiate(o.width, o.height);
    if (!a) {
        g.Flag("instantiate and de-instantiate", kOrder,
               "FF_INSTANTIATE_GL failed at " + std::to_string(o.width) + "x" + std::to_string(o.height));
        // The state is judged on the early exits as well, so a failed instantiation does not hide
        // what it left behind.
        JudgeState(g, h);
        return;
    }
    if (!h.Frames(a, full, 0, 2, nullptr, &why)) g.Flag("instantiate and de-instantiate", kOrder, why);
    else if (!h.Deinstantiate(a)) g.Flag("instantiate and de-instantiate", kOrder, "FF_DEINSTANTIATE_GL failed");
    else g.Pass("instantiate and de-instantiate");

    NoteStep("re-instantiating");
    // This instance is kept until the end of the group. The resize, two-instance and
    // second-context steps all draw with it.
    a = h.Instantiate(o.width, o.height);
    if (!a) {
        g.Flag("re-instantiate", kOrder, "FF_INSTANTIATE_GL failed after the first instance was de-instantiated");
        JudgeState(g, h);
        return;
    }
    if (!h.Frames(a, full, 0, 2, nullptr, &why)) g.Flag("re-instantiate", kOrder, why);
    else g.Pass("re-instantiate");

    NoteStep("resizing");
    {
        // Half the size plus one, so 1920x1080 becomes 961x541: a real change that also gives odd
        // sizes here. The lower bound of 1 keeps the viewport from being empty.
        const int w2 = std::max(1, o.width / 2 + 1), h2 = std::max(1, o.height / 2 + 1);
        const Shot half = PlainShot(w2, h2);
        std::string problem;
        // The steps depend on each other: each branch runs only when those before it succeeded, so
        // `problem` names the first step that failed. Drawing follows each resize because a plugin
        // may accept the new size and fail only when it renders.
        if (!h.host.Resize(a, {0, 0, static_cast<FFUInt32>(w2), static_cast<FFUInt32>(h2)}))
            problem = "FF_RESIZE to " + std::to_string(w2) + "x" + std::to_string(h2) + " failed";
        else if (!h.Frames(a, half, 2, 2, nullptr, &why))
            problem = "after resizing to " + std::to_string(w2) + "x" + std::to_string(h2) + ": " + why;
        else if (!h.host.Resize(a, full.viewport))
            problem = "FF_RESIZE back to " + std::to_string(o.width) + "x" + std::to_string(o.height) + " failed";
        else if (!h.Frames(a, full, 4, 2, nullptr, &why))
            problem = "after resizing back: " + why;
        if (problem.empty()) g.Pass("resize");
        else g.Flag("resize", kOrder, problem);
    }

    NoteStep("two instances");
    {
        FFInstanceID b = h.Instantiate(o.width, o.height);
        std::string problem;
        // The same handle twice would mean the two instances share one state, and drawing with
        // both would prove nothing.
        if (!b) problem = "a second FF_INSTANTIATE_GL failed while the first instance lives";
        else if (b == a) problem = "the second instance has the first one's handle";
        else
            for (int f = 0; f < 3 && problem.empty(); ++f)
                if (!h.Frame(a, full, f, f / 30.0, nullptr, &why) || !h.Frame(b, full, f, f / 30.0, nullptr, &why))
                    problem = why;
        // `b` is released even when drawing failed, but its own failure is reported only if
        // nothing went wrong earlier. When `b` equals `a` it is left alone, since releasing it
        // would take away the instance the later steps use.
        if (b && b != a && !h.Deinstantiate(b) && problem.empty()) problem = "FF_DEINSTANTIATE_GL of the second failed";
        // Drawing with `a` once more finds a plugin whose release of one instance frees something
        // the others still use, such as a shared shader.
        if (problem.empty() && !h.Frames(a, full, 3, 1, nullptr, &why))
            problem = "the first instance after the second was de-instantiated: " + why;
        if (problem.empty()) g.Pass("two instances");
        else g.Flag("two instances", kOrder, problem);
    }

    NoteStep("an instance on a second context");
    {
        std::string problem;
        GLContext second;
        // A machine without a second context says nothing about the plugin, so the check is left
        // out rather than flagged.
        if (!second.Create(&why)) {
            g.LeftOut("second context", "this machine gives no second GL context: " + why);
        } else {
            // The texture and the target are made while the second context is in use, because
            // framebuffers are not shared between GL contexts.
            InputTexture in2;
            OutputTarget out2;
            FFInstanceID c = nullptr;
            {
                Image picture(o.width, o.height);
                // Every fourth byte from index 3 (3, 7, 11 and so on) is a pixel's alpha, so the
                // picture is opaque. Its colours stay as the image was constructed.
                for (std::size_t i = 3; i < picture.rgba.size(); i += 4) picture.rgba[i] = 255;
                if (!in2.Upload(picture, 0, 0, &why) || !out2.Create(o.width, o.height, &why)) problem = why;
            }
            if (problem.empty()) {
                out2.BindForPlugin();
                // Goes to `h.host` directly, with `out2` bound, because the harness's own output
                // belongs to the first context.
                c = h.host.Instantiate(full.viewport);
                if (!c) problem = "FF_INSTANTIATE_GL failed on a second context";
            }
            if (problem.empty()) {
                out2.BindForPlugin();
                // One entry for each input, all pointing to the same texture: a mixer gets it
                // twice, and a source gets an empty list.
                std::vector<FFGLTextureStruct*> records(static_cast<std::size_t>(h.inputs), in2.Record());
                if (!h.host.ProcessOpenGL(c, records, out2.Framebuffer()))
                    problem = "FF_PROCESS_OPENGL failed on the second context";
            }
            // The instance must go while its context still exists, since the plugin deletes its GL
            // objects there. It is released after a failed frame too, and the earlier problem
            // keeps its place in the report.
            if (c) {
                out2.BindForPlugin();
                if (!h.host.Deinstantiate(c) && problem.empty()) problem = "FF_DEINSTANTIATE_GL failed on the second context";
            }
            // GL objects first, then the context that owns them; after `Destroy` their names could
            // no longer be deleted there.
            in2.Release();
            out2.Release();
            second.Destroy();
            // The harness's context has to be current again before `a` draws or is released,
            // because the GL objects of `a` live in it.
            h.Context().MakeCurrent();
            if (problem.empty() && !h.Frames(a, full, 4, 1, nullptr, &why))
                problem = "the first context's instance after the second context: " + why;
            if (problem.empty()) g.Pass("second context");
            else g.Flag("second context", Contract("hosts run instances on more than one context"), problem);
        }
    }
    // The result is not judged here, since releasing an instance has its own check above. It comes
    // before `JudgeState` so that the state is looked at with the instance gone.
    h.Deinstantiate(a);
    JudgeState(g, h);
}

namespace {

const Why kNull = Robustness("hosts never pass a NULL record; FF_FAIL is the careful answer");
const Why kNoInstance = Robustness("hosts never make instance calls without an instance; FF_FAIL is the careful answer");
const Why kOdd = Robustness("hosts send valid textures and viewports; a careful plugin answers anyway");

// One instance call with `record` (NULL or odd) on a fresh instance, or on none.
void Call(const CheckOptions& o, Group& g, Harness& h, const char* check, const Why& why, FFUInt32 code,
          const void* record, bool withInstance, bool mustFail) {
    FFInstanceID instance = withInstance ? h.Instantiate(o.width, o.height) : nullptr;
    // Without this exit a failed instantiation would turn the case into a call without an
    // instance, and the answer would be judged under the wrong name.
    if (withInstance && !instance) {
        g.LeftOut(check, "FF_INSTANTIATE_GL failed");
        return;
    }
    // The plugin may draw if it does not refuse the call, so the harness's target is bound first.
    h.Output().BindForPlugin();
    const FFUInt32 r = h.host.CallPointer(code, record, instance).UIntValue;
    if (instance) h.Deinstantiate(instance);
    // With `mustFail` false any answer passes, and the case only shows that the call returned.
    if (mustFail && r != ffgl::FF_FAIL) g.Flag(check, why, "answered " + Hex(r));
    else g.Pass(check);
}

void NullProcess(const CheckOptions& o, Group& g, Harness& h) {
    // The two last arguments ask for a fresh instance and for `FF_FAIL` as the only accepted
    // answer, so the NULL record is the only thing wrong with the call.
    Call(o, g, h, "NULL record to FF_PROCESS_OPENGL refused", kNull, ffgl::FF_PROCESS_OPENGL, nullptr, true, true);
}
void NullSetParameter(const CheckOptions& o, Group& g, Harness& h) {
    Call(o, g, h, "NULL record to FF_SET_PARAMETER refused", kNull, ffgl::FF_SET_PARAMETER, nullptr, true, true);
}
void NullSetTime(const CheckOptions& o, Group& g, Harness& h) {
    Call(o, g, h, "NULL time to FF_SET_TIME refused", kNull, ffgl::FF_SET_TIME, nullptr, true, true);
}
void NullResize(const CheckOptions& o, Group& g, Harness& h) {
    // Answered either way; only a crash counts.
    Call(o, g, h, "NULL viewport to FF_RESIZE answered", kNull, ffgl::FF_RESIZE, nullptr, true, false);
}
void NullInstantiate(const CheckOptions&, Group& g, Harness& h) {
    const char* check = "NULL viewport to FF_INSTANTIATE_GL refused";
    h.Output().BindForPlugin();
    // Does not go through `Call`: there is no instance to make first, and the answer is a pointer,
    // so failure is tested with `IsPointerFailure` instead of being compared with `FF_FAIL`.
    const FFMixed r = h.host.CallPointer(ffgl::FF_INSTANTIATE_GL, nullptr, nullptr);
    if (!IsPointerFailure(r.PointerValue)) g.Flag(check, kNull, "it gave an instance");
    else g.Pass(check);
}

void NoInstanceProcess(const CheckOptions& o, Group& g, Harness& h) {
    FFGLTextureStruct texture{1, 1, 1, 1, 0};
    FFGLTextureStruct* list[1] = {&texture};
    ProcessOpenGLStruct process;
    // Zeroed first so that fields not set below hold no stray stack values.
    std::memset(&process, 0, sizeof process);
    // `list` has room for one record, so the count stays at 1 even for a mixer; 2 would send the
    // plugin past its end.
    process.numInputTextures = h.inputs > 0 ? 1 : 0;
    process.inputTextures = list;
    Call(o, g, h, "FF_PROCESS_OPENGL without an instance refused", kNoInstance, ffgl::FF_PROCESS_OPENGL, &process,
         false, true);
}
void NoInstanceSetTime(const CheckOptions& o, Group& g, Harness& h) {
    const double t = 1.0;
    Call(o, g, h, "FF_SET_TIME without an instance refused", kNoInstance, ffgl::FF_SET_TIME, &t, false, true);
}
void NoInstanceSetParameter(const CheckOptions& o, Group& g, Harness& h) {
    SetParameterStruct set;
    // Zeroing also selects parameter 0. The value is an ordinary 0.5, which leaves the missing
    // instance as what the plugin should refuse.
    std::memset(&set, 0, sizeof set);
    set.NewParameterValue = MixedFromFloat(0.5f);
    Call(o, g, h, "FF_SET_PARAMETER without an instance refused", kNoInstance, ffgl::FF_SET_PARAMETER, &set, false,
         true);
}
void NoInstanceDeinstantiate(const CheckOptions& o, Group& g, Harness& h) {
    Call(o, g, h, "FF_DEINSTANTIATE_GL without an instance refused", kNoInstance, ffgl::FF_DEINSTANTIATE_GL, nullptr,
         false, true);
}

// A frame whose input records are odd: whatever the plugin answers is its business; it must answer.
void OddInputs(const CheckOptions& o, Group& g, Harness& h, const char* check, FFGLTextureStruct* record) {
    // A source would get an empty list, so the odd record would not reach the plugin and the case
    // would prove nothing.
    if (h.inputs == 0) {
        g.LeftOut(check, "a source takes no input textures");
        return;
    }
    FFInstanceID instance = h.Instantiate(o.width, o.height);
    if (!instance) {
        g.LeftOut(check, "FF_INSTANTIATE_GL failed");
        return;
    }
    h.Output().BindForPlugin();
    // With a null `record` the list itself is still valid and has the right length; only its
    // entries are null. The answer is dropped, as success and failure are both accepted.
    h.host.ProcessOpenGL(instance, std::vector<FFGLTextureStruct*>(static_cast<std::size_t>(h.inputs), record),
                         h.Output().Framebuffer());
    h.Deinstantiate(instance);
    g.Pass(check);
}
void NullTexture(const CheckOptions& o, Group& g, Harness& h) {
    OddInputs(o, g, h, "NULL input texture records answered", nullptr);
}
void ZeroHandle(const CheckOptions& o, Group& g, Harness& h) {
    // The sizes are those of a normal full-size input, so the texture name 0 is the only odd part.
    FFGLTextureStruct empty{static_cast<FFUInt32>(o.width), static_cast<FFUInt32>(o.height),
                            static_cast<FFUInt32>(o.width), static_cast<FFUInt32>(o.height), 0};
    OddInputs(o, g, h, "input texture with no GL name answered", &empty);
}
void ZeroViewport(const CheckOptions&, Group& g, Harness& h) {
    NoteStep("a zero-sized viewport");
    FFInstanceID z = h.Instantiate({0, 0, 0, 0});
    // Making an instance and refusing to are both accepted; one that was made is released.
    if (z) h.Deinstantiate(z);
    g.Pass("zero-sized viewport answered");
}

}  // namespace

// Each name repeats the string its function reports under, so the two have to be changed together.
std::vector<Case> LifecycleCases() {
    return {
        {"NULL viewport to FF_INSTANTIATE_GL refused", kNull, NullInstantiate},
        {"NULL record to FF_PROCESS_OPENGL refused", kNull, NullProcess},
        {"NULL record to FF_SET_PARAMETER refused", kNull, NullSetParameter},
        {"NULL time to FF_SET_TIME refused", kNull, NullSetTime},
        {"NULL viewport to FF_RESIZE answered", kNull, NullResize},
        {"FF_PROCESS_OPENGL without an instance refused", kNoInstance, NoInstanceProcess},
        {"FF_SET_TIME without an instance refused", kNoInstance, NoInstanceSetTime},
        {"FF_SET_PARAMETER without an instance refused", kNoInstance, NoInstanceSetParameter},
        {"FF_DEINSTANTIATE_GL without an instance refused", kNoInstance, NoInstanceDeinstantiate},
        {"NULL input texture records answered", kOdd, NullTexture},
        {"input texture with no GL name answered", kOdd, ZeroHandle},
        {"zero-sized viewport answered", kOdd, ZeroViewport},
    };
}

}  // namespace check
}  // namespace fxhost
