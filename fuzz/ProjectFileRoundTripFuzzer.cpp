// libFuzzer target: whatever the loader accepts must save, load again and save again to the same
// bytes (nothing lost or changed on the way). A save that fails or a second load that differs is
// a finding, as are crashes and sanitizer reports.

#include <BaseObject.h>
#include <ProjectFile.h>
#include <UIStl.h>

#include <QBuffer>
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

std::vector<const BaseObject*> View(const std::vector<std::unique_ptr<BaseObject>>& objects) {
    std::vector<const BaseObject*> view;
    for (const auto& object : objects) {
        view.push_back(object.get());
    }
    return view;
}

QByteArray Saved(const std::vector<std::unique_ptr<BaseObject>>& objects) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    try {
        if (!Tavmir::SAX::WriteProjectData(QStringLiteral("fuzz.kolproj"), buffer, View(objects))) {
            std::fprintf(stderr, "saving what was loaded failed at the device\n");
            std::abort();
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "saving what was loaded failed: %s\n", error.what());
        std::abort();
    }
    return buffer.data();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    Tavmir::RegisterUIStlCreator();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::unique_ptr<BaseObject>> first;
    try {
        first = Tavmir::SAX::LoadProjectData(QStringLiteral("fuzz.kolproj"),
                                             reinterpret_cast<const char*>(data), size);
    } catch (const Tavmir::SAX::ProjectFileError&) {
        return 0;
    }
    const QByteArray saved = Saved(first);
    std::vector<std::unique_ptr<BaseObject>> second;
    try {
        second = Tavmir::SAX::LoadProjectData(QStringLiteral("saved.kolproj"), saved.constData(),
                                              static_cast<std::size_t>(saved.size()));
    } catch (const Tavmir::SAX::ProjectFileError& error) {
        std::fprintf(stderr, "the saved file does not load: %s\n", error.what());
        std::abort();
    }
    if (second.size() != first.size() || Saved(second) != saved) {
        std::fprintf(stderr, "loading the saved file gave other objects\n");
        std::abort();
    }
    return 0;
}
