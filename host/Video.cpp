// ffmpeg and ffprobe behind VideoReader, VideoWriter and ProbeVideo.
#include "host/Video.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fxhost {

namespace fs = std::filesystem;

namespace {

std::string FileUrl(const std::string& path) { return "file:" + path; }

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 0x7F become where plain char is signed.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// "30000/1001" or "25" -> frames per second; 0 for "0/0", "N/A" and the like.
double ParseRate(const std::string& text) {
    double num = 0, den = 1;
    char slash = 0;
    // The count tells the forms apart: "25" converts one item, "30000/1001" three (about 29.97),
    // "N/A" none. A half-written "25/" converts two and is rejected.
    const int n = std::sscanf(text.c_str(), "%lf%c%lf", &num, &slash, &den);
    if (n == 1)
        den = 1;
    else if (n != 3 || slash != '/')
        return 0.0;
    // Written as negated comparisons so that a NaN, which %lf can parse, is rejected along with
    // zero and negative values. "0/0" stops here, before the division.
    if (!(den > 0) || !(num > 0)) return 0.0;
    const double rate = num / den;
    return std::isfinite(rate) && rate < 10000 ? rate : 0.0;
}

// Nine significant digits keep fractional rates close enough for ffmpeg: 30000/1001 becomes
// "29.97003", while a whole 25 stays "25".
std::string RateText(double fps) {
    char b[32];
    std::snprintf(b, sizeof b, "%.9g", fps);
    return b;
}

}  // namespace

bool ProbeVideo(const std::string& path, VideoInfo* info, std::string* error) {
    std::string text, why;
    // With the section wrappers off, each value arrives as a plain key=value line, which is the
    // form the loop below splits. *info is written only once everything has been checked, so a
    // failed probe leaves the caller's copy alone.
    const std::vector<std::string> argv = {"ffprobe",
                                           "-v",
                                           "error",
                                           "-select_streams",
                                           "v:0",
                                           "-show_entries",
                                           "stream=width,height,avg_frame_rate,r_frame_rate,nb_frames:format=duration",
                                           "-of",
                                           "default=noprint_wrappers=1",
                                           FileUrl(path)};
    if (!RunAndCapture(argv, &text, &why)) {
        // ffprobe names the file as it was given, prefix and all; the path is already in the line.
        const std::string echo = FileUrl(path) + ": ";
        if (why.compare(0, echo.size(), echo) == 0) why.erase(0, echo.size());
        if (error) *error = "cannot read " + path + ": " + why;
        return false;
    }
    VideoInfo v;
    double avg = 0, r = 0, duration = 0;
    std::size_t start = 0;
    // A last line without a newline is still taken: end becomes the text's size, and start then
    // moves past it and ends the loop.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        // atoi and atof turn "N/A" into 0, so a value ffprobe does not know looks the same as one
        // it did not print.
        if (key == "width")
            v.width = std::atoi(value.c_str());
        else if (key == "height")
            v.height = std::atoi(value.c_str());
        else if (key == "avg_frame_rate")
            avg = ParseRate(value);
        else if (key == "r_frame_rate")
            r = ParseRate(value);
        else if (key == "nb_frames")
            v.frames = std::max(0, std::atoi(value.c_str()));
        else if (key == "duration")
            duration = std::atof(value.c_str());
    }
    if (v.width <= 0 || v.height <= 0) {
        if (error) *error = "cannot read " + path + ": no video stream in it";
        return false;
    }
    v.fps = avg > 0 ? avg : r;
    // The container's own count wins. Without one, 2.5 seconds at 30 fps gives an estimate of 75
    // frames.
    if (v.frames == 0 && duration > 0 && v.fps > 0) v.frames = static_cast<int>(std::lround(duration * v.fps));
    *info = v;
    return true;
}

// The info must describe this same file: raw video carries no header, so Next cuts the byte stream
// into frames purely by the width and height stored here.
bool VideoReader::Open(const std::string& path, const VideoInfo& info, double fps, bool loop, std::string* error) {
    path_ = path;
    width_ = info.width;
    height_ = info.height;
    read_ = 0;
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error"};
    // An input option, so it has to stand before the -i it applies to.
    if (loop) argv.insert(argv.end(), {"-stream_loop", "-1"});
    argv.insert(argv.end(), {"-i", FileUrl(path), "-map", "0:v:0", "-an", "-sn"});
    if (fps > 0) argv.insert(argv.end(), {"-vf", "fps=" + RateText(fps)});
    argv.insert(argv.end(), {"-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"});
    return child_.Start(argv, false, true, error);
}

bool VideoReader::Next(Image* out, bool* ended, std::string* error) {
    *ended = false;
    *out = Image(width_, height_);
    const std::size_t want = out->rgba.size();
    // A whole frame is asked for at once, 921600 bytes for 640x360 at four bytes a pixel. Anything
    // shorter is taken as the end of the stream.
    const std::size_t got = child_.Read(out->rgba.data(), want);
    if (got == want) {
        ++read_;
        Premultiply(out->rgba);
        return true;
    }
    // The output ended: wait for ffmpeg, so its last words are on file.
    const int code = child_.Wait();
    const std::string last = child_.LastErrorLine();
    // A normal end needs all three: no partial frame, exit code 0 and at least one frame delivered
    // earlier. A clip that yields nothing is therefore an error, even if ffmpeg reports success.
    if (got == 0 && code == 0 && read_ > 0) {
        *ended = true;
        return false;
    }
    if (error) {
        *error = "ffmpeg could not decode " + path_ + " after " + std::to_string(read_) + " frame(s)";
        if (!last.empty()) *error += ": " + last;
    }
    return false;
}

VideoKind VideoKindOf(const std::string& path) {
    // Only the last extension counts and its dot is included: "clip.MOV" is Mov,
    // "clip.mov.partial" is None.
    const std::string ext = Lower(fs::path(path).extension().string());
    if (ext == ".mp4") return VideoKind::Mp4;
    if (ext == ".mov") return VideoKind::Mov;
    return VideoKind::None;
}

bool VideoWriter::Open(const std::string& path, int width, int height, double fps, std::string* error) {
    // A writer can be reused: an encode still under way is stopped and its temporary file removed
    // before the members are overwritten, since temp_ is the only record of that file.
    Abort();
    kind_ = VideoKindOf(path);
    if (kind_ == VideoKind::None) {
        if (error) *error = path + " is neither .mp4 nor .mov";
        return false;
    }
    path_ = path;
    width_ = width;
    height_ = height;
    const fs::path target(path);
    // out/clip.mp4 is written as out/.clip.mp4.partial. ffmpeg cannot tell the container from that
    // ending, so both branches below name it with -f.
    temp_ = (target.parent_path() / ("." + target.filename().string() + ".partial")).string();
    // Options before -i describe the raw input, which the pipe cannot do for itself. Those added
    // later apply to the output, and -y lets a leftover temporary file be overwritten.
    std::vector<std::string> argv = {"ffmpeg",     "-nostdin",    "-hide_banner",
                                     "-v",         "error",       "-y",
                                     "-f",         "rawvideo",    "-pix_fmt",
                                     "rgba",       "-s",          std::to_string(width) + "x" + std::to_string(height),
                                     "-framerate", RateText(fps), "-i",
                                     "pipe:0",     "-an"};
    if (kind_ == VideoKind::Mp4) {
        // yuv420p wants even sides; an odd one gets one black row or column.
        argv.insert(argv.end(), {"-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v", "libx264", "-preset", "medium", "-crf",
                                 "18", "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-f", "mp4"});
    } else {
        argv.insert(argv.end(), {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le", "-vendor",
                                 "apl0", "-f", "mov"});
    }
    argv.push_back(FileUrl(temp_));
    return child_.Start(argv, true, false, error);
}

bool VideoWriter::Write(const Image& image, std::string* error) {
    // Raw frames have no boundaries, so one of another size would shift every frame after it. It
    // is refused before a byte is sent, and the encode stays open.
    if (image.width != width_ || image.height != height_) {
        if (error) *error = "frame size changed while writing " + path_;
        return false;
    }
    // The caller's image is const and the conversion works in place, hence the copy. Keeping it in
    // a member lets the allocation be reused from frame to frame.
    buffer_ = image.rgba;
    // mp4 has no alpha: premultiplied colour is the picture over black. mov keeps straight alpha.
    if (kind_ == VideoKind::Mov) Unpremultiply(buffer_);
    if (child_.Write(buffer_.data(), buffer_.size())) return true;
    child_.Wait();  // it has stopped reading; its last words are on file once it is gone
    const std::string last = child_.LastErrorLine();
    if (error) *error = "ffmpeg stopped while writing " + path_ + (last.empty() ? std::string() : ": " + last);
    Abort();
    return false;
}

bool VideoWriter::Finish(std::string* error) {
    if (!child_.Running()) {
        if (error) *error = "nothing is being written";
        return false;
    }
    // The container is complete only when ffmpeg has exited with code 0, as it writes its closing
    // data after the last frame.
    const int code = child_.Wait();
    if (code != 0) {
        const std::string last = child_.LastErrorLine();
        if (error) *error = "ffmpeg failed writing " + path_ + (last.empty() ? std::string() : ": " + last);
        Abort();
        return false;
    }
    std::error_code ec;
    // Until this step an existing file at path_ is untouched; the rename then replaces it. The
    // error_code form reports failure without throwing.
    fs::rename(temp_, path_, ec);
    if (ec) {
        if (error) *error = "cannot move the finished video to " + path_ + ": " + ec.message();
        Abort();
        return false;
    }
    // The finished file now has its final name, so the Abort in the destructor must find nothing
    // to remove.
    temp_.clear();
    child_.Kill();
    return true;
}

void VideoWriter::Abort() {
    // The encoder is stopped before its file is removed, so it is no longer writing there. Removal
    // errors are ignored because the destructor also comes through here, and a second call finds
    // temp_ empty.
    child_.Kill();
    if (!temp_.empty()) {
        std::error_code ec;
        fs::remove(temp_, ec);
        temp_.clear();
    }
}

}  // namespace fxhost
