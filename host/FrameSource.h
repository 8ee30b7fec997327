// Where a render's input pictures come from: the built-in performer, one PNG (the same picture
// every frame), a folder of PNGs (in name order), a printf pattern such as "in/f_%04d.png"
// (numbered from 0, or from 1 when there is no frame 0), or any other file ffmpeg reads: a video
// (streamed, one frame at a time) or a still such as a JPEG. Sequences and videos loop when a
// render asks for more frames than they hold.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/Image.h"

namespace fxhost {

struct SourceOptions {
    double fps = 0.0;   // > 0 resamples a video to this rate; 0 keeps its own
    bool loop = true;   // false: a video ends at its last frame (Frame then fails with Ended())
};

class FrameSource {
public:
    // `input` is "performer" (or empty), a .png file, a folder, a pattern with a % field, or a
    // file for ffmpeg. The performer is drawn at width x height; files keep their own size.
    static std::unique_ptr<FrameSource> Open(const std::string& input, int width, int height, std::string* error,
                                             const SourceOptions& options = SourceOptions());
    virtual ~FrameSource() = default;
    // Number of distinct frames; 0 for an endless (procedural) source.
    virtual int Length() const = 0;
    virtual bool Frame(int index, double seconds, Image* out, std::string* error) = 0;
    // The input's own frame rate; 0 when it has none (the performer, pictures).
    virtual double Fps() const { return 0.0; }
    // True once a non-looping video has delivered its last frame.
    virtual bool Ended() const { return false; }
};

// The PNG files of a folder, sorted by name.
std::vector<std::string> ListPngs(const std::string& folder);

}  // namespace fxhost
