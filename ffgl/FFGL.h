// The FFGL 2.1 binary interface as this library speaks it: function codes, result values, type
// codes and the records hosts pass in. Layouts are natural alignment; the static_asserts pin the
// 64-bit sizes and offsets so a build for any target is checked against the interface.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
// The calling convention only changes code on 32-bit Windows, where a mismatch between host and
// library would corrupt the stack; 64-bit Windows compilers accept the keyword and ignore it.
#define FFGL_CALL __stdcall
// C linkage keeps the exported names free of C++ mangling, so a host can look them up by their
// plain names.
#define FFGL_EXPORT extern "C" __declspec(dllexport)
#else
#define FFGL_CALL
// Default visibility keeps these symbols exported even when the library is compiled with hidden
// visibility.
#define FFGL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using FFUInt32 = std::uint32_t;
using FFInstanceID = void*;

// One word that carries either a number or a pointer. Where pointers are 8 bytes, writing
// UIntValue sets just 4 of them, so a value must be read through the member it was written with.
union FFMixed {
    FFUInt32 UIntValue;
    void* PointerValue;
};
static_assert(sizeof(FFMixed) == sizeof(void*), "FFMixed is pointer sized");

namespace ffgl {

// Results.
constexpr FFUInt32 FF_SUCCESS = 0;
// Zero is shared by FF_SUCCESS, FF_FALSE and FF_UNSUPPORTED, and one by FF_TRUE and FF_SUPPORTED,
// so a result has meaning only together with the function code it answers.
constexpr FFUInt32 FF_FAIL = 0xFFFFFFFFu;
constexpr FFUInt32 FF_TRUE = 1;
constexpr FFUInt32 FF_FALSE = 0;
constexpr FFUInt32 FF_SUPPORTED = 1;
constexpr FFUInt32 FF_UNSUPPORTED = 0;

// Function codes of 2.1 (and code 51 of later versions, which this library also answers).
enum FunctionCode : FFUInt32 {
    // The numbers cross the binary boundary, so they are spelled out and must not shift when an
    // entry is added; 24 to 30 are unassigned here.
    FF_GET_INFO = 0,
    FF_INITIALISE = 1,
    FF_DEINITIALISE = 2,
    FF_PROCESS_FRAME = 3,
    FF_GET_NUM_PARAMETERS = 4,
    FF_GET_PARAMETER_NAME = 5,
    FF_GET_PARAMETER_DEFAULT = 6,
    FF_GET_PARAMETER_DISPLAY = 7,
    FF_SET_PARAMETER = 8,
    FF_GET_PARAMETER = 9,
    FF_GET_PLUGIN_CAPS = 10,
    FF_INSTANTIATE = 11,
    FF_DEINSTANTIATE = 12,
    FF_GET_EXTENDED_INFO = 13,
    FF_PROCESS_FRAME_COPY = 14,
    FF_GET_PARAMETER_TYPE = 15,
    FF_GET_INPUT_STATUS = 16,
    FF_PROCESS_OPENGL = 17,
    FF_INSTANTIATE_GL = 18,
    FF_DEINSTANTIATE_GL = 19,
    FF_SET_TIME = 20,
    FF_CONNECT = 21,
    FF_DISCONNECT = 22,
    FF_RESIZE = 23,
    FF_GET_NUM_PARAMETER_ELEMENTS = 31,
    FF_GET_PARAMETER_USAGE = 32,
    FF_GET_PLUGIN_SHORT_NAME = 33,
    FF_INITIALISE_V2 = 34,
    FF_GET_PARAMETER_ELEMENT_NAME = 35,
    FF_GET_PARAMETER_ELEMENT_VALUE = 36,
    FF_SET_PARAMETER_ELEMENT_VALUE = 37,
    FF_SET_BEATINFO = 38,
    FF_SET_HOSTINFO = 39,
    FF_SET_SAMPLERATE = 40,
    FF_GET_RANGE = 41,
    FF_GET_THUMBNAIL = 42,
    FF_GET_NUM_FILE_PARAMETER_EXTENSIONS = 43,
    FF_GET_FILE_PARAMETER_EXTENSION = 44,
    FF_GET_PARAMETER_VISIBILITY = 45,
    FF_GET_PARAMETER_EVENTS = 46,
    // Stands apart from the run above: 47 to 50 have no name here.
    FF_GET_PARAM_DISPLAY_NAME = 51,
};

// Parameter types.
enum ParamType : FFUInt32 {
    FF_TYPE_BOOLEAN = 0,
    FF_TYPE_EVENT = 1,
    FF_TYPE_RED = 2,
    FF_TYPE_GREEN = 3,
    FF_TYPE_BLUE = 4,
    FF_TYPE_XPOS = 5,
    FF_TYPE_YPOS = 6,
    FF_TYPE_STANDARD = 10,
    FF_TYPE_OPTION = 11,
    FF_TYPE_BUFFER = 12,
    FF_TYPE_INTEGER = 13,
    FF_TYPE_FILE = 14,
    FF_TYPE_TEXT = 100,
    FF_TYPE_HUE = 200,
    FF_TYPE_SATURATION = 201,
    FF_TYPE_BRIGHTNESS = 202,
    FF_TYPE_ALPHA = 203,
};

// Shares its name with the PluginType member of PluginInfoStruct; there is no clash because this
// enum lives in namespace ffgl and the record is global with a plain 32-bit field.
enum PluginType : FFUInt32 { FF_EFFECT = 0, FF_SOURCE = 1, FF_MIXER = 2 };

enum Capability : FFUInt32 {
    FF_CAP_SET_TIME = 5,
    FF_CAP_MINIMUM_INPUT_FRAMES = 10,
    FF_CAP_MAXIMUM_INPUT_FRAMES = 11,
};

constexpr FFUInt32 FF_INPUT_NOTINUSE = 0;
constexpr FFUInt32 FF_INPUT_INUSE = 1;
constexpr FFUInt32 FF_USAGE_STANDARD = 0;
constexpr FFUInt32 FF_USAGE_FFT = 1;
// 64 bits wide to match ParamEventStruct::eventFlags, which it is a bit of.
constexpr std::uint64_t FF_EVENT_FLAG_VISIBILITY = 0x1;

}  // namespace ffgl

// The two character arrays are fixed fields, not C strings: a 16-character name fills PluginName
// with no terminator, so readers must bound the length. The fields add up to 4 + 4 + 4 + 16 + 4 =
// 32 bytes without padding.
struct PluginInfoStruct {
    FFUInt32 APIMajorVersion;
    FFUInt32 APIMinorVersion;
    char PluginUniqueID[4];
    char PluginName[16];
    FFUInt32 PluginType;
};

// Description and About are borrowed pointers, so whoever fills the record must keep the text
// alive as long as a host may read it.
struct PluginExtendedInfoStruct {
    FFUInt32 PluginMajorVersion;
    FFUInt32 PluginMinorVersion;
    const char* Description;
    const char* About;
    FFUInt32 FreeFrameExtendedDataSize;
    void* FreeFrameExtendedDataBlock;
};

struct FFGLViewportStruct {
    FFUInt32 x, y, width, height;
};

// The image may cover just part of the allocated texture, so the largest valid coordinate is Width
// / HardwareWidth: 1920 in 2048 gives 0.9375.
struct FFGLTextureStruct {
    FFUInt32 Width, Height;
    FFUInt32 HardwareWidth, HardwareHeight;
    FFUInt32 Handle;
};

// inputTextures points to an array of pointers, not to an array of records. With 8-byte pointers,
// 4 bytes of padding follow the count and 4 more follow HostFBO, giving 24.
struct ProcessOpenGLStruct {
    FFUInt32 numInputTextures;
    FFGLTextureStruct** inputTextures;
    FFUInt32 HostFBO;
};

// The union takes pointer alignment, so in 64-bit builds 4 bytes of padding separate it from the
// number.
struct SetParameterStruct {
    FFUInt32 ParameterNumber;
    FFMixed NewParameterValue;
};

struct SetBeatinfoStruct {
    float bpm;
    float barPhase;
};

// Both strings belong to the caller; CFFGLPlugin::SetHostInfo copies them into strings of its own.
struct SetHostinfoStruct {
    const char* name;
    const char* version;
};

struct GetParameterElementNameStruct {
    FFUInt32 ParameterNumber;
    FFUInt32 ElementNumber;
};

struct GetParameterElementValueStruct {
    FFUInt32 ParameterNumber;
    FFUInt32 ElementNumber;
};

// Two 4-byte indices already end at offset 8, so the value follows without padding, unlike in
// SetParameterStruct.
struct SetParameterElementValueStruct {
    FFUInt32 ParameterNumber;
    FFUInt32 ElementNumber;
    FFMixed NewParameterValue;
};

struct GetFileParameterExtensionStruct {
    FFUInt32 ParameterNumber;
    FFUInt32 ExtensionNumber;
};

struct RangeStruct {
    float min, max;
};

// Holds nothing but 4-byte fields, so the range starts at 4 and the size is 12 whatever the
// pointer width.
struct GetRangeStruct {
    FFUInt32 parameterNumber;
    RangeStruct range;
};

struct GetThumbnailStruct {
    FFUInt32 width, height;
    void* rgbaPixelBuffer;
};

struct ParamEventStruct {
    FFUInt32 ParameterNumber;
    std::uint64_t eventFlags;
};

// The events live in a separate array of numEvents records, which this record just points to.
struct GetParamEventsStruct {
    FFUInt32 numEvents;
    ParamEventStruct* events;
};

// Code 51's string buffer: the plugin copies at most maxToWrite characters and writes no NUL.
struct GetStringStruct {
    // The nested record is aligned like its pointer: in 64-bit builds it starts at 8 and takes 8 +
    // 4 + 4 bytes of padding, 24 in total.
    FFUInt32 parameterNumber;
    struct {
        char* address;
        FFUInt32 maxToWrite;
    } stringBuffer;
};

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
// These checks are limited to 64-bit targets because pointer members change the offsets elsewhere.
// Reordering or resizing a field fails the build here instead of misreading a host's memory.
static_assert(sizeof(PluginInfoStruct) == 32 && offsetof(PluginInfoStruct, PluginName) == 12 &&
              offsetof(PluginInfoStruct, PluginType) == 28, "plugin info record");
static_assert(sizeof(PluginExtendedInfoStruct) == 40 &&
              offsetof(PluginExtendedInfoStruct, Description) == 8 &&
              offsetof(PluginExtendedInfoStruct, FreeFrameExtendedDataSize) == 24 &&
              offsetof(PluginExtendedInfoStruct, FreeFrameExtendedDataBlock) == 32, "extended info record");
static_assert(sizeof(FFGLViewportStruct) == 16, "viewport record");
static_assert(sizeof(FFGLTextureStruct) == 20 && offsetof(FFGLTextureStruct, Handle) == 16, "texture record");
static_assert(sizeof(ProcessOpenGLStruct) == 24 && offsetof(ProcessOpenGLStruct, inputTextures) == 8 &&
              offsetof(ProcessOpenGLStruct, HostFBO) == 16, "process record");
static_assert(sizeof(SetParameterStruct) == 16 && offsetof(SetParameterStruct, NewParameterValue) == 8,
              "set-parameter record");
static_assert(sizeof(SetBeatinfoStruct) == 8, "beat record");
static_assert(sizeof(SetHostinfoStruct) == 16, "host info record");
static_assert(sizeof(SetParameterElementValueStruct) == 16, "set-element record");
static_assert(sizeof(GetRangeStruct) == 12 && offsetof(GetRangeStruct, range) == 4, "range record");
static_assert(sizeof(GetThumbnailStruct) == 16 && offsetof(GetThumbnailStruct, rgbaPixelBuffer) == 8,
              "thumbnail record");
static_assert(sizeof(ParamEventStruct) == 16 && offsetof(ParamEventStruct, eventFlags) == 8, "event record");
static_assert(sizeof(GetParamEventsStruct) == 16 && offsetof(GetParamEventsStruct, events) == 8,
              "events record");
static_assert(sizeof(GetStringStruct) == 24 && offsetof(GetStringStruct, stringBuffer) == 8, "string record");
#endif

using FFGLLogCallback = void(FFGL_CALL*)(const char*);

// The single entry point: functionCode decides how inputValue and the returned word are to be
// read, as a number or as a pointer to one of the records above.
FFGL_EXPORT FFMixed FFGL_CALL plugMain(FFUInt32 functionCode, FFMixed inputValue, FFInstanceID instanceID);
FFGL_EXPORT void FFGL_CALL SetLogCallback(FFGLLogCallback callback);
