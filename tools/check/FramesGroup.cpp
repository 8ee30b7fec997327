// frames: frames rendered as hosts render them: at the asked size, at odd sizes, from a padded
// input texture, into a viewport inside a larger framebuffer. Judged by differences, not by
// colours: a plugin may draw anything, so padding is judged by changing its colour and seeing
// whether the output changes.
#include "tools/check/Check.h"

namespace fxhost {
namespace check {

namespace {

// A colour no test picture contains, cleared around the viewport: it must still be there after.
constexpr float kOutsideColour[4] = {0.0f, 1.0f, 1.0f, 1.0f};
// The second padding colour, against the host's magenta.
constexpr std::uint8_t kOtherPadding[4] = {0, 255, 0, 255};

const Why kFrames = Contract("hosts render every frame through FF_PROCESS_OPENGL at any output size");

// Every frame of two runs the same but for rounding.
bool AllAgree(const std::vector<Image>& a, const std::vector<Image>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!Agree(a[i], b[i])) return false;
    return true;
}

struct Run {
    std::string name;
    Shot shot;
    int frames;
};

}  // namespace

void FramesGroup(const CheckOptions& o, Group& g, Harness& h) {
    std::string why;
    std::vector<std::string> premultiplied;
    int judged = 0;
    auto checkAlpha = [&](const Image& image, const std::string& where) {
        ++judged;
        int bad = 0;
        for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
            const int a = image.rgba[i + 3];
            if (image.rgba[i] > a + 2 || image.rgba[i + 1] > a + 2 || image.rgba[i + 2] > a + 2) ++bad;
        }
        if (bad) premultiplied.push_back(where + ": " + std::to_string(bad) + " pixels have colour above their alpha");
    };

    // Each run a fresh instance at its own size, rendered like a host renders a clip.
    auto run = [&](const Run& c, std::vector<Image>* results) -> bool {
        NoteStep("instantiating for " + c.name);
        FFInstanceID instance = h.Instantiate(c.shot.viewport, c.shot.targetWidth, c.shot.targetHeight);
        if (!instance) {
            why = c.name + ": FF_INSTANTIATE_GL failed";
            return false;
        }
        bool ok = true;
        for (int f = 0; f < c.frames && ok; ++f) {
            Image result;
            ok = h.Frame(instance, c.shot, f, f / 30.0, &result, &why);
            if (!ok) why = c.name + ", " + why;
            else if (results) results->push_back(std::move(result));
        }
        h.Deinstantiate(instance);
        return ok;
    };

    const std::string size = std::to_string(o.width) + "x" + std::to_string(o.height);
    std::vector<Image> main;
    if (run({size, PlainShot(o.width, o.height), o.frames}, &main)) {
        for (std::size_t f = 0; f < main.size(); ++f) checkAlpha(main[f], size + " frame " + std::to_string(f));
        g.Pass("frames at " + size, std::to_string(o.frames) + " frames");
    } else {
        g.Flag("frames at " + size, kFrames, why);
    }
    const char* drawn = "the output not all transparent";
    if (main.empty()) {
        g.LeftOut(drawn, "cannot be judged: no frame was rendered");
    } else {
        bool any = false;
        for (const Image& image : main)
            for (std::size_t i = 3; i < image.rgba.size() && !any; i += 4) any = image.rgba[i] != 0;
        if (any)
            g.Pass(drawn);
        else
            g.Flag(drawn, Robustness("some plugins draw nothing on purpose, but a host then shows an empty layer"),
                   "every pixel of all " + std::to_string(main.size()) + " frames at " + size + " is transparent" +
                       (h.inputs > 0 ? " over an opaque input" : "") + ", though each frame answered success");
    }

    {
        std::string problem;
        for (const auto& s : {std::make_pair(1, 1), std::make_pair(37, 23)}) {
            const std::string name = std::to_string(s.first) + "x" + std::to_string(s.second);
            std::vector<Image> results;
            if (!run({name, PlainShot(s.first, s.second), 3}, &results)) {
                problem = why;
                break;
            }
            for (const Image& r : results) checkAlpha(r, name);
        }
        if (problem.empty()) g.Pass("odd sizes 1x1 and 37x23");
        else g.Flag("odd sizes 1x1 and 37x23", kFrames, problem);
    }

    const char* padding = "padding never reaches the output";
    if (h.inputs == 0) {
        g.LeftOut(padding, "a source takes no input textures");
    } else {
        // Hosts with power-of-two textures hand the picture in a larger texture. The same frames
        // with two padding colours must give the same output; when they do not, a third run with
        // the first colour tells padding that shows from pictures that differ from run to run.
        Shot padded = PlainShot(o.width, o.height);
        padded.hardwareWidth = NextPowerOfTwo(o.width + 1);
        padded.hardwareHeight = NextPowerOfTwo(o.height + 1);
        padded.padding = kPaddingColour;
        Shot other = padded;
        other.padding = kOtherPadding;
        const int frames = 3;
        std::vector<Image> first, second, again;
        if (!run({"a padded input texture", padded, frames}, &first) || !run({"a padded input texture", other, frames}, &second)) {
            g.Flag(padding, kFrames, why);
        } else if (AllAgree(first, second)) {
            g.Pass(padding);
        } else if (!run({"a padded input texture", padded, frames}, &again)) {
            g.Flag(padding, kFrames, why);
        } else if (AllAgree(first, again)) {
            double mean = 0;
            int worst = 0;
            Difference(first.back(), second.back(), &mean, &worst);
            char detail[240];
            std::snprintf(detail, sizeof detail,
                          "the output changes with the colour of the padding outside the picture in a %dx%d texture "
                          "holding %s (by %.2f on average, %d at most, of 255)",
                          padded.hardwareWidth, padded.hardwareHeight, size.c_str(), mean, worst);
            g.Flag(padding, Contract("hosts may hand the picture in a larger texture; only Width x Height is the picture"),
                   detail);
        } else {
            g.LeftOut(padding, "cannot be judged: the plugin's pictures differ from run to run");
        }
    }

    {
        // The viewport sits inside a larger framebuffer; everything around it keeps its colour.
        const int dx = 9, dy = 5;
        Shot offset = PlainShot(o.width, o.height);
        offset.viewport = {dx, dy, static_cast<FFUInt32>(o.width), static_cast<FFUInt32>(o.height)};
        offset.targetWidth = o.width + 2 * dx;
        offset.targetHeight = o.height + 2 * dy;
        offset.clear = kOutsideColour;
        std::vector<Image> results;
        const Why outside = Contract("hosts draw several layers into one framebuffer, each in its own viewport");
        if (!run({"a viewport at (9, 5)", offset, 3}, &results)) {
            g.Flag("nothing drawn outside the viewport", outside, why);
        } else {
            int changed = 0;
            const Image& r = results.back();
            for (int y = 0; y < r.height; ++y)
                for (int x = 0; x < r.width; ++x) {
                    const int glY = r.height - 1 - y;
                    if (x >= dx && x < dx + o.width && glY >= dy && glY < dy + o.height) continue;
                    const std::uint8_t* p = r.Pixel(x, y);
                    if (p[0] != 0 || p[1] != 255 || p[2] != 255 || p[3] != 255) ++changed;
                }
            if (changed)
                g.Flag("nothing drawn outside the viewport", outside,
                       std::to_string(changed) + " pixels changed outside a " + size + " viewport at (9, 5) in a " +
                           std::to_string(offset.targetWidth) + "x" + std::to_string(offset.targetHeight) + " framebuffer");
            else g.Pass("nothing drawn outside the viewport");
        }
    }

    if (judged == 0)
        g.LeftOut("premultiplied alpha", "cannot be judged: no frame was rendered");
    else
        g.Judge("premultiplied alpha", premultiplied,
                Robustness("hosts composite premultiplied colour; straight alpha shows as bright fringes"));
    JudgeState(g, h);
}

namespace {
void NoInput(const CheckOptions& o, Group& g, Harness& h) {
    const char* check = "no input texture answered";
    if (h.inputs == 0) {
        g.LeftOut(check, "a source takes no input textures");
        return;
    }
    Shot none = PlainShot(o.width, o.height);
    none.noInput = true;
    NoteStep("no input texture");
    FFInstanceID instance = h.Instantiate(o.width, o.height);
    if (!instance) {
        g.LeftOut(check, "FF_INSTANTIATE_GL failed");
        return;
    }
    std::string why;
    const bool drew = h.Frame(instance, none, 0, 0.0, nullptr, &why);
    h.Deinstantiate(instance);
    g.Pass(check, drew ? "drew a frame" : "refused the frame");
}
}  // namespace

std::vector<Case> FramesCases() {
    return {{"no input texture answered", Robustness("hosts send the inputs a plugin asks for"), NoInput}};
}

}  // namespace check
}  // namespace fxhost
