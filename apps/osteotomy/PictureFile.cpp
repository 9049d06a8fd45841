#include "PictureFile.h"

#include "PlainErrors.h"
#include "UsageError.h"

#include <AtomicFile.h>

#include <QBuffer>
#include <QByteArray>

namespace Kol::Tool {

void PictureFile::SavePng(const QImage& image, const QString& path) {
    // Encoded in memory first: the PNG codec never meets a failing file (and says nothing of its
    // own on standard error); the file is then written whole or not at all.
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        throw InputError(QStringLiteral("%1: the picture could not be encoded").arg(path));
    }
    try {
        Tavmir::IO::WriteFileAtomically(path,
                                        [&png](QIODevice& file) { return file.write(png) == png.size(); });
    } catch (const Tavmir::IO::AtomicWriteError& error) {
        throw InputError(QStringLiteral("%1: %2").arg(path, PlainErrors::Reason(error.Reason())));
    }
}

} // namespace Kol::Tool
