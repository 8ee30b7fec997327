// The plugin base classes the dispatch in plugMain talks to, and the registration record.
// CFFGLPluginManager holds what an instance tells hosts about itself (inputs, parameter table);
// CFFGLPlugin adds the per-instance host state (viewport, time, beat, host info) and the
// virtual operations each host call reaches.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ffgl/FFGL.h"
#include "ffgl/Params.h"

using FFResult = FFUInt32;

class CFFGLPluginManager {
public:
    virtual ~CFFGLPluginManager() = default;

    unsigned GetNumParams() const { return static_cast<unsigned>(params_.size()); }
    // nullptr for an index out of range.
    ffglqs::Param* GetParam(unsigned index) const {
        return index < params_.size() ? params_[index].get() : nullptr;
    }
    unsigned GetMinInputs() const { return minInputs_; }
    unsigned GetMaxInputs() const { return maxInputs_; }

protected:
    void SetMinInputs(unsigned n) { minInputs_ = n; }
    void SetMaxInputs(unsigned n) { maxInputs_ = n; }
    std::vector<std::shared_ptr<ffglqs::Param>> params_;

private:
    unsigned minInputs_ = 0;
    unsigned maxInputs_ = 0;
};

class CFFGLPlugin : public CFFGLPluginManager {
public:
    CFFGLPlugin() = default;

    // GL lifetime. InitGL runs with the host's context current.
    virtual FFResult InitGL(const FFGLViewportStruct* viewport) = 0;
    virtual FFResult DeInitGL() = 0;
    virtual FFResult ProcessOpenGL(ProcessOpenGLStruct* process) = 0;

    // Parameter traffic, indices already checked against the table by the dispatch.
    virtual FFResult SetFloatParameter(unsigned index, float value);
    virtual float GetFloatParameter(unsigned index);
    virtual FFResult SetTextParameter(unsigned index, const char* value);
    virtual const char* GetTextParameter(unsigned index);

    virtual void SetTime(double time) { hostTime = time; }
    virtual void SetBeatInfo(float newBpm, float newBarPhase) {
        bpm = newBpm;
        barPhase = newBarPhase;
    }
    virtual void SetHostInfo(const char* name, const char* version) {
        hostName = name;
        hostVersion = version;
    }
    virtual void SetSampleRate(unsigned rate) { sampleRate = rate; }
    virtual FFResult Connect() { return ffgl::FF_SUCCESS; }
    virtual FFResult Disconnect() { return ffgl::FF_SUCCESS; }
    virtual FFResult Resize(const FFGLViewportStruct* viewport) {
        currentViewport = *viewport;
        return ffgl::FF_SUCCESS;
    }

    // Host state, as the host last sent it.
    FFGLViewportStruct currentViewport{0, 0, 0, 0};
    double hostTime = 0.0;
    float bpm = 120.0f;
    float barPhase = 0.0f;
    std::string hostName;
    std::string hostVersion;
    unsigned sampleRate = 0;
    bool connected = false;
};

namespace ffgl {

using PluginFactory = FFResult (*)(CFFGLPlugin** instance);

// Registers the library's one plugin at static-initialisation time.
class CFFGLPluginInfo {
public:
    CFFGLPluginInfo(PluginFactory factory, const char* uniqueId, const char* name, unsigned apiMajor,
                    unsigned apiMinor, unsigned pluginMajor, unsigned pluginMinor, unsigned pluginType,
                    const char* description, const char* about);
    const PluginInfoStruct* GetInfo() const { return &info_; }
    const PluginExtendedInfoStruct* GetExtendedInfo() const { return &extended_; }
    PluginFactory GetFactory() const { return factory_; }

private:
    PluginInfoStruct info_{};
    PluginExtendedInfoStruct extended_{};
    std::string description_;
    std::string about_;
    PluginFactory factory_;
};

// The registered plugin, or nullptr when none registered.
const CFFGLPluginInfo* RegisteredPlugin();

// Loads the GL entry points once per process (with a context current). False when the load
// failed now or at any earlier attempt.
bool LoadGLEntryPoints();

}  // namespace ffgl
