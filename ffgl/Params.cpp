/*
 * Builds the parameter objects and answers the range and element queries of option lists, where an
 * element's index doubles as its value.
 */
#include "ffgl/Params.h"

#include <cstring>

namespace ffglqs {

Param::Param(std::string name, FFUInt32 type, float defaultValue)
    : name_(std::move(name)), displayName_(name_), type_(type), default_(defaultValue), value_(defaultValue) {
    // strncpy pads a short name with zeros but leaves one of 16 or more characters unterminated,
    // hence the explicit last byte.
    std::strncpy(nameField_, name_.c_str(), 16);
    nameField_[16] = '\0';
}

ParamRange::ParamRange(std::string name, float defaultValue, Range range)
    : Param(std::move(name), ffgl::FF_TYPE_STANDARD, defaultValue), range_(range) {}

ParamOption::ParamOption(std::string name, std::vector<std::string> labels, unsigned defaultIndex)
    : Param(std::move(name), ffgl::FF_TYPE_OPTION, static_cast<float>(defaultIndex)), labels_(std::move(labels)) {}

std::pair<float, float> ParamOption::GetRange() const {
    // Three labels give {0, 2}; without the empty case, size() - 1 would wrap to a huge unsigned
    // number.
    return {0.0f, labels_.empty() ? 0.0f : static_cast<float>(labels_.size() - 1)};
}

const char* ParamOption::ElementName(unsigned i) const {
    return i < labels_.size() ? labels_[i].c_str() : nullptr;
}

bool ParamOption::ElementValue(unsigned i, float* v) const {
    if (i >= labels_.size()) return false;
    *v = static_cast<float>(i);
    return true;
}

}  // namespace ffglqs
