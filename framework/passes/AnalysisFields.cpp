// The analysis field stages: stabilisation and reveal, mask field, motion field, physics and
// inertia. Each pass goes through RunPass; targets are created only when a size changes, so a
// steady frame creates no GL object and reads nothing back.
#include "framework/passes/AnalysisFields.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ffgl/OwnContext.h"
#include "platform/NeverDestroyed.h"
#include "platform/Platform.h"

namespace zirod {

namespace glsl {
// Namespace-scope constants have internal linkage by default, so without extern these declarations
// would not refer to the texts defined in another translation unit.
extern const char* const kFieldMask;
extern const char* const kFieldBlur;
extern const char* const kFieldSmooth;
extern const char* const kFieldMotion;
extern const char* const kFieldPhysics;
extern const char* const kFieldFlow;
extern const char* const kFieldStabilise;
extern const char* const kFieldReveal;
extern const char* const kFieldInertia;
extern const char* const kHalfFloat;
extern const char* const kMotionTexel;
}  // namespace glsl

namespace {

// A pass text with `insert` placed right after its #version line.
std::string AfterVersion(const char* text, const std::string& insert) {
    // The text has to begin with its #version line, because the insert goes after the first
    // newline and GLSL allows nothing but comments and white space before #version. If there is no
    // newline, find returns npos, npos + 1 wraps to 0, and the insert lands at the very front.
    std::string composed = text;
    composed.insert(composed.find('\n') + 1, insert);
    return composed;
}

// The passes whose feedback targets hold 16-bit floats share the helpers of half_float.glsl.
std::string WithHalfFloat(const char* text, const char* defines = "") {
    // The defines come first so that the helpers and the pass text both see them. They are joined
    // without a separator, so a non-empty `defines` must end with its own newline.
    return AfterVersion(text, std::string(defines) + glsl::kHalfFloat);
}

// The motion pass and the mask pass that also writes motion share the motion texel.
std::string WithMotionTexel(const char* text, const char* defines = "") {
    // GLSL needs a function declared before its use, so the order is fixed: defines, then the
    // half-float helpers, then the motion texel, then the pass text.
    return AfterVersion(text, std::string(defines) + glsl::kHalfFloat + glsl::kMotionTexel);
}

// Hardware sizes arrive as 32-bit unsigned values: they are checked against the driver's limit
// before they are narrowed to the int sizes of a render target. Queried only on re-creation.
GLint MaxTextureSize() {
    // Starts at 0 so that a query that writes nothing makes FitsTexture refuse every size instead
    // of comparing with an undefined limit.
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    return size;
}

// The comparison is made in 64 bits: a hardware width of 4294967295 stays a large positive number
// here and is refused, where an int would have turned it into -1.
bool FitsTexture(std::int64_t w, std::int64_t h) {
    const std::int64_t limit = MaxTextureSize();
    return w >= 1 && h >= 1 && w <= limit && h <= limit;
}

// A framebuffer drawing into two textures at once (attachments 0 and 1).
GLuint CreateTwoTargetFramebuffer(GLuint first, GLuint second) {
    // Returns 0 on failure, with nothing left to delete. On success the caller owns the name, and
    // the textures stay the property of their render targets.
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    if (!fbo) return 0;
    ffglex::ScopedFBOBinding bind(fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, first, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, second, 0);
    const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    // A new framebuffer object draws to attachment 0 alone. The list of draw buffers is stored in
    // the framebuffer itself, so setting it once here is enough for every later pass.
    glDrawBuffers(2, buffers);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        glDeleteFramebuffers(1, &fbo);
        return 0;
    }
    return fbo;
}

void ClearTarget(const RenderTarget& t) {
    ffglex::ScopedFBOBinding bind(t.framebuffer);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Stops at the first failure and can leave one half created, so callers release the whole pair
// when this returns false.
bool CreatePair(PingPong& pair, int w, int h, GLenum format) {
    return pair.t[0].Create(w, h, format) && pair.t[1].Create(w, h, format);
}

// The counter holds how many passes must still run before the history counts as filled. It starts
// at 2, one pass for each target of the pair: the first two passes get 0.0 (counter 2, then 1) and
// the third gets 1.0.
float WarmFlag(int counter) { return counter <= 0 ? 1.0f : 0.0f; }

// Called after a pass has drawn, so frames that return early do not use up the warm start. It
// stops at 0, which keeps WarmFlag at 1.0 from then on.
void CountDown(int& counter) {
    if (counter > 0) --counter;
}

}  // namespace

// --- Parameters and per-frame arithmetic -----------------------------------------------------------

FieldParams ReadFieldParams(const ParamSource& source) {
    // The results of ReadParam are not checked: a value it does not write keeps the default that
    // FieldParams gives it.
    FieldParams p;
    source.ReadParam("Scope", &p.scope);
    source.ReadParam("Mask_Source", &p.maskSource);
    source.ReadParam("Luma_Key", &p.lumaKey);
    source.ReadParam("Edge_Smooth", &p.edgeSmooth);
    source.ReadParam("Motion_Sens", &p.motionSens);
    source.ReadParam("Motion_Decay", &p.motionDecay);
    source.ReadParam("Motion_Mode", &p.motionMode);
    source.ReadParam("Motion", &p.motion);
    source.ReadParam("Inertia", &p.inertia);
    return p;
}

// With Scope below 0.5 the mode is 2 whatever Mask_Source holds. Otherwise Mask_Source is passed
// through, so Scope 1 with Mask_Source 1 gives mode 1. WarmMaskModes draws with 0, 1 and 2, so a
// new mode has to be added there too.
float MaskModeValue(const FieldParams& p) { return p.scope < 0.5f ? 2.0f : p.maskSource; }

double StabiliseAmin(float edgeSmooth, float prevStepDt) {
    // A negative Edge_Smooth from the host would make the power undefined; it means "none".
    const double base = std::max(0.0, 0.9 * static_cast<double>(edgeSmooth));
    // The exponent counts steps of 1/60 s, which makes the result independent of the frame rate.
    // With Edge_Smooth 1 the base is 0.9: a step of 1/60 s gives 1 - 0.9 = 0.1, and one of 1/30 s
    // gives 1 - 0.81 = 0.19, the same as two short steps. A base of 0 gives 1 for any positive
    // step.
    return 1.0 - std::pow(base, 60.0 * static_cast<double>(prevStepDt));
}

double MaskSmoothingAmin(float edgeSmooth, float prevStepDt) {
    // Written as a negated comparison so that NaN also takes this branch. The threshold of 0.001
    // is the one RunStabilise uses to decide whether Edge_Smooth asks for work.
    if (!(edgeSmooth > 0.001f)) return 1.0;
    return StabiliseAmin(edgeSmooth, prevStepDt);
}

double DecayFactor(float motionDecay, float prevStepDt) {
    const double d = std::min(0.999, std::max(0.0, static_cast<double>(motionDecay)));
    return std::pow(d, 60.0 * static_cast<double>(prevStepDt));
}

// --- Programs ----------------------------------------------------------------------------------------

bool AnalysisFields::CompileMask() {
    return CompilePass(maskShader_, WithHalfFloat(glsl::kFieldMask).c_str(), "mask");
}
bool AnalysisFields::CompileBlur() { return CompilePass(blurShader_, glsl::kFieldBlur, "field blur"); }
bool AnalysisFields::CompileMotion() {
    // The mask text with the motion output switched on.
    const std::string maskMotion = WithMotionTexel(glsl::kFieldMask, "#define FX_WITH_MOTION\n");
    // Both programs are built because MaskPass can fall back to the plain mask, after which
    // RunMotion draws the motion field by itself. If the first compile fails, the second is not
    // tried.
    return CompilePass(motionShader_, WithMotionTexel(glsl::kFieldMotion).c_str(), "motion") &&
           CompilePass(maskMotionShader_, maskMotion.c_str(), "mask and motion");
}
bool AnalysisFields::CompilePhysics() {
    // RunPhysics needs both programs: the flow pass writes the two textures that the physics pass
    // then reads.
    return CompilePass(flowShader_, glsl::kFieldFlow, "flow terms") &&
           CompilePass(physicsShader_, WithHalfFloat(glsl::kFieldPhysics).c_str(), "physics");
}
bool AnalysisFields::CompileStabilise() {
    return CompilePass(stabiliseShader_, glsl::kFieldStabilise, "stabilise");
}
bool AnalysisFields::CompileSmoothing() {
    return CompilePass(smoothShader_, WithHalfFloat(glsl::kFieldSmooth).c_str(), "field smoothing");
}
bool AnalysisFields::CompileInertia() {
    return CompilePass(inertiaShader_, glsl::kFieldInertia, "inertia reduction");
}

// --- Field target set ----------------------------------------------------------------------------------

void AnalysisFields::ReleaseFieldTargets() {
    maskWork_.Release();
    blurWork_.Release();
    maskPair_.Release();
    motionPair_.Release();
    // The framebuffers are deleted only with their own context current (ffgl/OwnContext.h).
    GLuint* const framebuffers[5] = {&maskMotionFramebuffer_[0], &maskMotionFramebuffer_[1], &physFramebuffer_[0],
                                     &physFramebuffer_[1], &flowFramebuffer_};
    int made = 0;
    for (GLuint* fbo : framebuffers) made += *fbo ? 1 : 0;
    const bool mayDelete = made > 0 && ffglex::MayDelete(framebufferContext_, made);
    for (GLuint* fbo : framebuffers) {
        if (*fbo && mayDelete) glDeleteFramebuffers(1, fbo);
        else if (*fbo) ffglex::Leave(framebufferContext_, ffglex::GLName::Framebuffer, *fbo);
        *fbo = 0;
    }
    framebufferContext_ = nullptr;
    motionDone_ = false;
    for (int i = 0; i < 2; ++i) {
        phys_.phys[i].Release();
        phys_.spring[i].Release();
    }
    flowWork_.Release();
    neighbourWork_.Release();
    inertia_.Release();
    fieldW_ = 0;
    fieldH_ = 0;
}

// Returns true when a set of w x h is in place, and sets *reallocated only when it was built by
// this call, which means the histories start over. usesMotionField and genericInertia are looked
// at only while building: at an unchanged size, a different flag has no effect until
// ReleaseFieldTargets has run.
bool AnalysisFields::AllocateFields(int w, int h, bool usesMotionField, bool genericInertia, bool* reallocated) {
    if (reallocated) *reallocated = false;
    if (w == fieldW_ && h == fieldH_ && maskWork_.Exists() && blurWork_.Exists()) return true;

    // The release comes before the new context is recorded, because it checks the old framebuffers
    // against the context they were made in.
    ReleaseFieldTargets();
    framebufferContext_ = platform::CurrentGLContext();
    const GLenum f = GL_RGBA16F;
    bool ok = maskWork_.Create(w, h, f) && blurWork_.Create(w, h, f) && CreatePair(maskPair_, w, h, f);
    if (ok && usesMotionField) ok = CreatePair(motionPair_, w, h, f);
    for (int i = 0; ok && usesMotionField && i < 2; ++i) {
        // Both framebuffers share maskWork_ on attachment 0 and differ in the motion target on
        // attachment 1. Framebuffer i writes motionPair_.t[i], and MaskPass relies on this when it
        // picks one by index.
        maskMotionFramebuffer_[i] = CreateTwoTargetFramebuffer(maskWork_.texture, motionPair_.t[i].texture);
        ok = maskMotionFramebuffer_[i] != 0;
    }
    for (int i = 0; ok && i < 2; ++i) {
        ok = phys_.phys[i].Create(w, h, f) && phys_.spring[i].Create(w, h, f);
        // The order of the textures is the order of the shader's outputs: spring first, physics
        // second. Swapping them here would swap the two states from one frame to the next.
        if (ok) physFramebuffer_[i] = CreateTwoTargetFramebuffer(phys_.spring[i].texture, phys_.phys[i].texture);
        ok = ok && physFramebuffer_[i] != 0;
    }
    // A border texel on every side.
    ok = ok && flowWork_.Create(w + 2, h + 2, GL_RGBA32F) && neighbourWork_.Create(w + 2, h + 2, GL_RGBA32F);
    if (ok) flowFramebuffer_ = CreateTwoTargetFramebuffer(flowWork_.texture, neighbourWork_.texture);
    ok = ok && flowFramebuffer_ != 0;
    if (ok && genericInertia) ok = inertia_.Create(w, h, f);
    // A partly built set is not kept. The size falls back to 0 x 0, so the next call tries again
    // from the start.
    if (!ok) {
        ReleaseFieldTargets();
        return false;
    }

    // The mask work targets and the mask pair are written before they are read; the motion and
    // physics histories are read in their first frame, so they start from transparent black.
    if (usesMotionField) {
        ClearTarget(motionPair_.t[0]);
        ClearTarget(motionPair_.t[1]);
    }
    for (int i = 0; i < 2; ++i) {
        ClearTarget(phys_.phys[i]);
        ClearTarget(phys_.spring[i]);
    }
    maskPair_.index = motionPair_.index = phys_.index = 0;
    // Cleared or not, the histories hold no real frame yet, so the first two passes of each pair
    // run with the warm flag at 0.
    maskPair_.warm = motionPair_.warm = phys_.warm = 2;
    fieldW_ = w;
    fieldH_ = h;
    if (reallocated) *reallocated = true;
    return true;
}

// --- "stab": stabilisation and reveal ------------------------------------------------------------------

void AnalysisFields::ReleaseStabilised() {
    // Leaves the prepared pairs in stabSpare_ alone; Clean releases those itself.
    stab_.Release();
    reveal_.Release();
    stabW_ = 0;
    stabH_ = 0;
}

void AnalysisFields::StabilisedSize(const FFGLTextureStruct& hostInput, float renderScale, int renderW, int renderH,
                                    std::int64_t* w, std::int64_t* h) {
    // The copy covers the whole hardware texture so the host's maxUV stays valid for it; at reduced
    // render scales it need not be larger than what the main pass draws.
    *w = std::max<std::int64_t>(1, hostInput.HardwareWidth);
    *h = std::max<std::int64_t>(1, hostInput.HardwareHeight);
    // For a 2048 x 1152 texture drawn at 1440 x 810, the copy is 1440 x 810. A 640 x 360 texture
    // keeps its size, since the minimum is taken per side and never enlarges. The limit of 0.999
    // instead of 1 leaves room for rounding in the scale.
    if (renderScale < 0.999f) {
        *w = std::min<std::int64_t>(*w, std::max(16, renderW));
        *h = std::min<std::int64_t>(*h, std::max(16, renderH));
    }
}

namespace {
bool PairOfSize(const PingPong& pair, std::int64_t w, std::int64_t h) {
    return pair.t[0].Exists() && pair.t[1].Exists() && pair.t[0].width == w && pair.t[0].height == h;
}

// Stabilised pairs kept aside for a change of render scale, per GL context and size, shared by the
// instances on that context: each instance holds only the pair it draws with, and the first one to
// change its scale takes the spare of the new size and leaves its old pair in its place. Each
// instance names the sizes it wants kept (its latest few, so a host that resizes again and again
// does not pile them up); a spare that no instance of its context wants any more is released,
// and so is every spare of a context once its last instance has cleaned. The list lives in static
// storage and is never destroyed (as the render-target pool). The lock guards the list only; GL
// work runs outside it, on the context the pairs belong to.
struct Spare {
    void* context;
    PingPong pair;
};
struct SpareUser {
    void* context;
    const void* owner;
    std::vector<std::pair<std::int64_t, std::int64_t>> sizes;  // wanted, oldest first
    std::pair<std::int64_t, std::int64_t> current{0, 0};       // the pair it draws with: not a spare it wants
};
struct Spares {
    std::mutex mutex;
    std::vector<Spare*> list;
    std::vector<SpareUser> users;
};
Spares& TheSpares() { return platform::NeverDestroyed<Spares>(); }
// The sizes an instance keeps wanted: every render scale of two host sizes.
constexpr std::size_t kWantedSizes = 8;

// The spare of this context and size, taken off the list; null when there is none.
Spare* TakeSpare(void* context, std::int64_t w, std::int64_t h) {
    Spares& s = TheSpares();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto it = s.list.begin(); it != s.list.end(); ++it)
        if ((*it)->context == context && PairOfSize((*it)->pair, w, h)) {
            Spare* found = *it;
            s.list.erase(it);
            return found;
        }
    return nullptr;
}

bool HasSpare(void* context, std::int64_t w, std::int64_t h) {
    Spares& s = TheSpares();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const Spare* e : s.list)
        if (e->context == context && PairOfSize(e->pair, w, h)) return true;
    return false;
}

// Puts `pair` on the list (taking its targets) unless one of its size is there already, in which
// case it is released.
void LeaveSpare(void* context, PingPong& pair) {
    if (!pair.t[0].Exists() || !pair.t[1].Exists() || HasSpare(context, pair.t[0].width, pair.t[0].height)) {
        pair.Release();
        return;
    }
    auto* e = new Spare{context, PingPong{}};
    std::swap(e->pair.t[0], pair.t[0]);
    std::swap(e->pair.t[1], pair.t[1]);
    Spares& s = TheSpares();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.list.push_back(e);
}

// Releases the spares of `context` that no instance of it wants, outside the lock.
void ReleaseUnwanted(void* context) {
    std::vector<Spare*> gone;
    {
        Spares& s = TheSpares();
        std::lock_guard<std::mutex> lock(s.mutex);
        for (auto it = s.list.begin(); it != s.list.end();) {
            bool wanted = false;
            for (const SpareUser& u : s.users)
                for (const auto& size : u.sizes)
                    wanted = wanted || (u.context == context && size != u.current &&
                                        PairOfSize((*it)->pair, size.first, size.second));
            if ((*it)->context == context && !wanted) {
                gone.push_back(*it);
                it = s.list.erase(it);
            } else {
                ++it;
            }
        }
        if (s.list.empty()) std::vector<Spare*>().swap(s.list);
        if (s.users.empty()) std::vector<SpareUser>().swap(s.users);
    }
    for (Spare* e : gone) {
        e->pair.Release();
        delete e;
    }
}

// `owner` on `context` wants a spare of w x h kept (joining the context's users the first time).
void WantSpare(void* context, const void* owner, std::int64_t w, std::int64_t h) {
    bool dropped = false;
    {
        Spares& s = TheSpares();
        std::lock_guard<std::mutex> lock(s.mutex);
        SpareUser* user = nullptr;
        for (SpareUser& u : s.users)
            if (u.owner == owner) user = &u;
        if (!user) {
            s.users.push_back({context, owner, {}});
            user = &s.users.back();
        }
        auto& sizes = user->sizes;
        for (auto it = sizes.begin(); it != sizes.end(); ++it)
            if (it->first == w && it->second == h) {
                sizes.erase(it);  // moved to the newest place
                break;
            }
        sizes.emplace_back(w, h);
        if (sizes.size() > kWantedSizes) {
            sizes.erase(sizes.begin());
            dropped = true;
        }
    }
    if (dropped) ReleaseUnwanted(context);
}

// The size of the pair `owner` on `context` draws with now (joining the users the first time).
void DrawsWith(void* context, const void* owner, std::int64_t w, std::int64_t h) {
    Spares& s = TheSpares();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (SpareUser& u : s.users)
        if (u.owner == owner) {
            u.current = {w, h};
            return;
        }
    s.users.push_back({context, owner, {}, {w, h}});
}

// `owner` leaves the users of `context`; what nobody there wants any more is released.
void LeaveSpares(void* context, const void* owner) {
    {
        Spares& s = TheSpares();
        std::lock_guard<std::mutex> lock(s.mutex);
        for (auto it = s.users.begin(); it != s.users.end(); ++it)
            if (it->owner == owner) {
                s.users.erase(it);
                break;
            }
    }
    ReleaseUnwanted(context);
}
}  // namespace

bool AnalysisFields::PrepareStabilised(const FFGLTextureStruct& hostInput, float renderScale, int renderW,
                                       int renderH) {
    std::int64_t w = 0, h = 0;
    StabilisedSize(hostInput, renderScale, renderW, renderH, &w, &h);
    void* context = platform::CurrentGLContext();
    if (!sparesContext_) sparesContext_ = context;
    if (context != sparesContext_) return false;
    WantSpare(context, this, w, h);
    if (PairOfSize(stab_, w, h) || HasSpare(context, w, h)) return false;
    PingPong made;
    if (!FitsTexture(w, h) || !CreatePair(made, static_cast<int>(w), static_cast<int>(h), GL_RGBA8)) {
        made.Release();
        return false;
    }
    LeaveSpare(context, made);
    return true;
}

bool AnalysisFields::EnsureStabilised(std::int64_t w, std::int64_t h) {
    if (w == stabW_ && h == stabH_ && stab_.t[0].Exists() && stab_.t[1].Exists()) return true;
    void* context = platform::CurrentGLContext();
    Spare* prepared = sparesContext_ == context ? TakeSpare(context, w, h) : nullptr;
    if (prepared) {
        // The prepared pair takes the current one's place, which is kept aside in its stead.
        reveal_.Release();
        PingPong old;
        std::swap(old.t[0], stab_.t[0]);
        std::swap(old.t[1], stab_.t[1]);
        std::swap(stab_.t[0], prepared->pair.t[0]);
        std::swap(stab_.t[1], prepared->pair.t[1]);
        delete prepared;
        LeaveSpare(context, old);
    } else {
        ReleaseStabilised();
        if (!FitsTexture(w, h) || !CreatePair(stab_, static_cast<int>(w), static_cast<int>(h), GL_RGBA8)) {
            stab_.Release();
            return false;
        }
    }
    if (!sparesContext_) sparesContext_ = context;
    if (context == sparesContext_) DrawsWith(context, this, w, h);
    // Cleared so that the colour fallback of the first frames never reads undefined texels.
    ClearTarget(stab_.t[0]);
    ClearTarget(stab_.t[1]);
    stab_.index = 0;
    stab_.warm = 2;
    reveal_.warm = 2;
    stabW_ = static_cast<int>(w);
    stabH_ = static_cast<int>(h);
    return true;
}

namespace {
// Whether the stabilisation runs this frame, and the reveal with it.
bool StabilisationRuns(bool motionReveal, const FieldParams& p, bool* revealWanted) {
    *revealWanted = motionReveal && p.motionMode > 0.5f && p.motion > 0.001f;
    return (p.scope >= 0.5f && p.edgeSmooth > 0.001f) || *revealWanted;
}
}  // namespace

void AnalysisFields::StabilisePass(bool warm, GLuint host, const FieldParams& p, float prevStepDt,
                                   const ffglex::FFGLScreenQuad& quad) {
    const float amin = static_cast<float>(StabiliseAmin(p.edgeSmooth, prevStepDt));
    const float warmFlag = WarmFlag(stab_.warm);
    RunOrWarmPass(warm, stabiliseShader_, stab_.Next(), quad,
                  {{"inputTexture", host, 0}, {"prevTex", stab_.Current().texture, 1}},
                  [&](ffglex::FFGLShader& s) {
                      s.Set("amin", amin);
                      s.Set("warm", warmFlag);
                  });
}

GLuint AnalysisFields::PrepareFirstInput(const FFGLTextureStruct& hostInput, float renderScale, int renderW,
                                         int renderH, bool motionReveal, const FieldParams& p) {
    bool revealWanted = false;
    if (!StabilisationRuns(motionReveal, p, &revealWanted) || !stabiliseShader_.IsReady()) return hostInput.Handle;
    std::int64_t w = 0, h = 0;
    StabilisedSize(hostInput, renderScale, renderW, renderH, &w, &h);
    if (!EnsureStabilised(w, h)) return hostInput.Handle;
    // The pass writes Next(), which the frame's later passes then read.
    return stab_.Next().texture;
}

void AnalysisFields::HandFirstDraws(const FFGLTextureStruct& hostInput, GLuint input, float maxU, float maxV,
                                    const FieldParams& p, float prevStepDt, bool inertiaWanted, int viewportW,
                                    int viewportH, const ffglex::FFGLScreenQuad& quad) {
    if (input != hostInput.Handle) StabilisePass(true, hostInput.Handle, p, prevStepDt, quad);
    if (maskWork_.Exists() && maskShader_.IsReady() && blurShader_.IsReady() && smoothShader_.IsReady()) {
        const bool withMotion = MaskPass(true, MaskModeValue(p), input, maxU, maxV, p, prevStepDt, quad);
        MaskFieldPasses(true, p, prevStepDt, quad);
        if (!withMotion) MotionPass(true, input, maxU, maxV, p, prevStepDt, quad);
    } else {
        MotionPass(true, input, maxU, maxV, p, prevStepDt, quad);
    }
    PhysicsPasses(true, prevStepDt, p, quad);
    if (inertiaWanted) InertiaPass(true, p, viewportW, viewportH, quad);
}

GLuint AnalysisFields::RunStabilise(const FFGLTextureStruct& hostInput, float renderScale, int renderW,
                                    int renderH, bool motionReveal, const FieldParams& p, float prevStepDt,
                                    const ffglex::FFGLScreenQuad& quad) {
    const GLuint host = hostInput.Handle;
    bool revealWanted = false;
    const bool runs = StabilisationRuns(motionReveal, p, &revealWanted);
    if (!runs) {
        stabActive_ = false;
        revealWanted_ = false;
        return host;
    }
    if (!stabActive_) {
        stab_.warm = 2;
        reveal_.warm = 2;
    }
    if (revealWanted && !revealWanted_) reveal_.warm = 2;
    stabActive_ = true;
    revealWanted_ = revealWanted;
    if (!stabiliseShader_.IsReady()) return host;

    std::int64_t w = 0, h = 0;
    StabilisedSize(hostInput, renderScale, renderW, renderH, &w, &h);
    if (!EnsureStabilised(w, h)) return host;

    StabilisePass(false, host, p, prevStepDt, quad);
    stab_.Flip();
    CountDown(stab_.warm);

    if (revealWanted) RunReveal(p, prevStepDt, quad);
    return stab_.Current().texture;
}

void AnalysisFields::RunReveal(const FieldParams& p, float prevStepDt, const ffglex::FFGLScreenQuad& quad) {
    if (revealFailed_) return;
    // This program is compiled on first use if it is not ready yet, and one failure is remembered
    // so that the compile is not repeated every frame.
    if (!revealShader_.IsReady() && !CompilePass(revealShader_, glsl::kFieldReveal, "reveal")) {
        revealFailed_ = true;  // no further attempts until Clean
        return;
    }
    // No size check is needed: whenever the stabilised pair changes size the reveal pair is
    // released, so one that exists has stabW_ x stabH_ texels.
    if (!reveal_.t[0].Exists() || !reveal_.t[1].Exists()) {
        reveal_.Release();
        if (!CreatePair(reveal_, stabW_, stabH_, GL_RGBA8)) {
            reveal_.Release();
            return;
        }
        // The trail reads its history in the first frames; start it from nothing.
        ClearTarget(reveal_.t[0]);
        ClearTarget(reveal_.t[1]);
        reveal_.index = 0;
        reveal_.warm = 2;
    }
    const float texelX = 1.0f / static_cast<float>(stabW_);
    const float texelY = 1.0f / static_cast<float>(stabH_);
    // More sensitivity lowers the threshold: Motion_Sens 0 gives 0.14, 0.5 gives 0.085 and 1 gives
    // 0.03.
    const float thr = 0.14f - 0.11f * p.motionSens;
    const float decay = static_cast<float>(DecayFactor(p.motionDecay, prevStepDt));
    // Both histories must be filled. RunStabilise has already counted stab_ down for this frame:
    // after a fresh start the counters read here are 1 and 2, then 0 and 1, then 0 and 0 (stab_
    // first), so the third frame is the first with 1.0.
    const float warm = (reveal_.warm <= 0 && stab_.warm <= 0) ? 1.0f : 0.0f;
    // After the stabilise pass flipped, Next() holds the previous frame's copy.
    RunPass(revealShader_, reveal_.Next(), quad,
            {{"curTex", stab_.Current().texture, 0},
             {"prevTex", stab_.Next().texture, 1},
             {"histTex", reveal_.Current().texture, 2}},
            [&](ffglex::FFGLShader& s) {
                s.Set("texel", texelX, texelY);
                s.Set("thr", thr);
                s.Set("decay", decay);
                s.Set("warm", warm);
            });
    reveal_.Flip();
    CountDown(reveal_.warm);
}

// --- "fields": mask, motion, physics, inertia ---------------------------------------------------------

bool AnalysisFields::MaskPass(bool warm, float mode, GLuint input, float maxU, float maxV, const FieldParams& p,
                              float prevStepDt, const ffglex::FFGLScreenQuad& quad) {
    // Leaves the index and counter of motionPair_ untouched, so warm draws do not advance the
    // history. A true result means the motion field was drawn as well, and after a real pass the
    // caller must then flip the pair.
    const float tx = FieldTexelX();
    const float ty = FieldTexelY();
    auto maskUniforms = [&](ffglex::FFGLShader& s) {
        s.Set("maxUV", maxU, maxV);
        s.Set("fieldTexel", tx, ty);
        s.Set("maskMode", mode);
        s.Set("lumaKey", p.lumaKey);
    };
    // Without the motion targets or the combined program the mask is drawn alone. The false result
    // leaves motionDone_ unset, and RunMotion then draws the motion field if it can.
    if (!motionPair_.t[0].Exists() || !maskMotionFramebuffer_[0] || !maskMotionShader_.IsReady()) {
        RunOrWarmPass(warm, maskShader_, maskWork_, quad, {{"inputTexture", input, 0}}, maskUniforms);
        return false;
    }
    // One pass for the mask and the motion field: the input is read once for both.
    const float decay = static_cast<float>(DecayFactor(p.motionDecay, prevStepDt));
    const float warmUp = WarmFlag(motionPair_.warm);
    // Only a size and a borrowed framebuffer name are filled in, enough to draw into. The
    // framebuffer at 1 - index holds the motion target that is not being read as prevTex.
    RenderTarget both;
    both.width = fieldW_;
    both.height = fieldH_;
    both.framebuffer = maskMotionFramebuffer_[1 - motionPair_.index];
    RunOrWarmPass(warm, maskMotionShader_, both, quad,
                  {{"inputTexture", input, 0}, {"prevTex", motionPair_.Current().texture, 1}},
                  [&](ffglex::FFGLShader& s) {
                      maskUniforms(s);
                      s.Set("sens", p.motionSens);
                      s.Set("decay", decay);
                      s.Set("warm", warmUp);
                  });
    return true;
}

void AnalysisFields::WarmMaskModes(GLuint input, float maxU, float maxV, const FieldParams& p, float prevStepDt,
                                   const ffglex::FFGLScreenQuad& quad) {
    // MaskPass does not check the plain mask program or its target itself, so its callers have to.
    if (!maskWork_.Exists() || !maskShader_.IsReady()) return;
    for (float mode : {0.0f, 1.0f, 2.0f}) MaskPass(true, mode, input, maxU, maxV, p, prevStepDt, quad);
}

// The step keeps the pointer and reads through it when it runs, not when the plan is built. The
// caller can therefore refill the struct each frame, but it must outlive the plan, as must this
// object.
std::vector<zirod::WarmStep> AnalysisFields::WarmSteps(const WarmArgs* args) {
    return {{"fields: mask pass with every mask mode and input", false, [this, args]() {
                 const WarmArgs& a = *args;
                 if (!a.quad || !maskWork_.Exists() || !maskShader_.IsReady()) return WarmResult::Skipped;
                 for (int i = 0; i < 2; ++i)
                     if (a.inputs[i] && (i == 0 || a.inputs[1] != a.inputs[0]))
                         WarmMaskModes(a.inputs[i], a.maxU, a.maxV, a.params, a.stepDt, *a.quad);
                 // The passes draw at field size, so the host's viewport is put back for whatever
                 // draws next in the frame.
                 glViewport(a.viewport[0], a.viewport[1], a.viewport[2], a.viewport[3]);
                 return WarmResult::Worked;
             }}};
}

void AnalysisFields::RunMask(GLuint input, float maxU, float maxV, const FieldParams& p, float prevStepDt,
                             const ffglex::FFGLScreenQuad& quad) {
    if (!maskWork_.Exists() || !maskShader_.IsReady() || !blurShader_.IsReady() || !smoothShader_.IsReady())
        return;
    if (MaskPass(false, MaskModeValue(p), input, maxU, maxV, p, prevStepDt, quad)) {
        motionPair_.Flip();
        CountDown(motionPair_.warm);
        motionDone_ = true;
    }
    MaskFieldPasses(false, p, prevStepDt, quad);
    maskPair_.Flip();
    CountDown(maskPair_.warm);
}

void AnalysisFields::MaskFieldPasses(bool warm, const FieldParams& p, float prevStepDt,
                                     const ffglex::FFGLScreenQuad& quad) {
    const float tx = FieldTexelX();
    const float ty = FieldTexelY();
    RunOrWarmPass(warm, blurShader_, blurWork_, quad, {{"src", maskWork_.texture, 0}}, [&](ffglex::FFGLShader& s) {
        s.Set("dir", tx, 0.0f);
        s.Set("passIndex", 0.0f);
    });
    RunOrWarmPass(warm, blurShader_, maskWork_, quad, {{"src", blurWork_.texture, 0}}, [&](ffglex::FFGLShader& s) {
        s.Set("dir", 0.0f, ty);
        s.Set("passIndex", 1.0f);
    });
    const float amin = static_cast<float>(MaskSmoothingAmin(p.edgeSmooth, prevStepDt));
    const float warmFlag = WarmFlag(maskPair_.warm);
    RunOrWarmPass(warm, smoothShader_, maskPair_.Next(), quad,
                  {{"curTex", maskWork_.texture, 0}, {"prevTex", maskPair_.Current().texture, 1}},
                  [&](ffglex::FFGLShader& s) {
                      s.Set("amin", amin);
                      s.Set("warm", warmFlag);
                  });
}

void AnalysisFields::RunMotion(GLuint input, float maxU, float maxV, const FieldParams& p, float prevStepDt,
                               const ffglex::FFGLScreenQuad& quad) {
    if (motionDone_) {
        motionDone_ = false;
        return;
    }
    if (!MotionPass(false, input, maxU, maxV, p, prevStepDt, quad)) return;
    motionPair_.Flip();
    CountDown(motionPair_.warm);
}

bool AnalysisFields::MotionPass(bool warm, GLuint input, float maxU, float maxV, const FieldParams& p,
                                float prevStepDt, const ffglex::FFGLScreenQuad& quad) {
    if (!motionPair_.t[0].Exists() || !motionShader_.IsReady()) return false;
    const float tx = FieldTexelX();
    const float ty = FieldTexelY();
    const float decay = static_cast<float>(DecayFactor(p.motionDecay, prevStepDt));
    const float warmFlag = WarmFlag(motionPair_.warm);
    RunOrWarmPass(warm, motionShader_, motionPair_.Next(), quad,
                  {{"inputTexture", input, 0}, {"prevTex", motionPair_.Current().texture, 1}},
                  [&](ffglex::FFGLShader& s) {
                      s.Set("maxUV", maxU, maxV);
                      s.Set("fieldTexel", tx, ty);
                      s.Set("sens", p.motionSens);
                      s.Set("decay", decay);
                      s.Set("warm", warmFlag);
                  });
    return true;
}

void AnalysisFields::RunPhysics(float stepDt, const FieldParams& p, const ffglex::FFGLScreenQuad& quad) {
    if (!PhysicsPasses(false, stepDt, p, quad)) return;
    phys_.index = 1 - phys_.index;
    CountDown(phys_.warm);
}

bool AnalysisFields::PhysicsPasses(bool warm, float stepDt, const FieldParams& p,
                                   const ffglex::FFGLScreenQuad& quad) {
    if (!phys_.phys[0].Exists() || !maskWork_.Exists() || !flowFramebuffer_ || !physicsShader_.IsReady() ||
        !flowShader_.IsReady())
        return false;
    const int cur = phys_.index;
    const float tx = FieldTexelX();
    const float ty = FieldTexelY();
    const float warmFlag = WarmFlag(phys_.warm);
    const GLuint field = MaskFieldTexture();
    RenderTarget terms;
    terms.width = flowWork_.width;
    terms.height = flowWork_.height;
    terms.framebuffer = flowFramebuffer_;
    RunOrWarmPass(warm, flowShader_, terms, quad,
                  {{"fieldTex", field, 0}, {"physTex", phys_.phys[cur].texture, 1},
                   {"physVTex", phys_.spring[cur].texture, 2}},
                  [](ffglex::FFGLShader&) {});
    // Both outputs come from the same old state: the spring pair on attachment 0, the physics
    // pair on attachment 1 of the next index's framebuffer.
    RenderTarget both;
    both.width = fieldW_;
    both.height = fieldH_;
    both.framebuffer = physFramebuffer_[1 - cur];
    RunOrWarmPass(warm, physicsShader_, both, quad,
                  {{"fieldTex", field, 0}, {"physTex", phys_.phys[cur].texture, 1},
                   {"physVTex", phys_.spring[cur].texture, 2}, {"flowTex", flowWork_.texture, 3, true},
                   {"neighbourTex", neighbourWork_.texture, 4, true}},
                  [&](ffglex::FFGLShader& s) {
                      s.Set("fieldTexel", tx, ty);
                      s.Set("dt", stepDt);
                      s.Set("warm", warmFlag);
                      s.Set("inertia", p.inertia);
                  });
    return true;
}

bool AnalysisFields::RunInertia(bool wanted, const FieldParams& p, int viewportW, int viewportH,
                                const ffglex::FFGLScreenQuad& quad) {
    return wanted && InertiaPass(false, p, viewportW, viewportH, quad);
}

bool AnalysisFields::InertiaPass(bool warm, const FieldParams& p, int viewportW, int viewportH,
                                 const ffglex::FFGLScreenQuad& quad) {
    if (!(p.inertia > 0.0f) || !inertia_.Exists() || !inertiaShader_.IsReady()) return false;
    const float aspYX = static_cast<float>(viewportH) / static_cast<float>(std::max(1, viewportW));
    RunOrWarmPass(warm, inertiaShader_, inertia_, quad, {{"physTex", PhysFieldTexture(), 0}},
                  [&](ffglex::FFGLShader& s) { s.Set("aspYX", aspYX); });
    return true;
}

// --- Clean -----------------------------------------------------------------------------------------------

void AnalysisFields::Clean() {
    maskShader_.FreeGLResources();
    blurShader_.FreeGLResources();
    motionShader_.FreeGLResources();
    maskMotionShader_.FreeGLResources();
    physicsShader_.FreeGLResources();
    flowShader_.FreeGLResources();
    stabiliseShader_.FreeGLResources();
    smoothShader_.FreeGLResources();
    revealShader_.FreeGLResources();
    inertiaShader_.FreeGLResources();
    revealFailed_ = false;

    ReleaseFieldTargets();
    // The pair this instance draws with stays for the others of its context that want its size.
    if (sparesContext_) LeaveSpare(sparesContext_, stab_);
    ReleaseStabilised();
    if (sparesContext_) LeaveSpares(sparesContext_, this);
    sparesContext_ = nullptr;
    maskPair_.index = motionPair_.index = phys_.index = stab_.index = reveal_.index = 0;
    maskPair_.warm = motionPair_.warm = phys_.warm = stab_.warm = reveal_.warm = 2;
    stabActive_ = false;
    revealWanted_ = false;
}

}  // namespace zirod
