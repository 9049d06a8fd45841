#include "PictureFile.h"

#include "PlainErrors.h"
#include "UsageError.h"

#include <AtomicFile.h>

#include <QBuffer>
#include <QFileInfo>
#include <QImageWriter>
#include <QStringList>

namespace Kol::Tool {

QByteArray PictureFile::FormatFor(const QString& path) {
    const QByteArray extension = QFileInfo(path).suffix().toLower().toLatin1();
    const QList<QByteArray> formats = QImageWriter::supportedImageFormats();
    if (!extension.isEmpty() && formats.contains(extension)) {
        return extension;
    }
    QStringList names;
    for (const QByteArray& format : formats) {
        names << QStringLiteral(".") + QString::fromLatin1(format);
    }
    throw InputError(QStringLiteral("%1: not a picture format the tool writes; name the file with one of %2")
                         .arg(path, names.join(QStringLiteral(", "))));
}

void PictureFile::Save(const QImage& image, const QString& path) {
    const QByteArray format = FormatFor(path);
    // Encoded in memory first: the codec never meets a failing file (and says nothing of its own on
    // standard error); the file is then written whole or not at all.
    QByteArray encoded;
    QBuffer buffer(&encoded);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, format.constData())) {
        throw InputError(QStringLiteral("%1: the picture could not be encoded as %2")
                             .arg(path, QString::fromLatin1(format.toUpper())));
    }
    try {
        Tavmir::IO::WriteFileAtomically(
            path, [&encoded](QIODevice& file) { return file.write(encoded) == encoded.size(); });
    } catch (const Tavmir::IO::AtomicWriteError& error) {
        throw InputError(QStringLiteral("%1: %2").arg(path, PlainErrors::Reason(error.Reason())));
    }
}

} // namespace Kol::Tool
