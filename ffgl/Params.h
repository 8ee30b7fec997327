// Parameter objects of the quick-start layer. A parameter's name is at once its host name, its
// GLSL uniform name and its look-up key; the display name is only what hosts show.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ffgl/FFGL.h"

namespace ffglqs {

class Param {
public:
    Param(std::string name, FFUInt32 type, float defaultValue);
    virtual ~Param() = default;

    const std::string& GetName() const { return name_; }
    // The 16-byte host name field (cut at 16, zero-padded) in a 17-byte buffer, so hosts reading
    // 16 bytes and hosts reading to the NUL both see the same name.
    const char* GetNameField() const { return nameField_; }
    const std::string& GetDisplayName() const { return displayName_; }
    void SetDisplayName(std::string displayName) { displayName_ = std::move(displayName); }
    FFUInt32 GetType() const { return type_; }

    float GetValue() const { return value_; }
    void SetValue(float v) { value_ = v; }
    float GetDefault() const { return default_; }

    // The value range hosts get from the range query; {0, 1} unless the kind declares one.
    virtual std::pair<float, float> GetRange() const { return {0.0f, 1.0f}; }
    // Element lists, for option parameters.
    virtual unsigned ElementCount() const { return 0; }
    virtual const char* ElementName(unsigned) const { return nullptr; }
    virtual bool ElementValue(unsigned, float*) const { return false; }

private:
    std::string name_;
    std::string displayName_;
    char nameField_[17] = {};
    FFUInt32 type_;
    float default_;
    float value_;
};

// A standard (type 10) value in its own units between min and max.
class ParamRange : public Param {
public:
    struct Range {
        float min, max;
    };
    ParamRange(std::string name, float defaultValue, Range range);
    static std::shared_ptr<ParamRange> Create(std::string name, float defaultValue, Range range) {
        return std::make_shared<ParamRange>(std::move(name), defaultValue, range);
    }
    std::pair<float, float> GetRange() const override { return {range_.min, range_.max}; }

private:
    Range range_;
};

// An option (type 11): the value is the chosen option's index as a float (0.0, 1.0, ...).
class ParamOption : public Param {
public:
    ParamOption(std::string name, std::vector<std::string> labels, unsigned defaultIndex);
    static std::shared_ptr<ParamOption> Create(std::string name, std::vector<std::string> labels,
                                               unsigned defaultIndex = 0) {
        return std::make_shared<ParamOption>(std::move(name), std::move(labels), defaultIndex);
    }
    std::pair<float, float> GetRange() const override;
    unsigned ElementCount() const override { return static_cast<unsigned>(labels_.size()); }
    const char* ElementName(unsigned i) const override;
    bool ElementValue(unsigned i, float* v) const override;

private:
    std::vector<std::string> labels_;
};

// Boolean and event parameters, uploaded to GLSL as bool.
class ParamBool : public Param {
public:
    ParamBool(std::string name, bool defaultValue, bool event = false)
        : Param(std::move(name), event ? ffgl::FF_TYPE_EVENT : ffgl::FF_TYPE_BOOLEAN, defaultValue ? 1.0f : 0.0f) {}
    static std::shared_ptr<ParamBool> Create(std::string name, bool defaultValue) {
        return std::make_shared<ParamBool>(std::move(name), defaultValue);
    }
};

}  // namespace ffglqs
