#pragma once

#include <ProjectFile.h>
#include <UIOsteotomy.h>

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

namespace KolTest {

// A project file as text: the root element around the given body.
std::string ProjectText(const std::string& body);
// An "Osteotomy" element holding the given children, in a project file.
std::string OsteotomyProject(const std::string& children);

// Loads project text from memory, under the name "test.kolproj" in errors.
std::vector<std::unique_ptr<BaseObject>> LoadText(const std::string& text);
// The one osteotomy among the objects (fails the test otherwise).
std::unique_ptr<Kol::DataModel::UIOsteotomy>
SingleOsteotomy(std::vector<std::unique_ptr<BaseObject>> objects);
// The one osteotomy that the text holds.
std::unique_ptr<Kol::DataModel::UIOsteotomy> LoadOsteotomy(const std::string& text);

// A temporary directory for project files, removed at the end.
class ProjectDir {
public:
    ProjectDir();
    QString Path(const QString& name) const;
    // Saves the osteotomy alone and loads it back.
    std::unique_ptr<Kol::DataModel::UIOsteotomy>
    RoundTrip(const Kol::DataModel::UIOsteotomy& osteotomy,
              const QString& name = QStringLiteral("plan.kolproj"));
    std::string ReadAll(const QString& name) const;
    void WriteAll(const QString& name, const std::string& bytes) const;

private:
    QTemporaryDir dir;
};

} // namespace KolTest
