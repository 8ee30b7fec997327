// The built plugin loaded once per test process through the host library, with a GL context,
// exactly as a VJ host loads it. Helpers render small frames through an instance.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/FFGLHost.h"
#include "host/Frames.h"
#include "gl/GLTestContext.h"
#include "host/GLContext.h"
#include "host/Image.h"

namespace noxtest {

// The plugin suite shares the one context of the GL suite's helper.
inline fxhost::GLContext& PluginContext() { return SharedContext(); }

// The process's one host; LoadedPlugin() loads the plugin into it on first use.
inline fxhost::FFGLHost& PluginHost() {
    static fxhost::FFGLHost host;
    return host;
}

inline fxhost::FFGLHost& LoadedPlugin() {
    fxhost::FFGLHost& host = PluginHost();
    if (!host.IsLoaded()) {
        // Frames follow the host's set-time calls, so pictures are reproducible.
        static char demoClock[] = "FX_DEMO_CLOCK=1";
        putenv(demoClock);
        std::string err;
        if (!host.Load(NOX_PLUGIN_PATH, &err)) ADD_FAILURE() << "loading " << NOX_PLUGIN_PATH << ": " << err;
    }
    return host;
}

// A solid or keyed test picture: a disc of colour (r, g, b) and alpha a on transparent black.
inline fxhost::Image KeyedDisc(int w, int h, float cx, float cy, float radius, std::uint8_t r = 230,
                               std::uint8_t g = 180, std::uint8_t b = 90) {
    fxhost::Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float dx = (x + 0.5f) - cx, dy = (y + 0.5f) - cy;
            if (dx * dx + dy * dy <= radius * radius) {
                std::uint8_t* p = img.Pixel(x, y);
                p[0] = r;
                p[1] = g;
                p[2] = b;
                p[3] = 255;
            }
        }
    return img;
}

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(PluginContext().Valid());
        host = &LoadedPlugin();
        ASSERT_TRUE(host->IsLoaded());
        host->ClearViolations();
        fxhost::FFGLHost::TakeLogLines();
    }
    void TearDown() override {
        for (FFInstanceID id : instances) host->Deinstantiate(id);
        instances.clear();
        input.Release();
        output.Release();
        EXPECT_TRUE(host->Violations().empty()) << JoinViolations();
    }
    std::string JoinViolations() const {
        std::string s;
        for (const auto& v : host->Violations()) s += v + "\n";
        return s;
    }
    FFInstanceID Instantiate(int w, int h) {
        FFInstanceID id = host->Instantiate({0, 0, static_cast<FFUInt32>(w), static_cast<FFUInt32>(h)});
        if (id) instances.push_back(id);
        return id;
    }
    void Deinstantiate(FFInstanceID id) {
        for (auto it = instances.begin(); it != instances.end(); ++it)
            if (*it == id) {
                instances.erase(it);
                break;
            }
        host->Deinstantiate(id);
    }
    // Renders one frame of `picture` at the output size (w, h); the host-side viewport covers it.
    bool RenderFrame(FFInstanceID id, const fxhost::Image& picture, int w, int h, fxhost::Image* out,
                     int hardwareW = 0, int hardwareH = 0) {
        if (!output.Create(w, h) || !input.Upload(picture, hardwareW, hardwareH)) return false;
        output.BindForPlugin();
        bool ok = host->ProcessOpenGL(id, {input.Record()}, output.Framebuffer());
        if (out) *out = output.Read();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return ok;
    }

    fxhost::FFGLHost* host = nullptr;
    fxhost::InputTexture input;
    fxhost::OutputTarget output;
    std::vector<FFInstanceID> instances;
};

}  // namespace noxtest
