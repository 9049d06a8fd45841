#pragma once

#include <QByteArray>
#include <QJsonObject>

namespace KolTest {

// The parts of a page of `osteotomy view`, read back as a browser's script would.
class ViewPages {
public:
    // The JSON of a data element (kol-scene, kol-summary); empty when it is missing or not an object.
    static QJsonObject Json(const QByteArray& page, const char* id);
    // The bytes of a binary array that the scene describes ({"bytes", "chunks": [element ids]}),
    // decoded by Qt's own base64; empty when an element is missing.
    static QByteArray Array(const QByteArray& page, const QJsonObject& array);
};

} // namespace KolTest
