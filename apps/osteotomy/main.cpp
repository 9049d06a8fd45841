// The osteotomy tool: sets up the host, starts the library and runs the command line.

#include "OsteotomyTool.h"
#include <Library/Kol.DataModel.h>
#include <LoggingManager.h>
#include <UIStl.h>

#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Qt's own diagnostics (platform plugin, runtime directory) are noise for a command-line user.
void QuietMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg || type == QtCriticalMsg) {
        std::fprintf(stderr, "osteotomy: %s\n", message.toLocal8Bit().constData());
    }
}

} // namespace

int main(int argc, char** argv) {
    // Pictures are drawn off screen: the tool never needs a display.
    qputenv("QT_QPA_PLATFORM", "minimal:enable_fonts");
    const bool verbose =
        std::any_of(argv + 1, argv + argc, [](const char* a) { return std::strcmp(a, "--verbose") == 0; });
    if (!verbose) {
        qInstallMessageHandler(QuietMessageHandler);
    }
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("osteotomy"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KOL_VERSION));

    // As Qt left them (it takes its own options out): the bytes and the text decoded from them.
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    QList<QByteArray> bytes;
    for (int i = 1; i < argc; ++i) {
        bytes << QByteArray(argv[i]);
    }
    Tavmir::RegisterUIStlCreator();
    auto& logging = Tavmir::LoggingManager::Instance();
    logging.AddSink(Tavmir::MakeStderrSink());
    for (int level = Tavmir::Logger::Fatal; level <= Tavmir::Logger::Trace; ++level) {
        logging.EnableLevel(Tavmir::Logger::Level(level), verbose || level <= Tavmir::Logger::Warning);
    }
    Kol::DataModel::Init();
    return Kol::Tool::OsteotomyTool::Run(arguments, bytes);
}
