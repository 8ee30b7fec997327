// Host calls with bad records, unknown instances, indices out of range or no GL context: each
// answers the failure code (or its defined result) and nothing crashes.
#include "PluginFixture.h"

using noxtest::PluginTest;

namespace {
// Calls that answer with a pointer signal failure through PointerValue, so they are checked here
// and not against FF_FAIL in UIntValue.
bool PointerFailed(FFMixed m) { return fxhost::IsPointerFailure(m.PointerValue); }
}  // namespace

// The instance is valid, so the null record is the only thing wrong with each call in the table.
TEST_F(PluginTest, NullRecordsFail) {
    FFInstanceID id = Instantiate(32, 18);
    ASSERT_NE(id, nullptr);
    struct {
        FFUInt32 code;
        // Chooses which member of the FFMixed union holds the answer: true reads PointerValue,
        // false reads UIntValue.
        bool pointerResult;
    } cases[] = {
        {ffgl::FF_SET_PARAMETER, false},        {ffgl::FF_PROCESS_OPENGL, false},
        {ffgl::FF_SET_TIME, false},             {ffgl::FF_SET_BEATINFO, false},
        {ffgl::FF_SET_HOSTINFO, false},         {ffgl::FF_RESIZE, false},
        {ffgl::FF_GET_RANGE, false},            {ffgl::FF_GET_THUMBNAIL, false},
        {ffgl::FF_GET_PARAMETER_EVENTS, false}, {ffgl::FF_GET_PARAM_DISPLAY_NAME, false},
        {ffgl::FF_GET_PARAMETER_ELEMENT_VALUE, false},
        {ffgl::FF_SET_PARAMETER_ELEMENT_VALUE, false},
        {ffgl::FF_GET_PARAMETER_ELEMENT_NAME, true},
        {ffgl::FF_GET_FILE_PARAMETER_EXTENSION, true},
    };
    for (const auto& c : cases) {
        FFMixed r = host->CallPointer(c.code, nullptr, id);
        if (c.pointerResult)
            EXPECT_TRUE(PointerFailed(r)) << c.code;
        else
            EXPECT_EQ(r.UIntValue, ffgl::FF_FAIL) << c.code;
    }
    // Instantiation takes its viewport as the record and has no instance yet, hence null for both;
    // its answer is a pointer.
    EXPECT_TRUE(PointerFailed(host->CallPointer(ffgl::FF_INSTANTIATE_GL, nullptr, nullptr)));
    // The record itself is present and only its second string is null, so a null test on the
    // record alone would not catch this.
    SetHostinfoStruct halfEmpty{"host", nullptr};
    EXPECT_EQ(host->CallPointer(ffgl::FF_SET_HOSTINFO, &halfEmpty, id).UIntValue, ffgl::FF_FAIL);
}

// Covers three kinds of bad handle: null, a readable address the plugin never handed out, and one
// that was valid until it was deinstantiated. The time record is valid throughout, so only the
// handle can cause the failure.
TEST_F(PluginTest, UnknownOrMissingInstancesFail) {
    int notAnInstance = 0;
    for (FFInstanceID bad : {static_cast<FFInstanceID>(nullptr), static_cast<FFInstanceID>(&notAnInstance)}) {
        double t = 1.0;
        EXPECT_EQ(host->CallPointer(ffgl::FF_SET_TIME, &t, bad).UIntValue, ffgl::FF_FAIL);
        EXPECT_EQ(host->Call(ffgl::FF_GET_PARAMETER, 0u, bad).UIntValue, ffgl::FF_FAIL);
        EXPECT_EQ(host->Call(ffgl::FF_DEINSTANTIATE_GL, 0u, bad).UIntValue, ffgl::FF_FAIL);
        EXPECT_EQ(host->Call(ffgl::FF_CONNECT, 0u, bad).UIntValue, ffgl::FF_FAIL);
        EXPECT_EQ(host->Call(ffgl::FF_GET_INPUT_STATUS, 0u, bad).UIntValue, ffgl::FF_FAIL);
        EXPECT_TRUE(PointerFailed(host->Call(ffgl::FF_GET_PARAMETER_DISPLAY, 0u, bad)));
    }
    FFInstanceID id = Instantiate(32, 18);
    ASSERT_NE(id, nullptr);
    Deinstantiate(id);
    EXPECT_EQ(host->Call(ffgl::FF_DEINSTANTIATE_GL, 0u, id).UIntValue, ffgl::FF_FAIL);  // already gone
}

// 21 is one past the highest index the look tests use (20), and 0xFFFFFFFF is the largest 32-bit
// value, which would wrap to 0 if one were added to it. Queries about the plugin as a whole pass a
// null instance; visibility and display pass a live one.
TEST_F(PluginTest, IndicesOutOfRangeFailOrGetTheirDefinedAnswer) {
    FFInstanceID id = Instantiate(32, 18);
    ASSERT_NE(id, nullptr);
    for (FFUInt32 bad : {21u, 1000u, 0xFFFFFFFFu}) {
        // Either the failure pointer or plain null is accepted; the second call is made only when
        // the first did not return the failure pointer.
        EXPECT_TRUE(PointerFailed(host->Call(ffgl::FF_GET_PARAMETER_NAME, bad, nullptr)) || 
                    host->Call(ffgl::FF_GET_PARAMETER_NAME, bad, nullptr).PointerValue == nullptr);
        EXPECT_EQ(host->Call(ffgl::FF_GET_PARAMETER_DEFAULT, bad, nullptr).UIntValue, ffgl::FF_FAIL);
        EXPECT_EQ(host->Call(ffgl::FF_GET_PARAMETER_TYPE, bad, nullptr).UIntValue, ffgl::FF_FAIL);
        EXPECT_EQ(host->Call(ffgl::FF_GET_NUM_PARAMETER_ELEMENTS, bad, nullptr).UIntValue, ffgl::FF_FAIL);
        EXPECT_EQ(host->Call(ffgl::FF_GET_PARAMETER_VISIBILITY, bad, id).UIntValue, ffgl::FF_FAIL);
        EXPECT_TRUE(PointerFailed(host->Call(ffgl::FF_GET_PARAMETER_DISPLAY, bad, id)));
        // Here the parameter number is 14 and the element index is the bad one; in the name record
        // below, the parameter number is bad and the element is 0.
        GetParameterElementValueStruct ev{14, bad};
        EXPECT_EQ(host->CallPointer(ffgl::FF_GET_PARAMETER_ELEMENT_VALUE, &ev, nullptr).UIntValue, ffgl::FF_FAIL);
        GetParameterElementNameStruct en{bad, 0};
        EXPECT_TRUE(PointerFailed(host->CallPointer(ffgl::FF_GET_PARAMETER_ELEMENT_NAME, &en, nullptr)));
        // An unknown index still succeeds and gets the range 0 to 1. Starting from 5, 5 proves
        // that the plugin wrote both ends.
        GetRangeStruct range{bad, {5, 5}};
        EXPECT_EQ(host->CallPointer(ffgl::FF_GET_RANGE, &range, nullptr).UIntValue, ffgl::FF_SUCCESS);
        EXPECT_EQ(range.range.min, 0.0f);
        EXPECT_EQ(range.range.max, 1.0f);
    }
    // Input 0 is the valid counterpart: it reports in use on a live instance, while index 1 is
    // already out of range.
    EXPECT_EQ(host->Call(ffgl::FF_GET_INPUT_STATUS, 0u, id).UIntValue, ffgl::FF_INPUT_INUSE);
    EXPECT_EQ(host->Call(ffgl::FF_GET_INPUT_STATUS, 1u, id).UIntValue, ffgl::FF_FAIL);
}

TEST_F(PluginTest, RetiredAndUnknownCodesFail) {
    // Codes go in as raw numbers with a zero argument and no instance; one that begins to answer
    // such a call has to leave this list.
    for (FFUInt32 code : {1u, 3u, 11u, 12u, 14u, 24u, 30u, 47u, 48u, 49u, 50u, 52u, 1000u}) {
        EXPECT_EQ(host->Call(code, 0u, nullptr).UIntValue, ffgl::FF_FAIL) << code;
    }
}

TEST_F(PluginTest, NoCurrentContextRefusesInstantiation) {
    fxhost::GLContext::ReleaseCurrent();
    FFGLViewportStruct vp{0, 0, 32, 18};
    // The viewport is valid, so the absent context is the only reason to refuse. State checks are
    // off just for this call, and both they and the context are restored before the result is
    // judged.
    host->SetStateChecks(false);
    FFMixed r = host->CallPointer(ffgl::FF_INSTANTIATE_GL, &vp, nullptr);
    host->SetStateChecks(true);
    noxtest::PluginContext();
    EXPECT_TRUE(PointerFailed(r));
}

TEST_F(PluginTest, ZeroAndHugeViewportsAreHandled) {
    // A 0 x 0 viewport gives a 480 x 480 field; a huge one a 480 x 480 field as well.
    for (FFUInt32 size : {0u, 16384u}) {
        // The size applies to the instance's viewport only; the frames rendered below stay 32 x
        // 18, with a null image because no readback is compared.
        FFInstanceID id = Instantiate(static_cast<int>(size), static_cast<int>(size));
        ASSERT_NE(id, nullptr) << size;
        auto disc = noxtest::KeyedDisc(32, 18, 16, 9, 5);
        EXPECT_TRUE(RenderFrame(id, disc, 32, 18, nullptr)) << size;
        Deinstantiate(id);
    }
    // A degenerate strip viewport asks for a field taller than GL allows: the frame fails cleanly.
    FFInstanceID id = Instantiate(1, 16384);
    // Instantiation has to succeed even for this shape. The render result is not asserted, so what
    // the test requires is that the call returns and the instance can still be released.
    ASSERT_NE(id, nullptr);
    auto disc = noxtest::KeyedDisc(32, 18, 16, 9, 5);
    RenderFrame(id, disc, 32, 18, nullptr);
    Deinstantiate(id);
}
