/*
 * Wraps XML fragments in a project document, loads them from memory or through files in a
 * temporary directory, and extracts the single osteotomy a test expects. It also provides a
 * read-only device that delivers its bytes unevenly, to exercise readers that must cope with short
 * reads and waits.
 */
#include "support/ProjectFiles.h"

#include <BaseObject.h>

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace KolTest {

std::string ProjectText(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<KolProject formatVersion=\"1\">\n" + body + "\n</KolProject>\n";
}

std::string OsteotomyProject(const std::string& children) {
    return ProjectText("<Osteotomy>" + children + "</Osteotomy>");
}

std::vector<std::unique_ptr<BaseObject>> LoadText(const std::string& text) {
    return Tavmir::SAX::LoadProjectData(QStringLiteral("test.kolproj"), text.data(), text.size());
}

std::unique_ptr<Kol::DataModel::UIOsteotomy>
SingleOsteotomy(std::vector<std::unique_ptr<BaseObject>> objects) {
    // An EXPECT only notes the failure, so the function has to return by itself; callers then get
    // a null pointer.
    EXPECT_EQ(objects.size(), 1u);
    if (objects.size() != 1) {
        return nullptr;
    }
    auto* osteotomy = dynamic_cast<Kol::DataModel::UIOsteotomy*>(objects.front().get());
    EXPECT_NE(osteotomy, nullptr);
    // Ownership leaves the vector only once the cast has succeeded; otherwise the vector still
    // deletes the object.
    if (osteotomy) {
        objects.front().release();
    }
    return std::unique_ptr<Kol::DataModel::UIOsteotomy>(osteotomy);
}

std::unique_ptr<Kol::DataModel::UIOsteotomy> LoadOsteotomy(const std::string& text) {
    return SingleOsteotomy(LoadText(text));
}

Trickle::Trickle(std::string bytes)
    : bytes(std::move(bytes)) {
    // Without Unbuffered, QIODevice would read ahead into its own buffer and hide the piece sizes
    // from the reader.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool Trickle::waitForReadyRead(int) {
    // Waiting makes the device ready again; false tells the reader that no bytes are left.
    ready = true;
    return at < bytes.size();
}

qint64 Trickle::readData(char* data, qint64 maxSize) {
    // A sequential device returns 0 for no data at the moment, so the reader must wait before it
    // can tell a pause from the end.
    if (!ready || at == bytes.size()) {
        return 0;
    }
    // The lengths repeat in turn, each cut to the bytes left and to the caller's buffer.
    constexpr std::size_t pieces[] = {1, 4093, 65536, 7, 300000};
    const std::size_t size =
        std::min({pieces[calls++ % std::size(pieces)], bytes.size() - at, static_cast<std::size_t>(maxSize)});
    std::memcpy(data, bytes.data() + at, size);
    at += size;
    // Every third piece is followed by a pause: given enough data and room, 1, 4093 and 65536
    // bytes arrive, then nothing until waitForReadyRead, then 7, 300000 and 1.
    ready = calls % 3 != 0;
    return static_cast<qint64>(size);
}

ProjectDir::ProjectDir() {
    EXPECT_TRUE(dir.isValid());
}

QString ProjectDir::Path(const QString& name) const {
    return dir.filePath(name);
}

std::unique_ptr<Kol::DataModel::UIOsteotomy>
ProjectDir::RoundTrip(const Kol::DataModel::UIOsteotomy& osteotomy, const QString& name) {
    Tavmir::SAX::SaveProjectFile(Path(name), {&osteotomy});
    return SingleOsteotomy(Tavmir::SAX::LoadProjectFile(Path(name)));
}

std::string ProjectDir::ReadAll(const QString& name) const {
    QFile file(Path(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll().toStdString();
}

void ProjectDir::WriteAll(const QString& name, const std::string& bytes) const {
    QFile file(Path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

} // namespace KolTest
