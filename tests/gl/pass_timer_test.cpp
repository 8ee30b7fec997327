// The pass timing report: one line per 30 completed frames with the eight stage labels, and no
// GL object at all while the switch is off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "GLObjects.h"
#include "GLTestContext.h"
#include "diagnostics/PassTimer.h"

using noxtest::GLTest;

namespace {
std::string ReadAll(std::FILE* f) {
    std::string text;
    std::rewind(f);
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) text += buf;
    return text;
}
void TimedFrame() {
    for (int slot = 0; slot < zirod::kPassSlots; ++slot) zirod::BeginPassTimer(slot);
    zirod::ReportPassTimes();
}
}  // namespace

TEST_F(GLTest, PassTimesOffCreatesNothingAndWritesNothing) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    zirod::SetPassTimesEnabledForTesting(false, out);
    int queriesBefore = 0;
    for (GLuint n = 1; n < 256; ++n) queriesBefore += glIsQuery(n) ? 1 : 0;
    for (int i = 0; i < 30; ++i) TimedFrame();
    int queriesAfter = 0;
    for (GLuint n = 1; n < 256; ++n) queriesAfter += glIsQuery(n) ? 1 : 0;
    EXPECT_EQ(queriesAfter, queriesBefore);
    EXPECT_EQ(ReadAll(out), "");
    std::fclose(out);
}

TEST_F(GLTest, PassTimesReportEveryThirtyFrames) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    zirod::SetPassTimesEnabledForTesting(true, out);
    for (int i = 0; i < 29; ++i) TimedFrame();
    EXPECT_EQ(ReadAll(out), "");
    TimedFrame();
    std::string text = ReadAll(out);
    EXPECT_EQ(text.rfind("passes ms: stab ", 0), 0u) << text;
    for (const char* label : {" fields ", " hist ", " pre ", " state ", " main ", " blit ", " debris "})
        EXPECT_NE(text.find(label), std::string::npos) << label;
    for (int i = 0; i < 30; ++i) TimedFrame();
    text = ReadAll(out);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    zirod::SetPassTimesEnabledForTesting(false, nullptr);
    std::fclose(out);
}
