// The host side of a check child: the plugin opened as a host opens it, frames rendered as a
// host renders them, and every call checked against the host's default GL state. Each frame is
// finished on the GPU before the next, so what a frame costs is counted against that frame: on
// software GL a dear frame's rasterising would otherwise land in a later call and look like a
// hang there.
#include "tools/check/Check.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace fxhost {
namespace check {

// The viewport starts at (0, 0) and covers the whole picture. The target size is not set here;
// Frame takes the viewport's size wherever a shot's target size is not positive.
Shot PlainShot(int width, int height) {
    Shot s;
    s.pictureWidth = width;
    s.pictureHeight = height;
    s.viewport = {0, 0, static_cast<FFUInt32>(width), static_cast<FFUInt32>(height)};
    return s;
}

// The observer and the state check are set before the library is loaded, so they are in place for
// the plugin's first call. A failure returns at once and undoes nothing; Close copes with a
// half-opened harness, since it looks at what was reached.
bool Harness::Open(const std::string& path, std::string* error) {
    host.SetCallObserver(&NoteCall);
    host.SetExtraStateCheck(&CheckDefaultState);
    NoteStep("loading the plugin");
    if (!host.Load(path, error)) return false;
    if (!host.GetInfo(&info)) {
        *error = "no info record (FF_GET_INFO)";
        return false;
    }
    NoteStep("initialising");
    if (!host.Initialise()) {
        *error = "FF_INITIALISE_V2 failed";
        return false;
    }
    // Set only once the plugin has answered, so that Close pairs FF_DEINITIALISE with an
    // initialisation that succeeded, also when a later step of Open fails.
    initialised_ = true;
    if (!gl_.Create(error)) {
        *error = "no GL context: " + *error;
        return false;
    }
    // The text is dropped here; JudgeState asks WatchInstalled for the reason when it needs one.
    std::string unwatched;
    InstallWatch(host, &unwatched);  // without it, the checks that need it say why they cannot judge
    NoteStep("reading the parameters");
    if (!host.QueryParameters(&params, nullptr, error)) return false;
    wantsTime = host.PluginCaps(ffgl::FF_CAP_SET_TIME) == ffgl::FF_TRUE;
    // As many inputs as the type takes, or as the plugin's minimum asks when that is more.
    const FFUInt32 minimum = host.PluginCaps(ffgl::FF_CAP_MINIMUM_INPUT_FRAMES);
    inputs = IsSource() ? 0 : IsMixer() ? 2 : 1;
    // An effect that asks for 3 inputs gets 3, while a mixer that asks for 1 keeps its 2. FF_FAIL
    // or a minimum above 8 is ignored and the count by type stands.
    if (!IsSource() && minimum != ffgl::FF_FAIL && minimum <= 8) inputs = std::max(inputs, static_cast<int>(minimum));
    // What was recorded while opening is dropped, so the first JudgeState reports only calls made
    // after this point.
    host.ClearViolations();
    return true;
}

// The order matters: textures and framebuffers are released while their context is current, the
// plugin is deinitialised while the context still exists, and the context goes last. A second call
// does not deinitialise again, since the flag is cleared.
void Harness::Close() {
    if (gl_.Valid()) {
        gl_.MakeCurrent();
        input_.Release();
        output_.Release();
    }
    if (initialised_) host.Deinitialise();
    initialised_ = false;
    gl_.Destroy();
}

// The output framebuffer is created and bound before the plugin is called, so that it finds a
// host's target in place while it sets itself up. A target size that is not positive means the
// viewport's size. If the target cannot be created the instance is still asked for; Frame creates
// the target again and reports a failure there.
FFInstanceID Harness::Instantiate(const FFGLViewportStruct& vp, int targetWidth, int targetHeight) {
    std::string error;
    if (output_.Create(targetWidth > 0 ? targetWidth : static_cast<int>(vp.width),
                       targetHeight > 0 ? targetHeight : static_cast<int>(vp.height), &error)) {
        SetHostTarget(output_.Framebuffer(), output_.Texture());
        output_.BindForPlugin();
    }
    // GL's viewport is set to the same rectangle as the record passed to the plugin, so a plugin
    // may read either.
    glViewport(static_cast<GLint>(vp.x), static_cast<GLint>(vp.y), static_cast<GLsizei>(vp.width),
               static_cast<GLsizei>(vp.height));
    return host.Instantiate(vp);
}

FFInstanceID Harness::Instantiate(int width, int height) {
    return Instantiate({0, 0, static_cast<FFUInt32>(width), static_cast<FFUInt32>(height)});
}

// Every input is the same record: a mixer gets one texture twice, a source an empty list.
std::vector<FFGLTextureStruct*> Harness::InputRecords() {
    return std::vector<FFGLTextureStruct*>(static_cast<std::size_t>(inputs), input_.Record());
}

// Fills the part of the texture outside the picture with the shot's padding colour, after Upload
// has placed the picture. It does nothing without a colour or when the texture is exactly as large
// as the picture.
void Harness::Pad(const Shot& s) {
    const FFGLTextureStruct& r = *input_.Record();
    const int w = static_cast<int>(r.Width), h = static_cast<int>(r.Height);
    const int hw = static_cast<int>(r.HardwareWidth), hh = static_cast<int>(r.HardwareHeight);
    if (!s.padding || (hw == w && hh == h)) return;
    GLint bound = 0, unit = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    // The 2D binding belongs to a unit, so unit 0 is made active before its binding is read, and
    // the binding is put back before the old unit is.
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, r.Handle);
    // Sized for the whole texture, so it is large enough for either strip; all its pixels are
    // alike, so the strips' row lengths do not matter.
    std::vector<std::uint8_t> fill(static_cast<std::size_t>(hw) * hh * 4);
    for (std::size_t i = 0; i < fill.size(); i += 4) std::copy(s.padding, s.padding + 4, &fill[i]);
    // Two strips cover the padding without overlapping. For a 100x50 picture in a 128x64 texture,
    // the first is 28x64 at x = 100 and the second 100x14 at y = 50.
    if (hw > w) glTexSubImage2D(GL_TEXTURE_2D, 0, w, 0, hw - w, hh, GL_RGBA, GL_UNSIGNED_BYTE, fill.data());
    if (hh > h) glTexSubImage2D(GL_TEXTURE_2D, 0, 0, h, w, hh - h, GL_RGBA, GL_UNSIGNED_BYTE, fill.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    glActiveTexture(static_cast<GLenum>(unit));
}

namespace {

// The input texture's parameters a plugin might change, with their names for the report.
const struct {
    GLenum name;
    const char* text;
} kInputParameters[] = {
    {GL_TEXTURE_MIN_FILTER, "GL_TEXTURE_MIN_FILTER"}, {GL_TEXTURE_MAG_FILTER, "GL_TEXTURE_MAG_FILTER"},
    {GL_TEXTURE_WRAP_S, "GL_TEXTURE_WRAP_S"},         {GL_TEXTURE_WRAP_T, "GL_TEXTURE_WRAP_T"},
    {GL_TEXTURE_WRAP_R, "GL_TEXTURE_WRAP_R"},         {GL_TEXTURE_BASE_LEVEL, "GL_TEXTURE_BASE_LEVEL"},
    {GL_TEXTURE_MAX_LEVEL, "GL_TEXTURE_MAX_LEVEL"},   {GL_TEXTURE_SWIZZLE_R, "GL_TEXTURE_SWIZZLE_R"},
    {GL_TEXTURE_SWIZZLE_G, "GL_TEXTURE_SWIZZLE_G"},   {GL_TEXTURE_SWIZZLE_B, "GL_TEXTURE_SWIZZLE_B"},
    {GL_TEXTURE_SWIZZLE_A, "GL_TEXTURE_SWIZZLE_A"},   {GL_TEXTURE_COMPARE_MODE, "GL_TEXTURE_COMPARE_MODE"},
};

// Values without a case, such as mipmap levels and swizzles, come out as decimal numbers: a
// maximum level of 4 reads "4".
std::string ParameterValue(GLint v) {
    switch (v) {
        case GL_NEAREST: return "GL_NEAREST";
        case GL_LINEAR: return "GL_LINEAR";
        case GL_NEAREST_MIPMAP_NEAREST: return "GL_NEAREST_MIPMAP_NEAREST";
        case GL_LINEAR_MIPMAP_NEAREST: return "GL_LINEAR_MIPMAP_NEAREST";
        case GL_NEAREST_MIPMAP_LINEAR: return "GL_NEAREST_MIPMAP_LINEAR";
        case GL_LINEAR_MIPMAP_LINEAR: return "GL_LINEAR_MIPMAP_LINEAR";
        case GL_REPEAT: return "GL_REPEAT";
        case GL_CLAMP_TO_EDGE: return "GL_CLAMP_TO_EDGE";
        case GL_CLAMP_TO_BORDER: return "GL_CLAMP_TO_BORDER";
        case GL_MIRRORED_REPEAT: return "GL_MIRRORED_REPEAT";
        default: return std::to_string(v);
    }
}

// Pictures up to this many pixels have their input compared after every frame; larger ones
// after every eighth, so a run at a large size does not pay a read-back per frame.
constexpr long kInputEveryFrame = 256 * 256;

// The texture bound to GL_TEXTURE_2D on unit 0 for the span of a scope, then the host's again.
class BindInput {
public:
    explicit BindInput(GLuint texture) {
        glGetIntegerv(GL_ACTIVE_TEXTURE, &unit_);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound_);
        glBindTexture(GL_TEXTURE_2D, texture);
    }
    // Runs while unit 0 is still active, so the old texture returns to the unit it came from; only
    // then is the host's active unit put back.
    ~BindInput() {
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound_));
        glActiveTexture(static_cast<GLenum>(unit_));
    }

private:
    GLint unit_ = 0, bound_ = 0;
};

}  // namespace

// The values stand in the order of kInputParameters, and CheckInput pairs them with the names by
// position. Without a texture the list is empty, which CheckInput takes as nothing to compare.
std::vector<GLint> Harness::InputParameters() {
    std::vector<GLint> values;
    if (!input_.Handle()) return values;
    BindInput bind(input_.Handle());
    for (const auto& p : kInputParameters) {
        GLint v = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, p.name, &v);
        values.push_back(v);
    }
    return values;
}

// Compares the input texture with what it was before the call, in three steps: whether it still
// exists, its parameters, then its pixels. Findings gather in inputChanges_ until
// TakeInputChanges.
void Harness::CheckInput(const std::vector<GLint>& before, const Image& picture, int index) {
    const std::string call = "FF_PROCESS_OPENGL (frame " + std::to_string(index) + ")";
    if (!input_.Handle() || before.empty()) return;
    // Must come first: a deleted texture has no parameters or pixels left to read.
    if (!glIsTexture(input_.Handle())) {
        inputChanges_.push_back(call + " deleted the host's input texture");
        input_.Release();  // the next frame makes a new one
        return;
    }
    const std::vector<GLint> after = InputParameters();
    // InputParameters has already undone its own binding, so the texture is bound again for the
    // calls below.
    BindInput bind(input_.Handle());
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
        if (before[i] == after[i]) continue;
        inputChanges_.push_back(call + " set the input texture's " + kInputParameters[i].text + " to " +
                                ParameterValue(after[i]) + ", not " + ParameterValue(before[i]));
        // Put back, so that one change is not carried into the frames after it.
        glTexParameteri(GL_TEXTURE_2D, kInputParameters[i].name, before[i]);
    }
    const long pixels = long(picture.width) * picture.height;
    // Frame raises the count before calling this, so for large pictures the frames compared are
    // the 1st, 9th, 17th and so on. A 256x256 picture is just within the limit and is compared
    // every time.
    if (picture.Empty() || (pixels > kInputEveryFrame && framesRendered_ % 8 != 1)) return;
    const FFGLTextureStruct& r = *input_.Record();
    // glGetTexImage returns the whole texture, padding included, so the buffer follows the
    // hardware size rather than the picture's.
    std::vector<std::uint8_t> texels(static_cast<std::size_t>(r.HardwareWidth) * r.HardwareHeight * 4);
    GLint pack = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
    // With an alignment of 8, a texture 37 wide would be written in rows of 152 bytes instead of
    // 148 and run past the buffer. RGBA rows are multiples of 4, so at 4 nothing is added.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, pack);
    long changed = 0;
    const std::size_t row = static_cast<std::size_t>(picture.width) * 4;
    for (int y = 0; y < picture.height; ++y) {
        // The picture keeps its top row first and GL its bottom row, so texture row 0 is compared
        // with the picture's last row. The strides differ too: a picture 100 wide in a texture 128
        // wide steps by 400 and 512 bytes. Padding is not compared.
        const std::uint8_t* want = &picture.rgba[static_cast<std::size_t>(picture.height - 1 - y) * row];
        const std::uint8_t* got = &texels[static_cast<std::size_t>(y) * r.HardwareWidth * 4];
        // Steps by whole pixels, so a pixel counts once however many of its channels differ.
        for (std::size_t x = 0; x < row; x += 4)
            if (std::memcmp(want + x, got + x, 4) != 0) ++changed;
    }
    if (changed)
        inputChanges_.push_back(call + " changed " + std::to_string(changed) + " of the " + std::to_string(pixels) +
                                " pixels of the host's input texture");
}

std::vector<std::string> Harness::TakeInputChanges() {
    std::vector<std::string> v;
    v.swap(inputChanges_);
    return v;
}

// Renders one frame: upload the input, prepare the target, set time and beat, call the plugin,
// wait for the GPU, then check the input. It returns false with a reason when the preparation
// fails or the plugin refuses the frame.
bool Harness::Frame(FFInstanceID instance, const Shot& s, int index, double seconds, Image* result, std::string* why) {
    std::vector<FFGLTextureStruct*> records;
    Image picture;
    if (!s.noInput && inputs > 0) {
        if (!Picture(s.pictureWidth, s.pictureHeight, s.still ? 0 : index, &picture, why)) return false;
        if (!input_.Upload(picture, s.hardwareWidth, s.hardwareHeight, why)) return false;
        Pad(s);
        records = InputRecords();
    }
    const int tw = s.targetWidth > 0 ? s.targetWidth : static_cast<int>(s.viewport.width);
    const int th = s.targetHeight > 0 ? s.targetHeight : static_cast<int>(s.viewport.height);
    // The target follows this shot and not the last Instantiate, so a full-size frame gets its own
    // size back after Probe has used a small one.
    if (!output_.Create(tw, th, why)) return false;
    SetHostTarget(output_.Framebuffer(), output_.Texture());
    output_.BindForPlugin();
    // glClear pays no heed to the viewport, so the colour also fills the area around it. The clear
    // colour then returns to GL's default, because the plugin is to be handed default state.
    if (s.clear) {
        glClearColor(s.clear[0], s.clear[1], s.clear[2], s.clear[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(0, 0, 0, 0);
    }
    glViewport(static_cast<GLint>(s.viewport.x), static_cast<GLint>(s.viewport.y),
               static_cast<GLsizei>(s.viewport.width), static_cast<GLsizei>(s.viewport.height));
    if (wantsTime) host.SetTime(instance, seconds);
    // A time that is not finite still reaches SetTime as it is; only the bar phase is worked out
    // from 0 instead.
    host.SetBeatInfo(instance, 120.0f, static_cast<float>(BarPhase(std::isfinite(seconds) ? seconds : 0.0, 120.0f)));
    // At least 1, since Seen divides by it.
    const double pixels = std::max(1.0, double(s.viewport.width) * double(s.viewport.height));
    Allow(pixels);
    NoteStep("frame " + std::to_string(index));
    // Read after the upload and padding, right before the call, so that any difference found later
    // came from the plugin's call.
    const std::vector<GLint> sampling = records.empty() ? std::vector<GLint>() : InputParameters();
    const std::int64_t start = platform::MonotonicNs();
    const bool answered = host.ProcessOpenGL(instance, records, output_.Framebuffer());
    // Gives the wait below its own name, apart from the plugin's call. The wait lies inside the
    // measured time, so Seen learns the frame's full cost.
    NoteCall("FF_PROCESS_OPENGL's GPU work");
    glFinish();
    Seen(platform::MonotonicNs() - start, pixels);
    ++framesRendered_;
    // Comes before the answer is looked at, so a refused frame has its input checked as well.
    if (!records.empty()) CheckInput(sampling, picture, index);
    if (!answered) {
        *why = "frame " + std::to_string(index) + ": the plugin answered FF_FAIL to FF_PROCESS_OPENGL";
        return false;
    }
    if (result) *result = output_.Read();
    return true;
}

// A frame may take four times what the dearest frame so far lets expect: the same as that frame,
// or at its cost per pixel, at this frame's size. Per-pixel costs are learnt from frames of at
// least a sixteenth of the run's size, where a plugin's fixed cost per frame does not swamp them.
void Harness::Allow(double pixels) {
    if (!gTrace) return;
    // With a dearest frame of 20 ms and 10 ns per pixel, a 1920x1080 frame is expected to take
    // 20.7 ms and is allowed about 83 ms; a 480x270 frame, at 1.3 ms by its pixels, falls back on
    // the 20 ms and is allowed 80 ms.
    const double expected = std::max(double(gTrace->longestFrameNs), gTrace->frameNsPerPixel * pixels);
    gTrace->allowanceNs = static_cast<std::int64_t>(4.0 * expected);
}

void Harness::Seen(std::int64_t ns, double pixels) {
    if (!gTrace) return;
    gTrace->longestFrameNs = std::max<std::int64_t>(std::int64_t(gTrace->longestFrameNs), ns);
    // In a 1920x1080 run a 480x270 frame just counts, being exactly a sixteenth, while a 1x1 frame
    // does not. Both figures only ever grow.
    if (pixels * 16.0 >= runPixels)
        gTrace->frameNsPerPixel = std::max(static_cast<double>(gTrace->frameNsPerPixel), ns / pixels);
}

// Renders a small frame on an instance of its own, so that Seen has a cost per pixel before Allow
// must judge the full size. The instance is released whether or not the frame succeeded.
bool Harness::Probe(const Shot& full, const std::function<void(FFInstanceID)>& setUp, std::string* why) {
    // Rounded up, so the small frame has at least a sixteenth of the full one's pixels: 1920 gives
    // 480, 37 gives 10 and 1 stays 1.
    const int w = std::max(1, (static_cast<int>(full.viewport.width) + 3) / 4);
    const int hgt = std::max(1, (static_cast<int>(full.viewport.height) + 3) / 4);
    // Apart from stillness, the shot's other settings, such as padding, clear colour and viewport
    // offset, are not carried over.
    Shot small = PlainShot(w, hgt);
    small.still = full.still;
    NoteStep("a quarter-size frame first");
    FFInstanceID probe = Instantiate(w, hgt);
    if (!probe) return true;  // nothing learnt: the full-size frames go on under --timeout
    setUp(probe);
    const bool ok = Frame(probe, small, 0, 0.0, nullptr, why);
    Deinstantiate(probe);
    if (!ok) *why = "at a quarter of the size, " + *why;
    return ok;
}

// Indices and times run on from first: 5 frames from 10 are frames 10 to 14, the last at 14/30 s.
// Only the final frame is read back, and a count of 0 succeeds without touching last.
bool Harness::Frames(FFInstanceID instance, const Shot& s, int first, int count, Image* last, std::string* why) {
    for (int f = first; f < first + count; ++f)
        if (!Frame(instance, s, f, f / 30.0, f + 1 == first + count ? last : nullptr, why)) return false;
    return true;
}

bool Harness::Deinstantiate(FFInstanceID instance) {
    output_.BindForPlugin();
    return host.Deinstantiate(instance);
}

// Copied and cleared together, so each violation is handed out once.
std::vector<std::string> Harness::TakeViolations() {
    std::vector<std::string> v = host.Violations();
    host.ClearViolations();
    return v;
}

// Keeps one source per picture size, opened on first use. A failed opening leaves the entry null,
// so the next call for that size tries again.
bool Harness::Picture(int width, int height, int index, Image* picture, std::string* why) {
    auto& source = sources_[{width, height}];
    if (!source) source = FrameSource::Open("performer", width, height, why);
    return source && source->Frame(index, index / 30.0, picture, why);
}

// On failure the check has been flagged and the state judged already, so a caller given null has
// only to return. Otherwise the caller must deinstantiate what it gets.
FFInstanceID InstanceForBody(const CheckOptions& o, Group& g, Harness& h, const char* check) {
    NoteStep("instantiating");
    FFInstanceID a = h.Instantiate(o.width, o.height);
    if (!a) {
        g.Flag(check, Contract("hosts instantiate at the output size"), "FF_INSTANTIATE_GL failed");
        JudgeState(g, h);
    }
    return a;
}

void JudgeState(Group& g, Harness& h, const std::string& note, const std::vector<std::string>* violations) {
    // Taken even when the caller passes its own list, so the harness's violations do not linger
    // into the next judgement.
    const std::vector<std::string> own = h.TakeViolations();
    g.Judge("default GL state given back and no GL error", violations ? *violations : own,
            Contract("the host hands over its default GL state and draws on with what it gets back"), note);
    // The checks below concern the input and output of frames and mean nothing when none was
    // rendered.
    if (h.FramesRendered() == 0) return;
    if (h.inputs == 0)
        g.LeftOut("the host's input texture left unchanged", "a source takes no input textures");
    else
        g.Judge("the host's input texture left unchanged", h.TakeInputChanges(),
                Contract("the input belongs to the host: other layers and the next frame read it"));
    const char* check = "the host's output never sampled while drawn into";
    std::string why;
    if (!WatchInstalled(&why))
        g.LeftOut(check, "cannot be judged: " + why);
    else
        g.Judge(check, TakeFeedback(),
                Contract("reading a texture while drawing into it is undefined in GL: the host's output comes out "
                         "garbled on some drivers"));
}

// =============================================================================================
// Helpers

std::string Quoted(const std::string& s) {
    std::string o = "\"";
    for (char c : Safe(s)) o += c == '"' ? std::string("\\\"") : std::string(1, c);
    return o + "\"";
}

std::string Hex(FFUInt32 v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

// Accepts ASCII from space to tilde only: tabs, line breaks and UTF-8 bytes fail, and an empty
// string passes.
bool Printable(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// Accepts separate ranges of type numbers; a number in a gap between them is unknown.
bool IsKnownType(FFUInt32 t) {
    return t <= ffgl::FF_TYPE_YPOS || (t >= ffgl::FF_TYPE_STANDARD && t <= ffgl::FF_TYPE_FILE) ||
           t == ffgl::FF_TYPE_TEXT || (t >= ffgl::FF_TYPE_HUE && t <= ffgl::FF_TYPE_ALPHA);
}

bool TakesFloat(const ParamInfo& p) { return !p.IsText() && p.type != ffgl::FF_TYPE_BUFFER; }

std::string ParamLabel(const ParamInfo& p) { return "parameter " + std::to_string(p.index) + " (" + Safe(p.name) + ")"; }

void Difference(const Image& a, const Image& b, double* mean, int* worst) {
    *mean = 0;
    *worst = 0;
    // Images that cannot be compared get the largest difference, so Agree rejects them; that
    // includes two empty ones.
    if (a.rgba.size() != b.rgba.size() || a.rgba.empty()) {
        *mean = 255;
        *worst = 255;
        return;
    }
    double sum = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) {
        const int d = std::abs(int(a.rgba[i]) - int(b.rgba[i]));
        sum += d;
        *worst = std::max(*worst, d);
    }
    *mean = sum / static_cast<double>(a.rgba.size());
}

bool Agree(const Image& a, const Image& b) {
    double mean = 0;
    int worst = 0;
    Difference(a, b, &mean, &worst);
    // Only the mean counts: one pixel off by 255 in all channels of a 100x100 image gives about
    // 0.03 and agrees, while every byte off by 2 gives 2.0 and does not.
    return mean <= 1.0;
}

}  // namespace check
}  // namespace fxhost
