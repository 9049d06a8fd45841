#include "ProjectFile.h"

#include "AtomicFile.h"
#include "BaseObject.h"
#include "MSAXReader.h"
#include "MSAXWriter.h"
#include "PersistHelper.h"
#include "SAXFactory.h"

#include <QFile>

#include <exception>

namespace Tavmir::SAX {

namespace {

void Report(const std::shared_ptr<VorSDK::Common::IProgressDelegate>& progress, std::size_t done,
            std::size_t total) {
    if (progress) {
        progress->OnProgress(total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total));
    }
}

QString TypeName(const BaseObject& object) {
    return QString::fromLatin1(object.metaObject()->className());
}

std::unique_ptr<ISAXPersistBase> MakeHelper(const SAXFactory::Creator& creator) {
    return std::unique_ptr<ISAXPersistBase>(creator());
}

void WriteObjects(const QString& path, MSAXWriter& writer, const std::vector<const BaseObject*>& objects,
                  const std::shared_ptr<VorSDK::Common::IProgressDelegate>& progress) {
    writer.StartTag(RootTag);
    writer.SetAttribute(FormatVersionAttribute, std::to_wstring(FormatVersion));
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const BaseObject* object = objects[i];
        if (!object) {
            throw ProjectFileError(path, 0, 0, QStringLiteral("object %1 to be saved is null").arg(i + 1));
        }
        const SAXFactory::Creator* creator = SAXFactory::Instance().FindByType(typeid(*object));
        if (!creator) {
            throw ProjectFileError(
                path, 0, 0,
                QStringLiteral("no persistence helper is registered for objects of type %1")
                    .arg(TypeName(*object)));
        }
        const std::unique_ptr<ISAXPersistBase> helper = MakeHelper(*creator);
        auto* binding = dynamic_cast<IPersistHelper*>(helper.get());
        if (!binding) {
            throw ProjectFileError(
                path, 0, 0,
                QStringLiteral("the persistence helper of type %1 cannot be bound to an object")
                    .arg(TypeName(*object)));
        }
        // The helper only reads the object it is bound to.
        binding->SetObject(const_cast<BaseObject*>(object));
        const int open = writer.OpenElementCount();
        if (!helper->Write(writer) || writer.OpenElementCount() != open) {
            throw ProjectFileError(
                path, 0, 0,
                QStringLiteral("object %1 (%2) could not be written").arg(i + 1).arg(TypeName(*object)));
        }
        Report(progress, i + 1, objects.size() + 1);
    }
    writer.EndTag(RootTag);
}

} // namespace

void SaveProjectFile(const QString& path, const std::vector<const BaseObject*>& objects,
                     std::shared_ptr<VorSDK::Common::IProgressDelegate> progress) {
    MSAXWriter writer;
    try {
        WriteObjects(path, writer, objects, progress);
    } catch (const ProjectFileError&) {
        throw;
    } catch (const std::exception& error) {
        throw ProjectFileError(
            path, 0, 0, QStringLiteral("could not be written: %1").arg(QString::fromUtf8(error.what())));
    }
    try {
        IO::WriteFileAtomically(path, [&writer](QIODevice& file) { return writer.Save(file); });
    } catch (const IO::AtomicWriteError& error) {
        throw ProjectFileError(path, 0, 0, error.Reason());
    }
    Report(progress, 1, 1);
}

std::vector<std::unique_ptr<BaseObject>>
LoadProjectData(const QString& name, const char* data, std::size_t size,
                std::shared_ptr<VorSDK::Common::IProgressDelegate> progress) {
    MSAXReader reader(name, data, size);
    if (reader.RootTag() != RootTag) {
        reader.FailAt(std::size_t(-1),
                      QStringLiteral("the root element is \"%1\", not \"%2\"")
                          .arg(QString::fromStdWString(reader.RootTag()), QString::fromWCharArray(RootTag)));
    }
    const std::optional<std::wstring> version = reader.RootAttribute(FormatVersionAttribute);
    if (!version) {
        reader.FailAt(std::size_t(-1), QStringLiteral("the root element has no \"formatVersion\""));
    }
    if (*version != std::to_wstring(FormatVersion)) {
        reader.FailAt(std::size_t(-1),
                      QStringLiteral("format version \"%1\" is not supported (this program reads %2)")
                          .arg(QString::fromStdWString(*version))
                          .arg(FormatVersion));
    }

    std::vector<std::unique_ptr<BaseObject>> objects;
    const std::size_t count = reader.TopElementCount();
    for (std::size_t i = 0; i < count; ++i) {
        const std::wstring tag = reader.TopElementTag(i);
        const SAXFactory::Creator* creator = SAXFactory::Instance().FindByTag(tag);
        if (!creator) {
            reader.FailAt(i, QStringLiteral("no persistence helper is registered for element \"%1\"")
                                 .arg(QString::fromStdWString(tag)));
        }
        // Declared before the helper so that the helper goes first; the object is ours from the
        // moment it exists.
        std::unique_ptr<BaseObject> object;
        std::unique_ptr<ISAXPersistBase> helper;
        try {
            helper = MakeHelper(*creator);
            auto* binding = dynamic_cast<IPersistHelper*>(helper.get());
            if (!binding) {
                reader.FailAt(i,
                              QStringLiteral("the persistence helper of element \"%1\" cannot create objects")
                                  .arg(QString::fromStdWString(tag)));
            }
            helper->SetDefaults();
            ISAXReference* reference = binding->GetOrCreateObject();
            object.reset(dynamic_cast<BaseObject*>(reference));
            if (!object) {
                delete reference;
                reader.FailAt(i,
                              QStringLiteral("the persistence helper of element \"%1\" made no data object")
                                  .arg(QString::fromStdWString(tag)));
            }
            reader.ReadTopElement(i, helper.get());
            helper->ResolveReferences(reader);
            helper->InitAfterLoading();
        } catch (const ProjectFileError&) {
            throw;
        } catch (const std::exception& error) {
            reader.FailAt(i, QStringLiteral("in element \"%1\": %2")
                                 .arg(QString::fromStdWString(tag), QString::fromUtf8(error.what())));
        }
        helper.reset();
        objects.push_back(std::move(object));
        Report(progress, i + 1, count);
    }
    if (count == 0) {
        Report(progress, 1, 1);
    }
    return objects;
}

std::vector<std::unique_ptr<BaseObject>>
LoadProjectFile(const QString& path, std::shared_ptr<VorSDK::Common::IProgressDelegate> progress) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw ProjectFileError(path, 0, 0,
                               QStringLiteral("cannot be opened for reading: %1").arg(file.errorString()));
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw ProjectFileError(path, 0, 0, QStringLiteral("could not be read: %1").arg(file.errorString()));
    }
    return LoadProjectData(path, data.constData(), static_cast<std::size_t>(data.size()),
                           std::move(progress));
}

} // namespace Tavmir::SAX
