// FXBase's warm-up: the plan that prepares, one step a frame from the second frame on, what a
// parameter change may call for later, and the steps of the rooms FXBase owns itself (every
// render scale's targets, the blit, the main programs, the tile passes). The fields and the
// debris layer name their own steps. Warm draws change no pixel (gpu/Pass.h), so the pictures
// never depend on how far the plan has got.
#include <cmath>
#include <cstdio>
#include <string>

#include "diagnostics/PassTimer.h"
#include "ffgl/ShaderHeader.h"
#include "framework/FXBase.h"
#include "gpu/Pass.h"
#include "platform/Platform.h"

namespace zirod {

namespace {
// The render scale options: "Auto", "Full", "75%", "50%".
constexpr float kScaleOptions[4] = {0.0f, 1.0f, 2.0f, 3.0f};
const char* const kScaleNames[4] = {"Auto", "Full", "75%", "50%"};
// Frames before the warm-up starts: the first frame already pays for its own targets and code.
constexpr int kWarmFirstFrame = 2;
// Scope and Mask_Source of each scope program as the parameters hold them, and its name.
constexpr float kScopeSource[3][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}};
const char* const kScopeNames[3] = {"Full Frame", "Person Alpha", "Person Luma Key"};

WarmResult Did(bool worked) { return worked ? WarmResult::Worked : WarmResult::Skipped; }

// A program ready to draw: collected by `collect` once the driver has finished the one started.
// Worked when it is ready, Waiting while the driver compiles, Skipped when nothing was started
// or the compile failed.
template <typename Collect>
WarmResult CollectStarted(ffglex::FFGLShader& program, Collect&& collect) {
    if (program.IsReady()) return WarmResult::Worked;
    if (!program.IsStarted()) return WarmResult::Skipped;
    bool waiting = false;
    if (!WarmProgram(program, &waiting)) return waiting ? WarmResult::Waiting : WarmResult::Skipped;
    return collect() ? WarmResult::Worked : WarmResult::Skipped;
}
}  // namespace

void FXBase::BuildWarmPlan() {
    warmPlan_.Clear();
    warmPlan_.Add(RenderScaleSteps());
    warmPlan_.Add(BlitSteps());
    warmPlan_.Add(TileSteps());
    warmPlan_.Add(TiledProgramSteps());
    warmPlan_.Add(debris_.WarmSteps(&debrisWarm_, autoMaterialPreset));
    warmPlan_.Add(MainProgramSteps());
    warmPlan_.Add(fields_.WarmSteps(&fieldWarm_));
}

void FXBase::WarmUp(const FrameSizes& sizes, const FFGLTextureStruct& input, float maxU, float maxV) {
    if (warmPlan_.Size() == 0) BuildWarmPlan();
    // A new host size calls for targets of new sizes: they are prepared again.
    if (sizes.hostW != warmHostW_ || sizes.hostH != warmHostH_) {
        if (warmHostW_ != 0) {
            for (PoolHandle& h : warmScaled_) PoolRelease(h);
            warmPlan_.Restart();
        }
        warmHostW_ = sizes.hostW;
        warmHostH_ = sizes.hostH;
    }
    if (warmPlan_.Done()) return;
    // With a compile thread the first frame hands it every program to start, so that it works
    // while this thread draws the frames; the rest of the plan still waits for the second frame.
    const bool first = ++warmFrames_ < kWarmFirstFrame;
    if (first && !compileThread_) return;

    warm_.sizes = sizes;
    warm_.input = input;
    warm_.maxU = maxU;
    warm_.maxV = maxV;
    fieldWarm_.inputs[0] = input.Handle;
    fieldWarm_.inputs[1] = OwnInputStandIn();
    fieldWarm_.maxU = maxU;
    fieldWarm_.maxV = maxV;
    fieldWarm_.params = ReadFieldParams(*this);
    fieldWarm_.stepDt = stepDt;
    fieldWarm_.quad = &quad;
    const int viewport[4] = {sizes.hostX, sizes.hostY, sizes.hostW, sizes.hostH};
    for (int i = 0; i < 4; ++i) fieldWarm_.viewport[i] = viewport[i];
    debrisWarm_.w = sizes.renderW;
    debrisWarm_.h = sizes.renderH;
    debrisWarm_.frame = DebrisInputs(sizes);
    debrisWarm_.quad = &quad;
    warmPlan_.HandOverWaiting(compileThread_ != nullptr);
    if (first) {
        warmPlan_.RunStarts();
        return;
    }

    const std::int64_t t0 = platform::MonotonicNs();
    const WarmStep* step = warmPlan_.RunNext();
    // With the pass timing report on, each warm-up frame names its step and what it cost here.
    if (step && PassTimesEnabled())
        std::fprintf(stderr, "warm-up frame %d: %s (%.1f ms)\n", warmFrames_, step->name.c_str(),
                     static_cast<double>(platform::MonotonicNs() - t0) / 1e6);
}

void FXBase::HandFirstFrame(const FrameSizes& sizes, const FFGLTextureStruct& input, float maxU, float maxV,
                            const FieldParams& fieldParams) {
    firstFrameHanded_ = true;
    if (!compileThread_) return;
    ffglex::FirstFrameHandOver handOver;
    if (!handOver.On()) return;
    const GLuint current =
        fields_.PrepareFirstInput(input, sizes.scale, sizes.renderW, sizes.renderH, motionReveal, fieldParams);
    // The main pass into the host's framebuffer, when the frame will draw it there (no debris
    // layer, no scaled output: those choices make targets of their own, which the frame does).
    const bool intoHost =
        !DebrisWanted(ReadParamOr("Material", 0.0f), ReadParamOr("Debris", 0.0f)) && sizes.scale >= 0.999f;
    if (intoHost) {
        PrepareFirstGrid(sizes, MainTarget::Host);
        MainPass(sizes, MainTarget::Host, current, maxU, maxV, false, true, &MainProgram(MainTarget::Host));
    }
    fields_.HandFirstDraws(input, current, maxU, maxV, fieldParams, stepDt, sizes.inertiaPreWanted, sizes.hostW,
                           sizes.hostH, quad);
    // Last, behind the draws the first frame waits for: the tiles' draws, which the next frames
    // use once they are made.
    if (intoHost) HandFirstTiles(sizes, current, current == input.Handle, maxU, maxV);
    glViewport(sizes.hostX, sizes.hostY, sizes.hostW, sizes.hostH);
}

void FXBase::HandFirstTiles(const FrameSizes& sizes, GLuint current, bool hostInput, float maxU, float maxV) {
    // The cover and class passes and the quiet program, started at GL initialisation, for the
    // frame's scope, input and target, as ClassifyTiles will draw them.
    const int k = ScopeProgramIndex();
    if (!lookReach_ || k < 1 || &MainProgram(MainTarget::Host) != &scopeMain_[k] || !tiles_.Collect() ||
        !CollectQuietProgram(0))
        return;
    TileFrame f = TileFrameFor(sizes, MainTarget::Host, current, maxU, maxV, k);
    f.reach = LookReach{};
    tiles_.Classify(f, quad, true);
    MainPass(sizes, MainTarget::Host, current, maxU, maxV, false, true, &quietMain_[0]);
    firstTiles_ = FirstTiles{k, hostInput};
}

std::vector<WarmStep> FXBase::RenderScaleSteps() {
    // Each render scale's targets: the pooled one at its render size, the stabilised pair and the
    // tile grids. Allocations only, one scale a frame: all four at 1920x1080 cost as much as a
    // quarter of a frame.
    std::vector<WarmStep> steps;
    for (int k = 0; k < 4; ++k)
        steps.push_back({std::string("render scales: targets of ") + kScaleNames[k], true, [this, k]() {
                             const FrameSizes& sizes = warm_.sizes;
                             const FrameSizes other =
                                 ComputeFrameSizes(sizes.hostX, sizes.hostY, sizes.hostW, sizes.hostH, kScaleOptions[k],
                                                   currentViewport.width, currentViewport.height, genericInertia);
                             bool worked =
                                 fields_.PrepareStabilised(warm_.input, other.scale, other.renderW, other.renderH);
                             const RenderTarget* held = PoolTarget(warmScaled_[k]);
                             if (!held || held->width != other.renderW || held->height != other.renderH)
                                 worked = PoolAcquire(warmScaled_[k], other.renderW, other.renderH) || worked;
                             if (lookReach_) worked = tiles_.PrepareGrids(other.renderW, other.renderH) || worked;
                             return Did(worked);
                         }});
    return steps;
}

std::vector<WarmStep> FXBase::BlitSteps() {
    return {{"blit: start", true,
             [this]() {
                 return Did(!blitFailed_ && !blitShader_.IsReady() && !blitShader_.IsStarted() &&
                            blitShader_.Start(glsl::kPassVertex, BlitFragment(), "blit"));
             },
             true},
            {"blit: first draw", false, [this]() {
                 // From a scaled output ("50%") into the host's framebuffer.
                 const RenderTarget* from = PoolTarget(warmScaled_[3]);
                 bool waiting = false;
                 if (!from || !WarmProgram(blitShader_, &waiting))
                     return waiting ? WarmResult::Waiting : WarmResult::Skipped;
                 DrawBound(true, blitShader_, quad, {{"src", from->texture, 0}}, [](ffglex::FFGLShader&) {});
                 const FrameSizes& sizes = warm_.sizes;
                 glViewport(sizes.hostX, sizes.hostY, sizes.hostW, sizes.hostH);
                 return WarmResult::Worked;
             }}};
}

GLuint FXBase::OwnInputStandIn() const {
    // Every GL_RGBA8 target of ours has the stabilised copy's format and sampler state.
    for (PoolHandle h : warmScaled_)
        if (const RenderTarget* t = PoolTarget(h)) return t->texture;
    const RenderTarget* layer = debris_.EffectLayer();
    return layer ? layer->texture : 0;
}

bool FXBase::CanWarmOwnTarget(const FrameSizes& sizes) const {
    const RenderTarget* layer = debris_.EffectLayer();
    return layer && layer->Exists() && layer->width == sizes.renderW && layer->height == sizes.renderH;
}

WarmResult FXBase::WarmMain(ffglex::FFGLShader& program, bool own) {
    const FrameSizes& sizes = warm_.sizes;
    if (!program.IsReady() || (own && !CanWarmOwnTarget(sizes))) return WarmResult::Skipped;
    const std::size_t deferred = ffglex::DeferredWarmDraws();
    // The main pass of a frame binds the host's texture or the stabilised copy, whichever is the
    // current input; drivers build code per texture format and sampler state, so both are drawn.
    const GLuint inputs[2] = {warm_.input.Handle, OwnInputStandIn()};
    for (int i = 0; i < 2; ++i) {
        if (!inputs[i] || (i == 1 && inputs[1] == inputs[0])) continue;
        MainPass(sizes, own ? MainTarget::EffectLayer : MainTarget::Host, inputs[i], warm_.maxU, warm_.maxV, false,
                 true, &program);
    }
    glViewport(sizes.hostX, sizes.hostY, sizes.hostW, sizes.hostH);
    // Drawn on the compile thread first: the program counts as warmed once drawn here too.
    if (ffglex::DeferredWarmDraws() != deferred) return WarmResult::Waiting;
    if (&program == &shader) generalWarm_[own ? 1 : 0] = true;
    return WarmResult::Worked;
}

// Each scope program collected and drawn into the host's framebuffer, then into the effect layer
// (every own target has its format): drivers build the code of such a large program at its first
// draw for each kind of framebuffer. From then on the frames with that kind of framebuffer use it.
// The folded ones in the same way.
std::function<WarmResult()> FXBase::WarmScopeStep(int k, int own, bool folded) {
    return [this, k, own, folded]() {
        ffglex::FFGLShader& program = folded ? foldedMain_[k] : scopeMain_[k];
        bool& warmed = folded ? foldedMainWarm_[k][own] : scopeMainWarm_[k][own];
        if (warmed) return WarmResult::Skipped;
        const WarmResult collected =
            CollectStarted(program, [this, k, folded]() { return CollectScopeProgram(k, folded); });
        if (collected != WarmResult::Worked) return collected;
        const WarmResult drawn = WarmMain(program, own == 1);
        if (drawn != WarmResult::Worked) return drawn;
        warmed = true;
        return WarmResult::Worked;
    };
}

bool FXBase::StartQuietProgram(int kind) {
    ffglex::FFGLShader& program = quietMain_[kind];
    if (program.IsReady() || program.IsStarted()) return false;
    return program.Start(TileVertexText(), QuietProgramText(kind), QuietRole(kind));
}

// The programs a settled frame draws with besides its scope program: the quiet programs and the
// folded scope programs. Their steps come ahead of the debris layer's, so that the frames are
// drawn tiled early; MainProgramSteps' (the other scope programs, the general one) after them.
std::vector<WarmStep> FXBase::TiledProgramSteps() {
    std::vector<WarmStep> steps;
    if (!lookReach_) return steps;
    // Folded programs exist for tiled scopes only ("Full Frame", k = 0, draws in one piece).
    const bool folding = !foldConstants_.empty();
    steps.push_back({"main: start quiet programs", true, [this, folding]() {
                         bool started = false;
                         for (int kind = 0; kind < kQuietPrograms; ++kind)
                             if (kind != 2 || folding) started = StartQuietProgram(kind) || started;
                         return Did(started);
                     },
                     true});
    // The tiled scope programs with the fold constants as constants, both in one step:
    // starting only hands the texts to the driver.
    if (folding)
        steps.push_back({"main: start folded programs", true, [this]() {
                             bool started = false;
                             for (int k = 1; k < kScopePrograms; ++k) {
                                 ffglex::FFGLShader& program = foldedMain_[k];
                                 if (program.IsReady() || program.IsStarted()) continue;
                                 started =
                                     program.Start(TileVertexText(), ScopeProgramText(k, true), "main folded") ||
                                     started;
                             }
                             return Did(started);
                         },
                         true});
    for (int own = 0; own < 2; ++own)
        // The quiet programs in one step: each is a small program.
        steps.push_back({std::string("main: quiet programs into ") + (own ? "our own targets" : "the host's framebuffer"),
                         false, [this, own]() {
                             WarmResult result = WarmResult::Skipped;
                             for (int kind = 0; kind < kQuietPrograms; ++kind) {
                                 if (quietWarm_[kind][own]) continue;
                                 const WarmResult collected =
                                     CollectStarted(quietMain_[kind], [this, kind]() { return CollectQuietProgram(kind); });
                                 if (collected == WarmResult::Waiting) return collected;
                                 const WarmResult drawn =
                                     collected == WarmResult::Worked ? WarmMain(quietMain_[kind], own == 1) : collected;
                                 if (drawn == WarmResult::Waiting) result = drawn;
                                 if (drawn != WarmResult::Worked) continue;
                                 quietWarm_[kind][own] = true;
                                 if (result != WarmResult::Waiting) result = WarmResult::Worked;
                             }
                             return result;
                         }});
    if (folding)
        for (int own = 0; own < 2; ++own)
            for (int k = 1; k < kScopePrograms; ++k)
                steps.push_back({std::string("main: folded ") + kScopeNames[k] + " program into " +
                                     (own ? "our own targets" : "the host's framebuffer"),
                                 false, WarmScopeStep(k, own, true)});
    return steps;
}

std::vector<WarmStep> FXBase::MainProgramSteps() {
    std::vector<WarmStep> steps;
    // The main program built once per Scope / Mask_Source choice.
    for (int k = 0; k < kScopePrograms; ++k)
        steps.push_back({std::string("main: start ") + kScopeNames[k] + " program", true, [this, k]() {
                             ffglex::FFGLShader& program = scopeMain_[k];
                             if (program.IsReady() || program.IsStarted()) return WarmResult::Skipped;
                             return Did(program.Start(TileVertexText(), ScopeProgramText(k), "main"));
                         },
                         true});
    // The general program, which draws while Studio 3D is on (and for values no built program has).
    steps.push_back({"main: start general program", true, [this]() {
                         if (shader.IsReady() || shader.IsStarted()) return WarmResult::Skipped;
                         return Did(shader.Start(ffglqs::EffectVertexShader(), GetFragmentText(), "main"));
                     },
                     true});
    for (int own = 0; own < 2; ++own)
        for (int k = 0; k < kScopePrograms; ++k)
            steps.push_back({std::string("main: ") + kScopeNames[k] + " program into " +
                                 (own ? "our own targets" : "the host's framebuffer"),
                             false, WarmScopeStep(k, own, false)});
    // The general main program into our own targets (any pooled target: they share a format).
    steps.push_back({"main: general program into our own targets", false, [this]() {
                         const WarmResult collected = CollectStarted(shader, [this]() { return CollectGeneralProgram(); });
                         if (collected != WarmResult::Worked) return collected;
                         return WarmMain(shader, true);
                     }});
    // Drivers that fold the values of uniforms deciding a branch into the code they build build it
    // again for a new value: the general program with every Scope and Mask_Source.
    for (int k = 0; k < kScopePrograms; ++k)
        steps.push_back({std::string("main: general program with ") + kScopeNames[k], false, [this, k]() {
                             float scope = 0.0f, source = 0.0f;
                             const WarmResult collected =
                                 CollectStarted(shader, [this]() { return CollectGeneralProgram(); });
                             if (collected != WarmResult::Worked) return collected;
                             if (!ReadParam("Scope", &scope) || !ReadParam("Mask_Source", &source))
                                 return WarmResult::Skipped;
                             glUseProgram(shader.GetGLID());
                             shader.Set("Scope", kScopeSource[k][0]);
                             shader.Set("Mask_Source", kScopeSource[k][1]);
                             WarmMain(shader, false);
                             glUseProgram(shader.GetGLID());
                             shader.Set("Scope", scope);
                             shader.Set("Mask_Source", source);
                             glUseProgram(0);
                             return WarmResult::Worked;
                         }});
    return steps;
}

std::vector<WarmStep> FXBase::TileSteps() {
    if (!lookReach_) return {};
    return {{"tiles: start cover and class programs", true, [this]() { return Did(tiles_.Start()); }, true},
            {"tiles: first draws", false, [this]() {
                 const FrameSizes& sizes = warm_.sizes;
                 if (tilesWarm_ || !tiles_.HasGrids(sizes.hostW, sizes.hostH) || !tiles_.Collect())
                     return WarmResult::Skipped;
                 // Both passes with each input a frame may bind, as the Alpha and the Luma Key mask.
                 const std::size_t deferred = ffglex::DeferredWarmDraws();
                 const GLuint inputs[2] = {warm_.input.Handle, OwnInputStandIn()};
                 for (int i = 0; i < 2; ++i) {
                     if (!inputs[i] || (i == 1 && inputs[1] == inputs[0])) continue;
                     TileFrame f = TileFrameFor(sizes, MainTarget::Host, inputs[i], warm_.maxU, warm_.maxV, 1);
                     f.reach = LookReach{};
                     for (int source = 0; source < 2; ++source) {
                         f.maskSource = source;
                         tiles_.Classify(f, quad, true);
                     }
                 }
                 glViewport(sizes.hostX, sizes.hostY, sizes.hostW, sizes.hostH);
                 if (ffglex::DeferredWarmDraws() != deferred) return WarmResult::Waiting;
                 tilesWarm_ = true;
                 return WarmResult::Worked;
             }}};
}

}  // namespace zirod
