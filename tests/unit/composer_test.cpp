// Text-level checks of the shader composer: the blocks it puts around an effect, the renaming of
// the entry and of i_uv, the rewriting of built-in calls, and the library and effect texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shaders/Composer.h"
#include "shaders/Effects.h"

namespace {

using zirod::ComposeEffectTexts;
using zirod::ComposeFlags;
using zirod::RewriteBuiltins;

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// The flags are positional: generic inertia, motion reveal, make 3D, then two that ask for the pre
// and state texts. The order differs from that of the defines, where motion reveal comes last.
const ComposeFlags kAllVariants{true, false, true, true, true};

// A small effect with one case for each rule: i_uv by itself and inside the longer name fooi_uv, a
// pow call to be guarded, an entry to be renamed, and the two functions that the variant texts
// call.
const char kToyEffect[] =
    "float fooi_uv = 1.0;\n"
    "vec4 fxPre( vec2 p ) { return vec4( p, fooi_uv, 1.0 ); }\n"
    "vec4 fxState( vec2 p ) { return vec4( p, 0.0, 1.0 ); }\n"
    "void main() { fragColor = vec4( i_uv, pow( fooi_uv, 2.0 ), 1.0 ); }\n";

// Composes the real effect with the flags it is meant to get and pins the start of the text
// exactly: defines, declarations, tile constants, then the safe-math block. A line added to any of
// these has to be added here too.
TEST(Composer, SmearTracerGetsItsSwitchesAndNoVariants) {
    const std::string& src = zirod::SmearTracerEffectSource();
    // SetupEffect derives genericInertia from the text: it must mention neither name.
    ASSERT_EQ(src.find("bodyVel"), std::string::npos);
    ASSERT_EQ(src.find("inertia"), std::string::npos);
    auto texts = ComposeEffectTexts(src, {true, false, true, false, false});
    const std::string head =
        "#define FX_GENERIC_INERTIA 1\n#define FX_MAKE_3D 1\n#define FX_MOTION_REVEAL 0\n"
        "vec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\nuniform sampler2D inertiaField;\n"
        "uniform float fxInertiaPre;\n" + zirod::TileValueConstants();
    EXPECT_EQ(texts.main.substr(0, head.size()), head);
    EXPECT_EQ(texts.main.compare(head.size(), zirod::SafeMathText().size(), zirod::SafeMathText()), 0)
        << "the safe-math block follows the declarations unchanged";
    // A variant that was not asked for comes back as an empty string.
    EXPECT_TRUE(texts.pre.empty());
    EXPECT_TRUE(texts.state.empty());
    // Three counts fix the shape of the program: the effect's entry under its new name, one main
    // from the wrapper, and one call joining them. A second main, or an entry that is never
    // called, would break one of them.
    EXPECT_EQ(Count(texts.main, "void fxMainNox()"), 1);
    EXPECT_EQ(Count(texts.main, "void main()"), 1);
    EXPECT_EQ(Count(texts.main, "fxMainNox();"), 1);
}

// Apart from the row with all flags off, each row sets a single flag, so two swapped flags cannot
// hide each other. The second flag must turn on the third define, for instance.
TEST(Composer, DefineBlockFollowsEachFlag) {
    struct Row {
        ComposeFlags flags;
        const char* defines;
    } rows[] = {
        {{false, false, false, false, false},
         "#define FX_GENERIC_INERTIA 0\n#define FX_MAKE_3D 0\n#define FX_MOTION_REVEAL 0\n"},
        {{true, false, false, false, false},
         "#define FX_GENERIC_INERTIA 1\n#define FX_MAKE_3D 0\n#define FX_MOTION_REVEAL 0\n"},
        {{false, false, true, false, false},
         "#define FX_GENERIC_INERTIA 0\n#define FX_MAKE_3D 1\n#define FX_MOTION_REVEAL 0\n"},
        {{false, true, false, false, false},
         "#define FX_GENERIC_INERTIA 0\n#define FX_MAKE_3D 0\n#define FX_MOTION_REVEAL 1\n"},
    };
    for (const Row& r : rows) {
        std::string main = ComposeEffectTexts("void main() {}\n", r.flags).main;
        // Only the start is compared, as long as the expected block; what follows is left to other
        // tests.
        EXPECT_EQ(main.substr(0, std::string(r.defines).size()), r.defines);
    }
}

// The main text draws through fxUV and a renamed entry, while the pre and state texts keep i_uv
// because their own main reads it.
TEST(Composer, EntryAndCoordinateRenamedInMainOnly) {
    auto texts = ComposeEffectTexts(kToyEffect, kAllVariants);
    // The renaming is plain text replacement without regard to word boundaries, so fooi_uv becomes
    // foofxUV. It happens at the definition and at each use, so the names still agree.
    EXPECT_NE(texts.main.find("float foofxUV = 1.0;"), std::string::npos);
    EXPECT_EQ(texts.main.find("fooi_uv"), std::string::npos);
    EXPECT_NE(texts.main.find("void fxMainNox() { fragColor = vec4( fxUV, fxPow( foofxUV, 2.0 ), 1.0 ); }"),
              std::string::npos);
    // The effect's entry stays in the variants under a name that nothing calls, which leaves the
    // variant's own main as the only one.
    for (const std::string* variant : {&texts.pre, &texts.state}) {
        EXPECT_NE(variant->find("float fooi_uv = 1.0;"), std::string::npos);
        EXPECT_EQ(variant->find("foofxUV"), std::string::npos);
        EXPECT_NE(variant->find("void fxUnusedMainNox() { fragColor = vec4( i_uv, fxPow( fooi_uv, 2.0 ), 1.0 ); }"),
                  std::string::npos);
        EXPECT_EQ(Count(*variant, "void main()"), 1);
    }
}

// The entry is found by its exact text, "void main()" with single spaces. The second main and the
// one with two spaces stay as they are; such a text would not compile, but only the text is tested
// here.
TEST(Composer, OnlyTheFirstEntryIsRenamed) {
    const std::string src = "void main() { }\nvoid main() { }\nvoid  main() { }\n";
    auto texts = ComposeEffectTexts(src, kAllVariants);
    EXPECT_NE(texts.main.find("void fxMainNox() { }\nvoid main() { }\nvoid  main() { }\n"), std::string::npos);
    EXPECT_NE(texts.pre.find("void fxUnusedMainNox() { }\nvoid main() { }\n"), std::string::npos);
    // Without an entry nothing is renamed and fxMainNox stays undefined (the compile fails).
    EXPECT_EQ(ComposeEffectTexts("void main () {}\n", kAllVariants).main.find("void fxMainNox()"),
              std::string::npos);
}

// Rebuilds both variant texts in full from their parts and compares them whole, so any change in
// order, spacing or declarations shows.
TEST(Composer, VariantTextsHaveTheirHeadAndEntry) {
    auto texts = ComposeEffectTexts(kToyEffect, kAllVariants);
    const std::string decl =
        "vec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\n" + zirod::TileValueConstants();
    // The pre result keeps its sign, between -65000 and 65000, while the state result is cut off
    // at zero: -3 passes through the first and becomes 0 in the second.
    const std::string preMain =
        "\nvoid main() { fragColor = clamp( fxPre( i_uv / maxUV ), vec4( -65000.0 ), vec4( 65000.0 ) ); }\n";
    const std::string stateMain =
        "\nvoid main() { fragColor = clamp( fxState( i_uv / maxUV ), vec4( 0.0 ), vec4( 65000.0 ) ); }\n";
    // The texts and entries are held by reference; they belong to locals that outlive the loop.
    struct Row {
        const std::string& text;
        std::string head;
        const std::string& entry;
    } rows[] = {{texts.pre, "#define FX_PRE 1\n" + decl, preMain},
                {texts.state, "#define FX_STATE 1\n" + decl, stateMain}};
    for (const Row& r : rows) {
        // The head and the safe-math block stand outside the rewriting. The library, the effect
        // and the variant's main go through it together, which turns the pow in the unused entry
        // into fxPow.
        EXPECT_EQ(r.text, r.head + zirod::SafeMathText() +
                              RewriteBuiltins(zirod::CommonLibraryText() +
                                              "float fooi_uv = 1.0;\n"
                                              "vec4 fxPre( vec2 p ) { return vec4( p, fooi_uv, 1.0 ); }\n"
                                              "vec4 fxState( vec2 p ) { return vec4( p, 0.0, 1.0 ); }\n"
                                              "void fxUnusedMainNox() { fragColor = vec4( i_uv, pow( fooi_uv, 2.0 ), 1.0 ); }\n" +
                                              r.entry));
        // These defines and uniforms belong to the main text, so a variant that mentions one has
        // been given the wrong head.
        for (const char* absent : {"FX_GENERIC_INERTIA", "FX_MAKE_3D", "FX_MOTION_REVEAL", "inertiaField",
                                   "fxInertiaPre"})
            EXPECT_EQ(r.text.find(absent), std::string::npos) << absent;
    }
}

// A call is rewritten when the character before the name is not a letter, digit, underscore or
// dot, and an opening bracket follows after nothing but spaces or tabs. So "pow  (a" changes,
// while "mypow(a)", "v.pow(a)" and a name whose bracket is on the next line do not. Comments are
// not skipped: atan( inside one is rewritten as well.
TEST(Composer, RewritesOnlyQualifyingCalls) {
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"pow(a, b)", "fxPow(a, b)"},
        {"x = pow  \t (a, b);", "x = fxPow  \t (a, b);"},
        {"x = pow\n(a, b);", "x = pow\n(a, b);"},
        {"x = pow \n(a, b);", "x = pow \n(a, b);"},
        {"v.pow(a)", "v.pow(a)"},
        {"_pow(a)", "_pow(a)"},
        {"mypow(a)", "mypow(a)"},
        {"Xpow(a) 9pow(a)", "Xpow(a) 9pow(a)"},
        {"power(a)", "power(a)"},
        {"pow", "pow"},
        {"pow  ", "pow  "},
        {"(pow(pow(a,b),c))", "(fxPow(fxPow(a,b),c))"},
        {"inversesqrt(x) + sqrt(x)", "inversesqrt(x) + fxSqrt(x)"},
        {"log2(x) + log(x) + log2 (x)", "fxLog2(x) + fxLog(x) + fxLog2 (x)"},
        {"smoothstep(0.0, 1.0, x) * normalize(v).x", "fxSmoothstep(0.0, 1.0, x) * fxNormalize(v).x"},
        {"atan(y, x) // atan(q) in a comment", "fxAtan(y, x) // fxAtan(q) in a comment"},
        {"fxPow(a, b) fxLog2(x)", "fxPow(a, b) fxLog2(x)"},
        {"+sqrt(x)*-pow(a,b)/atan(y)", "+fxSqrt(x)*-fxPow(a,b)/fxAtan(y)"},
    };
    for (const Row& r : rows) EXPECT_EQ(RewriteBuiltins(r.in), r.out) << "input: " << r.in;
}

// The guarded functions are built on the real built-ins. If the block were rewritten, fxPow would
// call itself, and GLSL does not allow recursion.
TEST(Composer, SafeMathKeepsItsBuiltinCalls) {
    const std::string& safe = zirod::SafeMathText();
    EXPECT_NE(safe.find("pow( max( x, 1e-30 ), y )"), std::string::npos);
    // The block would be rewritten if it went through the rewriting; the composer keeps it as is.
    ASSERT_NE(RewriteBuiltins(safe), safe);
    // The effect here has no calls of its own, so the count of four covers only what the composer
    // puts in. A rewritten block or a second copy of it would change that number.
    std::string main = ComposeEffectTexts("void main() {}\n", {false, false, false, false, false}).main;
    EXPECT_NE(main.find(safe), std::string::npos);
    EXPECT_EQ(Count(main, "pow( max( x, 1e-30 ), y )"), 4);
}

// The guarded names must not match the rule again. fxPow is left alone because its capital P does
// not match pow, so a second pass finds nothing to change.
TEST(Composer, RewritingTheComposedLibraryAgainChangesNothing) {
    // Every built-in call in the library and wrapper already goes to its guarded version.
    std::string once = RewriteBuiltins(zirod::CommonLibraryText() + zirod::WrapperMainText());
    EXPECT_EQ(RewriteBuiltins(once), once);
    // Shows that the first pass did change something; without this, a rewriting that did nothing
    // would pass the comparison above.
    EXPECT_NE(once.find("fxSmoothstep( 0.0015, 0.005, dl )"), std::string::npos);
}

// Checks the order by the first place each piece of text occurs. A function that moves in the
// library must move in this list too, and a new one needs a line only if its place matters.
TEST(Composer, LibraryKeepsItsOrderAndMarkers) {
    const std::string& lib = zirod::CommonLibraryText();
    const std::string banner = "// ---------------------------------------------------------------- ZirOD common";
    EXPECT_EQ(lib.compare(0, banner.size(), banner), 0);
    EXPECT_EQ(Count(lib, "\n// ---------------------------------------------------------------- end common\n"), 1);
    // Definitions in the stated order; GLSL needs each before its first use.
    const std::vector<std::string> order = {
        "uniform vec2 maxUV;", "vec4 motionAt(", "vec2 bodyVel(", "vec2 inertiaD(", "vec4 echoAt(",
        "vec4 stateAt(", "vec4 stateCell(", "vec4 preAt(", "vec4 preCell(", "#define PI ", "#define TAU ",
        "float ASPECT(", "float PX(", "vec2 toP(", "vec2 toUV(", "mat2 rot2(", "float hash11(",
        "float hash21(", "vec2 hash22(", "vec3 hash32(", "float vnoise(", "vec3 _m289(", "vec4 _perm(",
        "vec4 _tis(", "float snoise(", "float fbm2(", "float fbm3(", "float luma(", "vec4 srcPM(",
        "vec3 srcRGB(", "float maskAt(", "vec4 field(", "vec3 vol3D(", "vec4 vol3DPM(", "vec2 fieldGrad(",
        "vec3 grad4(", "vec3 hex(", "vec4 outPM(", "vec4 safePM(", "vec4 over(", "end common",
        "vec2 bodyVelP(", "vec2 inertiaP(", "vec4 rimTube3(", "vec4 make3DPM(", "void hudOver(",
    };
    // The library opens with the banner at position 0, so even the first item has to be found
    // after it.
    std::size_t last = 0;
    for (const std::string& item : order) {
        std::size_t at = lib.find(item);
        // Stops here because a missing item gives npos, which is larger than any position and
        // would pass the order check below.
        ASSERT_NE(at, std::string::npos) << item;
        EXPECT_GT(at, last) << item << " is out of order";
        last = at;
    }
}

// The effect text must hold its helper section, then a single entry after it. The composer renames
// only the first "void main()", so another one would be left in the finished program beside the
// wrapper's.
TEST(Composer, EffectTextHasItsHelperSectionAndOneEntry) {
    const std::string& src = zirod::SmearTracerEffectSource();
    // The opening marker cannot match inside the closing one, where the word "end" stands between
    // the dashes and the name.
    const std::string open = "// ---------------------------------------------------------------- RURO helpers\n";
    const std::string close = "// ---------------------------------------------------------------- end RURO helpers\n";
    std::size_t a = src.find(open), b = src.find(close), entry = src.find("void main()");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(a, b);
    // A missing entry would be npos and pass this comparison; the count on the next line catches
    // that case.
    EXPECT_GT(entry, b);
    EXPECT_EQ(Count(src, "void main()"), 1);
    // The uniforms come from the composer's head and the common library, so one declared in the
    // effect could clash with theirs.
    EXPECT_EQ(src.find("uniform "), std::string::npos) << "the effect declares no uniforms of its own";
}

}  // namespace
