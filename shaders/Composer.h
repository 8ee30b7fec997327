// Turns an effect's fragment text into complete fragment programs: the main program's text and,
// for effects that enable them, the pre-pass and state-pass texts. The FFGL layer adds its own
// prefix (version, standard uniforms, i_uv, inputTexture) and one uniform per parameter in front
// of each text when it compiles it; nothing here repeats that. Composition needs no GL context.
#pragma once

#include <string>

namespace zirod {

struct ComposeFlags {
    bool genericInertia;  // the wrapper main displaces fxUV with the low-passed body displacement
    bool motionReveal;    // the wrapper main shows the effect only where things move
    bool wants3D;         // the wrapper main applies the studio relief (Studio_3D)
    bool preEnabled;      // compose the pre-pass text (the effect defines fxPre)
    bool stateEnabled;    // compose the state-pass text (the effect defines fxState)
};

struct ComposedTexts {
    std::string main, pre, state;  // pre and state are empty when not enabled
};

ComposedTexts ComposeEffectTexts(const std::string& effectSource, const ComposeFlags& flags);

// The main program's text for an effect's quiet text: `quietSource` (a "void main()" of its own,
// which may use everything the effect's text defines) takes the place of the effect's main inside
// the same wrapper, so the two programs share every line around it.
std::string ComposeQuietText(const std::string& effectSource, const std::string& quietSource,
                             const ComposeFlags& flags);

// Sends calls of smoothstep, normalize, sqrt, pow, atan, log2 and log to their guarded fx*
// versions. A name qualifies when it does not continue an identifier or member access and is
// followed by blanks or tabs and "("; comments are rewritten too.
std::string RewriteBuiltins(const std::string& text);

// The declarations of what can show on a pixel's tile (fxTileSweep, fxTileNear, fxTileFinite) in
// every composed text: constants that leave the look whole and promise nothing, and fxTileDrawn
// 0. A program drawn by tile class replaces them with the values its tile's quad hands each pixel
// (shaders/tile_values.glsl, framework/tiles/tile_quads.glsl), and fxTileDrawn 1.
const std::string& TileValueConstants();
const std::string& TileValueInputs();
// A composed text drawn by tile class: the tile values of TileValueInputs, set at the entry of the
// wrapper's main. Pixels of tiles not of a draw's class are never drawn, so no pixel leaves.
std::string WithTileValueInputs(std::string text);
const std::string& CommonLibraryText();  // the whole common library, banner to hudOver
const std::string& SafeMathText();       // the guarded built-ins, never rewritten
const std::string& WrapperMainText();    // the program entry around the effect's fxMainNox

}  // namespace zirod
