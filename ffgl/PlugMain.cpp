// plugMain: the one entry point hosts call. Every function code of FFGL 2.1 (and the display-name
// query of later versions) is dispatched here. Nothing crosses this boundary as an exception; bad
// records, unknown instances and out-of-range indices get the failure code.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "ffgl/FFGL.h"
#include "ffgl/FFGLPlugin.h"
#include "ffgl/Log.h"
#include "ffgl/OwnContext.h"
#include "ffgl/Records.h"
#include "platform/Platform.h"

using namespace ffgl;

namespace {

// Not recursive, so no function here may call Prototype(), Live() or Instantiate() while holding
// it.
std::mutex gMutex;                       // guards the prototype and the live-instance set
// Built by Prototype() on first need and never given to InitGL; FF_DEINITIALISE drops it, and the
// next query builds a new one.
std::unique_ptr<CFFGLPlugin> gPrototype;  // the parameter-information instance
// Bare pointers, each doubling as the id the host holds. Instantiate gives up ownership when it
// adds one, and Deinstantiate takes it back.
std::set<CFFGLPlugin*> gInstances;
// Shared by all instances, as hosts expect (copy it at once); one per thread, so hosts that drive
// instances from several threads never see another thread's text.
thread_local char gDisplayBuffer[17];

// Set when the state above is destroyed (module unload, or process exit before the host's own
// exit handlers run): a host that still calls in then gets the failure code, not freed memory.
// Defined after that state, so it is destroyed first.
std::atomic<bool> gClosed{false};
struct ClosedMarker {
    ~ClosedMarker() { gClosed.store(true); }
} gClosedMarker;

// The pointer member is cleared first because the integer fills only four bytes of the union; on a
// 64-bit build the other four would otherwise be indeterminate.
FFMixed UInt(FFUInt32 v) {
    FFMixed m;
    m.PointerValue = nullptr;
    m.UIntValue = v;
    return m;
}
// The const is cast away only because the union's member is a plain void pointer. Null passes
// through as null, which is a different answer from FailPtr().
FFMixed Ptr(const void* p) {
    FFMixed m;
    m.PointerValue = const_cast<void*>(p);
    return m;
}
// The failure code widened to pointer size, for calls whose result the host reads as a pointer,
// where null would not be the failure code.
FFMixed FailPtr() {
    FFMixed m;
    m.PointerValue = reinterpret_cast<void*>(static_cast<std::uintptr_t>(FF_FAIL));
    return m;
}
// A float travels bit-copied. Its one forbidden pattern is FF_FAIL's, a NaN: send a quiet NaN.
FFMixed Float(float f) {
    // The bytes are copied, not the number converted: 1.0f travels as 0x3F800000, not as the
    // integer 1.
    FFUInt32 bits;
    std::memcpy(&bits, &f, sizeof bits);
    if (bits == FF_FAIL) bits = 0x7FC00000u;
    return UInt(bits);
}
// The reverse of Float for values the host sends: 0x3F000000 becomes 0.5. No pattern is refused
// here, so a NaN reaches the plugin's setter.
float ToFloat(FFUInt32 bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Gives the prototype, building it under the lock so that two threads cannot both build one. Null
// means no plugin is registered, it has no factory, or the factory failed; a failure is not
// remembered, so the next call tries again. The factory runs with gMutex held and must not call
// back into plugMain.
CFFGLPlugin* Prototype() {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gPrototype) {
        const CFFGLPluginInfo* info = RegisteredPlugin();
        if (!info || !info->GetFactory()) return nullptr;
        CFFGLPlugin* p = nullptr;
        if (info->GetFactory()(&p) != FF_SUCCESS || !p) return nullptr;
        gPrototype.reset(p);
    }
    // gPrototype keeps ownership. The pointer holds until FF_DEINITIALISE, so callers fetch it
    // afresh in each call.
    return gPrototype.get();
}

// Turns the host's id into an instance. The id is only compared with the set's entries, never
// followed, so a stale or made-up one gives null instead of a read of freed memory.
CFFGLPlugin* Live(FFInstanceID id) {
    if (!id) return nullptr;
    std::lock_guard<std::mutex> lock(gMutex);
    auto* p = static_cast<CFFGLPlugin*>(id);
    return gInstances.count(p) ? p : nullptr;
}

// The instance when one is given, otherwise the prototype.
CFFGLPlugin* InstanceOrPrototype(FFInstanceID id) {
    // An id that is given but not live gives null; it does not fall back to the prototype.
    if (id) return Live(id);
    return Prototype();
}

// Makes an instance in a fixed order: check the record and context, build, copy the parameter
// values, load the GL functions, run InitGL, and only then register it. The unique_ptr deletes the
// half-made instance on every early return, and the host never sees its id.
FFMixed Instantiate(const void* record) {
    FFGLViewportStruct viewport;
    if (!ReadRecord(record, &viewport) || !platform::CurrentGLContext()) return FailPtr();
    const FFGLViewportStruct* vp = &viewport;
    CFFGLPlugin* proto = Prototype();
    if (!proto) return FailPtr();
    CFFGLPlugin* raw = nullptr;
    if (RegisteredPlugin()->GetFactory()(&raw) != FF_SUCCESS || !raw) return FailPtr();
    std::unique_ptr<CFFGLPlugin> inst(raw);
    // Values go in through the instance's own setters, so it handles them just as it would a
    // host's change. Dispatch never sets a value on the prototype, so these are the values it was
    // built with.
    for (unsigned i = 0; i < proto->GetNumParams(); ++i) {
        const ffglqs::Param* p = proto->GetParam(i);
        FFResult r = (p->GetType() == FF_TYPE_TEXT || p->GetType() == FF_TYPE_FILE)
                         ? inst->SetTextParameter(i, proto->GetTextParameter(i))
                         : inst->SetFloatParameter(i, p->GetValue());
        if (r != FF_SUCCESS) return FailPtr();
    }
    // Has to come before InitGL, which may already call GL functions that are reached through
    // loaded pointers.
    if (!LoadGLEntryPoints()) return FailPtr();
    if (inst->InitGL(vp) != FF_SUCCESS) return FailPtr();
    // Locked only now: Prototype() above takes the same mutex, and GL set-up would otherwise hold
    // up calls on other threads.
    std::lock_guard<std::mutex> lock(gMutex);
    // Inserted before release(): if the insertion throws, inst still owns the instance and deletes
    // it.
    gInstances.insert(inst.get());
    return Ptr(inst.release());
}

// Expects a pointer that Live() has just confirmed. It leaves the set first, so from then on any
// call with this id fails, and the lock is dropped before the plugin's own clean-up runs.
FFMixed Deinstantiate(CFFGLPlugin* inst) {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gInstances.erase(inst);
    }
    // Takes ownership back, so the instance is deleted at the end even when Disconnect or DeInitGL
    // throws.
    std::unique_ptr<CFFGLPlugin> owned(inst);
    // Disconnect runs only to match an earlier Connect, and before DeInitGL.
    if (owned->connected) {
        owned->Disconnect();
        owned->connected = false;
    }
    owned->DeInitGL();
    return UInt(FF_SUCCESS);
}

// Works in two stages. The first switch answers the codes that need no live instance, and each of
// its cases returns; any other code falls out of it, the id is looked up once, and the second
// switch handles it.
FFMixed Dispatch(FFUInt32 code, FFMixed input, FFInstanceID id) {
    switch (code) {
    case FF_GET_INFO: {
        const CFFGLPluginInfo* info = RegisteredPlugin();
        return info ? Ptr(info->GetInfo()) : FailPtr();
    }
    case FF_GET_EXTENDED_INFO: {
        const CFFGLPluginInfo* info = RegisteredPlugin();
        return info ? Ptr(info->GetExtendedInfo()) : FailPtr();
    }
    case FF_INITIALISE_V2:
        // Building the prototype is all the initialisation there is; a repeated call finds it
        // there and succeeds again.
        return UInt(Prototype() ? FF_SUCCESS : FF_FAIL);
    // Drops the prototype only. Live instances stay in gInstances until each is de-instantiated.
    case FF_DEINITIALISE: {
        std::lock_guard<std::mutex> lock(gMutex);
        gPrototype.reset();
        return UInt(FF_SUCCESS);
    }
    case FF_GET_NUM_PARAMETERS: {
        CFFGLPlugin* p = Prototype();
        return UInt(p ? p->GetNumParams() : FF_FAIL);
    }
    case FF_GET_PARAMETER_NAME: {
        CFFGLPlugin* p = Prototype();
        const ffglqs::Param* prm = p ? p->GetParam(input.UIntValue) : nullptr;
        // Points into the prototype's own parameter, so the text lasts until FF_DEINITIALISE. A
        // missing parameter gives null.
        return Ptr(prm ? prm->GetNameField() : nullptr);
    }
    case FF_GET_PARAMETER_DEFAULT: {
        CFFGLPlugin* p = Prototype();
        const ffglqs::Param* prm = p ? p->GetParam(input.UIntValue) : nullptr;
        if (!prm) return UInt(FF_FAIL);
        if (prm->GetType() == FF_TYPE_TEXT || prm->GetType() == FF_TYPE_FILE) return Ptr("");
        return Float(prm->GetDefault());
    }
    case FF_GET_PARAMETER_TYPE: {
        CFFGLPlugin* p = Prototype();
        const ffglqs::Param* prm = p ? p->GetParam(input.UIntValue) : nullptr;
        return UInt(prm ? prm->GetType() : FF_FAIL);
    }
    case FF_GET_NUM_PARAMETER_ELEMENTS: {
        CFFGLPlugin* p = Prototype();
        const ffglqs::Param* prm = p ? p->GetParam(input.UIntValue) : nullptr;
        // Zero is a proper answer for a parameter without elements; FF_FAIL means there is no such
        // parameter.
        return UInt(prm ? prm->ElementCount() : FF_FAIL);
    }
    case FF_GET_PARAMETER_USAGE: {
        CFFGLPlugin* p = Prototype();
        return UInt(p && p->GetParam(input.UIntValue) ? FF_USAGE_STANDARD : FF_FAIL);
    }
    case FF_GET_PARAMETER_ELEMENT_NAME: {
        GetParameterElementNameStruct rec;
        if (!ReadRecord(input.PointerValue, &rec)) return Ptr(nullptr);
        CFFGLPlugin* p = Prototype();
        const ffglqs::Param* prm = p ? p->GetParam(rec.ParameterNumber) : nullptr;
        return Ptr(prm ? prm->ElementName(rec.ElementNumber) : nullptr);
    }
    case FF_GET_PARAMETER_ELEMENT_VALUE: {
        GetParameterElementValueStruct rec;
        if (!ReadRecord(input.PointerValue, &rec)) return UInt(FF_FAIL);
        CFFGLPlugin* p = Prototype();
        const ffglqs::Param* prm = p ? p->GetParam(rec.ParameterNumber) : nullptr;
        float v = 0.0f;
        // Param's own ElementValue returns false, so kinds without elements end here too.
        if (!prm || !prm->ElementValue(rec.ElementNumber, &v)) return UInt(FF_FAIL);
        return Float(v);
    }
    case FF_GET_RANGE: {
        GetRangeStruct rec;
        CFFGLPlugin* p = Prototype();
        if (!p || !ReadRecord(input.PointerValue, &rec)) return UInt(FF_FAIL);
        const ffglqs::Param* prm = p->GetParam(rec.parameterNumber);
        // An index with no parameter gets the range 0 to 1 and success.
        auto range = prm ? prm->GetRange() : std::pair<float, float>(0.0f, 1.0f);
        const RangeStruct out{range.first, range.second};
        // Only the range member is written back; the rest of the host's record stays as it was.
        WriteMember(input.PointerValue, offsetof(GetRangeStruct, range), out);
        return UInt(FF_SUCCESS);
    }
    case FF_GET_PLUGIN_CAPS: {
        CFFGLPlugin* p = Prototype();
        // The frame counts come from the prototype; a capability not listed here is answered with
        // FF_FALSE.
        switch (input.UIntValue) {
        case FF_CAP_SET_TIME:
            return UInt(FF_TRUE);
        case FF_CAP_MINIMUM_INPUT_FRAMES:
            return UInt(p ? p->GetMinInputs() : FF_FAIL);
        case FF_CAP_MAXIMUM_INPUT_FRAMES:
            return UInt(p ? p->GetMaxInputs() : FF_FAIL);
        default:
            return UInt(FF_FALSE);
        }
    }
    case FF_GET_PLUGIN_SHORT_NAME:
        return Ptr(nullptr);
    case FF_GET_NUM_FILE_PARAMETER_EXTENSIONS:
        return UInt(0);
    case FF_GET_FILE_PARAMETER_EXTENSION:
        return Ptr(nullptr);
    case FF_GET_PARAMETER_VISIBILITY: {
        CFFGLPlugin* p = InstanceOrPrototype(id);
        // Every parameter that exists is reported visible.
        return UInt(p && p->GetParam(input.UIntValue) ? 1u : FF_FAIL);
    }
    case FF_GET_THUMBNAIL: {
        if (input.PointerValue) {  // this plugin has no thumbnail
            WriteMember(input.PointerValue, offsetof(GetThumbnailStruct, width), FFUInt32{0});
            WriteMember(input.PointerValue, offsetof(GetThumbnailStruct, height), FFUInt32{0});
        }
        return UInt(FF_FAIL);
    }
    case FF_INSTANTIATE_GL:
        return Instantiate(input.PointerValue);
    default:
        break;
    }

    // Everything below addresses a live instance.
    CFFGLPlugin* inst = Live(id);
    // inst may be null from here on, so each case must test it before use.
    switch (code) {
    case FF_DEINSTANTIATE_GL:
        return inst ? Deinstantiate(inst) : UInt(FF_FAIL);
    case FF_PROCESS_OPENGL: {
        ProcessOpenGLStruct rec;
        if (!inst || !ReadRecord(input.PointerValue, &rec)) return UInt(FF_FAIL);
        // The plugin sees aligned copies of the texture records it can use (one input).
        FFGLTextureStruct textures[1];
        // Lives on this stack frame, so the plugin must not keep the array or the record after
        // ProcessOpenGL returns.
        FFGLTextureStruct* pointers[1] = {nullptr};
        // With three inputs, the count becomes 1 and only the host's first pointer is read. If
        // that pointer is null, the plugin gets a one-entry array holding null.
        if (rec.numInputTextures > 1) rec.numInputTextures = 1;
        if (rec.numInputTextures > 0 && rec.inputTextures) {
            void* first = nullptr;
            std::memcpy(&first, rec.inputTextures, sizeof first);
            if (ReadRecord(first, &textures[0])) pointers[0] = &textures[0];
            rec.inputTextures = pointers;
        }
        // Covers hosts that never send FF_CONNECT: the first frame connects. The flag stops later
        // frames from doing so again, and a frame after FF_DISCONNECT reconnects.
        if (!inst->connected) {
            inst->Connect();
            inst->connected = true;
        }
        return UInt(inst->ProcessOpenGL(&rec));
    }
    case FF_SET_PARAMETER: {
        SetParameterStruct rec;
        if (!inst || !ReadRecord(input.PointerValue, &rec)) return UInt(FF_FAIL);
        const ffglqs::Param* prm = inst->GetParam(rec.ParameterNumber);
        if (!prm) return UInt(FF_FAIL);
        // The parameter's type decides which union member is read: a pointer for text and file,
        // float bits for the rest. A null text is passed on as an empty one.
        if (prm->GetType() == FF_TYPE_TEXT || prm->GetType() == FF_TYPE_FILE) {
            const char* text = static_cast<const char*>(rec.NewParameterValue.PointerValue);
            return UInt(inst->SetTextParameter(rec.ParameterNumber, text ? text : ""));
        }
        return UInt(inst->SetFloatParameter(rec.ParameterNumber, ToFloat(rec.NewParameterValue.UIntValue)));
    }
    case FF_GET_PARAMETER: {
        const ffglqs::Param* prm = inst ? inst->GetParam(input.UIntValue) : nullptr;
        if (!prm) return UInt(FF_FAIL);
        if (prm->GetType() == FF_TYPE_TEXT || prm->GetType() == FF_TYPE_FILE)
            return Ptr(inst->GetTextParameter(input.UIntValue));
        return Float(inst->GetFloatParameter(input.UIntValue));
    }
    case FF_GET_PARAMETER_DISPLAY: {
        const ffglqs::Param* prm = inst ? inst->GetParam(input.UIntValue) : nullptr;
        if (!prm) return FailPtr();
        if (prm->GetType() == FF_TYPE_TEXT || prm->GetType() == FF_TYPE_FILE)
            return Ptr(inst->GetTextParameter(input.UIntValue));
        // Large enough for any float: the largest has 39 digits, and with sign, point, six
        // decimals and the NUL that makes 48 bytes.
        char text[64];
        std::snprintf(text, sizeof text, "%f", static_cast<double>(inst->GetFloatParameter(input.UIntValue)));
        std::memset(gDisplayBuffer, 0, sizeof gDisplayBuffer);
        std::size_t len = std::strlen(text);
        // Copies at most 16 bytes, so the 17th stays the zero set above. 0.5 shows as "0.500000";
        // 1e12 formats as "999999995904.000000" and is cut to "999999995904.000".
        std::memcpy(gDisplayBuffer, text, len < 16 ? len : 16);
        return Ptr(gDisplayBuffer);
    }
    case FF_GET_PARAM_DISPLAY_NAME: {
        GetStringStruct rec;
        if (!inst || !ReadRecord(input.PointerValue, &rec)) return UInt(FF_FAIL);
        const ffglqs::Param* prm = inst->GetParam(rec.parameterNumber);
        // The host supplies the buffer; a null address or no room is refused before anything is
        // written.
        if (!prm || !rec.stringBuffer.address || rec.stringBuffer.maxToWrite == 0) return UInt(FF_FAIL);
        const std::string& name = prm->GetDisplayName();
        std::size_t n = name.size() < rec.stringBuffer.maxToWrite ? name.size() : rec.stringBuffer.maxToWrite;
        std::memcpy(rec.stringBuffer.address, name.data(), n);
        return UInt(FF_SUCCESS);
    }
    case FF_GET_INPUT_STATUS:
        // Any input below the plugin's maximum counts as in use, whether or not a texture has
        // arrived on it.
        if (!inst || input.UIntValue >= inst->GetMaxInputs()) return UInt(FF_FAIL);
        return UInt(FF_INPUT_INUSE);
    case FF_SET_TIME: {
        double t = 0.0;
        if (!inst || !ReadRecord(input.PointerValue, &t)) return UInt(FF_FAIL);
        inst->SetTime(t);
        return UInt(FF_SUCCESS);
    }
    case FF_SET_BEATINFO: {
        SetBeatinfoStruct rec;
        if (!inst || !ReadRecord(input.PointerValue, &rec)) return UInt(FF_FAIL);
        inst->SetBeatInfo(rec.bpm, rec.barPhase);
        return UInt(FF_SUCCESS);
    }
    case FF_SET_HOSTINFO: {
        SetHostinfoStruct rec;
        if (!inst || !ReadRecord(input.PointerValue, &rec) || !rec.name || !rec.version) return UInt(FF_FAIL);
        inst->SetHostInfo(rec.name, rec.version);
        return UInt(FF_SUCCESS);
    }
    case FF_SET_SAMPLERATE:
        if (!inst) return UInt(FF_FAIL);
        inst->SetSampleRate(input.UIntValue);
        return UInt(FF_SUCCESS);
    case FF_CONNECT: {
        if (!inst) return UInt(FF_FAIL);
        FFResult r = inst->Connect();
        // Set only on success, so after a failed connect the next FF_PROCESS_OPENGL tries again.
        if (r == FF_SUCCESS) inst->connected = true;
        return UInt(r);
    }
    case FF_DISCONNECT: {
        if (!inst) return UInt(FF_FAIL);
        FFResult r = inst->Disconnect();
        // Cleared only on success; otherwise Deinstantiate calls Disconnect once more.
        if (r == FF_SUCCESS) inst->connected = false;
        return UInt(r);
    }
    case FF_RESIZE: {
        FFGLViewportStruct vp;
        if (!inst || !ReadRecord(input.PointerValue, &vp)) return UInt(FF_FAIL);
        // Resize gets a local copy of the viewport, valid only during the call.
        return UInt(inst->Resize(&vp));
    }
    case FF_GET_PARAMETER_EVENTS: {
        if (!inst || !input.PointerValue) return UInt(FF_FAIL);
        // The parameter list never changes visibility.
        WriteMember(input.PointerValue, offsetof(GetParamEventsStruct, numEvents), FFUInt32{0});
        return UInt(FF_SUCCESS);
    }
    case FF_SET_PARAMETER_ELEMENT_VALUE:  // no buffer parameters
    default:
        return UInt(FF_FAIL);  // retired (1, 3, 11, 12, 14), unassigned and later codes
    }
}

// Picks the form of failure plugMain sends when Dispatch did not produce an answer itself.
bool ReturnsPointer(FFUInt32 code) {
    return code == FF_INSTANTIATE_GL || code == FF_GET_PARAMETER_DISPLAY;
}

}  // namespace

FFGL_EXPORT FFMixed FFGL_CALL plugMain(FFUInt32 functionCode, FFMixed inputValue, FFInstanceID instanceID) {
    try {
        // Tested before anything else, since the mutex, the prototype and the set may already be
        // gone.
        if (gClosed.load()) return ReturnsPointer(functionCode) ? FailPtr() : UInt(FF_FAIL);
        ffglex::DeleteLeftNames();  // what a release on another context left here, now it is current
        return Dispatch(functionCode, inputValue, instanceID);
    } catch (const std::exception& e) {
        Log(std::string("Nox SmearTracer: call ") + std::to_string(functionCode) + " failed: " + e.what());
    } catch (...) {
        Log(std::string("Nox SmearTracer: call ") + std::to_string(functionCode) + " failed");
    }
    // Reached only after an exception was caught and logged above.
    return ReturnsPointer(functionCode) ? FailPtr() : UInt(FF_FAIL);
}

// Needs neither an instance nor the prototype, so it bypasses Dispatch.
FFGL_EXPORT void FFGL_CALL SetLogCallback(FFGLLogCallback callback) { SetLogCallbackFunction(callback); }
