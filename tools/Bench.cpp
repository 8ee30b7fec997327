// fxhost bench: milliseconds per frame and per instantiation, and the frame in copies: every frame
// of the plugin is followed by a plain copy of the same input into the same framebuffer, timed the
// same way, so the floor any host pays is measured in the same run as the frame. With --live, a
// scripted performance that turns every control in turn and reports the frames that pay for a
// change. Under FX_STAGE_COUNTS the frames and copies also close callgrind counts
// (diagnostics/StageCounts.h, bench/callgrind_frames).
#include "tools/VerbSupport.h"

#include <GL/glew.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "diagnostics/StageCounts.h"
#include "host/FrameSource.h"
#include "host/Frames.h"
#include "host/GLState.h"

namespace fxhost {

namespace {

// Frames right after a change that may pay for it; the rest of the hold are the settled ones.
constexpr int kFirstFrames = 2;

// Nearest-rank percentile: the smallest sample with at least a share q of the samples at or below
// it, so the result is a time that was measured and not an interpolation. With 30 samples and q =
// 0.95 the rank is ceil(28.5) = 29, which is index 28. The vector is taken by value, so sorting it
// leaves the caller's order alone.
double Percentile(std::vector<double> times, double q) {
    if (times.empty()) return 0.0;
    std::sort(times.begin(), times.end());
    const std::size_t rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(times.size())));
    // The two clamps keep the index in range: q = 0 gives rank 0 and would wrap below zero, and
    // rounding could push a q near 1 past the end.
    return times[std::min(times.size() - 1, rank > 0 ? rank - 1 : 0)];
}

// With an even count this takes the upper of the two middle values and does not average them: {1,
// 2, 3, 4} gives 3. An empty list gives 0, which the warm-up report relies on when it has no
// frames to summarise.
double Median(std::vector<double> times) {
    if (times.empty()) return 0.0;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Mesa's drivers keep compiled shaders on disk unless told not to; other drivers keep their own
// caches, which fxhost cannot see.
bool DriverCacheOn() {
    // One variable with an affirmative value is enough to report the cache as off. An unset
    // variable or another value, such as "0", moves on to the next name. Lower-casing first makes
    // "TRUE" count like "true".
    for (const char* name : {"MESA_SHADER_CACHE_DISABLE", "MESA_GLSL_CACHE_DISABLE"}) {
        std::string v;
        if (!platform::GetEnv(name, &v)) continue;
        for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (v == "1" || v == "true" || v == "yes") return false;
    }
    return true;
}

std::string JsonText(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there
        // and be escaped as a control character.
        if (static_cast<unsigned char>(c) < 0x20) {
            char e[8];
            std::snprintf(e, sizeof e, "\\u%04x", c);
            out += e;
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string Fixed(double v, int digits = 3) {
    char b[48];
    std::snprintf(b, sizeof b, "%.*f", digits, v);
    return b;
}

// The floor: the input texture drawn over the whole framebuffer by a pass-through program, as a
// host draws a layer and as an effect that changes nothing would. One triangle covers the target;
// maxUV keeps the sampling inside the picture of a padded input.
class CopyPass {
public:
    bool Create(std::string* error) {
        // The corners come from gl_VertexID alone, so no vertex buffer is needed. IDs 0, 1 and 2
        // give (0,0), (2,0) and (0,2), in clip space (-1,-1), (3,-1) and (-1,3): a triangle that
        // reaches past the target on two sides and covers all of it. At the target's far corner
        // the interpolated corner is (1,1), so uv is exactly maxUV.
        static const char* const kVertex =
            "#version 410 core\n"
            "uniform vec2 maxUV;\n"
            "out vec2 uv;\n"
            "void main() {\n"
            "    vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
            "    uv = corner * maxUV;\n"
            "    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);\n"
            "}\n";
        static const char* const kFragment =
            "#version 410 core\n"
            "uniform sampler2D picture;\n"
            "in vec2 uv;\n"
            "out vec4 fragColor;\n"
            "void main() { fragColor = texture(picture, uv); }\n";
        // Stage does not look at the compile status. A stage that did not compile makes the link
        // fail, so the link check below catches both cases.
        const GLuint vs = Stage(GL_VERTEX_SHADER, kVertex), fs = Stage(GL_FRAGMENT_SHADER, kFragment);
        program_ = glCreateProgram();
        glAttachShader(program_, vs);
        glAttachShader(program_, fs);
        glLinkProgram(program_);
        // Attached shaders are only marked for deletion here; GL frees them once the program is
        // deleted. On a failed link program_ keeps its name, and Release deletes it.
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint linked = GL_FALSE;
        glGetProgramiv(program_, GL_LINK_STATUS, &linked);
        if (!linked) {
            char log[1024] = {};
            glGetProgramInfoLog(program_, sizeof log, nullptr, log);
            *error = std::string("the copy program did not build: ") + log;
            return false;
        }
        maxUV_ = glGetUniformLocation(program_, "maxUV");
        picture_ = glGetUniformLocation(program_, "picture");
        // The vertex array stays empty, but a core profile refuses to draw unless one is bound.
        glGenVertexArrays(1, &vao_);
        return true;
    }

    // Draws into the bound framebuffer and viewport; the caller restores the state around it.
    void Draw(InputTexture& input) const {
        // The picture may fill only part of its texture. A 1920x1080 picture in a 2048x2048
        // texture gives maxUV = (0.9375, 0.527), so the padding is never stretched into the copy.
        const FFGLTextureStruct& t = *input.Record();
        glUseProgram(program_);
        glUniform2f(maxUV_, static_cast<float>(t.Width) / static_cast<float>(t.HardwareWidth),
                    static_cast<float>(t.Height) / static_cast<float>(t.HardwareHeight));
        // The sampler reads unit 0, so the texture has to be bound with unit 0 active, whichever
        // unit the plugin left selected.
        glUniform1i(picture_, 0);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, t.Handle);
        glBindVertexArray(vao_);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }

    // Makes no GL call for names that are still 0, so RunBench's cleanup can call it before a
    // context or the program exists. Zeroing the names makes a second call do nothing.
    void Release() {
        if (program_) glDeleteProgram(program_);
        if (vao_) glDeleteVertexArrays(1, &vao_);
        program_ = vao_ = 0;
    }

private:
    static GLuint Stage(GLenum type, const char* text) {
        const GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        return shader;
    }

    GLuint program_ = 0, vao_ = 0;
    GLint maxUV_ = -1, picture_ = -1;
};

// Expresses a frame time as a number of plain copies: 6 ms against a 0.5 ms copy is 12. A copy
// time of 0 gives 0 instead of a division by zero.
double Copies(double frameMs, double copyMs) { return copyMs > 0 ? frameMs / copyMs : 0.0; }

// The script of a live run: each step sets one parameter (or resizes the host) and is held.
struct LiveStep {
    // Doubles as the label in the report. RunBench overwrites the one of the resize step once it
    // knows the new size.
    std::string what;
    const ParamInfo* param = nullptr;  // null: the resize
    float value = 0.0f;
};

// Builds the steps so that each control is back at its default before the next one moves, which
// lets a slow frame be blamed on one change. The steps hold pointers into params, so that vector
// must neither be reassigned nor resized while they are in use.
std::vector<LiveStep> LiveScript(const std::vector<ParamInfo>& params) {
    std::vector<LiveStep> steps;
    for (const ParamInfo& p : params) {
        if (!p.IsOption()) continue;
        // The default element is skipped, since choosing it would change nothing at this point. An
        // option with three elements, one of them the default, yields two changes and the step
        // back.
        for (std::size_t e = 0; e < p.elementValues.size(); ++e) {
            if (p.elementValues[e] == p.defaultValue) continue;
            steps.push_back({p.displayName + " = " + p.elementNames[e], &p, p.elementValues[e]});
        }
        // The number is the fallback label for a default that matches none of the elements.
        std::string label = Num(p.defaultValue);
        for (std::size_t e = 0; e < p.elementValues.size(); ++e)
            if (p.elementValues[e] == p.defaultValue) label = p.elementNames[e];
        steps.push_back({p.displayName + " = " + label + " (back)", &p, p.defaultValue});
    }
    for (const ParamInfo& p : params) {
        // Options were handled above; text, event and buffer parameters have no low and high end
        // to sweep between.
        if (p.IsOption() || p.IsText() || p.type == ffgl::FF_TYPE_EVENT || p.type == ffgl::FF_TYPE_BUFFER) continue;
        // A parameter may declare its range the other way round: min 1 and max 0 still give the
        // steps low 0, then high 1.
        const float lo = std::min(p.min, p.max), hi = std::max(p.min, p.max);
        steps.push_back({p.displayName + " = " + Num(lo), &p, lo});
        steps.push_back({p.displayName + " = " + Num(hi), &p, hi});
        steps.push_back({p.displayName + " = " + Num(p.defaultValue) + " (back)", &p, p.defaultValue});
    }
    // The resize comes last because the output stays at the smaller size afterwards; earlier, it
    // would change the frame cost of the steps that follow.
    steps.push_back({"resize", nullptr, 0.0f});
    return steps;
}

// Writes the live report as one JSON object. The size is the one asked for, not the one after the
// resize step, and driverShaderCache is written because it affects how first-use times should be
// read.
void WriteLiveJson(std::ostream& out, const std::string& plugin, const std::string& renderer, int w, int h,
                   int warmup, int hold, const BenchResult& r) {
    out << "{\"plugin\": " << JsonText(plugin) << ", \"renderer\": " << JsonText(renderer) << ", \"size\": \"" << w
        << "x" << h << "\", \"driverShaderCache\": " << (r.driverCacheOn ? "\"on\"" : "\"off\"")
        << ", \"warmupFrames\": " << warmup << ", \"holdFrames\": " << hold << ",\n \"instantiateMs\": "
        << Fixed(r.firstInstantiateMs) << ", \"firstFrameMs\": " << Fixed(r.firstFrameMs)
        << ", \"warmupMedianMs\": " << Fixed(r.warmupMedianMs) << ", \"warmupMaxMs\": " << Fixed(r.warmupMaxMs)
        << ",\n \"frameMs\": {\"median\": " << Fixed(r.medianMs) << ", \"p95\": " << Fixed(r.p95Ms)
        << ", \"p99\": " << Fixed(r.p99Ms) << ", \"max\": " << Fixed(r.maxMs) << "}, \"copyMs\": {\"median\": "
        << Fixed(r.copyMedianMs) << "}, \"frameCopies\": " << Fixed(r.frameCopies, 1) << ",\n \"changes\": [";
    // The separator goes in front of each entry but the first, so no trailing comma is left and an
    // empty list still closes as valid JSON.
    for (std::size_t i = 0; i < r.changes.size(); ++i) {
        const LiveChange& c = r.changes[i];
        out << (i ? ",\n  " : "\n  ") << "{\"change\": " << JsonText(c.what) << ", \"firstMs\": " << Fixed(c.firstMs)
            << ", \"settledMs\": " << Fixed(c.settledMs) << ", \"ratio\": " << Fixed(c.ratio)
            << ", \"settledCopies\": " << Fixed(c.settledCopies, 1) << "}";
    }
    out << "]}\n";
}

// The counterpart for a run without the script: frame and copy times side by side with the same
// statistics, and both instantiation times.
void WriteBenchJson(std::ostream& out, const std::string& plugin, const std::string& renderer, int w, int h,
                    int warmup, const BenchResult& r) {
    out << "{\"plugin\": " << JsonText(plugin) << ", \"renderer\": " << JsonText(renderer) << ", \"size\": \"" << w
        << "x" << h << "\", \"warmupFrames\": " << warmup << ", \"frames\": " << r.frames
        << ",\n \"instantiateMs\": {\"first\": " << Fixed(r.firstInstantiateMs)
        << ", \"second\": " << Fixed(r.secondInstantiateMs) << "},\n \"frameMs\": {\"mean\": " << Fixed(r.meanMs)
        << ", \"median\": " << Fixed(r.medianMs) << ", \"p95\": " << Fixed(r.p95Ms) << ", \"min\": " << Fixed(r.minMs)
        << ", \"max\": " << Fixed(r.maxMs) << "},\n \"copyMs\": {\"mean\": " << Fixed(r.copyMeanMs)
        << ", \"median\": " << Fixed(r.copyMedianMs) << ", \"p95\": " << Fixed(r.copyP95Ms)
        << ", \"min\": " << Fixed(r.copyMinMs) << ", \"max\": " << Fixed(r.copyMaxMs)
        << "},\n \"frameCopies\": " << Fixed(r.frameCopies, 1) << "}\n";
}

}  // namespace

// Runs in one of two modes after a shared setup: a fixed number of timed frames, or the live
// script. Each return goes through finish, which releases what exists so far and turns ok, error
// and the collected violations into the outcome. result is filled as the run proceeds, so after a
// failure it may be partly set; its changes are appended to, not cleared.
Outcome RunBench(const BenchOptions& o, BenchResult* result, std::ostream& out, std::ostream& err) {
    LoadedPlugin p;
    ContextScope gl;
    std::vector<InputTexture> inputs;
    OutputTarget output;
    CopyPass copy;
    FFInstanceID first = nullptr, second = nullptr;
    std::vector<std::string> violations;
    std::string error;
    bool ok = false, badArgument = false;
    // The order matters: instances go first, while the context and the plugin are still there,
    // then the GL objects, then the plugin itself. State checks are switched back on because timed
    // frames leave them off, and Collect runs after Close so that violations during shutdown count
    // too.
    auto finish = [&]() {
        p.host.SetStateChecks(true);
        if (second) p.host.Deinstantiate(second);
        if (first) p.host.Deinstantiate(first);
        for (InputTexture& t : inputs) t.Release();
        output.Release();
        copy.Release();
        p.Close();
        Collect(p.host, violations, "shutdown");
        FFGLHost::TakeLogLines();
        const Outcome outcome = Conclude(ok, error, violations, err);
        // Only a plain failure is turned into BadArgument; any other outcome from Conclude stands,
        // even when an argument was at fault as well.
        return badArgument && outcome == Outcome::Failed ? Outcome::BadArgument : outcome;
    };
    // For failures that need their own message. Where a helper has already filled error, the code
    // returns finish() directly; ok is still false there, so the run counts as failed.
    auto fail = [&](std::string why) {
        error = std::move(why);
        return finish();
    };
    auto badArg = [&](std::string why) {
        badArgument = true;
        return fail(std::move(why));
    };
    // A negative warm-up selects the default, 60 frames for a live run and 10 otherwise; an
    // explicit 0 is kept.
    const int warmup = o.warmup >= 0 ? o.warmup : (o.live ? 60 : 10);
    // A live hold needs at least three frames: the two that may pay for the change and one settled
    // frame to compare them with.
    if (o.frames <= 0 || (o.live && o.hold < kFirstFrames + 1)) return fail("frame counts must be positive");
    // A report that cannot be written is found before the run, not after it.
    if (!o.json.empty()) {
        // A bare file name such as report.json has no parent path and needs no folder check.
        // Passing ec keeps is_directory from throwing, so a path that cannot be examined is
        // reported as a missing folder.
        const std::filesystem::path folder = std::filesystem::path(o.json).parent_path();
        std::error_code ec;
        if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
            return badArg("--json " + o.json + ": no folder " + folder.string());
    }
    if (!p.Open(o.plugin, &error)) return finish();
    if (!gl.Ensure(&error)) return fail("no GL context: " + error);
    // This has to wait for the context, since the limit belongs to the driver. A limit of 0 or
    // less turns the check off.
    const int maxSide = DriverMaxSide();
    if (maxSide > 0 && (o.width > maxSide || o.height > maxSide))
        return badArg("--size " + std::to_string(o.width) + "x" + std::to_string(o.height) + ": expected sides up to " +
                      std::to_string(maxSide) + " (this driver's maximum)");
    std::unique_ptr<FrameSource> source = FrameSource::Open(o.input, o.width, o.height, &error);
    if (!source) return finish();
    // A short loop of distinct pictures, uploaded once, so the plugin sees motion while the
    // timed loop measures the plugin and not the host's uploads; or uploaded into one texture
    // before each frame, untimed, as a live host hands its input over.
    const int loop = source->Length() > 0 ? std::min(source->Length(), 8) : 8;
    // A source of 3 pictures loops over 3, one of 24 over its first 8, and one that reports no
    // positive length is asked for 8.
    std::vector<Image> pictures(static_cast<std::size_t>(loop));
    inputs.resize(o.uploadEveryFrame ? 1 : static_cast<std::size_t>(loop), InputTexture(o.inputTexture));
    // With uploadEveryFrame the pictures all go through the same texture here, so each upload
    // replaces the one before; runFrame uploads the right one again before it is used.
    for (int i = 0; i < loop; ++i) {
        if (!source->Frame(i, i / 30.0, &pictures[i], &error)) return finish();
        if (!inputs[o.uploadEveryFrame ? 0 : i].Upload(pictures[i], 0, 0, &error)) return finish();
    }
    // The pictures in memory are read again only when each frame uploads its own.
    if (!o.uploadEveryFrame) pictures.clear();
    if (!output.Create(o.width, o.height, &error)) return finish();
    if (!copy.Create(&error)) return finish();
    const FFGLViewportStruct vp{0, 0, static_cast<FFUInt32>(o.width), static_cast<FFUInt32>(o.height)};
    const bool wantsTime = p.host.PluginCaps(ffgl::FF_CAP_SET_TIME) == ffgl::FF_TRUE;
    const int inputCount = p.Inputs();

    output.BindForPlugin();
    // Work queued earlier, such as the input uploads, is finished before the clock starts, so it
    // is not charged to the plugin. The glFinish after the call brings the plugin's own GPU work
    // into the time.
    glFinish();
    std::int64_t start = platform::MonotonicNs();
    first = p.host.Instantiate(vp);
    glFinish();
    result->firstInstantiateMs = MsSince(start);
    if (!first) return fail("the plugin failed FF_INSTANTIATE_GL");
    // The second instance is made while the first is alive, so the two times show what a further
    // instance costs once the plugin is loaded and in use. Clearing second afterwards keeps finish
    // from deinstantiating it twice.
    if (!o.live) {
        start = platform::MonotonicNs();
        second = p.host.Instantiate(vp);
        glFinish();
        result->secondInstantiateMs = MsSince(start);
        if (!second) return fail("the plugin failed a second FF_INSTANTIATE_GL");
        p.host.Deinstantiate(second);
        second = nullptr;
    }
    Collect(p.host, violations, "instantiate");
    {
        // Asks again now that there is an instance, and keeps the earlier list if that fails. It
        // must happen before the settings are resolved and the live script is built, as both work
        // from p.params.
        std::vector<ParamInfo> named;
        if (p.host.QueryParameters(&named, first, &error)) p.params = std::move(named);
    }
    // The number of frames over which the settings are applied. In a live run it ends with the
    // warm-up, because settings applied later could overwrite the value a script step has just
    // set.
    const int total = warmup + (o.live ? 0 : o.frames);
    Settings settings;
    if (!settings.Resolve(o.sets, p.params, &error)) return badArg(error);
    // Applied once before any frame, so a setting that cannot be applied is reported as a bad
    // argument and not as a failed frame.
    if (!settings.Apply(p.host, first, p.params, 0, total, &error)) return badArg(error);

    // One frame through the plugin, timed from its first call to the end of its GPU work.
    std::vector<FFGLTextureStruct*> records(static_cast<std::size_t>(inputCount), nullptr);
    // Runs on through warm-up, timed and held frames without a reset, so the picture loop and the
    // plugin's clock never jump back between phases.
    int frameNumber = 0;
    // Returns false with error set when the upload, the settings or the plugin fails. Upload,
    // settings and binding are finished before the clock starts, and Collect runs after it has
    // stopped, so only the plugin's calls and their GPU work are in ms.
    auto runFrame = [&](bool checked, double* ms) {
        const int f = frameNumber++;
        p.host.SetStateChecks(checked);
        if (o.uploadEveryFrame && !inputs[0].Upload(pictures[static_cast<std::size_t>(f % loop)], 0, 0, &error))
            return false;
        // Each input of the plugin gets the same picture. With 8 preloaded pictures, frame 10
        // takes number 2.
        for (auto& r : records) r = inputs[o.uploadEveryFrame ? 0 : static_cast<std::size_t>(f % loop)].Record();
        // The plugin sees a steady 60 frames per second however long a frame takes: frame 90 is
        // always at 1.5 s. The animation is thus the same from run to run.
        const double t = f / 60.0;
        if (f < total && !settings.Apply(p.host, first, p.params, f, total, &error)) return false;
        output.BindForPlugin();
        glFinish();
        // Closes the count for everything since the last boundary, so that uploads and state reads
        // are not added to the frame.
        zirod::CloseStageCount("fxhost idle");
        const std::int64_t begin = platform::MonotonicNs();
        if (wantsTime) p.host.SetTime(first, t);
        p.host.SetBeatInfo(first, 120.0f, static_cast<float>(BarPhase(t, 120.0f)));
        const bool processed = p.host.ProcessOpenGL(first, records, output.Framebuffer());
        glFinish();
        *ms = MsSince(begin);
        zirod::CloseStageCount("fxhost frame");
        Collect(p.host, violations, "frame " + std::to_string(f));
        if (!processed) error = "frame " + std::to_string(f) + ": the plugin failed FF_PROCESS_OPENGL";
        return processed;
    };
    // The copy of the picture the last frame got, into the same framebuffer after the same clear.
    auto runCopy = [&](double* ms) {
        // Must follow a runFrame: frameNumber has already moved on, so the picture is found one
        // back. After frame 9 it is 10, and (10 - 1) % 8 = 1 is the picture frame 9 had. Before
        // the first frame the index would be negative.
        output.BindForPlugin();
        // Capture and Restore lie outside the timed part. Without them the copy's program, texture
        // and vertex array would still be bound when the plugin draws next.
        const GLStateSnapshot state = GLStateSnapshot::Capture();
        glFinish();
        zirod::CloseStageCount("fxhost idle");
        const std::int64_t begin = platform::MonotonicNs();
        // Uploaded every frame, the one texture holds the picture the last frame got.
        copy.Draw(inputs[o.uploadEveryFrame ? 0 : static_cast<std::size_t>((frameNumber - 1) % loop)]);
        glFinish();
        *ms = MsSince(begin);
        zirod::CloseStageCount("fxhost copy");
        state.Restore();
    };
    // Under FX_STAGE_COUNTS the timed frames are finished at every stage boundary and their times
    // are those of the counting run, not the plugin's.
    const bool counting = zirod::StageCountsEnabled();

    const GLubyte* rendererText = glGetString(GL_RENDERER);
    const std::string renderer = rendererText ? reinterpret_cast<const char*>(rendererText) : "an unnamed GL driver";
    // Shared by the report lines below; snprintf cuts a longer line to fit.
    char line[256];
    if (!o.live) {
        std::vector<double> times, copies;
        // Warm-up and timed frames go through one loop, so the timed ones continue the same
        // sequence. The copy also runs during the warm-up, which keeps its own first-use cost out
        // of the timed copies.
        for (int f = 0; f < warmup + o.frames; ++f) {
            const bool timed = f >= warmup;
            // True exactly once, just before the first timed frame, also when the warm-up is 0.
            if (f == warmup) zirod::StartStageCounts("fxhost warm-up");
            double ms = 0, copyMs = 0;
            // Warm-up frames are checked; timed frames skip the host's state reads.
            if (!runFrame(!timed, &ms)) return finish();
            runCopy(&copyMs);
            if (timed) {
                times.push_back(ms);
                copies.push_back(copyMs);
            }
        }
        // Sorting lets the ends serve as minimum and maximum and the middle as median. Neither
        // list is empty, since o.frames was checked to be positive.
        std::sort(times.begin(), times.end());
        std::sort(copies.begin(), copies.end());
        double sum = 0, copySum = 0;
        for (double t : times) sum += t;
        for (double t : copies) copySum += t;
        result->frames = static_cast<int>(times.size());
        result->meanMs = sum / times.size();
        result->medianMs = times[times.size() / 2];
        result->p95Ms = Percentile(times, 0.95);
        result->minMs = times.front();
        result->maxMs = times.back();
        result->copyMeanMs = copySum / copies.size();
        result->copyMedianMs = copies[copies.size() / 2];
        result->copyP95Ms = Percentile(copies, 0.95);
        result->copyMinMs = copies.front();
        result->copyMaxMs = copies.back();
        // Medians: one frame the machine stalled, or one copy it did not, moves neither.
        result->frameCopies = Copies(result->medianMs, result->copyMedianMs);

        out << p.info.name << " at " << o.width << "x" << o.height << ", " << result->frames
            << " timed frames after " << warmup << " warm-up (glFinish each frame)\n";
        // The frame rate is taken from the mean: 4 ms gives 250 fps.
        std::snprintf(line, sizeof line,
                      "  frame ms: mean %.3f  median %.3f  p95 %.3f  min %.3f  max %.3f  (%.1f fps)\n",
                      result->meanMs, result->medianMs, result->p95Ms, result->minMs, result->maxMs,
                      result->meanMs > 0 ? 1000.0 / result->meanMs : 0.0);
        out << line;
        std::snprintf(line, sizeof line, "  copy ms:  mean %.3f  median %.3f  p95 %.3f  min %.3f  max %.3f\n",
                      result->copyMeanMs, result->copyMedianMs, result->copyP95Ms, result->copyMinMs,
                      result->copyMaxMs);
        out << line;
        std::snprintf(line, sizeof line,
                      "  frame = %.1f copies  (median frame / median copy: the input drawn into the same "
                      "framebuffer after each frame)\n",
                      result->frameCopies);
        out << line;
        std::snprintf(line, sizeof line, "  instantiate ms: first %.3f  second %.3f  (second/first %.3f)\n",
                      result->firstInstantiateMs, result->secondInstantiateMs,
                      result->firstInstantiateMs > 0 ? result->secondInstantiateMs / result->firstInstantiateMs
                                                     : 0.0);
        out << line;
        if (counting)
            out << "  FX_STAGE_COUNTS: every stage, frame and copy finished apart"
                << (zirod::UnderCallgrind() ? " and counted by callgrind" : " (not under callgrind: nothing counted)")
                << "; these times are not the plugin's\n";
        if (!o.json.empty()) {
            std::ofstream json(o.json, std::ios::binary);
            // One check after writing also covers a file that did not open, because output to a
            // failed stream does nothing and leaves it failed.
            WriteBenchJson(json, p.info.name, renderer, o.width, o.height, warmup, *result);
            if (!json) return fail("cannot write " + o.json);
        }
        // Set only when the report is done, so each earlier return counts as a failure.
        ok = true;
        return finish();
    }

    // --- The live run -----------------------------------------------------------------------------
    result->driverCacheOn = DriverCacheOn();
    std::vector<double> warm;
    // At least one frame runs even with a warm-up of 0, so there is a first frame to report. It is
    // kept out of warm, where its one-time cost would hide the usual spread: a warm-up of 60
    // leaves 59 values.
    for (int f = 0; f < std::max(1, warmup); ++f) {
        double ms = 0, copyMs = 0;
        if (!runFrame(true, &ms)) return finish();
        runCopy(&copyMs);
        if (f == 0) result->firstFrameMs = ms;
        else warm.push_back(ms);
    }
    result->warmupMedianMs = Median(warm);
    result->warmupMaxMs = warm.empty() ? 0.0 : *std::max_element(warm.begin(), warm.end());

    std::vector<double> all, allCopies;
    int width = o.width, height = o.height;
    // p.params is not touched from here on, so the pointers in the steps stay valid.
    for (LiveStep& step : LiveScript(p.params)) {
        if (step.param) {
            // The call is made outside the clock. What the report shows is the work the plugin
            // puts off until the frames that follow.
            if (!p.host.SetParameter(first, step.param->index, step.value))
                return fail(step.what + ": the plugin refused the value");
        } else {
            // The host's output shrinks to three quarters, as when a preview window is resized.
            width = std::max(16, o.width * 3 / 4);
            // 1920x1080 becomes 1440x810; the floor of 16 keeps tiny sizes drawable. The output is
            // rebuilt before the plugin hears of the new size, so its next frame already finds a
            // matching framebuffer.
            height = std::max(16, o.height * 3 / 4);
            if (!output.Create(width, height, &error)) return finish();
            const FFGLViewportStruct resized{0, 0, static_cast<FFUInt32>(width), static_cast<FFUInt32>(height)};
            if (!p.host.Resize(first, resized)) return fail("the plugin failed FF_RESIZE");
            step.what = "resize to " + std::to_string(width) + "x" + std::to_string(height);
        }
        std::vector<double> held, heldCopies;
        // State checks stay off for the held frames, as for the timed frames of the other mode, so
        // the host's state reads do not blur the cost of a change.
        for (int f = 0; f < o.hold; ++f) {
            double ms = 0, copyMs = 0;
            if (!runFrame(false, &ms)) return finish();
            runCopy(&copyMs);
            held.push_back(ms);
            all.push_back(ms);
            heldCopies.push_back(copyMs);
            allCopies.push_back(copyMs);
        }
        LiveChange c;
        c.what = step.what;
        // Held times of 9, 5, 3, 3 and 4 ms give a first time of 9, a settled median of 3 (from 3,
        // 3, 4) and a ratio of 3. The worst of the first frames is taken because a plugin may do
        // the work one frame late.
        c.firstMs = *std::max_element(held.begin(), held.begin() + kFirstFrames);
        c.settledMs = Median(std::vector<double>(held.begin() + kFirstFrames, held.end()));
        c.ratio = c.settledMs > 0 ? c.firstMs / c.settledMs : 0.0;
        // Against the copies of the same frames: a resize changes what a copy costs too.
        c.settledCopies =
            Copies(c.settledMs, Median(std::vector<double>(heldCopies.begin() + kFirstFrames, heldCopies.end())));
        result->changes.push_back(c);
    }
    // Covers the held frames of all steps together, those right after a change included, so the
    // high percentiles show the stalls. The list is not empty, as the script always contains the
    // resize.
    result->frames = static_cast<int>(all.size());
    result->medianMs = Median(all);
    result->p95Ms = Percentile(all, 0.95);
    result->p99Ms = Percentile(all, 0.99);
    result->maxMs = *std::max_element(all.begin(), all.end());
    result->copyMedianMs = Median(allCopies);
    result->frameCopies = Copies(result->medianMs, result->copyMedianMs);

    out << p.info.name << " live at " << o.width << "x" << o.height << " on " << renderer << ", driver shader cache "
        << (result->driverCacheOn ? "on" : "off") << "; " << result->changes.size() << " changes, each held "
        << o.hold << " frames, after " << warmup << " warm-up frames (glFinish each frame)\n";
    std::snprintf(line, sizeof line,
                  "  instantiate %.1f ms, first frame %.1f ms; warm-up frames: median %.1f ms, worst %.1f ms "
                  "(%.2fx)\n",
                  result->firstInstantiateMs, result->firstFrameMs, result->warmupMedianMs, result->warmupMaxMs,
                  result->warmupMedianMs > 0 ? result->warmupMaxMs / result->warmupMedianMs : 0.0);
    out << line;
    out << "  change: worst of the first " << kFirstFrames
        << " frames / median of the settled frames (settled frames in copies of the picture)\n";
    // Points into result->changes, which no longer grows at this point. The strict comparison
    // keeps the earliest change when two share the highest ratio.
    const LiveChange* worst = nullptr;
    for (const LiveChange& c : result->changes) {
        std::snprintf(line, sizeof line, "  %-34s %6.2fx  (%.1f / %.1f ms, %.1f copies)\n", c.what.c_str(), c.ratio,
                      c.firstMs, c.settledMs, c.settledCopies);
        out << line;
        if (!worst || c.ratio > worst->ratio) worst = &c;
    }
    std::snprintf(line, sizeof line, "  frame ms after the warm-up: median %.1f  p95 %.1f  p99 %.1f  max %.1f\n",
                  result->medianMs, result->p95Ms, result->p99Ms, result->maxMs);
    out << line;
    std::snprintf(line, sizeof line, "  frame = %.1f copies  (median frame / median copy %.3f ms)\n",
                  result->frameCopies, result->copyMedianMs);
    out << line;
    if (worst) out << "  worst change: " << worst->what << " (" << Fixed(worst->ratio, 2) << "x)\n";
    if (!o.json.empty()) {
        std::ofstream json(o.json, std::ios::binary);
        WriteLiveJson(json, p.info.name, renderer, o.width, o.height, warmup, o.hold, *result);
        if (!json) return fail("cannot write " + o.json);
    }
    ok = true;
    return finish();
}

}  // namespace fxhost
