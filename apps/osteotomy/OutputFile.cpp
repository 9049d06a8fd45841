/*
 * Works out where a path really leads and whether a command may write there, and builds names for
 * the tool's own files beside it. Resolve follows symbolic links to the place a write would reach;
 * the input, loop, folder and name checks rest on its answer, so a link is judged by its target.
 * Check runs RefuseInput first, which is why an output that is also an input is refused whatever
 * force says. Nothing is remembered between calls: each asks the file system again, and its answer
 * holds for that moment only.
 */
#include "OutputFile.h"

#include "UsageError.h"

#include <Platform.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace Kol::Tool {

namespace {

// Links followed before a chain counts as a loop (the system's own limit is about as long).
constexpr int kMostLinks = 40;

std::optional<Platform::FileIdentity> IdentityOf(const QString& path) {
    return Platform::IdentityOf(OutputFile::NativePath(path).toStdString());
}

int NameLength(const QString& name) {
    // Counts encoded bytes, not characters, because file systems limit bytes: in UTF-8 an accented
    // letter takes two.
    return QFile::encodeName(name).size();
}

} // namespace

QByteArray OutputFile::NativePath(const QString& path) {
#if defined(_WIN32)
    return path.toUtf8();
#else
    return QFile::encodeName(path);
#endif
}

OutputFile::Target OutputFile::Resolve(const QString& path) {
    Target target;
    QFileInfo info(QFileInfo(path).absoluteFilePath());
    QSet<QString> seen;
    while (info.isSymLink()) {
        target.throughLink = true;
        const QString link = info.absoluteFilePath();
        // A link met twice closes a loop: with A to B to A, the third pass finds A in seen. The
        // size test also ends a chain that never repeats but is too long.
        if (seen.contains(link) || seen.size() >= kMostLinks) {
            target.kind = Target::Kind::Loop;
            target.path = QFileInfo(path).absoluteFilePath();
            return target;
        }
        seen.insert(link);
        info.setFile(info.symLinkTarget());
    }
    if (!info.exists()) {
        // A missing file has no canonical path, so its folder is made canonical and the name put
        // back. If the folder is missing too, the path is only tidied as text. The kind keeps its
        // default, Missing.
        const QString folder = info.absoluteDir().canonicalPath();
        target.path = folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath())
                                       : QDir(folder).filePath(info.fileName());
        return target;
    }
    target.path = info.canonicalFilePath();
    target.kind = info.isDir()    ? Target::Kind::Folder
                  : info.isFile() ? Target::Kind::File
                                  : Target::Kind::Special;
    return target;
}

std::optional<QString> OutputFile::InputAt(const QString& output, const QStringList& inputs) {
    const Target written = Resolve(output);
    if (written.kind == Target::Kind::Loop) {
        return std::nullopt; // nothing can be written through it
    }
    // Without a file there is no device and number to compare, so for a missing output the
    // resolved paths alone decide.
    const auto identity = written.kind == Target::Kind::Missing ? std::nullopt : IdentityOf(written.path);
    for (const QString& input : inputs) {
        const Target read = Resolve(input);
        if (read.kind == Target::Kind::Loop) {
            continue;
        }
        if (read.path == written.path) {
            return input;
        }
        // A hard link (or another name the canonical form misses) is the same file all the same.
        if (identity && read.kind != Target::Kind::Missing && IdentityOf(read.path) == identity) {
            return input;
        }
    }
    return std::nullopt;
}

bool OutputFile::IsSameFile(const QString& a, const QString& b) {
    // False as well when either path is a looping link, since InputAt matches none of those.
    return InputAt(a, {b}).has_value();
}

void OutputFile::CheckName(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const int bytes = NameLength(name);
    // The limit is 255 - 7 = 248: a name of 248 bytes passes and one of 249 is refused.
    if (bytes > WrittenNameBytes) {
        throw InputError(QStringLiteral("%1: the name is %2 bytes long; the tool replaces a file through a "
                                        "temporary one beside it whose name is 7 bytes longer, so a name may "
                                        "be at most %3 bytes; choose a shorter one")
                             .arg(path)
                             .arg(bytes)
                             .arg(WrittenNameBytes));
    }
}

void OutputFile::RefuseInput(const QString& output, const QStringList& inputs) {
    if (const auto input = InputAt(output, inputs)) {
        // Even --force: the command would destroy what it is reading.
        throw InputError(
            QStringLiteral("%1: this is the command's input %2; write to another file").arg(output, *input));
    }
    // InputAt reports no match for a looping output, so the loop has to be caught here.
    const Target target = Resolve(output);
    if (target.kind == Target::Kind::Loop) {
        throw InputError(
            QStringLiteral("%1: a symbolic link that loops; remove it or write to another file").arg(output));
    }
    // The temporary file lies beside the link's target, so the target's name must fit, not the
    // link's.
    CheckName(target.path);
}

void OutputFile::Check(const QString& output, const QStringList& inputs, bool force) {
    RefuseInput(output, inputs);
    if (Resolve(output).kind == Target::Kind::Folder) {
        throw InputError(QStringLiteral("%1: a folder; name a file to write").arg(output));
    }
    const QFileInfo info(output);
    // exists() follows links and is false for a link whose target is missing; isSymLink() makes
    // such a link need force too.
    if ((info.exists() || info.isSymLink()) && !force) {
        throw InputError(QStringLiteral("%1: the file exists; --force replaces it").arg(output));
    }
}

QString OutputFile::Beside(const QString& path, const QString& suffix, bool hidden, int reserve) {
    const QFileInfo info(path);
    const QString dot = hidden ? QStringLiteral(".") : QString();
    const QString fileName = info.fileName();
    QString name = dot + fileName + suffix;
    if (NameLength(name) + reserve > NameBytes) {
        // Deterministic, so that every command finds the same file for the same path.
        const QString hash = QString::fromLatin1(
            QCryptographicHash::hash(QFile::encodeName(fileName), QCryptographicHash::Sha1).toHex().left(16));
        // The hash covers the whole name, so long names with the same beginning stay apart.
        // Characters go one at a time, a surrogate pair together because half of one cannot be
        // encoded. With ".lock" and no reserve, an ASCII name of 251 bytes would reach 256, so it
        // is cut to 233: 233 + 1 + 16 + 5 = 255.
        QString prefix = fileName;
        do {
            prefix.chop(prefix.size() > 1 && prefix.at(prefix.size() - 1).isLowSurrogate() ? 2 : 1);
            name = dot + prefix + QLatin1Char('~') + hash + suffix;
        } while (!prefix.isEmpty() && NameLength(name) + reserve > NameBytes);
    }
    return QDir(info.absolutePath()).filePath(name);
}

QString OutputFile::Shown(const QString& beside, const QString& named) {
    if (Resolve(named).throughLink) {
        return beside;
    }
    const QString folder = QFileInfo(named).path();
    const QString name = QFileInfo(beside).fileName();
    // A bare "plan.xml" has the folder ".", which is dropped so that the message shows
    // "plan.xml.lock" without "./".
    return folder == QLatin1String(".") ? name : QDir(folder).filePath(name);
}

} // namespace Kol::Tool
