#pragma once

#include "IProgressDelegate.h"
#include "KolHostExport.h"
#include "ProjectFileError.h"

#include <QString>

#include <memory>
#include <vector>

class BaseObject;
class QIODevice;

namespace Tavmir::SAX {

// The project file: UTF-8 XML whose root element "KolProject" carries the attribute
// "formatVersion" (FormatVersion) and holds one element per data object, in order. Each object's
// element is read and written by the helper that Tavmir::SAXFactory lists for its type (saving)
// or its tag (loading).

inline constexpr int FormatVersion = 1;
inline constexpr const wchar_t* RootTag = L"KolProject";
inline constexpr const wchar_t* FormatVersionAttribute = L"formatVersion";

// Writes all objects as one project file, atomically (written into a temporary file beside it,
// which then replaces it): on any failure the previous file stays intact and ProjectFileError is
// thrown.
KOLHOST_EXPORT void SaveProjectFile(const QString& path, const std::vector<const BaseObject*>& objects,
                                    std::shared_ptr<VorSDK::Common::IProgressDelegate> progress = {});

// Writes the same document to a device as it goes, without the atomic replacement; false when
// the device reports an error. Throws ProjectFileError (naming `name`) for an object that cannot
// be written.
KOLHOST_EXPORT bool WriteProjectData(const QString& name, QIODevice& device,
                                     const std::vector<const BaseObject*>& objects,
                                     std::shared_ptr<VorSDK::Common::IProgressDelegate> progress = {});

// Reads every object of the file in order; throws ProjectFileError naming file, line, column and
// what is wrong; on failure hands back nothing (no half-built objects). The file may grow while it
// is read. A path that is not a regular file (a pipe, a device, a socket) is refused before it is
// opened, since opening a pipe waits for a program to write to it: open such a device and read it
// with LoadProjectData.
KOLHOST_EXPORT std::vector<std::unique_ptr<BaseObject>>
LoadProjectFile(const QString& path, std::shared_ptr<VorSDK::Common::IProgressDelegate> progress = {});

// LoadProjectFile on bytes already in memory; the name is used in errors only.
KOLHOST_EXPORT std::vector<std::unique_ptr<BaseObject>>
LoadProjectData(const QString& name, const char* data, std::size_t size,
                std::shared_ptr<VorSDK::Common::IProgressDelegate> progress = {});

// LoadProjectFile on a device open for reading, from where it stands to its end: a file, or a
// sequential device (a pipe, a process, a socket) read until it has no more to give.
KOLHOST_EXPORT std::vector<std::unique_ptr<BaseObject>>
LoadProjectData(const QString& name, QIODevice& device,
                std::shared_ptr<VorSDK::Common::IProgressDelegate> progress = {});

} // namespace Tavmir::SAX
