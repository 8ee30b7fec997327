// fxhost: loads an FFGL 2.x effect the way a VJ host does, headless.
//   fxhost info PLUGIN
//   fxhost render PLUGIN [options]
//   fxhost sheet PLUGIN --param NAME --out SHEET.png [options]
//   fxhost bench PLUGIN [options]
//   fxhost check PLUGIN [options]
// Exit codes: 0 success, 1 failure, 2 bad command line, 3 the plugin broke the host's GL state.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "host/FFGLHost.h"
#include "tools/VerbSupport.h"
#include "tools/Verbs.h"
#include "host/Video.h"
#include "platform/LeakCheck.h"

#ifndef NOX_VERSION
// Applies when the build defines no version of its own. It has to be a string literal, because
// kOverview and the --version line join it to the literals around it at compile time.
#define NOX_VERSION "0.0.0"
#endif

namespace {

// The --frames and --warmup messages are built from this constant, but the help texts below spell
// out 1000000 by hand, so a new limit has to be changed in both places.
constexpr int kMaxFrames = 1000000;
// A check has a smaller limit than the other verbs. kCheckHelp repeats the number as plain text.
constexpr int kMaxCheckFrames = 10000;
// In this file it only feeds the message for a wrong --size; ParseSize decides which sides are
// accepted.
constexpr int kMaxSide = 16384;  // the largest texture any driver offers; the driver's own limit is checked later

// Printed to stderr with exit code 2 when no verb is given, and to stdout with exit code 0 when
// help is asked for.
const char kOverview[] =
    "fxhost " NOX_VERSION
    " - a headless FFGL 2.x host\n"
    "usage:\n"
    "  fxhost info PLUGIN                 the info record and the parameter table\n"
    "  fxhost render PLUGIN [options]     render a clip through the effect (PNG frames, .mp4 or .mov)\n"
    "  fxhost sheet PLUGIN [options]      a labelled grid: one row per value of a parameter\n"
    "  fxhost bench PLUGIN [options]      milliseconds per frame\n"
    "  fxhost check PLUGIN [options]      a conformance run against the FFGL host contract (or a\n"
    "                                     folder of plugins)\n"
    "  fxhost VERB --help                 the options of one verb\n"
    "  fxhost --version\n"
    "Exit codes: 0 success, 1 failure, 2 bad command line, 3 the plugin broke the host's GL state.\n";

const char kInfoHelp[] =
    "usage: fxhost info PLUGIN [--quiet]\n"
    "  Prints the plugin's information record and its parameter table (names, display names,\n"
    "  kinds, ranges, defaults and option labels).\n"
    "  --quiet            do not echo the plugin's log\n";

// Shared by render and sheet, and printed after each verb's own heading. The 640x360 default here
// is render's; kSheetHelp states the sheet's different default in its closing parenthesis.
const char kClipOptions[] =
    "  --input SRC        performer (default, a built-in keyed dancer), a video or still ffmpeg reads\n"
    "                     (mp4, mov, ProRes 4444, JPEG, ...), a .png, a folder of PNGs, or a pattern\n"
    "                     like f_%04d.png\n"
    "  --frames N         frames to render, 1 to 1000000 (default: the whole video or sequence, or 60);\n"
    "                     a shorter input loops\n"
    "  --size WxH         output size, sides 1 to the driver's maximum (default 640x360; a picture\n"
    "                     or video input keeps its own size)\n"
    "  --fps F            frame rate; the effect's time is frame / F (default: the input video's\n"
    "                     rate, else 30); a video input is resampled to F\n"
    "  --bpm B            tempo sent with FF_SET_BEATINFO (default 120)\n"
    "  --set NAME=VALUE   a parameter by name or display name; options by label (\"50%\", \"Luma Key\")\n"
    "                     or option number; NAME=A..B ramps a range parameter from A to B over the\n"
    "                     clip; NAME=A..B@F holds A until frame F and B from frame F on, for any\n"
    "                     parameter (Material=None..Sparks@30) (repeatable)\n"
    "  --wall-clock       let the effect follow the wall clock instead of the frame time fxhost\n"
    "                     sends (renders then differ from run to run)\n"
    "  --quiet            no plugin log and no progress line\n";

// How the input texture is handed to the plugin; every verb that runs frames takes these.
const char kInputTextureOptions[] =
    "  --input-wrap W[,T] the input texture's wrap mode, for both axes or S then T: repeat (GL's\n"
    "                     default, which many hosts leave), clamp-to-edge (default), mirrored-repeat,\n"
    "                     clamp-to-border\n"
    "  --input-filter F[,MAG]  its filters: nearest, linear (default), or a mipmapped minifying\n"
    "                     filter such as linear-mipmap-linear; MAG (nearest or linear) follows F\n"
    "  --input-max-level N  its GL_TEXTURE_MAX_LEVEL, 0 to 1000 (default 0; GL's default is 1000)\n"
    "  --input-mipmaps    generate its mipmaps after every upload (glGenerateMipmap)\n"
    "  --input-format F   its internal format: rgba8 (default), srgb8-alpha8, rgba16, rgba16f,\n"
    "                     rgba32f, rgb10-a2 (the pictures are 8-bit; GL converts them)\n";

// Render's help is split in two so that the shared clip and input texture options can be printed
// between the heading and the options that only render takes.
const char kRenderHelp[] =
    "usage: fxhost render PLUGIN [options]\n"
    "  Renders a clip through the effect. The same command gives the same frames: the effect's\n"
    "  time is the frame time fxhost sends (frame / fps), unless --wall-clock.\n";
const char kRenderOnly[] =
    "  --out DEST         a folder (frame_0000.png ... and contact_strip.png), a .mp4 file (H.264,\n"
    "                     yuv420p, transparency over black) or a .mov file (ProRes 4444 with alpha)\n"
    "  --contact-strip F  where to write the contact strip (default DEST/contact_strip.png)\n"
    "  --strip-frames N   frames in the contact strip, 1 to 1000 (default 8)\n"
    "  --pad pot|none|WxH upload the input into a larger hardware texture (exercises maxUV)\n";

const char kSheetHelp[] =
    "usage: fxhost sheet PLUGIN --param NAME --out SHEET.png [options]\n"
    "  Renders the clip once per value of one parameter and lays a few moments of each run side by\n"
    "  side: one labelled row per value, one column per moment.\n"
    "  --param NAME       the parameter whose values make the rows\n"
    "  --values A,B,...   the rows (default: every option, or five steps over a range)\n"
    "  --moments N        columns, 1 to 64 (default 4), spread evenly over the clip\n"
    "  --out SHEET.png    the sheet\n"
    "  (--size is the size of one cell, default 160x90; --frames defaults to 60)\n";

// Bench lists its own --size, --frames, --input and --set instead of printing kClipOptions,
// because it does not take --fps or --bpm and its defaults differ.
const char kBenchHelp[] =
    "usage: fxhost bench PLUGIN [options]\n"
    "  Milliseconds per frame with glFinish after each frame, and the first and second\n"
    "  instantiation times. After every frame the same input is copied into the same framebuffer\n"
    "  (a pass-through draw, timed the same way): the frame is also given in copies,\n"
    "  \"frame = N copies\" (median frame / median copy). The effect's time is frame / 60 unless\n"
    "  --wall-clock. With FX_STAGE_COUNTS set, frames and copies are counted for callgrind\n"
    "  (bench/callgrind_frames).\n"
    "  --size WxH         default 1920x1080\n"
    "  --frames N         timed frames, 1 to 1000000 (default 120)\n"
    "  --warmup N         untimed frames first, 0 to 1000000 (default 10, or 60 with --live)\n"
    "  --input SRC        as for render (the first 8 frames loop)\n"
    "  --set NAME=VALUE   as for render\n"
    "  --input-upload once|every-frame  once (default): each of the 8 pictures in a texture of its\n"
    "                     own, uploaded before the run; every-frame: one texture, the next picture\n"
    "                     uploaded into it (glTexSubImage2D) before each frame, as a live host does;\n"
    "                     the upload is not timed\n"
    "  --live             a scripted performance after the warm-up: every option of every option\n"
    "                     parameter in turn, every range parameter to its ends and back, then a host\n"
    "                     resize, each held for --hold frames. Per change it prints the worst of the\n"
    "                     first 2 frames after it over the median of the settled frames after it,\n"
    "                     then the frame-time percentiles of the whole run and whether the driver's\n"
    "                     shader cache was on (MESA_SHADER_CACHE_DISABLE=true switches Mesa's off)\n"
    "  --hold N           frames each change of --live is held, 3 to 1000 (default 8)\n"
    "  --driver-cache empty|off|warm|as-is  the driver's shader cache for the run (Mesa, Linux):\n"
    "                     a fresh cache folder, the cache off, a fresh folder a first unreported\n"
    "                     run has filled, or the environment's (default); a run in a child process\n"
    "  --noop-frame yes|no  also time the frame under Mesa's no-op driver, the CPU side alone\n"
    "                     (GALLIUM_NOOP=1, a child process; default yes, not with --live)\n"
    "  --count-calls yes|no  count a steady frame's GL calls, draws and heap allocations (default yes)\n"
    "  --json FILE        also write the results as JSON\n"
    "  --wall-clock       as for render\n"
    "  --quiet            do not echo the plugin's log\n";

const char kCheckHelp[] =
    "usage: fxhost check PLUGIN|FOLDER [options]\n"
    "  Runs any FFGL 2.x plugin (effect, source or mixer) through the host contract and prints\n"
    "  one line per check (PASS, FAIL, WARN or SKIP, its name, and what was seen), then\n"
    "  \"N passed, M failed, K warnings\". FAIL: against the FFGL contract or what every host\n"
    "  relies on. WARN: robustness beyond it (records and values no host sends). SKIP: left out\n"
    "  for the plugin's type, or cannot be judged. Each group, and each call that may crash a\n"
    "  plugin, runs in a process of its own, so a crash or a hang costs that much only. A folder\n"
    "  checks each plugin file in it in turn and ends with one table.\n"
    "  Groups: info, parameters, lifecycle, frames, hostile, automation, resources.\n"
    "  --size WxH         frame size (default 320x180)\n"
    "  --frames N         frames per run, 1 to 10000 (default 30)\n"
    "  --seed N           the random parameter automation's seed, 0 to 4294967295 (default: a\n"
    "                     new one each run, printed on the automation line)\n"
    "  --strictness L     what fails the run: report (nothing), contract (a FAIL; default),\n"
    "                     robust (a FAIL or a WARN), realtime (as robust, and a heap allocation\n"
    "                     or a GPU stall in a steady frame is a WARN)\n"
    "  --json FILE        also write the results as JSON\n"
    "  --junit FILE       also write the results as JUnit XML\n"
    "  --only G1,G2       run only these groups\n"
    "  --timeout S        seconds one plugin call may take, 1 to 3600 (default 60); frames may\n"
    "                     take four times the dearest frame seen so far when that is longer. A\n"
    "                     call past it that answers is slow: a WARN with its time\n"
    "  --hang-after S     seconds with no answer before the plugin counts as hung, a FAIL\n"
    "                     (default ten times --timeout)\n"
    "  --budget S         seconds for one plugin's whole run (default 1800); what it leaves no\n"
    "                     time for is listed as left out\n"
    "  --set NAME=VALUE   automation replays these settings (as for render) instead of random\n"
    "                     changes: a failing automation prints the --set list that repeats it\n"
    "  Exit codes: 0 nothing failed the run, 1 something did, 2 bad command line, no FFGL\n"
    "  plugin, or a folder with none.\n";

// Turns a verb's outcome into the process exit code promised in the help. An outcome without a
// case of its own counts as a plain failure, 1, so a new one that needs a distinct code must be
// added here and in the help text.
int ExitCode(fxhost::Outcome outcome) {
    switch (outcome) {
        case fxhost::Outcome::Ok: return 0;
        case fxhost::Outcome::StateViolations: return 3;
        case fxhost::Outcome::BadArgument: return 2;
        default: return 1;
    }
}

// Reads a whole decimal number within lo to hi, both included. On failure *value keeps what it
// held, which matters because callers pass option fields directly and those hold the defaults.
bool ParseInt(const std::string& text, int lo, int hi, int* value) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise make a good number fail.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // An empty text needs its own test: strtol then leaves end at the terminator, which looks like
    // a complete parse. With "12x" end stops at the x, so it is refused. A number too large for
    // long comes back clamped with errno set, which matters where long is no wider than int.
    if (text.empty() || *end != '\0' || errno || v < lo || v > hi) return false;
    *value = static_cast<int>(v);
    return true;
}

// Like ParseInt, but for a fraction above 0 and up to hi, and *value is again written only on
// success. It does not need errno: an overflowing number comes back as infinity, which is above
// hi.
bool ParseNumber(const std::string& text, double hi, double* value) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // Written as !(v > 0.0) instead of v <= 0.0 so that "nan" is refused too, since every ordered
    // comparison with NaN is false.
    if (text.empty() || *end != '\0' || !(v > 0.0) || v > hi) return false;
    *value = v;
    return true;
}

std::string Lower(std::string s) {
    // tolower is undefined for negative values other than EOF, and char may be signed, so a byte
    // above 0x7F must pass through unsigned char first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Ignores case in s only, so tail must be given in lower case: "CLIP.PNG" ends with ".png", but
// nothing would match a tail of ".PNG".
bool EndsWith(const std::string& s, const std::string& tail) {
    // The length test must come first: with s shorter than tail the subtraction would wrap round
    // to a huge position and substr would throw.
    return s.size() >= tail.size() && Lower(s.substr(s.size() - tail.size())) == tail;
}

// Media files fxhost cannot write: an --out naming one would otherwise become a folder.
bool NamesUnwritableMedia(const std::string& path) {
    // .mp4 and .mov are absent because render's --out takes them. The entries are in lower case,
    // as EndsWith requires.
    for (const char* ext : {".png", ".jpg", ".jpeg", ".gif", ".avi", ".mkv", ".webm", ".m4v", ".mxf", ".tif", ".tiff"})
        if (EndsWith(path, ext)) return true;
    return false;
}

// The effect follows the frame time fxhost sends only with FX_DEMO_CLOCK set before it loads.
void ChooseClock(bool wallClock) {
#ifdef _WIN32
    // With an empty value _putenv_s removes the variable, which matches unsetenv in the other
    // branch.
    _putenv_s("FX_DEMO_CLOCK", wallClock ? "" : "1");
#else
    // The variable is removed and not just left alone, so --wall-clock also works when the
    // caller's environment already sets it. The last argument of setenv replaces any value that is
    // there.
    if (wallClock)
        unsetenv("FX_DEMO_CLOCK");
    else
        setenv("FX_DEMO_CLOCK", "1", 1);
#endif
}

// RunCommand asks this before turning on the progress line, so a redirected stderr gets none.
bool StderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

// Keeps the verb so that each command-line mistake is reported in the same form and points to that
// verb's help. It can only be made once the verb is known to be valid.
class CommandLine {
public:
    CommandLine(std::string verb) : verb_(std::move(verb)) {}
    // One line naming the argument and what it should be; the exit code of a command-line mistake.
    int Mistake(const std::string& argument, const std::string& expected) const {
        // For example, "--fps 0" given to render prints: fxhost render: --fps 0: expected a frame
        // rate above 0 and up to 1000 (fxhost render --help).
        std::cerr << "fxhost " << verb_ << ": " << argument << ": " << expected << " (fxhost " << verb_ << " --help)\n";
        return 2;
    }

private:
    std::string verb_;
};

// Carries out one command and returns its exit code. It settles help and version first, then the
// verb, the plugin path and the options, and only then sets up the log and the clock and calls the
// verb. A mistake on the command line therefore returns 2 before any verb has started. Its locals
// are gone when it returns, which main relies on for the leak check.
int RunCommand(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << kOverview;
        return 2;
    }
    const std::string verb = argv[1];
    if (verb == "--help" || verb == "-h" || verb == "help") {
        // "fxhost help render" prints render's options. With no second word, or one that is not a
        // verb, the general text is printed and the exit code is still 0.
        const std::string about = argc > 2 ? argv[2] : "";
        if (about == "info")
            std::cout << kInfoHelp;
        else if (about == "render")
            std::cout << kRenderHelp << kClipOptions << kInputTextureOptions << kRenderOnly;
        else if (about == "sheet")
            std::cout << kSheetHelp << kClipOptions << kInputTextureOptions;
        else if (about == "bench")
            std::cout << kBenchHelp << kInputTextureOptions;
        else if (about == "check")
            std::cout << kCheckHelp;
        else
            std::cout << kOverview;
        return 0;
    }
    if (verb == "--version" || verb == "version") {
        std::cout << "fxhost " NOX_VERSION " (Nox SmearTracer)\n";
        return 0;
    }
    // Past this point verb is one of these five. The help loop below relies on it, as its last
    // else stands for bench. A new verb has to be added here, in both help chains and in the
    // dispatch at the end.
    if (verb != "info" && verb != "render" && verb != "sheet" && verb != "bench" && verb != "check") {
        std::cerr << "fxhost: \"" << verb << "\": expected a verb: info, render, sheet, bench or check (fxhost --help)\n";
        return 2;
    }
    const CommandLine cli(verb);
    // Help is looked for before anything else is checked, so "fxhost render --help" works without
    // a plugin and also next to a wrong option. The scan does not tell options from values, so a
    // value that is exactly -h prints the help as well.
    for (int i = 2; i < argc; ++i)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            if (verb == "info")
                std::cout << kInfoHelp;
            else if (verb == "render")
                std::cout << kRenderHelp << kClipOptions << kInputTextureOptions << kRenderOnly;
            else if (verb == "sheet")
                std::cout << kSheetHelp << kClipOptions << kInputTextureOptions;
            else if (verb == "check")
                std::cout << kCheckHelp;
            else
                std::cout << kBenchHelp << kInputTextureOptions;
            return 0;
        }
    if (argc < 3) return cli.Mistake("PLUGIN", "missing: expected the plugin file after \"" + verb + "\"");
    const std::string plugin = argv[2];
    // Catches a forgotten plugin: in "fxhost render --out clips" the second word would otherwise
    // be taken as the path and "clips" as an option.
    if (plugin.empty() || plugin[0] == '-') return cli.Mistake(plugin, "expected the plugin file before any option");

    // All four option sets are filled side by side while parsing, and the verb at the end picks
    // the one it needs. That spares the parser a branch per verb wherever an option is shared.
    fxhost::RenderOptions render;
    fxhost::BenchOptions bench;
    fxhost::SheetOptions sheet;
    fxhost::CheckOptions check;
    // SheetOptions is missing here because it gets the plugin through sheet.render, which is
    // copied from render once parsing is done.
    render.plugin = bench.plugin = check.plugin = plugin;
    bool quiet = false, sizeGiven = false, wallClock = false;
    // The size of one cell. It is set before the loop so that a --size on the command line
    // replaces it.
    if (verb == "sheet") render.width = 160, render.height = 90;

    // Each option goes through two steps. The first chain decides whether this verb takes the
    // option and what its value should be; the second reads the value. An option with a value
    // needs an entry in both: without the first it is reported as unknown, and without the second
    // its value is silently dropped.
    for (int i = 3; i < argc; ++i) {
        const std::string opt = argv[i];
        const bool clip = verb == "render" || verb == "sheet";
        // Options that shape a run through the effect; a check chooses its own.
        const bool run = verb != "info" && verb != "check";
        // Accepted for every verb. Options without a value have to be handled before the chain
        // below, which ends in taking the next argument as a value.
        if (opt == "--quiet") {
            quiet = true;
            continue;
        }
        if (opt == "--wall-clock" && run) {
            wallClock = true;
            continue;
        }
        // Collects bench's options as they were typed, with the value added further down. It comes
        // after --quiet and --wall-clock have been dealt with, so the list holds neither, and
        // before --live, so that one is in it.
        if (verb == "bench") bench.arguments.push_back(opt);
        if (opt == "--live" && verb == "bench") {
            bench.live = true;
            continue;
        }
        if (opt == "--input-mipmaps" && run) {
            // Both copies need the flag, because a later input texture option copies the whole of
            // render.inputTexture over bench's. With "--input-mipmaps --input-wrap repeat", a flag
            // set only in bench would be lost in that copy.
            render.inputTexture.generateMipmaps = bench.inputTexture.generateMipmaps = true;
            continue;
        }
        // What each option takes, for the message when its value is missing or wrong.
        std::string expected;
        // The verb is part of each test, so an option of another verb ends up in the last else as
        // unknown. The check form of --frames must come before the general one, which would also
        // match and name the wrong limit.
        if (opt == "--input" && run)
            expected = "expected performer, a video, a picture, a folder or a pattern";
        else if (opt == "--frames" && verb == "check")
            expected = "expected a whole number from 1 to " + std::to_string(kMaxCheckFrames);
        else if (opt == "--frames" && verb != "info")
            expected = "expected a whole number from 1 to " + std::to_string(kMaxFrames);
        else if (opt == "--size" && verb != "info")
            expected = "expected WxH with sides from 1 to " + std::to_string(kMaxSide) + ", e.g. 640x360";
        else if (opt == "--set" && (run || verb == "check"))
            expected = "expected NAME=VALUE, NAME=A..B or NAME=A..B@FRAME";
        else if (run && !fxhost::InputTextureOptionExpects(opt).empty())
            expected = fxhost::InputTextureOptionExpects(opt);
        else if (opt == "--input-upload" && verb == "bench")
            expected = "expected once or every-frame";
        else if (opt == "--fps" && clip)
            expected = "expected a frame rate above 0 and up to 1000";
        else if (opt == "--bpm" && clip)
            expected = "expected a tempo above 0 and up to 1000";
        else if (opt == "--out" && verb == "render")
            expected = "expected a folder, a .mp4 or a .mov file";
        else if (opt == "--out" && verb == "sheet")
            expected = "expected a .png file";
        else if (opt == "--contact-strip" && verb == "render")
            expected = "expected a .png file";
        else if (opt == "--strip-frames" && verb == "render")
            expected = "expected a whole number from 1 to 1000";
        else if (opt == "--pad" && verb == "render")
            expected = "expected pot, none or WxH";
        else if (opt == "--warmup" && verb == "bench")
            expected = "expected a whole number from 0 to " + std::to_string(kMaxFrames);
        else if (opt == "--param" && verb == "sheet")
            expected = "expected a parameter name";
        else if (opt == "--values" && verb == "sheet")
            expected = "expected values separated by commas, e.g. 0,0.5,1";
        else if (opt == "--moments" && verb == "sheet")
            expected = "expected a whole number from 1 to 64";
        else if (opt == "--json" && (verb == "check" || verb == "bench"))
            expected = "expected a file for the JSON report";
        else if (opt == "--junit" && verb == "check")
            expected = "expected a file for the JUnit XML report";
        else if (opt == "--seed" && verb == "check")
            expected = "expected a whole number from 0 to 4294967295";
        else if (opt == "--strictness" && verb == "check")
            expected = "expected report, contract, robust or realtime";
        else if (opt == "--hold" && verb == "bench")
            expected = "expected a whole number from 3 to 1000";
        else if (opt == "--driver-cache" && verb == "bench")
            expected = "expected empty, off, warm or as-is";
        else if ((opt == "--noop-frame" || opt == "--count-calls") && verb == "bench")
            expected = "expected yes or no";
        else if (opt == "--only" && verb == "check")
            expected = "expected groups separated by commas: info, parameters, lifecycle, frames, hostile, automation, "
                       "resources";
        else if (opt == "--timeout" && verb == "check")
            expected = "expected a whole number of seconds from 1 to 3600";
        else if (opt == "--hang-after" && verb == "check")
            expected = "expected a whole number of seconds from 1 to 86400";
        else if (opt == "--budget" && verb == "check")
            expected = "expected a whole number of seconds from 1 to 604800";
        else if ((opt == "--child-group" || opt == "--child-trace") && verb == "check")
            expected = "for fxhost's own child processes";
        else
            return cli.Mistake(opt, verb == "info" ? "info takes only --quiet" : "unknown option for " + verb);
        // Tested after the chain, so an unknown option at the end of the line is reported as
        // unknown and not as lacking a value.
        if (i + 1 >= argc) return cli.Mistake(opt, "missing value: " + expected);
        // Whatever comes next is the value, even when it starts with a dash, so that "--values
        // -1,1" can be written. Advancing i here keeps the loop from reading the value as an
        // option.
        const std::string v = argv[++i];
        const std::string arg = opt + " " + v;
        // With the option added above, this keeps name and value next to each other in the list.
        if (verb == "bench") bench.arguments.push_back(v);

        // From here on most tests look at the name alone, since the first chain has already
        // refused the option for verbs that do not take it.
        if (opt == "--input") {
            if (v.empty()) return cli.Mistake(arg, expected);
            render.input = bench.input = v;
        } else if (opt == "--frames") {
            int n = 0;
            if (!ParseInt(v, 1, verb == "check" ? kMaxCheckFrames : kMaxFrames, &n)) return cli.Mistake(arg, expected);
            // Given twice, an option like this keeps its last value; --set is different and adds
            // up.
            render.frames = bench.frames = check.frames = n;
        } else if (opt == "--size") {
            int w = 0, h = 0;
            if (!fxhost::ParseSize(v, &w, &h)) return cli.Mistake(arg, expected);
            render.width = bench.width = check.width = w;
            render.height = bench.height = check.height = h;
            // Remembered because the width and height alone cannot show whether the size was asked
            // for, and render drops its default size for a picture or video input.
            sizeGiven = true;
        } else if (opt == "--set") {
            fxhost::Assignment a;
            if (!fxhost::ParseAssignment(v, &a)) return cli.Mistake(arg, expected);
            // Every --set is kept, in command-line order, so one command can set several
            // parameters.
            render.sets.push_back(a);
            bench.sets.push_back(a);
            check.sets.push_back(a);
        } else if (!fxhost::InputTextureOptionExpects(opt).empty()) {
            if (!fxhost::ParseInputTextureOption(opt, v, &render.inputTexture)) return cli.Mistake(arg, expected);
            // Copies the whole structure, so bench has the same texture settings as render after
            // each of these options, whatever their order.
            bench.inputTexture = render.inputTexture;
        } else if (opt == "--input-upload") {
            if (v != "once" && v != "every-frame") return cli.Mistake(arg, expected);
            bench.uploadEveryFrame = v == "every-frame";
        } else if (opt == "--fps") {
            if (!ParseNumber(v, 1000.0, &render.fps)) return cli.Mistake(arg, expected);
        } else if (opt == "--bpm") {
            // ParseNumber writes a double while render.bpm is a float, so the value goes through a
            // local first.
            double bpm = 0;
            if (!ParseNumber(v, 1000.0, &bpm)) return cli.Mistake(arg, expected);
            render.bpm = static_cast<float>(bpm);
        } else if (opt == "--out" && verb == "render") {
            // Only the listed picture and video endings are refused. Any other name is accepted,
            // with or without an ending, since it may be a folder.
            if (v.empty() || NamesUnwritableMedia(v)) return cli.Mistake(arg, expected);
            render.outDir = v;
        } else if (opt == "--out" || opt == "--contact-strip") {
            // Render's --out was taken by the branch above, so --out here is the sheet's. Both
            // this and the contact strip are single pictures and need a .png name, in upper or
            // lower case.
            if (!EndsWith(v, ".png")) return cli.Mistake(arg, expected);
            (opt == "--out" ? sheet.out : render.contactStrip) = v;
        } else if (opt == "--strip-frames") {
            if (!ParseInt(v, 1, 1000, &render.contactFrames)) return cli.Mistake(arg, expected);
        } else if (opt == "--pad") {
            if (v == "pot") {
                // The two words are stored as marks in the size fields: -1 stands for pot and 0
                // for none. ParseInt is not involved, and an explicit WxH overwrites both fields.
                render.padWidth = render.padHeight = -1;
            } else if (v == "none") {
                render.padWidth = render.padHeight = 0;
            } else if (!fxhost::ParseSize(v, &render.padWidth, &render.padHeight)) {
                return cli.Mistake(arg, expected);
            }
        } else if (opt == "--warmup") {
            // Zero is allowed here, unlike for --frames, so a run can be timed from its first
            // frame.
            if (!ParseInt(v, 0, kMaxFrames, &bench.warmup)) return cli.Mistake(arg, expected);
        } else if (opt == "--param") {
            if (v.empty()) return cli.Mistake(arg, expected);
            sheet.parameter = v;
        } else if (opt == "--values") {
            sheet.values = fxhost::Split(v, ',');
            // One empty item refuses the whole list, so a stray comma does not become a row with
            // no value.
            for (const std::string& item : sheet.values)
                if (item.empty()) return cli.Mistake(arg, expected);
        } else if (opt == "--moments") {
            if (!ParseInt(v, 1, 64, &sheet.moments)) return cli.Mistake(arg, expected);
        } else if (opt == "--json") {
            if (v.empty()) return cli.Mistake(arg, expected);
            check.json = bench.json = v;
        } else if (opt == "--junit") {
            if (v.empty()) return cli.Mistake(arg, expected);
            check.junit = v;
        } else if (opt == "--seed") {
            // ParseInt cannot read this, as the largest seed does not fit a 32-bit int. The
            // leading minus is tested because strtoull accepts one and wraps the number round:
            // "-18446744073709551615" would come back as 1 with no error and pass the range test.
            char* end = nullptr;
            errno = 0;
            const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
            if (v.empty() || v[0] == '-' || *end != '\0' || errno || n > 4294967295ull) return cli.Mistake(arg, expected);
            check.seed = n;
            // Recorded apart from the number because 0 is a seed like any other and so cannot mean
            // that none was given.
            check.seedGiven = true;
        } else if (opt == "--strictness") {
            if (!fxhost::ParseStrictness(v, &check.strictness)) return cli.Mistake(arg, expected);
        } else if (opt == "--hold") {
            if (!ParseInt(v, 3, 1000, &bench.hold)) return cli.Mistake(arg, expected);
        } else if (opt == "--driver-cache") {
            if (v != "empty" && v != "off" && v != "warm" && v != "as-is") return cli.Mistake(arg, expected);
            bench.driverCache = v;
        } else if (opt == "--noop-frame" || opt == "--count-calls") {
            if (v != "yes" && v != "no") return cli.Mistake(arg, expected);
            (opt == "--noop-frame" ? bench.noopFrame : bench.countCalls) = v == "yes";
        } else if (opt == "--only") {
            check.only = fxhost::Split(v, ',');
            // The search compares iterators from separate CheckGroups() calls, which is valid only
            // as long as each call returns the same container by reference. Returning a copy would
            // break it.
            for (const std::string& group : check.only)
                if (std::find(fxhost::CheckGroups().begin(), fxhost::CheckGroups().end(), group) ==
                    fxhost::CheckGroups().end())
                    return cli.Mistake(arg, expected);
        } else if (opt == "--timeout") {
            if (!ParseInt(v, 1, 3600, &check.timeoutSeconds)) return cli.Mistake(arg, expected);
        } else if (opt == "--hang-after") {
            if (!ParseInt(v, 1, 86400, &check.hangSeconds)) return cli.Mistake(arg, expected);
        } else if (opt == "--budget") {
            if (!ParseInt(v, 1, 604800, &check.budgetSeconds)) return cli.Mistake(arg, expected);
        } else if (opt == "--child-group") {
            // This and --child-trace are left out of kCheckHelp, since they are meant for the
            // processes fxhost starts itself.
            check.childGroup = v;
        } else if (opt == "--child-trace") {
            check.childTrace = static_cast<std::uintptr_t>(std::strtoull(v.c_str(), nullptr, 10));
        }
    }
    // The options a sheet cannot do without are checked after the loop, because they may come in
    // any order.
    if (verb == "sheet" && sheet.parameter.empty())
        return cli.Mistake("--param", "missing: expected the parameter whose values make the rows");
    if (verb == "sheet" && sheet.out.empty()) return cli.Mistake("--out", "missing: expected the sheet's .png file");

    // Set before any verb is called, so that it already holds when the plugin writes its first log
    // line. TerminalSafe turns control characters into visible text: an escape byte, 0x1B, is
    // shown as \x1b and cannot steer the terminal.
    fxhost::FFGLHost::SetLogEcho(!quiet, &fxhost::TerminalSafe);
    // Info runs no frames, so it returns before ChooseClock and leaves FX_DEMO_CLOCK as the
    // environment has it.
    if (verb == "info") return ExitCode(fxhost::DescribePlugin(plugin, std::cout, std::cerr));
    // Must come before the calls below, which load the plugin. A check does not take --wall-clock,
    // so wallClock is false there and it runs on the frame time.
    ChooseClock(wallClock);
    if (verb == "check") {
        // The report is the output; the plugin's own log would bury it.
        fxhost::FFGLHost::SetLogEcho(false);
        // The echo has just been turned off whatever the command line said, so --quiet makes no
        // difference to a check.
        return ExitCode(fxhost::RunChecks(check, std::cout, std::cerr));
    }
    render.progress = !quiet && StderrIsTerminal();
    if (verb == "render" || verb == "sheet") {
        // A picture or video input keeps its own size unless one is asked for.
        if (!sizeGiven && verb == "render" && render.input != "performer" && !render.input.empty())
            render.width = render.height = 0;
        if (verb == "sheet") {
            // --frames accepts nothing below 1, so a count of 0 or less means it was not given.
            // Only the built-in performer gets 60 here; for another input the count is passed on
            // as it is.
            if (render.frames <= 0 && (render.input == "performer" || render.input.empty())) render.frames = 60;
            // The copy has to come after the last change to render, including progress and frames,
            // or the sheet would run with old settings.
            sheet.render = render;
            return ExitCode(fxhost::RenderSheet(sheet, std::cout, std::cerr));
        }
        const fxhost::Outcome outcome = fxhost::RenderClip(render, std::cout, std::cerr);
        // A clip without a destination is allowed and still exits with 0. The note keeps a
        // forgotten --out from passing unnoticed, and goes to stderr so that stdout holds only the
        // verb's own output.
        if (outcome == fxhost::Outcome::Ok && render.outDir.empty() && render.contactStrip.empty())
            std::cerr << "fxhost: note: no --out or --contact-strip, so the frames were rendered and checked only\n";
        return ExitCode(outcome);
    }
    fxhost::BenchResult result;
    return ExitCode(fxhost::RunBench(bench, &result, std::cout, std::cerr));
}

}  // namespace

int main(int argc, char** argv) {
    // The work is in a function of its own so that its option sets and strings are destroyed
    // before the leak check; locals of main would still be alive at that point.
    const int code = RunCommand(argc, argv);
    // The verb has returned: the plugin is unloaded and the GL context is gone.
    platform::LeakCheckNow();
    return code;
}
