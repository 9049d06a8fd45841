// The progress shown on a terminal for long work: quiet at first, then each new percent, and the
// line cleared at the end.

#include "TerminalProgress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

// --- progress on a terminal

TEST(TerminalProgress, OnProgress_AfterTheQuietTime_ShowsEachNewPercentAndClearsTheLineAtTheEnd) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        Kol::Tool::TerminalProgress progress(QStringLiteral("loading plan.xml"), out,
                                             std::chrono::milliseconds(0));
        progress.OnProgress(0.5);
        progress.OnProgress(0.501); // the same percent: not shown again
        progress.OnProgress(1.0);
    }
    std::rewind(out);
    char text[128] = {};
    const std::size_t length = std::fread(text, 1, sizeof text - 1, out);
    std::fclose(out);
    EXPECT_EQ(std::string(text, length), "\rloading plan.xml:  50%\rloading plan.xml: 100%\r\033[K");
}

TEST(TerminalProgress, OnProgress_WithinTheQuietTime_ShowsNothing) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        Kol::Tool::TerminalProgress progress(QStringLiteral("saving"), out, std::chrono::hours(1));
        progress.OnProgress(0.5);
        progress.OnProgress(1.0);
    }
    EXPECT_EQ(std::ftell(out), 0L);
    std::fclose(out);
}
