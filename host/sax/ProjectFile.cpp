/*
 * Saves lists of data objects as project XML and loads them back, handing each object to a
 * persistence helper obtained from SAXFactory. Saving finds the helper by the object's type and
 * streams through an MSAXWriter, whose Finish gives the final verdict. Loading lets an MSAXReader
 * drive a Document, which finds helpers by element tag, owns the objects as they are made and
 * gives them up in Take. A Document must be bound to its reader before reading starts, because
 * ObjectEnd resolves references through that reader. A failed load leaves by exception, and the
 * objects collected so far are destroyed with the Document.
 */
#include "ProjectFile.h"

#include "AtomicFile.h"
#include "BaseObject.h"
#include "MSAXReader.h"
#include "MSAXWriter.h"
#include "PersistHelper.h"
#include "SAXFactory.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <new>

namespace Tavmir::SAX {

namespace {

void Report(const std::shared_ptr<VorSDK::Common::IProgressDelegate>& progress, std::size_t done,
            std::size_t total) {
    if (progress) {
        // A total of zero counts as complete, which avoids dividing zero by zero; 1 of 4 gives
        // 0.25.
        progress->OnProgress(total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total));
    }
}

QString TypeName(const BaseObject& object) {
    return QString::fromLatin1(object.metaObject()->className());
}

// The creator returns a bare pointer, so it is wrapped at once and the helper is released however
// the caller leaves.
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
        // The dereferenced pointer gives typeid the object's dynamic type. The lookup is exact, so
        // a helper registered for a base class is not found for a derived object.
        const SAXFactory::Creator* creator = SAXFactory::Instance().FindByType(typeid(*object));
        if (!creator) {
            throw ProjectFileError(
                path, 0, 0,
                QStringLiteral("no persistence helper is registered for objects of type %1")
                    .arg(TypeName(*object)));
        }
        const std::unique_ptr<ISAXPersistBase> helper = MakeHelper(*creator);
        // The factory deals in ISAXPersistBase, while attaching an object needs IPersistHelper;
        // the cast checks that this helper offers both.
        auto* binding = dynamic_cast<IPersistHelper*>(helper.get());
        if (!binding) {
            throw ProjectFileError(
                path, 0, 0,
                QStringLiteral("the persistence helper of type %1 cannot be bound to an object")
                    .arg(TypeName(*object)));
        }
        // The helper only reads the object it is bound to.
        binding->SetObject(const_cast<BaseObject*>(object));
        // The depth before the call is compared with the depth after it, to catch a helper that
        // leaves the element structure unbalanced.
        const int open = writer.OpenElementCount();
        bool written = false;
        try {
            written = helper->Write(writer);
        } catch (const std::bad_alloc&) {
            // std::bad_alloc is itself a std::exception, so this clause has to stand before the
            // general one.
            throw ProjectFileError(path, 0, 0,
                                   QStringLiteral("object %1 (%2) could not be written: not enough memory")
                                       .arg(i + 1)
                                       .arg(TypeName(*object)));
        } catch (const std::exception& error) {
            throw ProjectFileError(path, 0, 0,
                                   QStringLiteral("object %1 (%2) could not be written: %3")
                                       .arg(i + 1)
                                       .arg(TypeName(*object), QString::fromUtf8(error.what())));
        }
        // Returning true is not enough: an element left open would swallow the next object as its
        // child, and one closed too many could end the root early.
        if (!written || writer.OpenElementCount() != open) {
            throw ProjectFileError(
                path, 0, 0,
                QStringLiteral("object %1 (%2) could not be written: its persistence helper "
                               "reported a failure")
                    .arg(i + 1)
                    .arg(TypeName(*object)));
        }
        // The extra step in the total keeps the value below 1 while the output is still
        // unfinished: three objects report 0.25, 0.5 and 0.75.
        Report(progress, i + 1, objects.size() + 1);
    }
    writer.EndTag(RootTag);
}

// The root element and the data objects of a file being read.
class Document : public MSAXReader::IDocument {
public:
    Document(std::uint64_t size, std::shared_ptr<VorSDK::Common::IProgressDelegate> progress)
        : size(size)
        , progress(std::move(progress)) {}

    // The reader's constructor takes the document, so the document can learn of the reader only
    // afterwards. The pointer is not owned.
    void Bind(MSAXReader& reader) { this->reader = &reader; }

    void Root(const std::wstring& tag, const MSAXReader::Attributes& attributes) override {
        if (tag != RootTag) {
            throw std::runtime_error(
                QStringLiteral("the root element is \"%1\", not \"%2\"")
                    .arg(QString::fromStdWString(tag.substr(0, 40)), QString::fromWCharArray(RootTag))
                    .toStdString());
        }
        // Attribute names are compared as UTF-8, so the wide constant is converted first.
        const QByteArray versionName = QString::fromWCharArray(FormatVersionAttribute).toUtf8();
        const auto version = std::find_if(attributes.begin(), attributes.end(), [&](const auto& attribute) {
            return attribute.first == versionName.constData();
        });
        if (version == attributes.end()) {
            throw std::runtime_error("the root element has no \"formatVersion\"");
        }
        // The comparison is on text, not on numbers: with FormatVersion 1 only "1" passes, while
        // "01" or "1.0" is refused.
        if (version->second != std::to_string(FormatVersion)) {
            const std::string_view shown = version->second.substr(0, 40);
            throw std::runtime_error(
                QStringLiteral("format version \"%1\" is not supported (this program reads %2)")
                    .arg(QString::fromUtf8(shown.data(), static_cast<int>(shown.size())) +
                         (shown.size() < version->second.size() ? QStringLiteral("...") : QString()))
                    .arg(FormatVersion)
                    .toStdString());
        }
        sawRoot = true;
    }

    ISAXPersistBase* ObjectStart(const std::wstring& elementTag) override {
        // Kept in a member because errors raised later, in ObjectEnd, name the element too.
        tag = elementTag;
        const SAXFactory::Creator* creator = SAXFactory::Instance().FindByTag(tag);
        if (!creator) {
            throw std::runtime_error(QStringLiteral("no persistence helper is registered for element \"%1\"")
                                         .arg(QString::fromStdWString(tag))
                                         .toStdString());
        }
        Guarded([&] {
            helper = MakeHelper(*creator);
            auto* binding = dynamic_cast<IPersistHelper*>(helper.get());
            if (!binding) {
                throw std::runtime_error("its persistence helper cannot create objects");
            }
            helper->SetDefaults();
            ISAXReference* reference = binding->GetOrCreateObject();
            // The cast yields null both for a null reference and for an object that is not a
            // BaseObject. The delete below frees the second kind and does nothing for the first.
            object.reset(dynamic_cast<BaseObject*>(reference));
            if (!object) {
                delete reference;
                throw std::runtime_error("its persistence helper made no data object");
            }
        });
        // The caller gets a borrowed pointer; the helper stays owned here until ObjectEnd destroys
        // it.
        return helper.get();
    }

    void ObjectEnd() override {
        Guarded([&] {
            // References are resolved first so that InitAfterLoading can work with them in place.
            // If either step throws, the object never enters the list.
            helper->ResolveReferences(*reader);
            helper->InitAfterLoading();
        });
        // The helper goes while its object is still held here, so it never outlives the object it
        // was working on.
        helper.reset();
        objects.push_back(std::move(object));
        Report(reader->InputRead());
    }

    // Below 1 until the whole file is read.
    void Report(std::uint64_t done) const {
        // With a size of 0, meaning unknown or empty, nothing is reported before Take. Otherwise
        // 50 of 200 bytes gives 0.25, and a file that has grown to 210 bytes stays at 0.99.
        if (progress && size > 0) {
            progress->OnProgress(std::min(0.99, static_cast<double>(done) / static_cast<double>(size)));
        }
    }

    // To be called once, after reading has succeeded: it reports completion and moves the list
    // out.
    std::vector<std::unique_ptr<BaseObject>> Take() {
        if (progress) {
            progress->OnProgress(1.0);
        }
        return std::move(objects);
    }

private:
    // The helper's own errors, worded at the element.
    template <class F> void Guarded(F&& f) {
        // A ProjectFileError passes through unchanged, since adding the element would word it
        // twice. As it derives from std::runtime_error, its clause must come before the one for
        // std::exception.
        try {
            f();
        } catch (const ProjectFileError&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw std::runtime_error("in element \"" + QString::fromStdWString(tag).toStdString() +
                                     "\": not enough memory");
        } catch (const std::exception& error) {
            throw std::runtime_error("in element \"" + QString::fromStdWString(tag).toStdString() +
                                     "\": " + error.what());
        }
    }

    std::uint64_t size;
    std::shared_ptr<VorSDK::Common::IProgressDelegate> progress;
    MSAXReader* reader = nullptr;
    bool sawRoot = false;
    std::wstring tag;
    // Declared before the helper so that the helper goes first; the object is ours from the
    // moment it exists.
    std::unique_ptr<BaseObject> object;
    std::unique_ptr<ISAXPersistBase> helper;
    // Finished objects in file order, owned here until Take.
    std::vector<std::unique_ptr<BaseObject>> objects;
};

} // namespace

bool WriteProjectData(const QString& name, QIODevice& device, const std::vector<const BaseObject*>& objects,
                      std::shared_ptr<VorSDK::Common::IProgressDelegate> progress) {
    // An object that cannot be written throws, while trouble with the device shows in the returned
    // value. Output already sent to the device is not taken back in either case.
    MSAXWriter writer(device);
    WriteObjects(name, writer, objects, progress);
    return writer.Finish();
}

void SaveProjectFile(const QString& path, const std::vector<const BaseObject*>& objects,
                     std::shared_ptr<VorSDK::Common::IProgressDelegate> progress) {
    try {
        // Written straight into the temporary file; an error leaves the previous file as it was.
        IO::WriteFileAtomically(path, [&](QIODevice& file) {
            MSAXWriter writer(file);
            WriteObjects(path, writer, objects, progress);
            return writer.Finish();
        });
    } catch (const IO::AtomicWriteError& error) {
        // Only the reason is carried over, so that callers handle a single exception type and the
        // path is added once.
        throw ProjectFileError(path, 0, 0, error.Reason());
    } catch (const ProjectFileError&) {
        // Without this clause the general handler below would catch these errors and put a second
        // path and "could not be written" around them.
        throw;
    } catch (const std::bad_alloc&) {
        throw ProjectFileError(path, 0, 0, QStringLiteral("could not be written: not enough memory"));
    } catch (const std::exception& error) {
        throw ProjectFileError(
            path, 0, 0, QStringLiteral("could not be written: %1").arg(QString::fromUtf8(error.what())));
    }
    // Reached only after the write has succeeded, this reports the 1.0 that WriteObjects stops
    // short of.
    Report(progress, 1, 1);
}

namespace {

// Runs a load; an allocation failure outside the reader's own reporting ends it the same way.
template <class F> std::vector<std::unique_ptr<BaseObject>> Loading(const QString& name, F&& load) {
    try {
        // Other exceptions from the load pass through untouched; only an allocation failure is
        // translated.
        return load();
    } catch (const std::bad_alloc&) {
        throw ProjectFileError(name, 0, 0, QStringLiteral("could not be read: not enough memory"));
    }
}

} // namespace

std::vector<std::unique_ptr<BaseObject>>
LoadProjectData(const QString& name, const char* data, std::size_t size,
                std::shared_ptr<VorSDK::Common::IProgressDelegate> progress) {
    return Loading(name, [&] {
        // The document is declared before the reader that refers to it, so it is destroyed after
        // the reader. Moving the captured pointer is fine because the load runs once.
        Document document(size, std::move(progress));
        MSAXReader reader(name, document, size);
        document.Bind(reader);
        reader.Read(data, size);
        return document.Take();
    });
}

std::vector<std::unique_ptr<BaseObject>>
LoadProjectData(const QString& name, QIODevice& device,
                std::shared_ptr<VorSDK::Common::IProgressDelegate> progress) {
    return Loading(name, [&] {
        // Sizes only guide the progress and the buffers: a file may grow while it is read.
        const auto size = static_cast<std::uint64_t>(
            device.isSequential() ? 0 : std::max<qint64>(device.size() - device.pos(), 0));
        // The size covers only what lies ahead: a 1000-byte file standing at position 200 counts
        // as 800, and a sequential device as 0.
        Document document(size, std::move(progress));
        MSAXReader reader(name, document, std::nullopt);
        document.Bind(reader);
        // The callback reports between object ends as well, so progress can move during one long
        // element. It borrows the document, which outlives the Read call.
        reader.Read(device, [&document](std::uint64_t done) { document.Report(done); });
        return document.Take();
    });
}

std::vector<std::unique_ptr<BaseObject>>
LoadProjectFile(const QString& path, std::shared_ptr<VorSDK::Common::IProgressDelegate> progress) {
    return Loading(path, [&] {
        const QFileInfo info(path);
        // Missing paths and directories are let through on purpose of the message: the open below
        // fails for them and supplies the system's own reason.
        if (info.exists() && !info.isFile() && !info.isDir()) {
            throw ProjectFileError(path, 0, 0,
                                   QStringLiteral("is not a regular file but a pipe, device or socket; it is "
                                                  "not opened, since one with no program writing to it would "
                                                  "keep the load waiting for ever"));
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw ProjectFileError(
                path, 0, 0, QStringLiteral("cannot be opened for reading: %1").arg(file.errorString()));
        }
        // This call has its own Loading wrapper; the outer one covers the steps before it. The
        // file closes when the lambda is left.
        return LoadProjectData(path, file, std::move(progress));
    });
}

} // namespace Tavmir::SAX
