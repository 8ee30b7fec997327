// nox_soak: runs the plugin for many frames the way a long show does, on two GL contexts, and
// checks that nothing builds up. Every few frames parameters change at random (every parameter
// of the plugin's own table, by index, within its range or among its options, now and then a
// value the plugin must refuse); every few hundred frames the viewport and the render scale
// change and an instance is released and a new one created. Every call is checked by the host
// (no GL error pending, the host's GL state handed back); GL objects are counted on both
// contexts before the first instance and after the last one is released.
//
// Memory: every 50 frames the soak takes the bytes the allocator has handed out and not taken back
// (in use) and the process's resident pages, and prints them every 250. Resident memory is no
// measure of a leak: it climbs for thousands of frames as the heap fragments and the GL driver
// grows its caches to their high-water marks, and then holds. In-use bytes after the warm-up are
// held to a bound instead: their mean over the second half of the rest of the run may exceed
// that over the first half by at most --growth-mib (runs with fewer than 1000 frames after the
// warm-up are too short to judge).
//
//   nox_soak [--frames N] [--size WxH] [--seed S] [--plugin PATH] [--warm-up N] [--growth-mib M]
//
// Exits 0 when every call passed its checks, both contexts end with the objects they started
// with, and in-use memory after frame --warm-up (default: a fifth of the run) grew no more than
// --growth-mib (default 16); 1 otherwise.
#include <GL/glew.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gl/GLObjects.h"
#include "host/FFGLHost.h"
#include "host/Frames.h"
#include "host/GLContext.h"
#include "host/Image.h"

#if defined(__SANITIZE_ADDRESS__)
#define NOX_SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NOX_SOAK_ASAN 1
#endif
#endif
#ifdef NOX_SOAK_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace {

struct Options {
    int frames = 10000;
    int width = 96, height = 54;
    unsigned seed = 1;
    std::string plugin = NOX_PLUGIN_PATH;
    int warmUp = -1;  // a fifth of the frames
    double growthMiB = 16.0;
};

bool ParseArgs(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--frames" && hasValue) {
            o->frames = std::atoi(argv[++i]);
        } else if (a == "--size" && hasValue) {
            if (std::sscanf(argv[++i], "%dx%d", &o->width, &o->height) != 2) return false;
        } else if (a == "--seed" && hasValue) {
            o->seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--plugin" && hasValue) {
            o->plugin = argv[++i];
        } else if (a == "--warm-up" && hasValue) {
            o->warmUp = std::atoi(argv[++i]);
        } else if (a == "--growth-mib" && hasValue) {
            o->growthMiB = std::atof(argv[++i]);
        } else {
            return false;
        }
    }
    if (o->warmUp < 0) o->warmUp = o->frames / 5;
    return o->frames > 0 && o->warmUp < o->frames && o->growthMiB > 0.0 && o->width >= 1 && o->height >= 1 && o->width <= 4096 && o->height <= 4096;
}

// Resident set size in MiB (Linux), or -1 when unknown.
double ResidentMiB() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1.0;
    long pages = 0, resident = 0;
    const int n = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    if (n != 2) return -1.0;
    return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

// Bytes handed out by the allocator and not yet freed, in MiB: the heap's used chunks plus the
// blocks it mapped on their own (glibc), or the sanitizer allocator's count in an ASan build.
double InUseMiB() {
#ifdef NOX_SOAK_ASAN
    const double bytes = static_cast<double>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 m = mallinfo2();
    const double bytes = static_cast<double>(m.uordblks) + static_cast<double>(m.hblkhd);
#endif
    return bytes / (1024.0 * 1024.0);
}

// A keyed figure that walks back and forth, so motion, physics and inertia keep working.
fxhost::Image Figure(int w, int h, int frame) {
    fxhost::Image img(w, h);
    const float phase = static_cast<float>(frame % 240) / 240.0f;
    const float cx = w * (0.2f + 0.6f * (phase < 0.5f ? 2 * phase : 2 - 2 * phase));
    const float cy = h * 0.55f, rx = w * 0.1f, ry = h * 0.35f;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float dx = (x + 0.5f - cx) / rx, dy = (y + 0.5f - cy) / ry;
            const float a = std::fmax(0.0f, std::fmin(1.0f, (1.0f - std::sqrt(dx * dx + dy * dy)) * 4.0f));
            std::uint8_t* p = img.Pixel(x, y);
            p[0] = static_cast<std::uint8_t>(200 * a);
            p[1] = static_cast<std::uint8_t>((60 + (x * 3) % 120) * a);
            p[2] = static_cast<std::uint8_t>(120 * a);
            p[3] = static_cast<std::uint8_t>(255 * a);
        }
    return img;
}

struct Slot {
    fxhost::GLContext* context = nullptr;
    FFInstanceID id = nullptr;
    double time = 0.0;
};

class Soak {
public:
    explicit Soak(const Options& o) : o_(o), rng_(o.seed) {}

    int Run() {
        std::string err;
        for (auto* c : {&contexts_[0], &contexts_[1]})
            if (!c->Create(&err)) return Fail("GL context: " + err);
        if (!host_.Load(o_.plugin, &err)) return Fail("loading " + o_.plugin + ": " + err);
        if (!host_.QueryParameters(&params_, nullptr, &err)) return Fail("parameter table: " + err);
        for (int c = 0; c < 2; ++c) {
            contexts_[c].MakeCurrent();
            baseline_[c] = noxtest::CountGLObjects();
            if (!outputs_[c].Create(o_.width, o_.height, &err)) return Fail("output: " + err);
            outputs_[c].BindForPlugin();  // the viewport covers the output until the host changes it
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
        Sample(0);  // loaded, before the first instance

        // Two instances on the first context, one on the second.
        for (int c : {0, 0, 1}) Create(c);
        // One process call per frame, round robin over the instances, so N frames cost N calls
        // whatever the number of instances; both contexts take turns.
        for (int frame = 0; frame < o_.frames; ++frame) {
            if (frame % 3 == 0) ChangeParameters();
            if (frame % 250 == 125) ChangeViewportAndScale();
            if (frame % 400 == 399) Replace();
            if (slots_.empty()) return Fail("no instance left");
            Slot& s = slots_[static_cast<std::size_t>(frame) % slots_.size()];
            const int c = s.context == &contexts_[0] ? 0 : 1;
            contexts_[c].MakeCurrent();
            const fxhost::Image picture = Figure(o_.width, o_.height, frame);
            if (!inputs_[c].Upload(picture, o_.width + (c ? 8 : 0), o_.height, &err)) return Fail("input: " + err);
            s.time += (frame % 997 == 500) ? -2.0 : 1.0 / 60.0;  // now and then the host clock jumps back
            host_.SetTime(s.id, s.time);
            host_.SetBeatInfo(s.id, 120.0f, static_cast<float>(frame % 120) / 120.0f);
            glBindFramebuffer(GL_FRAMEBUFFER, outputs_[c].Framebuffer());
            if (!host_.ProcessOpenGL(s.id, {inputs_[c].Record()}, outputs_[c].Framebuffer())) ++failedFrames_;
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            if (!host_.Violations().empty()) {
                for (const auto& v : host_.Violations())
                    if (violations_.size() < 20) violations_.push_back("frame " + std::to_string(frame) + ": " + v);
                violationCount_ += static_cast<long>(host_.Violations().size());
                host_.ClearViolations();
            }
            if ((frame + 1) % kSamplePeriod == 0 || frame + 1 == o_.frames) Sample(frame + 1);
        }

        while (!slots_.empty()) Release(slots_.size() - 1);
        noxtest::GLObjectCounts after[2];
        for (int c = 0; c < 2; ++c) {
            contexts_[c].MakeCurrent();
            inputs_[c].Release();
            outputs_[c].Release();
            after[c] = noxtest::CountGLObjects();
        }
        violationCount_ += static_cast<long>(host_.Violations().size());
        for (const auto& v : host_.Violations()) violations_.push_back("release: " + v);
        std::printf("soak: after the last release: in use %.1f MiB, resident %.1f MiB\n", InUseMiB(), ResidentMiB());

        std::printf("soak: %d frames at %dx%d (one process call each), %d failed frames, %d instances created\n",
                    o_.frames, o_.width, o_.height, failedFrames_, created_);
        std::printf("soak: GL errors and state violations: %ld\n", violationCount_);
        for (const auto& v : violations_) std::printf("  %s\n", v.c_str());
        for (int c = 0; c < 2; ++c)
            std::printf("soak: context %d GL objects before %d, after %d\n", c + 1, baseline_[c].Total(),
                        after[c].Total());
        const bool objectsOk = after[0] == baseline_[0] && after[1] == baseline_[1];
        if (!objectsOk) std::printf("soak: GL objects left behind\n");
        const bool memoryOk = MemoryHeld();
        const bool ok = violationCount_ == 0 && objectsOk && failedFrames_ == 0 && memoryOk;
        std::printf("soak: %s\n", ok ? "passed" : "FAILED");
        return ok ? 0 : 1;
    }

private:
    int Fail(const std::string& why) {
        std::fprintf(stderr, "soak: %s\n", why.c_str());
        return 1;
    }
    struct MemorySample {
        int frame;
        double resident, inUse;
    };
    static constexpr int kSamplePeriod = 50;
    static constexpr int kPrintPeriod = 250;
    // The soak replaces an instance every 400 frames and changes the viewport every 250, and what
    // the driver holds follows that mix (programs freed with their last instance, compiled again
    // with the next). A stretch of at least this many frames averages over whole cycles.
    static constexpr int kShortestHalf = 500;

    void Sample(int frame) {
        const MemorySample m{frame, ResidentMiB(), InUseMiB()};
        memory_.push_back(m);
        if (frame % kPrintPeriod != 0 && frame != o_.frames) return;
        std::printf("soak: frame %5d: in use %7.1f MiB, resident %7.1f MiB, violations %ld, failed frames %d\n",
                    m.frame, m.inUse, m.resident, violationCount_, failedFrames_);
        std::fflush(stdout);
    }
    // A leak of L bytes a frame lifts the mean in-use memory of the second half of the run after
    // the warm-up above that of the first half by L times half its length; swings with the
    // instance mix average out over each half.
    bool MemoryHeld() const {
        const int half = (o_.frames - o_.warmUp) / 2;
        double sum[2] = {}, low = 1e300, high = 0.0;
        int count[2] = {};
        for (const MemorySample& m : memory_) {
            if (m.frame <= o_.warmUp) continue;
            const int h = m.frame <= o_.warmUp + half ? 0 : 1;
            sum[h] += m.inUse;
            ++count[h];
            low = std::min(low, m.inUse);
            high = std::max(high, m.inUse);
        }
        if (half < kShortestHalf || count[0] == 0 || count[1] == 0) {
            std::printf("soak: in-use memory not judged: %d frames after the warm-up, %d needed\n", 2 * half,
                        2 * kShortestHalf);
            return true;
        }
        const double first = sum[0] / count[0], second = sum[1] / count[1];
        std::printf("soak: in use after frame %d: %.1f to %.1f MiB; mean %.1f MiB over frames %d-%d, %.1f MiB over "
                    "frames %d-%d: grew %.1f MiB (bound %.1f)\n",
                    o_.warmUp, low, high, first, o_.warmUp + 1, o_.warmUp + half, second, o_.warmUp + half + 1,
                    o_.frames, second - first, o_.growthMiB);
        if (second - first <= o_.growthMiB) return true;
        std::printf("soak: in-use memory grew beyond the bound after the warm-up\n");
        return false;
    }

    int Uniform(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    float Unit() { return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng_); }

    void Create(int c) {
        contexts_[c].MakeCurrent();
        Slot s;
        s.context = &contexts_[c];
        s.id = host_.Instantiate({0, 0, static_cast<FFUInt32>(o_.width), static_cast<FFUInt32>(o_.height)});
        if (!s.id) {
            violations_.push_back("instantiation failed");
            ++violationCount_;
            return;
        }
        ++created_;
        slots_.push_back(s);
    }
    void Release(std::size_t i) {
        slots_[i].context->MakeCurrent();
        if (!host_.Deinstantiate(slots_[i].id)) {
            violations_.push_back("release failed");
            ++violationCount_;
        }
        slots_.erase(slots_.begin() + static_cast<long>(i));
    }
    // The oldest instance goes; a new one comes up on the other context.
    void Replace() {
        if (slots_.empty()) return;
        const int c = slots_.front().context == &contexts_[0] ? 1 : 0;
        Release(0);
        Create(c);
    }
    void ChangeParameters() {
        if (slots_.empty() || params_.empty()) return;
        const int changes = 1 + Uniform(2);
        for (int k = 0; k < changes; ++k) {
            Slot& s = slots_[static_cast<std::size_t>(Uniform(static_cast<int>(slots_.size())))];
            const fxhost::ParamInfo& p = params_[static_cast<std::size_t>(Uniform(static_cast<int>(params_.size())))];
            if (p.IsText() || p.name == "Render_Scale") continue;  // the scale changes on its own schedule
            float v;
            bool refused = false;
            if (Uniform(50) == 0) {
                v = std::numeric_limits<float>::quiet_NaN();
                refused = true;
            } else if (p.IsOption() && !p.elementValues.empty()) {
                v = p.elementValues[static_cast<std::size_t>(Uniform(static_cast<int>(p.elementValues.size())))];
            } else {
                v = p.min + (p.max - p.min) * Unit();
            }
            s.context->MakeCurrent();
            if (host_.SetParameter(s.id, p.index, v) == refused) {
                violations_.push_back("parameter " + p.name + (refused ? " took a NaN" : " refused a valid value"));
                ++violationCount_;
            }
        }
    }
    void ChangeViewportAndScale() {
        const int w = std::max(16, o_.width / 2 + Uniform(o_.width / 2 + 1));
        const int h = std::max(16, o_.height / 2 + Uniform(o_.height / 2 + 1));
        for (Slot& s : slots_) {
            s.context->MakeCurrent();
            host_.Resize(s.id, {0, 0, static_cast<FFUInt32>(w), static_cast<FFUInt32>(h)});
            for (const fxhost::ParamInfo& p : params_)
                if (p.name == "Render_Scale" && !p.elementValues.empty())
                    host_.SetParameter(s.id, p.index,
                                       p.elementValues[static_cast<std::size_t>(
                                           Uniform(static_cast<int>(p.elementValues.size())))]);
        }
        // The host's viewport inside its framebuffer changes too (the plugin must honour it).
        for (int c = 0; c < 2; ++c) {
            contexts_[c].MakeCurrent();
            glViewport(Uniform(4), Uniform(4), std::min(w, o_.width), std::min(h, o_.height));
        }
    }

    Options o_;
    std::mt19937 rng_;
    fxhost::GLContext contexts_[2];
    fxhost::FFGLHost host_;
    std::vector<fxhost::ParamInfo> params_;
    fxhost::InputTexture inputs_[2];
    fxhost::OutputTarget outputs_[2];
    noxtest::GLObjectCounts baseline_[2];
    std::vector<Slot> slots_;
    std::vector<std::string> violations_;
    std::vector<MemorySample> memory_;
    long violationCount_ = 0;
    int failedFrames_ = 0;
    int created_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseArgs(argc, argv, &o)) {
        std::fprintf(stderr, "usage: nox_soak [--frames N] [--size WxH] [--seed S] [--plugin PATH]\n");
        return 2;
    }
    Soak soak(o);
    return soak.Run();
}
