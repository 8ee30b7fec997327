// fxhost: loads an FFGL 2.x effect the way a VJ host does, headless.
//   fxhost info PLUGIN
//   fxhost render PLUGIN [options]
//   fxhost bench PLUGIN [options]
// Exit codes: 0 success, 1 failure, 2 bad command line, 3 the plugin broke the host's GL state.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "host/FFGLHost.h"
#include "host/Session.h"

namespace {

const char kUsage[] =
    "usage:\n"
    "  fxhost info PLUGIN\n"
    "      the plugin's info record and its parameter table\n"
    "  fxhost render PLUGIN [options]\n"
    "      --input SRC        performer (default), a .png, a folder of PNGs, or a pattern like f_%04d.png\n"
    "      --frames N         frames to render (default: the sequence length, or 60)\n"
    "      --size WxH         output size (default 640x360; a PNG input without --size keeps its size)\n"
    "      --fps F            frame rate driving FF_SET_TIME (default 30)\n"
    "      --bpm B            tempo for FF_SET_BEATINFO (default 120)\n"
    "      --set Name=value   parameter by name or display name; options by label (repeatable)\n"
    "      --pad pot|WxH      upload the input into a larger hardware texture (exercises maxUV)\n"
    "      --out DIR          writes DIR/frame_0000.png ... and DIR/contact_strip.png\n"
    "      --contact-strip F  where to write the contact strip (default DIR/contact_strip.png)\n"
    "      --strip-frames N   frames in the contact strip (default 8)\n"
    "      --quiet            do not echo the plugin's log\n"
    "  fxhost bench PLUGIN [options]\n"
    "      --size WxH (default 1920x1080)  --frames N (default 120)  --warmup N (default 10)\n"
    "      --input SRC  --set Name=value\n"
    "      milliseconds per frame with glFinish each frame, and first/second instantiation time\n";

int Usage(const std::string& why) {
    std::cerr << "fxhost: " << why << "\n" << kUsage;
    return 2;
}

int ExitCode(fxhost::Outcome outcome) {
    switch (outcome) {
        case fxhost::Outcome::Ok: return 0;
        case fxhost::Outcome::StateViolations: return 3;
        default: return 1;
    }
}

bool ParseInt(const std::string& text, int* value) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < 0 || v > 1000000) return false;
    *value = static_cast<int>(v);
    return true;
}

bool ParseDouble(const std::string& text, double* value) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(v > 0.0) || v > 1e6) return false;
    *value = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        std::cout << kUsage;
        return argc < 2 ? 2 : 0;
    }
    const std::string verb = argv[1];
    if (verb != "info" && verb != "render" && verb != "bench") return Usage("unknown verb \"" + verb + "\"");
    if (argc < 3) return Usage(verb + " needs a plugin path");
    const std::string plugin = argv[2];

    fxhost::RenderOptions render;
    fxhost::BenchOptions bench;
    render.plugin = bench.plugin = plugin;
    bool quiet = false, sizeGiven = false;

    for (int i = 3; i < argc; ++i) {
        const std::string opt = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (opt == "--quiet") {
            quiet = true;
        } else if (verb == "info") {
            return Usage("info takes no option " + opt);
        } else if (!value(&v)) {
            return Usage(opt + " needs a value");
        } else if (opt == "--input") {
            render.input = bench.input = v;
        } else if (opt == "--frames") {
            int n = 0;
            if (!ParseInt(v, &n) || n == 0) return Usage("--frames takes a positive whole number");
            render.frames = bench.frames = n;
        } else if (opt == "--warmup" && verb == "bench") {
            if (!ParseInt(v, &bench.warmup)) return Usage("--warmup takes a whole number");
        } else if (opt == "--size") {
            int w = 0, h = 0;
            if (!fxhost::ParseSize(v, &w, &h)) return Usage("--size takes WxH, e.g. 640x360");
            render.width = bench.width = w;
            render.height = bench.height = h;
            sizeGiven = true;
        } else if (opt == "--fps" && verb == "render") {
            if (!ParseDouble(v, &render.fps)) return Usage("--fps takes a positive number");
        } else if (opt == "--bpm" && verb == "render") {
            double bpm = 0;
            if (!ParseDouble(v, &bpm)) return Usage("--bpm takes a positive number");
            render.bpm = static_cast<float>(bpm);
        } else if (opt == "--set") {
            fxhost::Assignment a;
            if (!fxhost::ParseAssignment(v, &a)) return Usage("--set takes Name=value");
            render.sets.push_back(a);
            bench.sets.push_back(a);
        } else if (opt == "--pad" && verb == "render") {
            if (v == "pot") {
                render.padWidth = render.padHeight = -1;
            } else if (v != "none" && !fxhost::ParseSize(v, &render.padWidth, &render.padHeight)) {
                return Usage("--pad takes pot, none or WxH");
            }
        } else if (opt == "--out" && verb == "render") {
            render.outDir = v;
        } else if (opt == "--contact-strip" && verb == "render") {
            render.contactStrip = v;
        } else if (opt == "--strip-frames" && verb == "render") {
            if (!ParseInt(v, &render.contactFrames) || render.contactFrames == 0)
                return Usage("--strip-frames takes a positive whole number");
        } else {
            return Usage("unknown option " + opt + " for " + verb);
        }
    }
    fxhost::FFGLHost::SetLogEcho(!quiet);

    if (verb == "info") return ExitCode(fxhost::DescribePlugin(plugin, std::cout, std::cerr));
    if (verb == "render") {
        // A picture input keeps its own size unless one is asked for.
        if (!sizeGiven && render.input != "performer" && !render.input.empty()) render.width = render.height = 0;
        if (render.outDir.empty() && render.contactStrip.empty())
            std::cerr << "fxhost: note: no --out or --contact-strip, frames are rendered and checked only\n";
        return ExitCode(fxhost::RenderClip(render, std::cout, std::cerr));
    }
    fxhost::BenchResult result;
    return ExitCode(fxhost::RunBench(bench, &result, std::cout, std::cerr));
}
