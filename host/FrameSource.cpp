// Performer, single-picture and PNG-sequence frame sources.
#include "host/FrameSource.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "host/Performer.h"

namespace fxhost {

namespace fs = std::filesystem;

namespace {
class PerformerSource : public FrameSource {
public:
    PerformerSource(int w, int h) : width_(w), height_(h) {}
    int Length() const override { return 0; }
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
    bool Frame(int index, double, Image* out, std::string* error) override {
        return LoadPng(files_[static_cast<std::size_t>(index) % files_.size()], out, error);
    }

private:
    std::vector<std::string> files_;
};

bool HasPngExtension(const fs::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".png";
}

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
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < pattern.size() && (std::isdigit(static_cast<unsigned char>(pattern[j])) || pattern[j] == '0')) ++j;
        if (j >= pattern.size() || (pattern[j] != 'd' && pattern[j] != 'i')) return false;
        ++fields;
        i = j;
    }
    return fields == 1;
}
}  // namespace

std::vector<std::string> ListPngs(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file() && HasPngExtension(entry.path())) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

std::unique_ptr<FrameSource> FrameSource::Open(const std::string& input, int width, int height, std::string* error) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<FrameSource> {
        if (error) *error = why;
        return nullptr;
    };
    if (input.empty() || input == "performer") {
        if (width <= 0 || height <= 0) return fail("the performer needs a positive size");
        return std::make_unique<PerformerSource>(width, height);
    }
    std::error_code ec;
    if (input.find('%') != std::string::npos) {
        if (!ValidPattern(input)) return fail("pattern " + input + " must hold exactly one %d field");
        std::vector<std::string> files;
        const int first = fs::exists(FormatPattern(input, 0), ec) ? 0 : 1;
        for (int n = first; fs::exists(FormatPattern(input, n), ec); ++n) files.push_back(FormatPattern(input, n));
        if (files.empty()) return fail("no file matches " + input);
        return std::make_unique<SequenceSource>(std::move(files));
    }
    if (fs::is_directory(input, ec)) {
        std::vector<std::string> files = ListPngs(input);
        if (files.empty()) return fail("no PNG files in " + input);
        return std::make_unique<SequenceSource>(std::move(files));
    }
    Image image;
    std::string why;
    if (!LoadPng(input, &image, &why)) return fail(why);
    return std::make_unique<StillSource>(std::move(image));
}

}  // namespace fxhost
