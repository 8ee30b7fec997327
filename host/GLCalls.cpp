/*
 * Sorts GL calls by matching the function's name against fixed text, keeping no state and touching
 * no GL; the tests are independent, so one name can satisfy several, as glCompileShader does for
 * both ChangesObjects and Stalls.
 */
#include "host/GLCalls.h"

namespace fxhost {

namespace {
// Searching backwards from position 0 allows a match only at the start, so the rest of the name is
// never scanned.
bool Starts(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
}  // namespace

bool IsDraw(const std::string& f) { return Starts(f, "glDraw") || Starts(f, "glMultiDraw"); }

bool IsErrorPoll(const std::string& f) { return f == "glGetError"; }

bool IsStateQuery(const std::string& f) {
    // glGetError also begins with glGet, so it is excluded here to keep error polls out of the
    // state queries.
    return (Starts(f, "glGet") && !IsErrorPoll(f)) || Starts(f, "glIs") || Starts(f, "glCheckFramebufferStatus") ||
           Starts(f, "glCheckNamedFramebufferStatus");
}

bool ChangesObjects(const std::string& f) {
    // Prefixes cover whole families: glTexImage matches glTexImage2D and glTexImage3D, but not
    // glTexSubImage2D, which refills existing storage.
    static const char* const prefixes[] = {"glGen",          "glCreate",          "glCompileShader",
                                           "glLinkProgram",  "glProgramBinary",   "glShaderBinary",
                                           "glTexImage",     "glTexStorage",      "glTextureStorage",
                                           "glCompressedTexImage", "glBufferData", "glBufferStorage",
                                           "glNamedBufferData",    "glNamedBufferStorage",
                                           "glRenderbufferStorage", "glNamedRenderbufferStorage",
                                           "glDelete",       "glShaderSource",    "glAttachShader",
                                           "glDetachShader"};
    for (const char* p : prefixes)
        if (Starts(f, p)) return true;
    return false;
}

bool Stalls(const std::string& f) {
    // Compared whole, so variants need their own entries; glGetTexImage is also a state query by
    // its prefix.
    static const char* const names[] = {"glFinish",         "glReadPixels",        "glReadnPixels",
                                        "glGetTexImage",    "glGetnTexImage",      "glGetTextureImage",
                                        "glGetBufferSubData", "glGetNamedBufferSubData", "glGetCompressedTexImage",
                                        "glClientWaitSync", "glCompileShader",     "glLinkProgram"};
    for (const char* n : names)
        if (f == n) return true;
    return false;
}

}  // namespace fxhost
