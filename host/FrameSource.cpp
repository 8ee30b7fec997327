// Performer, single-picture and PNG-sequence frame sources.
#include "host/FrameSource.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "host/Performer.h"
#include "host/Video.h"

namespace fxhost {

namespace fs = std::filesystem;

namespace {
// Turns one input string into a source that hands out pictures by frame index. FrameSource::Open
// tests the string in a fixed order (performer, % pattern, folder, single file) and returns the
// matching subclass, or null with a reason. A still is decoded once inside Open, a sequence
// decodes its file on each Frame call, and a video streams through a reader that has to be started
// before its first frame. LoadPicture serves both stills and sequences, and itself borrows the
// video source for formats other than PNG.
bool LoadPicture(const std::string& path, Image* out, std::string* error);

class PerformerSource : public FrameSource {
public:
    PerformerSource(int w, int h) : width_(w), height_(h) {}
    int Length() const override { return 0; }
    // Draws from the time alone; the index is ignored, so frames can be asked for in any order.
    bool Frame(int, double seconds, Image* out, std::string*) override {
        *out = RenderPerformer(width_, height_, seconds);
        return true;
    }

private:
    int width_, height_;
};

class StillSource : public FrameSource {
public:
    explicit StillSource(Image image) : image_(std::move(image)) {}
    int Length() const override { return 1; }
    // Hands out a copy each time, so a caller may alter its frame without touching the stored
    // picture.
    bool Frame(int, double, Image* out, std::string*) override {
        *out = image_;
        return true;
    }

private:
    Image image_;
};

class SequenceSource : public FrameSource {
public:
    explicit SequenceSource(std::vector<std::string> files) : files_(std::move(files)) {}
    int Length() const override { return static_cast<int>(files_.size()); }
    // The index wraps around the list: with 5 files, index 7 reads file 2. The list must not be
    // empty, or the modulo divides by zero; Open refuses empty lists. A file that cannot be
    // decoded shows up here, not in Open.
    bool Frame(int index, double, Image* out, std::string* error) override {
        return LoadPicture(files_[static_cast<std::size_t>(index) % files_.size()], out, error);
    }

private:
    std::vector<std::string> files_;
};

// A video read front to back; frames must be asked for in order (a render does).
class VideoSource : public FrameSource {
public:
    VideoSource(std::string path, VideoInfo info, SourceOptions options)
        : path_(std::move(path)), info_(info), options_(options) {}
    // Kept apart from the constructor so that a failure to open can be reported; it must succeed
    // before the first Frame.
    bool Start(std::string* error) { return reader_.Open(path_, info_, options_.fps, options_.loop, error); }
    int Length() const override {
        // Resampling keeps the duration and changes the count: 300 frames at 30 fps asked for at
        // 25 fps give 300 * 25 / 30 = 250.
        if (options_.fps > 0 && info_.fps > 0)
            return std::max(1, static_cast<int>(std::lround(info_.frames * options_.fps / info_.fps)));
        return std::max(1, info_.frames);
    }
    double Fps() const override { return info_.fps; }
    bool Ended() const override { return ended_; }
    bool Frame(int index, double, Image* out, std::string* error) override {
        // The index is not wrapped at Length: when a looping video starts over, the caller goes on
        // counting up.
        if (index != next_) {
            if (error) *error = "video frames are read in order";
            return false;
        }
        // next_ moves on only after a successful read, so a failed frame leaves the same index
        // expected.
        if (!reader_.Next(out, &ended_, error)) return false;
        ++next_;
        return true;
    }

private:
    std::string path_;
    VideoInfo info_;
    SourceOptions options_;
    VideoReader reader_;
    int next_ = 0;
    bool ended_ = false;
};

bool HasPngExtension(const fs::path& p) {
    std::string ext = p.extension().string();
    // Folding case lets .PNG match too. The cast to unsigned char matters because tolower is
    // undefined for negative char values.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".png";
}

// One picture: PNGs directly, anything else (JPEG, TIFF, ...) through ffmpeg.
bool LoadPicture(const std::string& path, Image* out, std::string* error) {
    if (HasPngExtension(path)) return LoadPng(path, out, error);
    VideoInfo info;
    if (!ProbeVideo(path, &info, error)) return false;
    // With looping off, a one-shot reader delivers frame 0 and is closed when this function
    // returns.
    SourceOptions once;
    once.loop = false;
    VideoSource still(path, info, once);
    return still.Start(error) && still.Frame(0, 0.0, out, error);
}

// The pattern is used as the format string itself, so it must have passed ValidPattern first.
// "f_%04d.png" with 7 gives "f_0007.png".
std::string FormatPattern(const std::string& pattern, int n) {
    char buffer[4096];
    std::snprintf(buffer, sizeof buffer, pattern.c_str(), n);
    return buffer;
}

// A printf pattern must hold exactly one integer field and nothing else that snprintf reads.
bool ValidPattern(const std::string& pattern) {
    int fields = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        // A doubled %% prints one literal percent sign, so both characters are skipped and no
        // field is counted.
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < pattern.size() && (std::isdigit(static_cast<unsigned char>(pattern[j])) || pattern[j] == '0')) ++j;
        // Only digits may stand between % and d or i: "%04d" passes, while "%s", "%-4d", "%ld" and
        // a lone % at the end are refused.
        if (j >= pattern.size() || (pattern[j] != 'd' && pattern[j] != 'i')) return false;
        ++fields;
        i = j;
    }
    // With no field, each number would give the same name and Open's search for the next file
    // would never end; with two, snprintf would read an argument that is not passed.
    return fields == 1;
}
}  // namespace

std::vector<std::string> ListPngs(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file() && HasPngExtension(entry.path())) files.push_back(entry.path().string());
    // Directory order is unspecified. The sort compares characters, so "10.png" comes before
    // "2.png" unless numbers are zero-padded.
    std::sort(files.begin(), files.end());
    return files;
}

std::unique_ptr<FrameSource> FrameSource::Open(const std::string& input, int width, int height, std::string* error,
                                               const SourceOptions& options) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<FrameSource> {
        if (error) *error = why;
        return nullptr;
    };
    if (input.empty() || input == "performer") {
        if (width <= 0 || height <= 0) return fail("the performer needs a positive size");
        return std::make_unique<PerformerSource>(width, height);
    }
    std::error_code ec;
    // Tested before the file system is consulted, so a path containing % is treated as a pattern
    // even when a file has that very name.
    if (input.find('%') != std::string::npos) {
        if (!ValidPattern(input)) return fail("pattern " + input + " must hold exactly one %d field");
        std::vector<std::string> files;
        const int first = fs::exists(FormatPattern(input, 0), ec) ? 0 : 1;
        // Stops at the first gap: with frames 0 to 3 and 5 present, the sequence holds four files.
        for (int n = first; fs::exists(FormatPattern(input, n), ec); ++n) files.push_back(FormatPattern(input, n));
        if (files.empty()) return fail("no file matches " + input);
        return std::make_unique<SequenceSource>(std::move(files));
    }
    if (fs::is_directory(input, ec)) {
        std::vector<std::string> files = ListPngs(input);
        if (files.empty()) return fail("no PNG files in " + input);
        return std::make_unique<SequenceSource>(std::move(files));
    }
    if (!fs::exists(input, ec)) return fail("no such file: " + input);
    Image image;
    std::string why;
    // Anything but a PNG is ffmpeg's: a still (no frame rate of its own) is read once.
    VideoInfo info;
    // PNGs skip the probe, so info keeps its defaults for them and the next test checks the
    // extension again.
    if (!HasPngExtension(input) && !ProbeVideo(input, &info, &why)) return fail(why);
    if (HasPngExtension(input) || info.fps <= 0 || info.frames <= 1) {
        if (!LoadPicture(input, &image, &why)) return fail(why.empty() ? "cannot read " + input : why);
        return std::make_unique<StillSource>(std::move(image));
    }
    auto video = std::make_unique<VideoSource>(input, info, options);
    if (!video->Start(&why)) return fail(why);
    return video;
}

}  // namespace fxhost
