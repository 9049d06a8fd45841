#include "support/ProjectFiles.h"

#include <BaseObject.h>

#include <QFile>

#include <gtest/gtest.h>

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
    EXPECT_EQ(objects.size(), 1u);
    if (objects.size() != 1) {
        return nullptr;
    }
    auto* osteotomy = dynamic_cast<Kol::DataModel::UIOsteotomy*>(objects.front().get());
    EXPECT_NE(osteotomy, nullptr);
    if (osteotomy) {
        objects.front().release();
    }
    return std::unique_ptr<Kol::DataModel::UIOsteotomy>(osteotomy);
}

std::unique_ptr<Kol::DataModel::UIOsteotomy> LoadOsteotomy(const std::string& text) {
    return SingleOsteotomy(LoadText(text));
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
