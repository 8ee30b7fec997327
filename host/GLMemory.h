// What GL objects hold in memory, read back from the driver: each texture's levels by internal
// format and size, each buffer's bytes and each renderbuffer's storage. fxhost check uses it to
// say what an instance keeps; a driver may pad or compress, so the bytes are what the formats
// need, not what the driver spent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fxhost {

struct GLObjectMemory {
    std::string kind;    // "texture", "buffer", "renderbuffer"
    std::string format;  // "GL_RGBA16F"; empty for a buffer
    int width = 0, height = 0, depth = 0, levels = 0;
    std::int64_t bytes = 0;
};

// The memory of the named objects of one kind ("texture", "buffer", "renderbuffer") in the
// current context, read without changing a binding (direct state access, GL 4.5). An object with
// no storage yet is left out.
std::vector<GLObjectMemory> DescribeGLObjects(const std::string& kind, const std::vector<unsigned>& names);
// Objects of the same kind, format and size as one line each: "3 textures GL_RGBA16F 320x180 (1.4 MB)",
// dearest first.
std::vector<std::string> SummariseGLMemory(const std::vector<GLObjectMemory>& objects);
std::string Bytes(double bytes);  // "812 B", "5.6 kB", "62.0 MB"

}  // namespace fxhost
