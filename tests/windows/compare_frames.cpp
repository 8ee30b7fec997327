// compare_frames: do two folders of frames (frame_0000.png ...) show the same pictures within a
// tolerance? Used to hold the Windows DLL, rendered under Wine, to the Linux plugin's frames.
//   compare_frames DIR_A DIR_B MAX_CHANNEL_DIFF MAX_FRACTION_PERCENT HARD_LIMIT
// A channel (premultiplied, 0..255) differs when it is off by more than MAX_CHANNEL_DIFF; the
// frames agree when at most MAX_FRACTION_PERCENT of all channels differ and none is off by more
// than HARD_LIMIT. Writes diff_NNNN.png (absolute difference x 8, opaque) beside DIR_B for
// frames that fail. Exit code 0 when every frame agrees and the clip shows something: two blank
// clips would agree and prove nothing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/Image.h"

namespace {
std::string FramePath(const std::string& dir, int index) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame_%04d.png", index);
    return dir + name;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: compare_frames DIR_A DIR_B MAX_CHANNEL_DIFF MAX_FRACTION_PERCENT HARD_LIMIT\n");
        return 2;
    }
    const std::string dirA = argv[1], dirB = argv[2];
    const int tolerance = std::atoi(argv[3]);
    const double maxFraction = std::atof(argv[4]) / 100.0;
    const int hardLimit = std::atoi(argv[5]);

    int frames = 0, failed = 0;
    bool anythingVisible = false;
    for (;; ++frames) {
        fxhost::Image a, b;
        std::string errA, errB;
        const bool haveA = fxhost::LoadPng(FramePath(dirA, frames), &a, &errA);
        const bool haveB = fxhost::LoadPng(FramePath(dirB, frames), &b, &errB);
        if (!haveA && !haveB) break;
        if (haveA != haveB) {
            std::printf("frame %d: only in %s\n", frames, haveA ? dirA.c_str() : dirB.c_str());
            ++failed;
            break;
        }
        if (a.width != b.width || a.height != b.height) {
            std::printf("frame %d: sizes %dx%d and %dx%d\n", frames, a.width, a.height, b.width, b.height);
            ++failed;
            continue;
        }
        anythingVisible = anythingVisible || std::any_of(a.rgba.begin(), a.rgba.end(), [](std::uint8_t v) { return v != 0; });
        fxhost::Image diff(a.width, a.height);
        int worst = 0;
        std::size_t over = 0;
        for (std::size_t i = 0; i < a.rgba.size(); ++i) {
            const int d = std::abs(static_cast<int>(a.rgba[i]) - static_cast<int>(b.rgba[i]));
            worst = std::max(worst, d);
            if (d > tolerance) ++over;
            diff.rgba[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(std::min(255, d * 8));
        }
        const double fraction = a.rgba.empty() ? 0.0 : static_cast<double>(over) / a.rgba.size();
        const bool ok = fraction <= maxFraction && worst <= hardLimit;
        std::printf("frame %d: %dx%d, largest difference %d/255, %.3f%% of channels off by more than %d%s\n",
                    frames, a.width, a.height, worst, fraction * 100.0, tolerance, ok ? "" : "  FAILED");
        if (!ok) {
            ++failed;
            char name[32];
            std::snprintf(name, sizeof name, "/diff_%04d.png", frames);
            std::string err;
            fxhost::SavePng(dirB + name, diff, &err);
        }
    }
    if (frames == 0) {
        std::printf("no frames in %s\n", dirA.c_str());
        return 1;
    }
    std::printf("%d frame(s) compared, %d differ beyond the tolerance\n", frames, failed);
    if (!anythingVisible) {
        std::printf("every frame is blank: nothing was compared\n");
        return 1;
    }
    return failed ? 1 : 0;
}
