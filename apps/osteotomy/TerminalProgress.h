#pragma once

#include <IProgressDelegate.h>

#include <QElapsedTimer>
#include <QString>

#include <chrono>
#include <cstdio>
#include <memory>

namespace Kol::Tool {

// Shows the progress of long work on standard error as "<what>: 42%", once the work has run for a
// second, so that quick work stays silent. The line is cleared when the delegate is destroyed.
class TerminalProgress : public VorSDK::Common::IProgressDelegate {
public:
    // out receives the text; quiet is how long the work runs before anything is shown.
    explicit TerminalProgress(QString what, std::FILE* out = stderr,
                              std::chrono::milliseconds quiet = std::chrono::seconds(1));
    ~TerminalProgress() override;
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    void OnProgress(double fraction) override;

    // A delegate when standard error is a terminal, otherwise none (nothing is reported).
    static std::shared_ptr<VorSDK::Common::IProgressDelegate> ForStderr(const QString& what);

private:
    QString what;
    std::FILE* out;
    std::chrono::milliseconds quiet;
    QElapsedTimer clock;
    int shownPercent = -1;
};

} // namespace Kol::Tool
