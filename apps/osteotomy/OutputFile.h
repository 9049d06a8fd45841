#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace Kol::Tool {

// The checks a command makes before it writes or removes a file (a mesh, a picture, a plan, a cut's
// results): every command goes through them for every such file.
class OutputFile {
public:
    // Where a path leads once its symbolic links are followed, as the file functions follow them
    // when they write (a write through a link replaces or makes the link's target).
    struct Target {
        enum class Kind { Missing, File, Folder, Special, Loop };
        Kind kind = Kind::Missing;
        QString path; // absolute, its folder canonical; for a loop, the link that loops
        bool throughLink = false;
    };
    static Target Resolve(const QString& path);
    // A path as Platform's calls take it: its bytes on POSIX, UTF-8 on Windows.
    static QByteArray NativePath(const QString& path);

    // Throws InputError naming the output when it is one of the command's inputs (even with force),
    // a link that loops, a folder, a name longer than the tool can write, and when it exists and
    // force is false.
    static void Check(const QString& output, const QStringList& inputs, bool force);
    // Only the checks of the input and of the name: for commands whose output may replace a file of
    // its own kind (a plan edited in place), never one they read.
    static void RefuseInput(const QString& output, const QStringList& inputs);
    // The input that writing or removing the path would change: the same file by its canonical
    // target (links followed), or the same file by its device and number (a hard link).
    static std::optional<QString> InputAt(const QString& output, const QStringList& inputs);
    // True when both paths name the same file (see InputAt); a path that does not exist yet is
    // resolved through its folder.
    static bool IsSameFile(const QString& a, const QString& b);

    // Files are replaced through a temporary file beside them whose name is 7 bytes longer; file
    // systems hold names of at most 255 bytes.
    static constexpr int NameBytes = 255;
    static constexpr int WrittenNameBytes = NameBytes - 7;
    // Throws InputError when the file's own name is longer than WrittenNameBytes.
    static void CheckName(const QString& path);
    // A name for a file of the tool's own beside path (a lock, a staging folder): the path's name
    // with suffix, shortened with a hash of the whole name where that would not leave room for
    // reserve more bytes; hidden (a leading dot) when asked.
    static QString Beside(const QString& path, const QString& suffix, bool hidden, int reserve = 0);
    // The same file for a message: in the folder as the user named it, unless a link leads elsewhere.
    static QString Shown(const QString& beside, const QString& named);
};

} // namespace Kol::Tool
