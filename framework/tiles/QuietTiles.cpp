/*
 * Sorts the tiles of a render target into classes with two small GPU passes, then draws a program
 * over them with one instanced quad per tile. Collect must have succeeded and PrepareGrids must
 * have made grids for the size before Classify can do a real run; Start only gets compilation
 * going earlier. Classify fills the cover grid, then derives the class grid from it, and the
 * caller binds that grid before DrawTiles. Grid sizes, uniforms and instance counts agree because
 * each is computed from TileSize for the same width and height.
 */
#include "framework/tiles/QuietTiles.h"

#include <algorithm>
#include <cmath>

#include "gpu/Pass.h"

namespace zirod {

namespace glsl {
extern const char* const kTileCover;
extern const char* const kTileClass;
extern const char* const kTileQuads;
}  // namespace glsl

const std::string& TileVertexText() {
    static const std::string text(glsl::kTileQuads);
    return text;
}

namespace {
// Rounds up so a partial tile at the edge still counts: 1080 lines in 32-pixel tiles give 34 rows,
// not 33.
int TilesOf(int size, int tile) { return (size + tile - 1) / tile; }

// The number of sweep steps the class pass takes for `f` with tiles of `tile` pixels.
int SweepSteps(const TileFrame& f, int tile) {
    const double tu = static_cast<double>(tile) / f.width, tv = static_cast<double>(tile) / f.height;
    const double steps = std::ceil(std::max(std::fabs(f.reach.trailX) / tu, std::fabs(f.reach.trailY) / tv));
    // The range is tested while the value is still a double, so an infinite or huge count is never
    // cast to int. No trail still gives 1 step; -1 tells Classify to give up.
    return std::isfinite(steps) && steps <= kMaxTileSteps ? std::max(1, static_cast<int>(steps)) : -1;
}
}  // namespace

int QuietTiles::TileSize(int w, int h) {
    // For 1920x1080 the side is about 31.8, which rounds up to 32 and gives 60 x 34 = 2040 tiles;
    // 3840x2160 gives 64.
    const double side = std::sqrt(static_cast<double>(std::max(w, 1)) * std::max(h, 1) / 2048.0);
    const int rounded = static_cast<int>(std::ceil(side / 16.0)) * 16;
    return std::min(128, std::max(32, rounded));
}

bool QuietTiles::Start() {
    if (failed_) return false;
    bool started = false;
    // The Start call stands left of the || so that it runs even when something was started before
    // it.
    if (!cover_.IsReady() && !cover_.IsStarted())
        started = cover_.Start(glsl::kPassVertex, glsl::kTileCover, "tile cover") || started;
    if (!class_.IsReady() && !class_.IsStarted())
        started = class_.Start(glsl::kPassVertex, glsl::kTileClass, "tile class") || started;
    return started;
}

bool QuietTiles::Collect() {
    if (failed_) return false;
    if (Ready()) return true;
    if ((!cover_.IsReady() && !CompilePass(cover_, glsl::kTileCover, "tile cover")) ||
        (!class_.IsReady() && !CompilePass(class_, glsl::kTileClass, "tile class"))) {
        // One failure drops both programs, and the flag keeps Start and Collect from trying again
        // on later frames.
        cover_.FreeGLResources();
        class_.FreeGLResources();
        failed_ = true;
        return false;
    }
    return true;
}

const QuietTiles::Grid* QuietTiles::Find(int w, int h) const {
    for (const Grid& g : grids_)
        if (g.w == w && g.h == h && g.cls.Exists()) return &g;
    return nullptr;
}

bool QuietTiles::PrepareGrids(int w, int h) {
    if (w <= 0 || h <= 0 || Find(w, h)) return false;
    // A free slot, else the first one (a fifth size only happens after the host's size changed).
    Grid* slot = &grids_[0];
    for (Grid& g : grids_)
        if (!g.cls.Exists()) {
            slot = &g;
            break;
        }
    const int tile = TileSize(w, h);
    const int cols = TilesOf(w, tile), rows = TilesOf(h, tile);
    // Clearing the size first keeps Find from matching this slot under its old size if creation
    // fails below.
    slot->w = slot->h = 0;
    if (!EnsureTarget(slot->cover, cols, rows, GL_RGBA8) || !EnsureTarget(slot->cls, cols, rows, GL_RGBA8)) {
        slot->cover.Release();
        slot->cls.Release();
        // Still true on failure, since work was attempted; HasGrids tells whether the grids are
        // there.
        return true;
    }
    slot->w = w;
    slot->h = h;
    return true;
}

bool QuietTiles::Classify(const TileFrame& f, const ffglex::FFGLScreenQuad& quad, bool warm) {
    const Grid* g = Find(f.width, f.height);
    if (!g || !(warm ? WarmProgram(cover_) && WarmProgram(class_) : Ready())) return false;
    const int tile = TileSize(f.width, f.height);
    const int steps = SweepSteps(f, tile);
    if (steps < 0) return false;
    const float tu = static_cast<float>(tile) / static_cast<float>(f.width);
    const float tv = static_cast<float>(tile) / static_cast<float>(f.height);
    RunOrWarmPass(warm, cover_, g->cover, quad, {{"inputTexture", f.input, 0}, {"physField", f.physField, 1}},
                  [&](ffglex::FFGLShader& s) {
        s.Set("stillLimit", f.stillLimit);
        s.Set("maxUV", f.maxU, f.maxV);
        s.Set("tileUV", tu, tv);
        s.SetInt("maskSource", f.maskSource);
        // The key's lower edge less two 8-bit steps: a filtered read of opaque texels rounds its
        // colour by at most half a step.
        s.Set("lumaQuiet", f.lumaKey - 0.04f - 2.0f / 255.0f);
        s.Set("zero", 0.0f);
    });
    // Must follow the cover pass, whose output it samples.
    RunOrWarmPass(warm, class_, g->cls, quad, {{"coverTex", g->cover.texture, 0}}, [&](ffglex::FFGLShader& s) {
        s.Set("tileUV", tu, tv);
        s.Set("trail", f.reach.trailX, f.reach.trailY);
        s.Set("radius", f.reach.radiusX, f.reach.radiusY);
        s.Set("stillReach", f.stillReachX, f.stillReachY);
    });
    return true;
}

GLuint QuietTiles::ClassTexture(int w, int h) const {
    const Grid* g = Find(w, h);
    return g ? g->cls.texture : 0;
}

GLuint QuietTiles::CoverTexture(int w, int h) const {
    const Grid* g = Find(w, h);
    return g ? g->cover.texture : 0;
}

GLuint QuietTiles::AnyClassTexture() const {
    for (const Grid& g : grids_)
        if (g.cls.Exists()) return g.cls.texture;
    return 0;
}

void QuietTiles::DrawTiles(ffglex::FFGLShader& program, int mode, int w, int h,
                           const ffglex::FFGLScreenQuad& quad) {
    const int tile = TileSize(w, h);
    program.SetInt("fxTileMode", mode);
    program.SetInt("fxTileGrid", tile, w, h);
    quad.DrawInstanced(TilesOf(w, tile) * TilesOf(h, tile));
    // Back to 0 so the tile mode does not carry over into the program's next draw.
    program.SetInt("fxTileMode", 0);
}

void QuietTiles::Clean() {
    cover_.FreeGLResources();
    class_.FreeGLResources();
    for (Grid& g : grids_) {
        g.cover.Release();
        g.cls.Release();
        g.w = g.h = 0;
    }
    failed_ = false;
}

}  // namespace zirod
