// Quiet tiles: where the main pass can only show what its effect's quiet text gives. Over a keyed
// performer most of the picture is background that the look leaves as the input; drawing those
// tiles with the full program pays for a search and edge kernels whose results are multiplied by
// a mask of 0. Each frame two small passes decide, per tile of the main pass's target, whether
// the person mask can be above 0 anywhere the look of that tile reaches (cover: the tile's own
// input texels; class: the tiles within the effect's reach). The main pass then draws live tiles
// with its program and quiet tiles with the quiet program: one instanced draw per class, a quad
// per tile placed by the class grid in the vertex stage, with no area unless the tile is of the
// draw's class (tile_quads.glsl). Every pixel computes its coordinate from its window position
// exactly as one full-screen draw interpolates it (effect_main_wrapper.glsl), so the bytes are the
// same, and the calls do not grow with the picture.
//
// The decision is conservative: a tile is quiet only where the mask read at every point its
// pixels' look reaches is exactly 0 (see tile_cover.glsl for the luma key's rounding). FXBase
// decides whether a frame may use tiles at all (the scope, the programs' readiness, the reach).
// The class grid also tells each tile's pixels what of the look can show there (tile_class.glsl):
// the part of the reach where the person can be met, whether the person can be at the tile,
// whether every colour within reach is finite, and whether the framework's displacement of the
// look moves anything; the effect's program takes them as flat values of the tile's quad and skips
// what cannot show, and quiet tiles where nothing moves draw with a program without the
// displacement.
#pragma once

#include <GL/glew.h>

#include <string>

#include "ffgl/FFGLScreenQuad.h"
#include "ffgl/FFGLShader.h"
#include "gpu/RenderTarget.h"

namespace zirod {

// How far an effect's look reaches, in uv of the main pass's target: a pixel p shows anything but
// the effect's quiet text only where the person mask is above 0 at some point p - t * trail, t in
// 0..1, or within radius (per axis) of such a point.
struct LookReach {
    float trailX = 0.0f, trailY = 0.0f;
    float radiusX = 0.0f, radiusY = 0.0f;
    // The effect's fold constants give what 0 gives (FXBase::EnableQuietTiles).
    bool constantsHold = false;
};

// A still limit that reads no displacement: nothing moves the look.
constexpr float kNeverMoves = 1e30f;

// What one frame's tiles are classified from.
struct TileFrame {
    GLuint input = 0;  // the current input, as the main pass binds it
    float maxU = 1.0f, maxV = 1.0f;
    int width = 0, height = 0;  // the main pass's target
    // The framework's displacement of the look (generic inertia): the field whose ba it reads,
    // how far from a pixel it reads (uv), and the length up to which it moves nothing. A tile is
    // still where no read within that reach is longer; with kNeverMoves every tile is, and with a
    // limit below 0 none.
    GLuint physField = 0;
    float stillReachX = 0.0f, stillReachY = 0.0f;
    float stillLimit = kNeverMoves;
    int maskSource = 0;         // 0 the input's alpha, 1 the luma key
    float lumaKey = 0.12f;
    LookReach reach;            // the effect's reach with the framework's margins
};

// The texture unit of the class grid in the tiled programs (free among the main pass's units).
constexpr GLuint kTileClassUnit = 14;
// The vertex shader of every program drawn by tile class: a quad per tile (tile_quads.glsl).
const std::string& TileVertexText();
// A sweep longer than this many tiles is not worth classifying: the frame draws in one piece.
constexpr int kMaxTileSteps = 48;

class QuietTiles {
public:
    // Tile side in pixels for a w x h target: about 2048 tiles, a multiple of 16 from 32 to 128.
    // Small tiles leave fewer pixels live beyond the reach of the person; the class pass pays for
    // them, but far less (at 1920x1080, 32 pixels against 80 with about 400 tiles).
    static int TileSize(int w, int h);

    // Ahead of first use (the warm-up): starts both programs; true when something was started.
    bool Start();
    // Collects the started programs (compiling them when nothing was started); false on failure,
    // which is remembered until Clean.
    bool Collect();
    bool Ready() const { return cover_.IsReady() && class_.IsReady(); }
    // Whether the warm draws of both programs a first frame handed over are made (never waits).
    bool HandedDrawsMade() const { return cover_.HandedDrawsMade() && class_.HandedDrawsMade(); }
    bool Failed() const { return failed_; }

    // The grids for a w x h target: created once per size (up to one per render scale) and kept.
    // True when something was created.
    bool PrepareGrids(int w, int h);
    bool HasGrids(int w, int h) const { return Find(w, h) != nullptr; }

    // Runs the cover and class passes for `f` into the grids of its size; false (nothing drawn)
    // when the programs or grids are missing or the sweep is too long. With `warm` both are warm
    // draws instead (same targets, textures and uniforms, no pixel written).
    bool Classify(const TileFrame& f, const ffglex::FFGLScreenQuad& quad, bool warm = false);

    // The class grid of a w x h target (0 when there is none), and any class grid there is: the
    // tiled programs always sample one, so drivers build their code once.
    GLuint ClassTexture(int w, int h) const;
    GLuint AnyClassTexture() const;
    // The cover grid of a w x h target (0 when there is none), for checks of the cover pass.
    GLuint CoverTexture(int w, int h) const;

    // Draws the bound `program`, in one instanced draw of a quad per tile (tile_quads.glsl), on
    // the tiles of class `mode` (1 live, 2 quiet, 3 quiet and still, 4 quiet and not still) of the
    // w x h target the viewport covers; the class grid is bound on kTileClassUnit. The caller's
    // scissor, when on, still limits what is drawn.
    static void DrawTiles(ffglex::FFGLShader& program, int mode, int w, int h, const ffglex::FFGLScreenQuad& quad);

    // Programs and grids released, failure forgotten. Safe twice.
    void Clean();

private:
    struct Grid {
        RenderTarget cover, cls;
        int w = 0, h = 0;
    };
    const Grid* Find(int w, int h) const;

    static constexpr int kGrids = 4;
    Grid grids_[kGrids];
    ffglex::FFGLShader cover_, class_;
    bool failed_ = false;
};

}  // namespace zirod
