// libFuzzer driver: loads the built plugin the way a host does (host/, surfaceless EGL context)
// and reads each input as a sequence of host calls: every function code including unknown
// ones, instance handles that are live, released, null or made up, records with random fields
// at odd addresses, parameter values such as NaN, infinities, denormals and huge numbers,
// viewport records from 0 to beyond what the driver holds, host times jumping back and forth,
// frames with and without an input texture.
//
// Findings, besides what the sanitizers report: a call that leaves a GL error pending or the
// host's GL state changed, and GL objects left behind once every instance of an input is
// released. Records carry the big numbers, but the host viewport and the picture actually
// rendered stay small, so a software rasteriser keeps the executions quick.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "gl/GLObjects.h"
#include "host/FFGLHost.h"
#include "host/Frames.h"
#include "host/GLContext.h"
#include "host/Image.h"

namespace {

constexpr int kOutputSize = 64;  // host framebuffer and largest host viewport drawn into
constexpr int kMaxOps = 48;
constexpr int kMaxFrames = 4;
constexpr int kMaxInstances = 3;

struct World {
    fxhost::GLContext context;
    fxhost::FFGLHost host;
    std::vector<fxhost::ParamInfo> params;
    fxhost::InputTexture input;
    fxhost::OutputTarget output;
    FFInstanceID keeper = nullptr;  // holds the shared programs so inputs need not compile them
    noxtest::GLObjectCounts baseline;
    GLint maxTextureSize = 0;

    // Runs after the module's own static destructors: a host calling in from its exit handlers
    // must get failure codes, not freed state.
    ~World() {
        if (!context.MakeCurrent()) return;
        host.SetStateChecks(false);
        host.Call(ffgl::FF_GET_NUM_PARAMETERS, 0u, nullptr);
        host.Call(ffgl::FF_DEINSTANTIATE_GL, 0u, reinterpret_cast<FFInstanceID>(&baseline));
        host.CallPointer(ffgl::FF_INSTANTIATE_GL, &released, nullptr);
    }
    FFGLViewportStruct released{0, 0, 16, 16};
};

World* gWorld = nullptr;

// Registered after the module loaded, so it runs before the module's static destructors: the
// keeper is released like any instance, and leak checking sees a clean module.
void ReleaseKeeper() {
    if (!gWorld || !gWorld->keeper || !gWorld->context.MakeCurrent()) return;
    gWorld->host.Deinstantiate(gWorld->keeper);
    gWorld->keeper = nullptr;
    gWorld->input.Release();
    gWorld->output.Release();
}

[[noreturn]] void Finding(const std::string& what) {
    std::fprintf(stderr, "FINDING: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

void CheckViolations(World& w) {
    if (w.host.Violations().empty()) return;
    std::string all;
    for (const auto& v : w.host.Violations()) all += "\n  " + v;
    Finding("host state check:" + all);
}

// Bytes of the input, read front to back; zeros once it runs out.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}
    bool Empty() const { return n_ == 0; }
    std::uint8_t U8() {
        if (!n_) return 0;
        --n_;
        return *p_++;
    }
    std::uint32_t U32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(U8()) << (8 * i);
        return v;
    }
    std::uint64_t U64() { return U32() | (static_cast<std::uint64_t>(U32()) << 32); }
    void Bytes(void* out, std::size_t count) {
        auto* o = static_cast<std::uint8_t*>(out);
        for (std::size_t i = 0; i < count; ++i) o[i] = U8();
    }
    template <typename T>
    const T& Pick(const std::vector<T>& from) {
        return from[U8() % from.size()];
    }

private:
    const std::uint8_t* p_;
    std::size_t n_;
};

float FromBits(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Sizes as host records carry them: nothing, tiny, ordinary, the driver's limit and past it.
// Sizes the driver holds but a software rasteriser would take seconds over stay out: a texture
// record at the driver's limit asks for copies of that size (a gigabyte each), so only viewport
// records, which set no target size, get the limit itself.
FFUInt32 RecordSize(Reader& r, const World& w, bool driverLimit) {
    const auto limit = static_cast<FFUInt32>(w.maxTextureSize);
    const std::vector<FFUInt32> sizes = {0u, 1u, 2u, 15u, 16u, 17u, 32u, 54u, 96u, 255u,
                                         driverLimit ? limit : 64u, limit + 1u, 65536u, 0x7FFFFFFFu,
                                         0x80000000u, 0xFFFFFFFFu};
    return r.Pick(sizes);
}

FFGLViewportStruct ViewportRecord(Reader& r, const World& w) {
    FFGLViewportStruct vp{r.U8() % 4 == 0 ? r.U32() : 0u, r.U8() % 4 == 0 ? r.U32() : 0u, RecordSize(r, w, true),
                          RecordSize(r, w, true)};
    // A tall strip whose field still fits the driver is valid but costs seconds per frame here;
    // the field is 480 wide and 480 * height / width tall.
    if (vp.width > 0) {
        const double fieldH = 480.0 * vp.height / vp.width;
        if (fieldH > 1024.0 && fieldH <= static_cast<double>(w.maxTextureSize)) vp.height = vp.width;
    }
    return vp;
}

float ParamValue(Reader& r, const fxhost::ParamInfo* p) {
    switch (r.U8() % 12) {
        case 0: return std::numeric_limits<float>::quiet_NaN();
        case 1: return FromBits(0xFFFFFFFFu);  // the failure pattern, a NaN
        case 2: return std::numeric_limits<float>::infinity();
        case 3: return -std::numeric_limits<float>::infinity();
        case 4: return FromBits(1u + (r.U32() & 0x7FFFFFu));  // denormal
        case 5: return (r.U8() & 1 ? 1.0f : -1.0f) * 1e30f;
        case 6: return (r.U8() & 1 ? 1.0f : -1.0f) * std::numeric_limits<float>::max();
        case 7: return FromBits(r.U32());
        case 8:
            if (p && !p->elementValues.empty()) return r.Pick(p->elementValues);
            return -0.0f;
        default: {
            const float lo = p ? p->min : 0.0f, hi = p ? p->max : 1.0f;
            return lo + (hi - lo) * (static_cast<float>(r.U8()) / 255.0f);
        }
    }
}

double HostTime(Reader& r) {
    switch (r.U8() % 8) {
        case 0: return std::nan("");
        case 1: return -1e300;
        case 2: return 1e300;
        case 3: return std::numeric_limits<double>::infinity();
        case 4: return -static_cast<double>(r.U32()) / 1000.0;
        default: return static_cast<double>(r.U32() % 100000) / 60.0;
    }
}

// A record copied to an address with the given misalignment inside a buffer big enough for it.
class OddBuffer {
public:
    template <typename T>
    void* Place(const T& record, unsigned offset) {
        offset %= 8;
        std::memset(bytes_, 0xA5, sizeof bytes_);
        std::memcpy(bytes_ + offset, &record, sizeof record);
        return bytes_ + offset;
    }
    void* Raw(Reader& r, unsigned offset) {
        offset %= 8;
        r.Bytes(bytes_, sizeof bytes_);
        return bytes_ + offset;
    }

private:
    alignas(16) unsigned char bytes_[96];
};

struct Session {
    Session(World& world, Reader& reader) : w(world), r(reader) {}
    World& w;
    Reader& r;
    std::vector<FFInstanceID> live;
    std::vector<FFInstanceID> released;
    OddBuffer buffer;
    char text[2][32] = {};
    char stringOut[260] = {};
    int frames = 0;

    FFInstanceID PickInstance() {
        switch (r.U8() % 8) {
            case 0: return nullptr;
            case 1:
                if (!released.empty()) return r.Pick(released);
                return nullptr;
            case 2: return reinterpret_cast<FFInstanceID>(static_cast<std::uintptr_t>(r.U64()));
            case 3: return &text[0];  // a real address that is no instance
            default:
                if (!live.empty()) return r.Pick(live);
                return nullptr;
        }
    }
    FFUInt32 ParamIndex() {
        const auto n = static_cast<FFUInt32>(w.params.size());
        switch (r.U8() % 6) {
            case 0: return n;
            case 1: return r.U32();
            default: return n ? r.U8() % n : 0u;
        }
    }
    const fxhost::ParamInfo* ParamAt(FFUInt32 index) const {
        return index < w.params.size() ? &w.params[index] : nullptr;
    }
    const char* Text(int slot) {
        const unsigned len = r.U8() % sizeof text[slot];
        for (unsigned i = 0; i < len; ++i) text[slot][i] = static_cast<char>(1 + r.U8() % 255);
        text[slot][len] = '\0';
        return text[slot];
    }

    void Instantiate() {
        if (live.size() >= kMaxInstances) return;
        const FFGLViewportStruct vp = ViewportRecord(r, w);
        FFMixed made = w.host.CallPointer(ffgl::FF_INSTANTIATE_GL, buffer.Place(vp, r.U8()), nullptr);
        if (!fxhost::IsPointerFailure(made.PointerValue)) live.push_back(made.PointerValue);
    }
    void Deinstantiate() {
        if (live.empty()) return;
        const std::size_t i = r.U8() % live.size();
        FFInstanceID id = live[i];
        live.erase(live.begin() + static_cast<long>(i));
        if (w.host.Call(ffgl::FF_DEINSTANTIATE_GL, 0u, id).UIntValue != ffgl::FF_SUCCESS)
            Finding("releasing a live instance failed");
        released.push_back(id);
    }
    void SetParameter() {
        const FFUInt32 index = ParamIndex();
        SetParameterStruct rec;
        std::memset(&rec, 0, sizeof rec);
        rec.ParameterNumber = index;
        rec.NewParameterValue = fxhost::MixedFromFloat(ParamValue(r, ParamAt(index)));
        w.host.CallPointer(ffgl::FF_SET_PARAMETER, buffer.Place(rec, r.U8()), PickInstance());
    }
    void HostViewport() {
        glViewport(r.U8() % 8, r.U8() % 8, r.U8() % (kOutputSize + 1), r.U8() % (kOutputSize + 1));
    }
    void Frame() {
        if (frames >= kMaxFrames) return;
        ++frames;
        FFInstanceID id = PickInstance();
        double t = HostTime(r);
        w.host.CallPointer(ffgl::FF_SET_TIME, buffer.Place(t, r.U8()), id);
        SetBeatinfoStruct beat{ParamValue(r, nullptr), ParamValue(r, nullptr)};
        w.host.CallPointer(ffgl::FF_SET_BEATINFO, buffer.Place(beat, r.U8()), id);

        const FFGLTextureStruct& real = *w.input.Record();
        FFGLTextureStruct tex = real;
        const std::uint8_t shape = r.U8();
        if (shape % 3 == 0) {  // sizes that may describe no picture at all
            tex.Width = RecordSize(r, w, false);
            tex.Height = RecordSize(r, w, false);
            tex.HardwareWidth = RecordSize(r, w, false);
            tex.HardwareHeight = RecordSize(r, w, false);
        } else if (shape % 3 == 1) {  // a smaller picture inside the texture (hardware padding)
            tex.Width = 1 + r.U8() % real.Width;
            tex.Height = 1 + r.U8() % real.Height;
        }
        if (r.U8() % 8 == 0) tex.Handle = 0;
        alignas(16) unsigned char texBytes[sizeof(FFGLTextureStruct) + 8];
        void* texAddress = texBytes + r.U8() % 8;
        std::memcpy(texAddress, &tex, sizeof tex);
        void* pointers[2] = {texAddress, r.U8() % 8 == 0 ? nullptr : texAddress};
        ProcessOpenGLStruct process;
        std::memset(&process, 0, sizeof process);
        const std::uint8_t inputs = r.U8();
        process.numInputTextures = inputs % 5 == 0 ? 0u : (inputs % 5 == 1 ? r.U32() : 1u);
        process.inputTextures = inputs % 7 == 0 ? nullptr : reinterpret_cast<FFGLTextureStruct**>(&pointers[0]);
        if (inputs % 11 == 0) pointers[0] = nullptr;
        process.HostFBO = w.output.Framebuffer();
        glBindFramebuffer(GL_FRAMEBUFFER, w.output.Framebuffer());
        const bool noRecord = r.U8() % 16 == 0;
        w.host.CallPointer(ffgl::FF_PROCESS_OPENGL, noRecord ? nullptr : buffer.Place(process, r.U8()), id);
    }
    // Any function code, with whatever input its record needs.
    void AnyCall() {
        const std::uint8_t pick = r.U8();
        const FFUInt32 code = pick < 240 ? pick % 60u : r.U32();
        FFInstanceID id = PickInstance();
        const unsigned odd = r.U8();
        switch (code) {
            case ffgl::FF_INSTANTIATE_GL: Instantiate(); return;
            case ffgl::FF_DEINSTANTIATE_GL:
                // Only handles that are no live instance: a released one must be refused.
                if (id && std::find(live.begin(), live.end(), id) != live.end()) return;
                w.host.Call(code, 0u, id);
                return;
            case ffgl::FF_PROCESS_OPENGL: Frame(); return;
            case ffgl::FF_SET_PARAMETER: SetParameter(); return;
            case ffgl::FF_RESIZE: {
                const FFGLViewportStruct vp = ViewportRecord(r, w);
                w.host.CallPointer(code, buffer.Place(vp, odd), id);
                return;
            }
            case ffgl::FF_SET_HOSTINFO: {
                SetHostinfoStruct h{r.U8() % 5 ? Text(0) : nullptr, r.U8() % 5 ? Text(1) : nullptr};
                w.host.CallPointer(code, buffer.Place(h, odd), id);
                return;
            }
            case ffgl::FF_GET_PARAM_DISPLAY_NAME: {
                GetStringStruct s;
                std::memset(&s, 0, sizeof s);
                s.parameterNumber = ParamIndex();
                s.stringBuffer.address = r.U8() % 6 ? stringOut : nullptr;
                s.stringBuffer.maxToWrite = r.U32() % (sizeof stringOut + 1);
                w.host.CallPointer(code, buffer.Place(s, odd), id);
                return;
            }
            case ffgl::FF_GET_PARAMETER_ELEMENT_NAME:
            case ffgl::FF_GET_PARAMETER_ELEMENT_VALUE:
            case ffgl::FF_GET_FILE_PARAMETER_EXTENSION:
            case ffgl::FF_SET_PARAMETER_ELEMENT_VALUE: {
                SetParameterElementValueStruct e;
                std::memset(&e, 0, sizeof e);
                e.ParameterNumber = ParamIndex();
                e.ElementNumber = r.U8() % 3 ? r.U8() % 16u : r.U32();
                e.NewParameterValue = fxhost::MixedFromFloat(ParamValue(r, ParamAt(e.ParameterNumber)));
                w.host.CallPointer(code, r.U8() % 10 ? buffer.Place(e, odd) : nullptr, id);
                return;
            }
            case ffgl::FF_GET_RANGE: {
                GetRangeStruct q{ParamIndex(), {FromBits(r.U32()), FromBits(r.U32())}};
                w.host.CallPointer(code, r.U8() % 10 ? buffer.Place(q, odd) : nullptr, id);
                return;
            }
            case ffgl::FF_SET_TIME: {
                double t = HostTime(r);
                w.host.CallPointer(code, r.U8() % 10 ? buffer.Place(t, odd) : nullptr, id);
                return;
            }
            case ffgl::FF_SET_BEATINFO: {
                SetBeatinfoStruct b{ParamValue(r, nullptr), ParamValue(r, nullptr)};
                w.host.CallPointer(code, r.U8() % 10 ? buffer.Place(b, odd) : nullptr, id);
                return;
            }
            case ffgl::FF_GET_THUMBNAIL:
            case ffgl::FF_GET_PARAMETER_EVENTS: {
                GetThumbnailStruct t;  // same size as the events record; no pointer inside is followed
                std::memset(&t, 0, sizeof t);
                t.width = r.U32();
                t.height = r.U32();
                w.host.CallPointer(code, r.U8() % 10 ? buffer.Place(t, odd) : nullptr, id);
                return;
            }
            case ffgl::FF_GET_INFO:
            case ffgl::FF_GET_EXTENDED_INFO:
            case ffgl::FF_DEINITIALISE:
            case ffgl::FF_INITIALISE_V2:
            case ffgl::FF_GET_NUM_PARAMETERS:
            case ffgl::FF_GET_PARAMETER_NAME:
            case ffgl::FF_GET_PARAMETER_DEFAULT:
            case ffgl::FF_GET_PARAMETER_DISPLAY:
            case ffgl::FF_GET_PARAMETER:
            case ffgl::FF_GET_PLUGIN_CAPS:
            case ffgl::FF_GET_PARAMETER_TYPE:
            case ffgl::FF_GET_INPUT_STATUS:
            case ffgl::FF_CONNECT:
            case ffgl::FF_DISCONNECT:
            case ffgl::FF_GET_NUM_PARAMETER_ELEMENTS:
            case ffgl::FF_GET_PARAMETER_USAGE:
            case ffgl::FF_GET_PLUGIN_SHORT_NAME:
            case ffgl::FF_SET_SAMPLERATE:
            case ffgl::FF_GET_NUM_FILE_PARAMETER_EXTENSIONS:
            case ffgl::FF_GET_PARAMETER_VISIBILITY:
                w.host.Call(code, r.U8() % 4 ? ParamIndex() : r.U32(), id);
                return;
            default:
                // Retired, unassigned and later codes: a number or a record of random bytes.
                if (r.U8() & 1)
                    w.host.Call(code, r.U32(), id);
                else
                    w.host.CallPointer(code, buffer.Raw(r, odd), id);
                return;
        }
    }
};

World& Setup() {
    static World w;
    std::string err;
    if (!w.context.Create(&err)) Finding("GL context: " + err);
    const char* path = std::getenv("NOX_FUZZ_PLUGIN");
    if (!w.host.Load(path && *path ? path : NOX_PLUGIN_PATH, &err)) Finding("loading the plugin: " + err);
    if (!w.host.QueryParameters(&w.params, nullptr, &err)) Finding("parameter table: " + err);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &w.maxTextureSize);

    // A keyed disc with a soft edge, so every field pass has something to work on.
    fxhost::Image picture(32, 18);
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 32; ++x) {
            const float dx = x - 16.0f, dy = y - 9.0f;
            const float a = std::fmax(0.0f, std::fmin(1.0f, 7.0f - std::sqrt(dx * dx + dy * dy)));
            std::uint8_t* p = picture.Pixel(x, y);
            p[0] = static_cast<std::uint8_t>(220 * a);
            p[1] = static_cast<std::uint8_t>(160 * a);
            p[2] = static_cast<std::uint8_t>(90 * a);
            p[3] = static_cast<std::uint8_t>(255 * a);
        }
    if (!w.input.Upload(picture, 40, 24, &err) || !w.output.Create(kOutputSize, kOutputSize, &err))
        Finding("host textures: " + err);

    // The keeper renders once at every render scale and with the debris layer on, so every
    // program, lazily compiled ones included, stays in the cache between inputs.
    w.keeper = w.host.Instantiate({0, 0, kOutputSize, kOutputSize});
    if (!w.keeper) Finding("the plugin refused a plain instantiation");
    for (const fxhost::ParamInfo& p : w.params) {
        if (p.name == "Material" && p.elementValues.size() > 2) w.host.SetParameter(w.keeper, p.index, p.elementValues[2]);
        if (p.name == "Debris") w.host.SetParameter(w.keeper, p.index, 1.0f);
    }
    for (const fxhost::ParamInfo& p : w.params) {
        if (p.name != "Render_Scale") continue;
        for (float v : p.elementValues) {
            w.host.SetParameter(w.keeper, p.index, v);
            w.output.BindForPlugin();
            w.host.SetTime(w.keeper, 1.0 + v);
            w.host.ProcessOpenGL(w.keeper, {w.input.Record()}, w.output.Framebuffer());
        }
    }
    CheckViolations(w);
    w.baseline = noxtest::CountGLObjects();
    std::atexit(ReleaseKeeper);
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gWorld = &Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& w = *gWorld;
    Reader r(data, size);
    Session s(w, r);
    w.output.BindForPlugin();
    for (int op = 0; op < kMaxOps && !r.Empty(); ++op) {
        switch (r.U8() % 8) {
            case 0: s.Instantiate(); break;
            case 1: s.Deinstantiate(); break;
            case 2:
            case 3: s.SetParameter(); break;
            case 4:
            case 5: s.Frame(); break;
            case 6: s.HostViewport(); break;
            default: s.AnyCall(); break;
        }
        CheckViolations(w);
    }
    while (!s.live.empty()) {
        if (w.host.Call(ffgl::FF_DEINSTANTIATE_GL, 0u, s.live.back()).UIntValue != ffgl::FF_SUCCESS)
            Finding("releasing a live instance failed");
        s.live.pop_back();
    }
    CheckViolations(w);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const noxtest::GLObjectCounts now = noxtest::CountGLObjects();
    if (now != w.baseline) {
        std::ostringstream line;
        line << "GL objects after releasing every instance: " << now.Total() << " (" << now << "), at the start: "
             << w.baseline.Total() << " (" << w.baseline << ")";
        Finding(line.str().c_str());
    }
    return 0;
}
