// Video files and stills that ffmpeg reads, in and out, through ffmpeg and ffprobe on pipes:
// frames stream through one at a time, so a clip is never held whole in memory. Paths reach
// ffmpeg with its "file:" prefix, so a name can never be taken as an option or a protocol.
#pragma once

#include <memory>
#include <string>

#include "host/Image.h"
#include "host/Process.h"

namespace fxhost {

struct VideoInfo {
    int width = 0, height = 0;
    double fps = 0.0;  // 0 when the file has no rate of its own (a still)
    int frames = 0;    // the container's count or an estimate from the duration; 0 unknown
};

// Asks ffprobe about the first video stream. False with a one-line reason when ffprobe is
// missing or cannot read the file.
bool ProbeVideo(const std::string& path, VideoInfo* info, std::string* error);

// Decodes the first video stream to premultiplied RGBA8 frames.
class VideoReader {
public:
    // `fps` > 0 resamples the clip to that rate (its duration kept); `loop` restarts it at the end.
    bool Open(const std::string& path, const VideoInfo& info, double fps, bool loop, std::string* error);
    // The next frame. False at the end (*ended set) or on a decode failure (*error set).
    bool Next(Image* out, bool* ended, std::string* error);
    void Close() { child_.Kill(); }

private:
    ChildProcess child_;
    std::string path_;
    int width_ = 0, height_ = 0;
    int read_ = 0;
};

enum class VideoKind { None, Mp4, Mov };
// The kind of video file a path names by its extension (any case); None for anything else.
VideoKind VideoKindOf(const std::string& path);

// Encodes frames into a video file: mp4 as H.264 yuv420p (transparency shows as black), mov as
// ProRes 4444 with alpha. The file is written under a temporary name beside the target and
// renamed only by Finish, so a failed or cut-short render never leaves a file that looks whole.
class VideoWriter {
public:
    ~VideoWriter() { Abort(); }
    bool Open(const std::string& path, int width, int height, double fps, std::string* error);
    bool Write(const Image& premultiplied, std::string* error);
    bool Finish(std::string* error);
    void Abort();

private:
    ChildProcess child_;
    std::string path_, temp_;
    VideoKind kind_ = VideoKind::None;
    int width_ = 0, height_ = 0;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace fxhost
