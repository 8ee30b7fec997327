// Host records as hosts really pass them: at any address (packed into byte buffers, one byte off
// alignment) and with texture sizes that do not describe a picture.
#include <cstddef>
#include <cstring>

#include "PluginFixture.h"

using noxtest::PluginTest;

namespace {

// Holds a copy of a record one byte past an aligned address, so every member is misaligned.
template <typename T>
struct OddRecord {
    // The buffer starts on a 16-byte boundary, so bytes + 1 is always an odd address. The 17 extra
    // bytes cover that shift and leave 16 spare after the record.
    alignas(16) unsigned char bytes[sizeof(T) + 17];
    // The value goes in by memcpy because a T may not be constructed or accessed at a misaligned
    // address. That requires T to be trivially copyable.
    explicit OddRecord(const T& value) { std::memcpy(Address(), &value, sizeof(T)); }
    // The pointer leads into this object, so the object has to outlive every call that uses it.
    void* Address() { return bytes + 1; }
    // Copies the record back to an aligned T, which is how a test sees what the plugin wrote into
    // it.
    T Read() const {
        T v;
        std::memcpy(&v, bytes + 1, sizeof(T));
        return v;
    }
};

float Bits(FFMixed m) { return fxhost::FloatFromMixed(m); }

}  // namespace

TEST_F(PluginTest, RecordsAtOddAddressesAreReadAndWrittenLikeAlignedOnes) {
    OddRecord<FFGLViewportStruct> viewport({0, 0, 64, 36});
    FFMixed made = host->CallPointer(ffgl::FF_INSTANTIATE_GL, viewport.Address(), nullptr);
    ASSERT_FALSE(fxhost::IsPointerFailure(made.PointerValue));
    FFInstanceID id = made.PointerValue;
    // The instance came from a raw call and not from the fixture's Instantiate, so it is added to
    // the fixture's list by hand.
    instances.push_back(id);

    SetParameterStruct set;
    std::memset(&set, 0, sizeof set);
    set.ParameterNumber = 16;  // Inertia
    set.NewParameterValue = fxhost::MixedFromFloat(1.5f);
    OddRecord<SetParameterStruct> oddSet(set);
    EXPECT_EQ(host->CallPointer(ffgl::FF_SET_PARAMETER, oddSet.Address(), id).UIntValue, ffgl::FF_SUCCESS);
    EXPECT_EQ(Bits(host->Call(ffgl::FF_GET_PARAMETER, 16u, id)), 1.5f);

    // Both limits start at -1, which neither expected value equals, so a call that succeeds
    // without writing them is noticed.
    GetRangeStruct range{0, {-1, -1}};  // Direction: 0 to 360
    OddRecord<GetRangeStruct> oddRange(range);
    EXPECT_EQ(host->CallPointer(ffgl::FF_GET_RANGE, oddRange.Address(), nullptr).UIntValue, ffgl::FF_SUCCESS);
    EXPECT_EQ(oddRange.Read().range.min, 0.0f);
    EXPECT_EQ(oddRange.Read().range.max, 360.0f);

    char name[32] = {};
    GetStringStruct str;
    std::memset(&str, 0, sizeof str);
    str.parameterNumber = 15;
    str.stringBuffer.address = name;
    // One less than the zeroed buffer's size, so the text stays terminated even if the plugin
    // writes no terminator itself.
    str.stringBuffer.maxToWrite = 31;
    OddRecord<GetStringStruct> oddStr(str);
    EXPECT_EQ(host->CallPointer(ffgl::FF_GET_PARAM_DISPLAY_NAME, oddStr.Address(), id).UIntValue, ffgl::FF_SUCCESS);
    EXPECT_STREQ(name, "Edge Smooth");

    // Element 2 of parameter 20, asked without an instance. The plugin answers with a pointer to
    // the text and not by filling the record.
    OddRecord<GetParameterElementNameStruct> elementName({20, 2});
    FFMixed label = host->CallPointer(ffgl::FF_GET_PARAMETER_ELEMENT_NAME, elementName.Address(), nullptr);
    ASSERT_FALSE(fxhost::IsPointerFailure(label.PointerValue));
    EXPECT_STREQ(static_cast<const char*>(label.PointerValue), "75%");
    OddRecord<GetParameterElementValueStruct> elementValue({20, 3});
    EXPECT_EQ(Bits(host->CallPointer(ffgl::FF_GET_PARAMETER_ELEMENT_VALUE, elementValue.Address(), nullptr)), 3.0f);

    OddRecord<double> time(2.5);
    EXPECT_EQ(host->CallPointer(ffgl::FF_SET_TIME, time.Address(), id).UIntValue, ffgl::FF_SUCCESS);
    OddRecord<SetBeatinfoStruct> beat({128.0f, 0.25f});
    EXPECT_EQ(host->CallPointer(ffgl::FF_SET_BEATINFO, beat.Address(), id).UIntValue, ffgl::FF_SUCCESS);
    OddRecord<SetHostinfoStruct> hostInfo({"odd host", "1.0"});
    EXPECT_EQ(host->CallPointer(ffgl::FF_SET_HOSTINFO, hostInfo.Address(), id).UIntValue, ffgl::FF_SUCCESS);
    OddRecord<FFGLViewportStruct> resized({0, 0, 64, 36});
    EXPECT_EQ(host->CallPointer(ffgl::FF_RESIZE, resized.Address(), id).UIntValue, ffgl::FF_SUCCESS);

    GetParamEventsStruct events;
    std::memset(&events, 0, sizeof events);
    // The count starts at 7 so that the expected 0 can only come from the plugin writing to the
    // odd address.
    events.numEvents = 7;
    OddRecord<GetParamEventsStruct> oddEvents(events);
    EXPECT_EQ(host->CallPointer(ffgl::FF_GET_PARAMETER_EVENTS, oddEvents.Address(), id).UIntValue, ffgl::FF_SUCCESS);
    EXPECT_EQ(oddEvents.Read().numEvents, 0u);
    GetThumbnailStruct thumb;
    std::memset(&thumb, 0, sizeof thumb);
    // The thumbnail call is expected to fail and still set the width to 0, so the record starts
    // with a size other than 0.
    thumb.width = thumb.height = 9;
    OddRecord<GetThumbnailStruct> oddThumb(thumb);
    EXPECT_EQ(host->CallPointer(ffgl::FF_GET_THUMBNAIL, oddThumb.Address(), id).UIntValue, ffgl::FF_FAIL);
    EXPECT_EQ(oddThumb.Read().width, 0u);

    // A frame whose process record, pointer array and texture record are all misaligned.
    auto disc = noxtest::KeyedDisc(64, 36, 32, 18, 10);
    ASSERT_TRUE(output.Create(64, 36));
    ASSERT_TRUE(input.Upload(disc));
    // Three records are chained: the process record points to the pointer array, which holds the
    // address of the texture record. Each sits at an odd address, and all of them have to stay
    // alive until the call returns.
    OddRecord<FFGLTextureStruct> texture(*input.Record());
    void* texturePointer = texture.Address();
    OddRecord<void*> pointerArray(texturePointer);
    ProcessOpenGLStruct process;
    std::memset(&process, 0, sizeof process);
    process.numInputTextures = 1;
    // The cast only satisfies the field's type. The test itself never reads through this pointer,
    // since it is misaligned for a pointer.
    process.inputTextures = static_cast<FFGLTextureStruct**>(pointerArray.Address());
    process.HostFBO = output.Framebuffer();
    OddRecord<ProcessOpenGLStruct> oddProcess(process);
    output.BindForPlugin();
    EXPECT_EQ(host->CallPointer(ffgl::FF_PROCESS_OPENGL, oddProcess.Address(), id).UIntValue, ffgl::FF_SUCCESS);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// A record is accepted when all four sizes are above 0 and the picture fits inside the hardware
// size. Every case carries the same real texture handle, so only the sizes decide: 128 would be
// the widest picture allowed in 128 x 64, and 129 is refused. The case with 0xFFFFFFFF catches a
// check that wraps, because adding 1 to it in 32 bits gives 0.
TEST_F(PluginTest, TextureRecordsWithoutAValidPictureAreaFailTheFrame) {
    FFInstanceID id = Instantiate(64, 36);
    ASSERT_NE(id, nullptr);
    auto disc = noxtest::KeyedDisc(64, 36, 32, 18, 10);
    ASSERT_TRUE(output.Create(64, 36));
    ASSERT_TRUE(input.Upload(disc, 128, 64));
    // The texture is really 128 x 64. The case that claims 64 x 36 for both sizes still passes,
    // because the record is consistent in itself.
    const FFGLTextureStruct real = *input.Record();
    struct {
        FFUInt32 w, h, hw, hh;
        bool ok;
    } cases[] = {
        {64, 36, 128, 64, true},   {64, 36, 64, 36, true},    {0, 36, 128, 64, false},
        {64, 0, 128, 64, false},   {0, 0, 128, 64, false},    {64, 36, 0, 64, false},
        {64, 36, 128, 0, false},   {129, 36, 128, 64, false}, {64, 65, 128, 64, false},
        {0xFFFFFFFFu, 36, 128, 64, false},
    };
    for (const auto& c : cases) {
        FFGLTextureStruct t{c.w, c.h, c.hw, c.hh, real.Handle};
        output.BindForPlugin();
        EXPECT_EQ(host->ProcessOpenGL(id, {&t}, output.Framebuffer()), c.ok)
            << c.w << "x" << c.h << " in " << c.hw << "x" << c.hh;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}
