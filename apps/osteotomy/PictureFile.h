#pragma once

#include <QImage>
#include <QString>

namespace Kol::Tool {

// Pictures that the tool writes.
class PictureFile {
public:
    // Writes a PNG atomically; throws InputError naming the file when it cannot be written.
    static void SavePng(const QImage& image, const QString& path);
};

} // namespace Kol::Tool
