// fxhost bench: milliseconds per frame and per instantiation.
#include "tools/VerbSupport.h"

#include <GL/glew.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

#include "host/FrameSource.h"
#include "host/Frames.h"

namespace fxhost {

Outcome RunBench(const BenchOptions& o, BenchResult* result, std::ostream& out, std::ostream& err) {
    LoadedPlugin p;
    ContextScope gl;
    std::vector<InputTexture> inputs;
    OutputTarget output;
    FFInstanceID first = nullptr, second = nullptr;
    std::vector<std::string> violations;
    std::string error;
    bool ok = false, badArgument = false;
    auto finish = [&]() {
        p.host.SetStateChecks(true);
        if (second) p.host.Deinstantiate(second);
        if (first) p.host.Deinstantiate(first);
        for (InputTexture& t : inputs) t.Release();
        output.Release();
        p.Close();
        Collect(p.host, violations, "shutdown");
        FFGLHost::TakeLogLines();
        const Outcome outcome = Conclude(ok, error, violations, err);
        return badArgument && outcome == Outcome::Failed ? Outcome::BadArgument : outcome;
    };
    auto fail = [&](std::string why) {
        error = std::move(why);
        return finish();
    };
    if (o.frames <= 0 || o.warmup < 0) return fail("frame counts must be positive");
    if (!p.Open(o.plugin, &error)) return finish();
    if (!gl.Ensure(&error)) return fail("no GL context: " + error);
    const int maxSide = DriverMaxSide();
    if (maxSide > 0 && (o.width > maxSide || o.height > maxSide)) {
        badArgument = true;
        return fail("--size " + std::to_string(o.width) + "x" + std::to_string(o.height) + ": expected sides up to " +
                    std::to_string(maxSide) + " (this driver's maximum)");
    }
    std::unique_ptr<FrameSource> source = FrameSource::Open(o.input, o.width, o.height, &error);
    if (!source) return finish();
    // A short loop of distinct pictures, uploaded once, so the plugin sees motion while the
    // timed loop measures the plugin and not the host's uploads.
    const int loop = source->Length() > 0 ? std::min(source->Length(), 8) : 8;
    inputs.resize(static_cast<std::size_t>(loop));
    for (int i = 0; i < loop; ++i) {
        Image picture;
        if (!source->Frame(i, i / 30.0, &picture, &error)) return finish();
        if (!inputs[i].Upload(picture, 0, 0, &error)) return finish();
    }
    if (!output.Create(o.width, o.height, &error)) return finish();
    const FFGLViewportStruct vp{0, 0, static_cast<FFUInt32>(o.width), static_cast<FFUInt32>(o.height)};
    const bool wantsTime = p.host.PluginCaps(ffgl::FF_CAP_SET_TIME) == ffgl::FF_TRUE;
    const int inputCount = p.Inputs();

    output.BindForPlugin();
    glFinish();
    std::int64_t start = platform::MonotonicNs();
    first = p.host.Instantiate(vp);
    glFinish();
    result->firstInstantiateMs = MsSince(start);
    if (!first) return fail("the plugin failed FF_INSTANTIATE_GL");
    start = platform::MonotonicNs();
    second = p.host.Instantiate(vp);
    glFinish();
    result->secondInstantiateMs = MsSince(start);
    if (!second) return fail("the plugin failed a second FF_INSTANTIATE_GL");
    p.host.Deinstantiate(second);
    second = nullptr;
    Collect(p.host, violations, "instantiate");
    for (const Assignment& a : o.sets)
        if (!p.host.SetParameterFromText(first, p.params, a.name, a.value, &error)) {
            badArgument = true;
            return fail("--set " + a.name + "=" + a.value + ": " + error);
        }

    std::vector<double> times;
    std::vector<FFGLTextureStruct*> records(static_cast<std::size_t>(inputCount), nullptr);
    for (int f = 0; f < o.warmup + o.frames; ++f) {
        const bool timed = f >= o.warmup;
        // Warm-up frames are checked; timed frames skip the host's state reads.
        p.host.SetStateChecks(!timed);
        for (auto& r : records) r = inputs[static_cast<std::size_t>(f % loop)].Record();
        const double t = f / 60.0;
        output.BindForPlugin();
        glFinish();
        start = platform::MonotonicNs();
        if (wantsTime) p.host.SetTime(first, t);
        p.host.SetBeatInfo(first, 120.0f, static_cast<float>(BarPhase(t, 120.0f)));
        const bool processed = p.host.ProcessOpenGL(first, records, output.Framebuffer());
        glFinish();
        const double ms = MsSince(start);
        Collect(p.host, violations, "frame " + std::to_string(f));
        if (!processed) return fail("frame " + std::to_string(f) + ": the plugin failed FF_PROCESS_OPENGL");
        if (timed) times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (double t : times) sum += t;
    result->frames = static_cast<int>(times.size());
    result->meanMs = sum / times.size();
    result->medianMs = times[times.size() / 2];
    result->p95Ms = times[std::min(times.size() - 1, static_cast<std::size_t>(std::ceil(times.size() * 0.95)) - 1)];
    result->minMs = times.front();
    result->maxMs = times.back();

    char line[256];
    out << p.info.name << " at " << o.width << "x" << o.height << ", " << result->frames << " timed frames after "
        << o.warmup << " warm-up (glFinish each frame)\n";
    std::snprintf(line, sizeof line, "  frame ms: mean %.3f  median %.3f  p95 %.3f  min %.3f  max %.3f  (%.1f fps)\n",
                  result->meanMs, result->medianMs, result->p95Ms, result->minMs, result->maxMs,
                  result->meanMs > 0 ? 1000.0 / result->meanMs : 0.0);
    out << line;
    std::snprintf(line, sizeof line, "  instantiate ms: first %.3f  second %.3f  (second/first %.3f)\n",
                  result->firstInstantiateMs, result->secondInstantiateMs,
                  result->firstInstantiateMs > 0 ? result->secondInstantiateMs / result->firstInstantiateMs : 0.0);
    out << line;
    ok = true;
    return finish();
}

}  // namespace fxhost
