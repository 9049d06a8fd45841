#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace Kol::Tool {

// Pictures that the tool writes, in the format their file's extension names.
class PictureFile {
public:
    // The format that the extension names among those Qt's image writers write ("png", "jpg",
    // "bmp", ...); throws InputError naming the file and the extensions it can take.
    static QByteArray FormatFor(const QString& path);
    // Writes the picture atomically in that format; throws InputError naming the file when it
    // cannot be encoded or written.
    static void Save(const QImage& image, const QString& path);
};

} // namespace Kol::Tool
