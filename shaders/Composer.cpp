// Composition of an effect's fragment text into the main, pre and state program texts. Runs once
// per instance at construction; the texts are compiled later, at GL initialisation.
#include "shaders/Composer.h"

#include <cstddef>

namespace zirod {

namespace glsl {
extern const char* const kCommonLibrary;
extern const std::size_t kCommonLibrarySize;
extern const char* const kSafeMath;
extern const std::size_t kSafeMathSize;
extern const char* const kEffectMainWrapper;
extern const std::size_t kEffectMainWrapperSize;
extern const char* const kTileValues;
extern const std::size_t kTileValuesSize;
}  // namespace glsl

namespace {

const char kEntry[] = "void main()";

// The entry of a variant program: the effect's fxPre / fxState result, clamped to the range of a
// half-float target (state values are never negative).
const char kPreMain[] =
    "\nvoid main() { fragColor = clamp( fxPre( i_uv / maxUV ), vec4( -65000.0 ), vec4( 65000.0 ) ); }\n";
const char kStateMain[] =
    "\nvoid main() { fragColor = clamp( fxState( i_uv / maxUV ), vec4( 0.0 ), vec4( 65000.0 ) ); }\n";

// What can show on the pixel's tile: in a program drawn in one piece, everything (a program drawn
// by tile class gets its tile's values from the tile's quad instead, tile_values.glsl).
const char kTileValueConstants[] =
    "const vec2 fxTileSweep = vec2( 0.0, 1.0 );\n"
    "const float fxTileNear = 1.0;\n"
    "const float fxTileFinite = 0.0;\n"
    "const float fxTileDrawn = 0.0;\n";
// The same names in a program drawn by tile class, set by fxTileBegin (tile_values.glsl) from the
// tile quad's flat values, which the wrapper's main calls first (WithTileValueInputs).
const char kTileValueInputs[] =
    "flat in vec4 fxTileValues;\n"
    "vec2 fxTileSweep = vec2( 0.0, 1.0 );\n"
    "float fxTileNear = 1.0;\n"
    "float fxTileFinite = 0.0;\n"
    "const float fxTileDrawn = 1.0;\n";
const char kWrapperEntry[] = "void main()\n{\n";
const char kEffectCall[] = "\tfxMainNox();\n";

const std::string kMainDeclarations = std::string(
    "vec2 fxUV;\n"
    "vec2 fxUV0;\n"
    "uniform sampler2D revealField;\n"
    "uniform sampler2D inertiaField;\n"
    "uniform float fxInertiaPre;\n") + kTileValueConstants;

const std::string kVariantDeclarations = std::string(
    "vec2 fxUV;\n"
    "vec2 fxUV0;\n"
    "uniform sampler2D revealField;\n") + kTileValueConstants;

void ReplaceFirst(std::string& text, const std::string& from, const std::string& to) {
    std::size_t pos = text.find(from);
    if (pos != std::string::npos) text.replace(pos, from.size(), to);
}

// Plain substring replacement; the search resumes after the inserted text.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    std::size_t pos = text.find(from);
    while (pos != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos = text.find(from, pos + to.size());
    }
}

// Characters that make a preceding name part of a longer identifier or a member access. ASCII
// only, independent of the locale.
bool ContinuesName(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_';
}

std::string VariantText(const std::string& effectSource, const char* define, const char* variantMain) {
    std::string edited = effectSource;
    ReplaceFirst(edited, kEntry, "void fxUnusedMainNox()");
    std::string body = RewriteBuiltins(CommonLibraryText() + edited + variantMain);
    return std::string(define) + kVariantDeclarations + SafeMathText() + body;
}

}  // namespace

const std::string& TileValueConstants() {
    static const std::string text(kTileValueConstants);
    return text;
}

const std::string& TileValueInputs() {
    static const std::string text(kTileValueInputs);
    return text;
}

std::string WithTileValueInputs(std::string text) {
    ReplaceFirst(text, TileValueConstants(), TileValueInputs());
    ReplaceFirst(text, kWrapperEntry,
                 std::string(glsl::kTileValues, glsl::kTileValuesSize) + kWrapperEntry + "\tfxTileBegin();\n");
    ReplaceFirst(text, kEffectCall, std::string("\tfxTileMayLeave();\n") + kEffectCall);
    return text;
}

const std::string& CommonLibraryText() {
    static const std::string text(glsl::kCommonLibrary, glsl::kCommonLibrarySize);
    return text;
}

const std::string& SafeMathText() {
    static const std::string text(glsl::kSafeMath, glsl::kSafeMathSize);
    return text;
}

const std::string& WrapperMainText() {
    static const std::string text(glsl::kEffectMainWrapper, glsl::kEffectMainWrapperSize);
    return text;
}

std::string RewriteBuiltins(const std::string& text) {
    // Order matters: log2 goes before log, and no replacement contains a lower-case built-in
    // name, so a rewritten call is never matched again.
    static const struct {
        const char* name;
        const char* guarded;
    } kPairs[] = {
        {"smoothstep", "fxSmoothstep"}, {"normalize", "fxNormalize"}, {"sqrt", "fxSqrt"},
        {"pow", "fxPow"},               {"atan", "fxAtan"},           {"log2", "fxLog2"},
        {"log", "fxLog"},
    };
    std::string out = text;
    for (const auto& pair : kPairs) {
        const std::string name = pair.name;
        const std::string guarded = pair.guarded;
        std::size_t pos = out.find(name);
        while (pos != std::string::npos) {
            std::size_t next = pos + 1;
            if (pos == 0 || !ContinuesName(out[pos - 1])) {
                std::size_t after = pos + name.size();
                while (after < out.size() && (out[after] == ' ' || out[after] == '\t')) ++after;
                if (after < out.size() && out[after] == '(') {
                    out.replace(pos, name.size(), guarded);
                    next = pos + guarded.size();
                }
            }
            pos = out.find(name, next);
        }
    }
    return out;
}

ComposedTexts ComposeEffectTexts(const std::string& effectSource, const ComposeFlags& flags) {
    ComposedTexts texts;

    std::string edited = effectSource;
    ReplaceFirst(edited, kEntry, "void fxMainNox()");
    ReplaceAll(edited, "i_uv", "fxUV");

    std::string defines;
    defines += std::string("#define FX_GENERIC_INERTIA ") + (flags.genericInertia ? "1" : "0") + "\n";
    defines += std::string("#define FX_MAKE_3D ") + (flags.wants3D ? "1" : "0") + "\n";
    defines += std::string("#define FX_MOTION_REVEAL ") + (flags.motionReveal ? "1" : "0") + "\n";

    texts.main = defines + kMainDeclarations + SafeMathText() +
                 RewriteBuiltins(CommonLibraryText() + edited + WrapperMainText());

    if (flags.preEnabled) texts.pre = VariantText(effectSource, "#define FX_PRE 1\n", kPreMain);
    if (flags.stateEnabled) texts.state = VariantText(effectSource, "#define FX_STATE 1\n", kStateMain);
    return texts;
}

std::string ComposeQuietText(const std::string& effectSource, const std::string& quietSource,
                             const ComposeFlags& flags) {
    std::string edited = effectSource;
    ReplaceFirst(edited, kEntry, "void fxLookNox()");
    ComposeFlags mainOnly = flags;
    mainOnly.preEnabled = mainOnly.stateEnabled = false;
    return ComposeEffectTexts(edited + "\n" + quietSource, mainOnly).main;
}

}  // namespace zirod
