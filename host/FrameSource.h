// Where a render's input pictures come from: the built-in performer, one PNG (the same picture
// every frame), a folder of PNGs (in name order) or a printf pattern such as "in/f_%04d.png"
// (numbered from 0, or from 1 when there is no frame 0). Sequences loop when a render asks for
// more frames than they hold.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/Image.h"

namespace fxhost {

class FrameSource {
public:
    // `input` is "performer" (or empty), a .png file, a folder or a pattern with a % field.
    // The performer is drawn at width x height; files keep their own size.
    static std::unique_ptr<FrameSource> Open(const std::string& input, int width, int height, std::string* error);
    virtual ~FrameSource() = default;
    // Number of distinct frames; 0 for an endless (procedural) source.
    virtual int Length() const = 0;
    virtual bool Frame(int index, double seconds, Image* out, std::string* error) = 0;
};

// The PNG files of a folder, sorted by name.
std::vector<std::string> ListPngs(const std::string& folder);

}  // namespace fxhost
