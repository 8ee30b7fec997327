// An environment variable set (or with nullptr removed) for one scope, as the platform layer
// reads it, and restored after.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/Platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace noxtest {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* utf8Value) : name_(name) {
        had_ = platform::GetEnv(name, &old_);
        Set(utf8Value);
    }
    ~ScopedEnv() { Set(had_ ? old_.c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Set(const char* value) {
#ifdef _WIN32
        // The C runtime's copy serves its own readers (the time zone); the wide process
        // environment, which the platform layer reads, is set last and exactly.
        _putenv_s(name_.c_str(), value ? value : "");
        const std::wstring wname = platform::Utf8ToWide(name_);
        const std::wstring wvalue = value ? platform::Utf8ToWide(value) : std::wstring();
        SetEnvironmentVariableW(wname.c_str(), value ? wvalue.c_str() : nullptr);
#else
        if (value) {
            setenv(name_.c_str(), value, 1);
        } else {
            unsetenv(name_.c_str());
        }
#endif
    }
    std::string name_;
    std::string old_;
    bool had_ = false;
};

}  // namespace noxtest
