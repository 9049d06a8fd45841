// libFuzzer target: the project-file loader on arbitrary bytes. Anything but a clean load or a
// ProjectFileError (a crash, a sanitizer report, another exception) is a finding.

#include <BaseObject.h>
#include <ProjectFile.h>
#include <UIStl.h>

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    Tavmir::RegisterUIStlCreator();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto objects = Tavmir::SAX::LoadProjectData(QStringLiteral("fuzz.kolproj"),
                                                          reinterpret_cast<const char*>(data), size);
        (void)objects;
    } catch (const Tavmir::SAX::ProjectFileError&) {
    }
    return 0;
}
