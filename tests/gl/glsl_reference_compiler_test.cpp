// Every program the plugin builds goes through the Khronos reference compiler (glslangValidator)
// as GLSL 4.10 core, exactly as it reaches the driver: the shader object hands each program's
// texts to an observer before compiling them. Drivers differ in what they forgive (Mesa accepts
// what NVIDIA, AMD or Intel may refuse, and the plugin then draws nothing on stage); the
// reference compiler holds every text to what the version promises. Any error fails; warnings
// are reported.
//
// The programs come from running the code that builds them, one row per way of reaching them:
// the shipped effect (with the blit and the debris layer brought in by their parameters), the
// effect text under every flag combination the composer knows, and the test effect with its
// history, pre and state passes. A program added to any of these paths is checked without a
// change here.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "EchoStateEffect.h"
#include "ffgl/FFGLShader.h"
#include "plugin/RURO_SmearTracer.h"
#include "shaders/Effects.h"

namespace {

namespace fs = std::filesystem;

// The shipped effect's text and parameters under other framework flags. The framework derives
// the flags from the effect: motion reveal when the effect has no Motion_Sens of its own, the
// generic body inertia unless the text mentions inertia, the 3D relief when asked.
class ComposerVariant : public zirod::FXBase {
public:
    ComposerVariant(bool genericInertia, bool motionReveal, bool wants3D) {
        RURO_SmearTracer shipped;
        for (unsigned i = 0; i < shipped.GetNumParams(); ++i) {
            const std::string& name = shipped.GetParam(i)->GetName();
            if (name == "Studio_3D" || name == "Debris") break;  // the framework's own from here on
            if (motionReveal && (name == "Motion_Sens" || name == "Motion_Decay")) continue;
            AddParam(shipped.GetParam(name));
        }
        usesMotionField = true;
        std::string text = zirod::SmearTracerEffectSource();
        if (!genericInertia) text += "\n// inertia: the effect would read the fields itself\n";
        SetupEffect(text, wants3D, 9, 0);
    }
};

struct Row {
    std::string what;
    std::function<std::unique_ptr<zirod::FXBase>()> make;
    using Params = std::vector<std::pair<const char*, float>>;
    Params params;
};
using Params = Row::Params;

std::vector<Row> Rows() {
    std::vector<Row> rows = {
        {"shipped effect", [] { return std::make_unique<RURO_SmearTracer>(); }, {}},
        {"shipped effect at 50% (blit)", [] { return std::make_unique<RURO_SmearTracer>(); }, {{"Render_Scale", 3}}},
        {"shipped effect with debris", [] { return std::make_unique<RURO_SmearTracer>(); },
         {{"Material", 9}, {"Debris", 1}}},
        {"test effect with history, pre and state",
         [] {
             noxtest::EchoStateConfig c;
             c.historyCount = 2;
             c.pre = c.state = true;
             return std::make_unique<noxtest::EchoStateEffect>(c);
         },
         {}},
    };
    for (int flags = 0; flags < 8; ++flags) {
        const bool inertia = flags & 1, reveal = flags & 2, relief = flags & 4;
        rows.push_back({std::string("composer variant: generic inertia ") + (inertia ? "on" : "off") +
                            ", motion reveal " + (reveal ? "on" : "off") + ", 3D " + (relief ? "on" : "off"),
                        [=] { return std::make_unique<ComposerVariant>(inertia, reveal, relief); },
                        reveal ? Params{{"Motion_Mode", 1}} : Params{}});  // the reveal pass needs the motion mode
    }
    return rows;
}

struct Seen {
    ffglex::ProgramTexts texts;
    std::string row;  // the first row that built it
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool StartsWithVersion410Core(const std::string& text) { return text.rfind("#version 410 core\n", 0) == 0; }

// Runs the reference compiler on the program's stages, linked, and returns its status (0 when it
// accepted them) and messages.
int Validate(const Seen& p, const fs::path& dir, int index, std::string* messages) {
    std::string role;
    for (char c : p.texts.role) role += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    const std::string base = (dir / (std::to_string(index) + "_" + role)).string();
    std::string command = "glslangValidator -l";
    for (const auto& stage : {std::make_pair(".vert", &p.texts.vertex), std::make_pair(".geom", &p.texts.geometry),
                              std::make_pair(".frag", &p.texts.fragment)}) {
        if (stage.second->empty()) continue;
        std::ofstream(base + stage.first) << *stage.second;
        command += " '" + base + stage.first + "'";
    }
    const std::string log = base + ".log";
    const int status = std::system((command + " > '" + log + "' 2>&1").c_str());
    *messages = ReadFile(log);
    return status;
}

class ReferenceCompiler : public noxtest::GLTest {};

TEST_F(ReferenceCompiler, AcceptsEveryProgramAsGlsl410Core) {
    ASSERT_EQ(std::system("glslangValidator --version > /dev/null 2>&1"), 0)
        << "glslangValidator (Debian glslang-tools, installed by scripts/setup) is missing";

    std::map<std::string, Seen> programs;  // by the texts, so a program shared by rows counts once
    std::string row;
    ffglex::SetProgramObserverForTesting([&](const ffglex::ProgramTexts& t) {
        const std::string key = t.vertex + '\x01' + t.geometry + '\x01' + t.fragment;
        programs.emplace(key, Seen{t, row});
    });
    struct StopObserving {
        ~StopObserving() { ffglex::SetProgramObserverForTesting(nullptr); }
    } stopObserving;
    // Every effect lives to the end, so a program shared by rows is compiled once (the cache).
    std::vector<std::unique_ptr<noxtest::EffectHarness<zirod::FXBase>>> effects;
    for (const Row& r : Rows()) {
        row = r.what;
        effects.push_back(std::make_unique<noxtest::EffectHarness<zirod::FXBase>>());
        auto& h = *effects.back();
        ASSERT_TRUE(h.Start(r.make(), 48, 27)) << r.what;
        for (const auto& p : r.params) {
            const auto param = h.effect->GetParam(p.first);
            ASSERT_TRUE(param) << r.what << ": no parameter " << p.first;
            param->SetValue(p.second);
        }
        for (int f = 0; f < 2; ++f) ASSERT_EQ(h.Frame(f / 30.0, 0.5f), ffgl::FF_SUCCESS) << r.what;
    }
    effects.clear();
    // zink hands the frames to lavapipe's queue thread, which may still be compiling when the
    // process exits and takes LLVM down under it.
    glFinish();

    // Each kind of program the plugin builds was reached (debris programs by their prefix: the
    // layer's set of programs is its own).
    std::set<std::string> roles;
    int debrisRoles = 0;
    for (const auto& [key, p] : programs)
        if (roles.insert(p.texts.role).second && p.texts.role.rfind("debris ", 0) == 0) ++debrisRoles;
    for (const char* role : {"main", "mask", "field blur", "motion", "mask and motion", "flow terms", "physics",
                             "stabilise", "field smoothing", "inertia reduction", "reveal", "blit", "history capture",
                             "pre", "state"})
        EXPECT_TRUE(roles.count(role)) << "no " << role << " program was built";
    EXPECT_GE(debrisRoles, 3) << "the debris state, atlas and draw programs";

    const fs::path dir = fs::path(::testing::TempDir()) / "nox_reference_compiler";
    fs::remove_all(dir);
    fs::create_directories(dir);
    int index = 0, warned = 0;
    for (const auto& [key, p] : programs) {
        ++index;
        for (const std::string* text : {&p.texts.vertex, &p.texts.geometry, &p.texts.fragment})
            EXPECT_TRUE(text->empty() || StartsWithVersion410Core(*text)) << p.texts.role << " is not GLSL 4.10 core";
        std::string messages;
        const int status = Validate(p, dir, index, &messages);
        const bool warning = messages.find("WARNING") != std::string::npos;
        warned += warning;
        std::printf("[glslang] %2d %-18s (%s): %s\n", index, p.texts.role.c_str(), p.row.c_str(),
                    status != 0 ? "ERROR" : (warning ? "warnings" : "clean"));
        if (warning || status != 0) std::printf("%s", messages.c_str());
        EXPECT_EQ(status, 0) << p.texts.role << " (" << p.row << ") fails the reference compiler; its texts are in "
                           << dir << ":\n" << messages;
    }
    std::printf("[glslang] %d programs checked, %d with warnings\n", index, warned);
}

}  // namespace
