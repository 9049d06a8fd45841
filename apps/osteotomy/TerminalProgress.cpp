/*
 * Draws a percentage that overwrites itself on one line of a stream. shownPercent serves twice: it
 * suppresses redraws of the same number, and while it is still -1 the destructor knows that there
 * is nothing to erase.
 */
#include "TerminalProgress.h"

#include <Platform.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Kol::Tool {

TerminalProgress::TerminalProgress(QString what, std::FILE* out, std::chrono::milliseconds quiet)
    : what(std::move(what))
    , out(out)
    , quiet(quiet) {
    clock.start();
}

TerminalProgress::~TerminalProgress() {
    if (shownPercent >= 0) {
        // Returns to the line's start and erases to its end, so later output begins on an empty
        // line.
        std::fputs("\r\033[K", out);
        std::fflush(out);
    }
}

void TerminalProgress::OnProgress(double fraction) {
    if (clock.elapsed() < quiet.count()) {
        return;
    }
    const int percent = static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * 100.0));
    if (percent == shownPercent) {
        return;
    }
    shownPercent = percent;
    std::fprintf(out, "\r%s: %3d%%", what.toLocal8Bit().constData(), percent);
    std::fflush(out);
}

std::shared_ptr<VorSDK::Common::IProgressDelegate> TerminalProgress::ForStderr(const QString& what) {
    if (!Platform::IsTerminal(stderr)) {
        return nullptr;
    }
    return std::make_shared<TerminalProgress>(what);
}

} // namespace Kol::Tool
