// The pass timing report: one line per 30 completed frames with the eight stage labels, and no
// GL object at all while the switch is off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "GLObjects.h"
#include "GLTestContext.h"
#include "diagnostics/PassTimer.h"
#include "diagnostics/StageCounts.h"

using noxtest::GLTest;

namespace {
std::string ReadAll(std::FILE* f) {
    std::string text;
    std::rewind(f);
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) text += buf;
    return text;
}
void TimedFrame(zirod::PassQueries& q) {
    for (int slot = 0; slot < zirod::kPassSlots; ++slot) zirod::BeginPassTimer(q, slot);
    zirod::ReportPassTimes(q);
}
}  // namespace

// The instruction counts share the stage boundaries but not the report: with them on, the timer
// stays as silent and object-free as without.
TEST_F(GLTest, PassTimesOffCreatesNothingAndWritesNothing) {
    for (bool stageCounts : {false, true}) {
        SCOPED_TRACE(stageCounts ? "stage counts on" : "stage counts off");
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        zirod::SetPassTimesEnabledForTesting(false, out);
        zirod::SetStageCountsEnabledForTesting(stageCounts);
        int queriesBefore = 0;
        for (GLuint n = 1; n < 256; ++n) queriesBefore += glIsQuery(n) ? 1 : 0;
        zirod::PassQueries q;
        for (int i = 0; i < 30; ++i) TimedFrame(q);
        EXPECT_FALSE(q.passQueriesCreated);
        int queriesAfter = 0;
        for (GLuint n = 1; n < 256; ++n) queriesAfter += glIsQuery(n) ? 1 : 0;
        EXPECT_EQ(queriesAfter, queriesBefore);
        EXPECT_EQ(ReadAll(out), "");
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        zirod::SetStageCountsEnabledForTesting(false);
        std::fclose(out);
    }
}

TEST_F(GLTest, PassTimesReportEveryThirtyFrames) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    zirod::SetPassTimesEnabledForTesting(true, out);
    zirod::PassQueries q;
    for (int i = 0; i < 29; ++i) TimedFrame(q);
    EXPECT_EQ(ReadAll(out), "");
    TimedFrame(q);
    std::string text = ReadAll(out);
    EXPECT_EQ(text.rfind("passes ms: stab ", 0), 0u) << text;
    for (const char* label : {" fields ", " hist ", " pre ", " state ", " main ", " blit ", " debris "})
        EXPECT_NE(text.find(label), std::string::npos) << label;
    for (int i = 0; i < 30; ++i) TimedFrame(q);
    text = ReadAll(out);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    q.Release();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    zirod::SetPassTimesEnabledForTesting(false, nullptr);
    std::fclose(out);
}

// Each instance times on its own context: frames from a second context are counted, and once that
// context is gone the report still comes every 30 frames, without touching its query names.
TEST_F(GLTest, PassTimesKeepComingAfterTheFirstContextIsGone) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    zirod::SetPassTimesEnabledForTesting(true, out);
    {
        fxhost::GLContext first;
        ASSERT_TRUE(first.Create());
        zirod::PassQueries gone;
        for (int i = 0; i < 10; ++i) TimedFrame(gone);
        EXPECT_TRUE(gone.passQueriesCreated);
        first.Destroy();  // the instance's queries die with their context
    }
    noxtest::SharedContext();
    zirod::PassQueries q;
    for (int i = 0; i < 19; ++i) TimedFrame(q);
    EXPECT_EQ(ReadAll(out), "");
    TimedFrame(q);  // 30th frame of the process
    EXPECT_EQ(ReadAll(out).rfind("passes ms: stab ", 0), 0u);
    for (int i = 0; i < 30; ++i) TimedFrame(q);
    const std::string text = ReadAll(out);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    q.Release();
    q.Release();  // a second release finds nothing
    zirod::SetPassTimesEnabledForTesting(false, nullptr);
    std::fclose(out);
}
