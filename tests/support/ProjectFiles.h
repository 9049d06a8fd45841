#pragma once

#include <ProjectFile.h>
#include <UIOsteotomy.h>

#include <QIODevice>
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

// A sequential device that hands out its bytes in pieces of changing length and now and then has
// nothing until it is waited for, as a pipe or a socket may.
class Trickle : public QIODevice {
public:
    explicit Trickle(std::string bytes);
    bool isSequential() const override { return true; }
    bool waitForReadyRead(int) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::string bytes;
    std::size_t at = 0;
    std::size_t calls = 0;
    bool ready = true;
};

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
