// The host's typed FFGL calls against the passthrough fixture, without GL: record decoding,
// failure detection, and the small parsers behind fxhost's command line.
#include <gtest/gtest.h>

#include <cstring>

#include "host/FFGLHost.h"
#include "tools/Verbs.h"

namespace {

using fxhost::FFGLHost;

// Drives FFGLHost against a plugin library loaded from NOX_TEST_PASSTHROUGH_PATH and checks what
// its calls return. The successful path is Load, GetInfo, Initialise, QueryParameters, then
// Deinitialise; elsewhere the requests must fail, and show it as false, -1 or the raw failure
// value. Each test that needs a host builds its own, so nothing carries over between them. The
// last two tests need no plugin and call the conversion and parsing helpers directly.
TEST(HostFFGLCalls, LoadFailuresSayWhy) {
    FFGLHost host;
    std::string err;
    EXPECT_FALSE(host.Load("/nonexistent/plugin.so", &err));
    EXPECT_NE(err.find("/nonexistent/plugin.so"), std::string::npos) << err;
    EXPECT_FALSE(host.IsLoaded());
    // Calls on an unloaded host fail instead of crashing.
    EXPECT_EQ(host.Call(ffgl::FF_GET_INFO, 0u, nullptr).UIntValue, ffgl::FF_FAIL);
    // A count of -1 keeps "no plugin" distinct from a plugin that has zero parameters.
    EXPECT_EQ(host.NumParameters(), -1);
}

TEST(HostFFGLCalls, ReadsInfoAndTheParameterTable) {
    FFGLHost host;
    std::string err;
    ASSERT_TRUE(host.Load(NOX_TEST_PASSTHROUGH_PATH, &err)) << err;
    fxhost::PluginInfo info;
    ASSERT_TRUE(host.GetInfo(&info));
    EXPECT_EQ(info.apiMajor, 2u);
    EXPECT_EQ(info.apiMinor, 1u);
    EXPECT_EQ(info.id, "NxPT");
    EXPECT_EQ(info.name, "Passthrough Test");  // all 16 bytes used, no NUL in the record
    EXPECT_EQ(info.type, ffgl::FF_EFFECT);
    ASSERT_TRUE(host.Initialise());

    std::vector<fxhost::ParamInfo> params;
    // The null instance is deliberate: without one, displayName falls back to the plain parameter
    // name, as both rows below show.
    ASSERT_TRUE(host.QueryParameters(&params, nullptr, &err)) << err;
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0].name, "Opacity");
    EXPECT_EQ(params[0].type, ffgl::FF_TYPE_STANDARD);
    EXPECT_EQ(params[0].defaultValue, 1.0f);
    EXPECT_EQ(params[0].displayName, "Opacity");
    EXPECT_EQ(params[1].name, "Misbehave");
    EXPECT_EQ(params[1].displayName, "Misbehave");  // display names need an instance
    ASSERT_EQ(params[1].elementNames.size(), 9u);
    EXPECT_EQ(params[1].elementNames[4], "Leave Unit");
    EXPECT_EQ(params[1].elementValues[4], 4.0f);

    const std::string table = fxhost::FormatParameterTable(params);
    EXPECT_NE(table.find("None (0)"), std::string::npos) << table;
    EXPECT_NE(table.find("0 .. 1"), std::string::npos) << table;
    EXPECT_TRUE(host.Deinitialise());
}

TEST(HostFFGLCalls, FailuresFromThePluginAreFailuresToTheCaller) {
    FFGLHost host;
    std::string err;
    ASSERT_TRUE(host.Load(NOX_TEST_PASSTHROUGH_PATH, &err)) << err;
    std::string name;
    float value = 0;
    FFUInt32 type = 0;
    // The fixture has two parameters, so index 2 is the first one past the end.
    EXPECT_FALSE(host.ParameterName(2, &name));      // NULL pointer
    EXPECT_FALSE(host.ParameterDefault(2, &value));  // FF_FAIL bits, a NaN, never a value
    EXPECT_FALSE(host.ParameterType(7, &type));
    EXPECT_FALSE(host.SetParameter(nullptr, 0, 0.5f));
    EXPECT_FALSE(host.GetParameter(nullptr, 0, &value));
    EXPECT_FALSE(host.ParameterDisplay(nullptr, 0, &name));  // FF_FAIL cast to a pointer
    EXPECT_FALSE(host.ProcessOpenGL(nullptr, {}, 0));
    // CallPointer passes on the raw answer, so the 32-bit failure code arrives widened with zeros,
    // not as null. A null check alone would take it for a valid instance.
    EXPECT_EQ(host.CallPointer(ffgl::FF_INSTANTIATE_GL, nullptr, nullptr).PointerValue,
              reinterpret_cast<void*>(std::uintptr_t{0xFFFFFFFFu}));
}

TEST(HostFFGLCalls, AbiHelpers) {
    EXPECT_TRUE(fxhost::IsPointerFailure(nullptr));
    EXPECT_TRUE(fxhost::IsPointerFailure(reinterpret_cast<void*>(std::uintptr_t{0xFFFFFFFFu})));
    int x = 0;
    EXPECT_FALSE(fxhost::IsPointerFailure(&x));
    // Bit copy into a zeroed union: 0.5f travels as 0x3F000000 with a clean high half.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(fxhost::MixedFromFloat(0.5f).PointerValue), 0x3F000000u);
    EXPECT_EQ(fxhost::FloatFromMixed(fxhost::MixedFromFloat(-2.75f)), -2.75f);
}

TEST(HostFFGLCalls, CommandLineValues) {
    // The whole text must match: trailing parts, signs and inner spaces are refused. "0x10" is a
    // width of zero and a height of 10, not a hexadecimal number.
    struct SizeCase {
        const char* text;
        bool ok;
        int w, h;
    } sizes[] = {{"640x360", true, 640, 360}, {"1x1", true, 1, 1},      {"0x10", false, 0, 0},
                 {"640x", false, 0, 0},       {"640x360x2", false, 0, 0}, {"-4x4", false, 0, 0},
                 {"64 x 36", false, 0, 0}};
    for (const SizeCase& c : sizes) {
        int w = 0, h = 0;
        EXPECT_EQ(fxhost::ParseSize(c.text, &w, &h), c.ok) << c.text;
        // On a refused text only the return value is checked, so the outputs carry no promise.
        if (c.ok) {
            EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.w, c.h)) << c.text;
        }
    }
    fxhost::Assignment a;
    ASSERT_TRUE(fxhost::ParseAssignment("Material=Leaf Paper", &a));
    EXPECT_EQ(a.name, "Material");
    EXPECT_EQ(a.value, "Leaf Paper");
    // The split is at the first '=', so a value may contain more of them. An empty name or a
    // missing '=' is refused.
    ASSERT_TRUE(fxhost::ParseAssignment("Path=a=b", &a));
    EXPECT_EQ(a.value, "a=b");
    EXPECT_FALSE(fxhost::ParseAssignment("=1", &a));
    EXPECT_FALSE(fxhost::ParseAssignment("Mix", &a));
    // A power of two maps to itself: 512 stays 512, while 640 goes up to 1024.
    EXPECT_EQ(fxhost::NextPowerOfTwo(640), 1024);
    EXPECT_EQ(fxhost::NextPowerOfTwo(512), 512);
}

}  // namespace
