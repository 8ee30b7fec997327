// fxhost render: a clip through the effect, into PNG frames or a video file.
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
#include "host/Video.h"

namespace fxhost {

namespace fs = std::filesystem;

namespace {

// One updating line on a terminal, at most four times a second.
class Progress {
public:
    // Keeps a reference to the stream, which must outlive this object.
    Progress(bool on, std::ostream& err) : on_(on), err_(err), start_(platform::MonotonicNs()) {}
    void Update(int done, int total) {
        if (!on_) return;
        // Two limits apply. Nothing is shown in the first second, and after that updates closer
        // than 250 ms are dropped, except when done has reached total, so the final count still
        // appears.
        const std::int64_t now = platform::MonotonicNs();
        // Short renders stay silent; longer ones update about four times a second.
        if (now - start_ < 1000000000 || (now - last_ < 250000000 && done < total)) return;
        last_ = now;
        // Example: 90 of 300 frames after 2 seconds is 45 fps. The 210 frames left take 4.67
        // seconds, which rounds to 5 and prints as "0:05 left".
        const double seconds = (now - start_) / 1e9;
        const double fps = seconds > 0 ? done / seconds : 0.0;
        char line[160];
        if (total > 0 && fps > 0) {
            const int left = static_cast<int>(std::max(0, total - done) / fps + 0.5);
            // The carriage return rewrites the same line, and the trailing spaces cover what is
            // left of a slightly longer earlier one.
            std::snprintf(line, sizeof line, "\rframe %d/%d  %.2f fps  %d:%02d left   ", done, total, fps, left / 60,
                          left % 60);
        } else {
            std::snprintf(line, sizeof line, "\rframe %d  %.2f fps   ", done, fps);
        }
        err_ << line << std::flush;
        shown_ = true;
    }
    // RenderClip calls this just before its frame loop, so time spent opening the plugin and the
    // source does not lower the frame rate shown.
    void Restart() { start_ = platform::MonotonicNs(); }
    // Ends the line, so whatever follows starts on its own.
    void Done() {
        // Clearing shown_ makes a second call harmless. RenderClip calls this after the loop and
        // again in finish, and the destructor calls it once more.
        if (shown_) err_ << "\n" << std::flush;
        shown_ = false;
    }
    ~Progress() { Done(); }

private:
    bool on_;
    std::ostream& err_;
    std::int64_t start_, last_ = 0;
    bool shown_ = false;
};


}  // namespace

// Runs in stages: check the options, open plugin, context and source, create the instance, resolve
// the settings, prepare the outputs, then loop over the frames. Each return goes through finish,
// directly or by way of fail or badArg. Sheet calls this once per row with a frameSink in place of
// an output folder.
Outcome RenderClip(const RenderOptions& o, std::ostream& out, std::ostream& err, std::vector<std::string>* found) {
    std::vector<std::string> violations;
    LoadedPlugin p;
    // Declared before the textures, the target and the video writer, so the context is destroyed
    // after them.
    ContextScope gl;
    InputTexture input;
    OutputTarget output;
    VideoWriter video;
    FFInstanceID instance = nullptr;
    std::string error;
    // ok stays false until the very last step, so an early return counts as a failure without
    // having to say so.
    bool ok = false, badArgument = false;
    Progress progress(o.progress, err);

    // Every way out goes through here, so GL objects and the instance are always released.
    auto finish = [&]() {
        // The progress line is ended first, so the messages from Conclude start on a line of their
        // own.
        progress.Done();
        if (!ok) video.Abort();
        if (instance) {
            // The plugin's failure to shut down becomes the error just when the render had
            // succeeded. Otherwise the earlier error is the cause and is kept.
            if (!p.host.Deinstantiate(instance) && ok) {
                error = "the plugin failed FF_DEINSTANTIATE_GL";
                ok = false;
            }
            instance = nullptr;
        }
        // Violations are gathered before and after Close, because both the deinstantiation and the
        // closing can add some.
        Collect(p.host, violations, "shutdown");
        input.Release();
        output.Release();
        p.Close();
        Collect(p.host, violations, "shutdown");
        // The caller gets the list on failure too, although Conclude then prints the error alone.
        if (found) *found = violations;
        const Outcome outcome = Conclude(ok, error, violations, err);
        // BadArgument replaces nothing but Failed.
        return badArgument && outcome == Outcome::Failed ? Outcome::BadArgument : outcome;
    };
    auto fail = [&](std::string why) {
        error = std::move(why);
        return finish();
    };
    // Marks the failure as the user's input before taking the common path. The text is passed by
    // value, so handing in error itself is fine even though fail then assigns to error.
    auto badArg = [&](std::string why) {
        badArgument = true;
        return fail(std::move(why));
    };

    // Zero passes, since it means that no rate was given. NaN compares false with everything, so
    // isfinite is needed to catch it.
    if (o.fps < 0.0 || !std::isfinite(o.fps)) return badArg("--fps: expected a positive frame rate");
    const bool toVideo = VideoKindOf(o.outDir) != VideoKind::None;
    if (!p.Open(o.plugin, &error)) return finish();
    if (!gl.Ensure(&error)) return fail("no GL context: " + error);
    // Needs the context from Ensure. A result of 0 means the driver gave no limit, and both size
    // checks are then skipped.
    const int maxSide = DriverMaxSide();
    if (maxSide > 0 && (o.width > maxSide || o.height > maxSide))
        return badArg("--size " + std::to_string(o.width) + "x" + std::to_string(o.height) + ": expected sides up to " +
                      std::to_string(maxSide) + " (this driver's maximum)");

    SourceOptions sourceOptions;
    sourceOptions.fps = o.fps;
    // A fixed frame count may be longer than the clip, so the source is asked to loop. Without one
    // it has to be able to end, which is how the frame loop stops.
    sourceOptions.loop = o.frames > 0;
    std::unique_ptr<FrameSource> source =
        FrameSource::Open(o.input, o.width > 0 ? o.width : 640, o.height > 0 ? o.height : 360, &error, sourceOptions);
    if (!source) return finish();
    // The rate comes from the option, then from the source, then falls back to 30.
    const double fps = o.fps > 0 ? o.fps : (source->Fps() > 0 ? source->Fps() : 30.0);
    // Without --frames a video plays to its end; its length is then the probe's estimate.
    const int frames = o.frames > 0 ? o.frames : (source->Length() > 0 ? source->Length() : 60);
    // Set for a source that has a frame rate when no count was asked for. The loop then ignores
    // frames as a limit and runs until the source reports its end. A source with neither rate nor
    // length gets 60 frames.
    const bool untilEnd = o.frames <= 0 && source->Fps() > 0;

    Image picture;
    // The first picture is read early because its size becomes the output size wherever the
    // options leave a side open. The loop reuses it for frame 0.
    if (!source->Frame(0, 0.0, &picture, &error)) return finish();
    const int width = o.width > 0 ? o.width : picture.width;
    const int height = o.height > 0 ? o.height : picture.height;
    // Checked again because a side taken from the picture was unknown at the first check.
    if (maxSide > 0 && (width > maxSide || height > maxSide))
        return badArg("the input is " + std::to_string(width) + "x" + std::to_string(height) +
                      ": pass --size with sides up to " + std::to_string(maxSide) + " (this driver's maximum)");
    if (!output.Create(width, height, &error)) return finish();

    const bool wantsTime = p.host.PluginCaps(ffgl::FF_CAP_SET_TIME) == ffgl::FF_TRUE;
    const int inputs = p.Inputs();
    const FFGLViewportStruct vp{0, 0, static_cast<FFUInt32>(width), static_cast<FFUInt32>(height)};
    // The target is bound before the plugin is instantiated, so its setup sees the same
    // framebuffer as its drawing.
    output.BindForPlugin();
    instance = p.host.Instantiate(vp);
    Collect(p.host, violations, "instantiate");
    if (!instance) return fail("the plugin failed FF_INSTANTIATE_GL");
    if (!p.host.SetHostInfo(instance, "fxhost", "1.0")) err << "fxhost: warning: FF_SET_HOSTINFO failed\n";
    {
        std::vector<ParamInfo> named;
        // As the instance now exists, this list can replace the one from Open. Settings are
        // resolved against whichever list is in place, so this must come first.
        if (p.host.QueryParameters(&named, instance, &error)) p.params = std::move(named);
    }
    Collect(p.host, violations, "setup");
    Settings settings;
    if (!settings.Resolve(o.sets, p.params, &error)) return badArg(error);
    // Every constant value is checked before the first frame, so a typing mistake costs nothing.
    if (!settings.Apply(p.host, instance, p.params, 0, frames, &error)) return badArg(error);

    if (toVideo) {
        const fs::path folder = fs::path(o.outDir).parent_path();
        std::error_code ec;
        // A bare file name has an empty parent path, and there is then no folder to create.
        if (!folder.empty()) fs::create_directories(folder, ec);
        if (ec) return fail("cannot create " + folder.string() + ": " + ec.message());
        if (!video.Open(o.outDir, width, height, fps, &error)) return finish();
    } else if (!o.outDir.empty()) {
        std::error_code ec;
        fs::create_directories(o.outDir, ec);
        if (ec) return fail("cannot create " + o.outDir + ": " + ec.message());
    }
    // The strip's frames are known in advance, so only those are kept in memory.
    const int stripCount = std::min(o.contactFrames, frames);
    std::vector<int> stripPicks;
    // Spreads the picks evenly from first to last. Five picks from 60 frames fall at 0, 14.75,
    // 29.5, 44.25 and 59, which round to 0, 15, 30, 44 and 59. A single pick takes frame 0, which
    // also avoids dividing by zero.
    for (int i = 0; i < stripCount; ++i)
        stripPicks.push_back(
            stripCount == 1 ? 0 : static_cast<int>(std::lround(double(i) * (frames - 1) / (stripCount - 1))));
    std::vector<Image> stripFrames;
    // A folder of PNG files gets a strip without asking. A video, or a run without output, gets
    // one when a strip path is given.
    const bool stripWanted = !o.contactStrip.empty() || (!o.outDir.empty() && !toVideo);

    input.SetOptions(o.inputTexture);
    progress.Restart();
    // One entry per plugin input. With no inputs the vector is empty and the upload below is
    // skipped.
    std::vector<FFGLTextureStruct*> records(static_cast<std::size_t>(inputs), nullptr);
    int rendered = 0;
    for (int f = 0; untilEnd || f < frames; ++f) {
        // Time follows from the frame number and not from the clock, so a slow render gives the
        // plugin the same times. Frame 45 at 30 fps is 1.5 seconds.
        const double t = f / fps;
        const std::string where = "frame " + std::to_string(f);
        if (f > 0 && !source->Frame(f, t, &picture, &error)) {
            // Running out of frames is the normal end of an open-ended run, while a read that
            // fails for another reason ends the render as a failure.
            if (untilEnd && source->Ended()) break;
            return finish();
        }
        int hw = 0, hh = 0;
        // A negative side asks for powers of two, so 640x360 gets a 1024x512 texture. Two positive
        // sides are used as given but raised to the picture size if smaller. In other cases both
        // stay 0.
        if (o.padWidth < 0 || o.padHeight < 0) {
            hw = NextPowerOfTwo(picture.width);
            hh = NextPowerOfTwo(picture.height);
        } else if (o.padWidth > 0 && o.padHeight > 0) {
            hw = std::max(o.padWidth, picture.width);
            hh = std::max(o.padHeight, picture.height);
        }
        if (inputs > 0 && !input.Upload(picture, hw, hh, &error)) return finish();
        // Each input is given the same picture, and the record is fetched again after the upload.
        for (auto& r : records) r = input.Record();

        if (wantsTime && !p.host.SetTime(instance, t)) return fail(where + ": the plugin failed FF_SET_TIME");
        if (!p.host.SetBeatInfo(instance, o.bpm, static_cast<float>(BarPhase(t, o.bpm))))
            return fail(where + ": the plugin failed FF_SET_BEATINFO");
        // Time, beat and parameters are all set before the plugin draws, so they apply to this
        // very frame. Apply gets the frame number and the total on each pass.
        if (!settings.Apply(p.host, instance, p.params, f, frames, &error)) return fail(where + ": " + error);
        output.BindForPlugin();
        const bool processed = p.host.ProcessOpenGL(instance, records, output.Framebuffer());
        // Collected before the result is checked, so violations of a failing frame still carry its
        // number.
        Collect(p.host, violations, where);
        if (!processed) return fail(where + ": the plugin failed FF_PROCESS_OPENGL");

        const bool keep = stripWanted && std::find(stripPicks.begin(), stripPicks.end(), f) != stripPicks.end();
        const bool sink = o.frameSink && std::find(o.sinkFrames.begin(), o.sinkFrames.end(), f) != o.sinkFrames.end();
        // Reading pixels back is skipped for frames that nobody wants.
        if (!o.outDir.empty() || keep || sink) {
            Image result = output.Read();
            if (toVideo) {
                if (!video.Write(result, &error)) return finish();
            } else if (!o.outDir.empty()) {
                char name[32];
                std::snprintf(name, sizeof name, "frame_%04d.png", f);
                if (!SavePngWhole(fs::path(o.outDir) / name, result, &error)) return finish();
            }
            // The sink must run before the strip takes the image, because the move leaves result
            // without its pixels.
            if (sink) o.frameSink(f, result);
            if (keep) stripFrames.push_back(std::move(result));
        }
        FFGLHost::TakeLogLines();  // shown as they arrive when echo is on
        rendered = f + 1;
        // The clip length may be an estimate, so the total grows with the count once the real clip
        // runs past it.
        progress.Update(rendered, std::max(frames, rendered));
    }
    progress.Done();
    // Comes before ok is set, so a video that cannot be completed is aborted in finish.
    if (toVideo && !video.Finish(&error)) return finish();
    const std::string stripPath =
        !o.contactStrip.empty()
            ? o.contactStrip
            : (o.outDir.empty() || toVideo ? std::string() : (fs::path(o.outDir) / "contact_strip.png").string());
    // When a clip ended before its estimated length the later picks are absent, so the strip is
    // built from the frames that were really kept.
    if (!stripPath.empty() && !stripFrames.empty()) {
        const Image strip = ContactStrip(stripFrames, static_cast<int>(stripFrames.size()), std::min(120, height));
        if (!SavePngWhole(stripPath, strip, &error)) return finish();
    }
    // The GL driver is named: the same clip differs slightly from one driver to the next.
    const GLubyte* renderer = glGetString(GL_RENDERER);
    out << "rendered " << rendered << " frame(s) at " << width << "x" << height << ", " << fps << " fps through "
        << Safe(p.info.name) << " on " << (renderer ? reinterpret_cast<const char*>(renderer) : "an unnamed GL driver");
    if (!o.outDir.empty()) out << " into " << o.outDir;
    out << "\n";
    ok = true;
    return finish();
}

}  // namespace fxhost
