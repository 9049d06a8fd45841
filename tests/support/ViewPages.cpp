/*
 * Reads script elements out of a page by plain text search, then parses one as JSON or joins
 * several into binary data.
 */
#include "ViewPages.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace KolTest {

namespace {

QByteArray Element(const QByteArray& page, const QByteArray& id) {
    // The id has to be the element's last attribute, directly before the closing bracket, to be
    // found.
    const QByteArray open = "id=\"" + id + "\">";
    const int begin = page.indexOf(open);
    if (begin < 0) {
        return {};
    }
    const int end = page.indexOf("</script>", begin);
    return page.mid(begin + open.size(), end - begin - open.size());
}

} // namespace

QJsonObject ViewPages::Json(const QByteArray& page, const char* id) {
    return QJsonDocument::fromJson(Element(page, id)).object();
}

QByteArray ViewPages::Array(const QByteArray& page, const QJsonObject& array) {
    QByteArray bytes;
    for (const QJsonValue chunk : array[QStringLiteral("chunks")].toArray()) {
        const QByteArray text = Element(page, chunk.toString().toLatin1());
        if (text.isEmpty()) {
            return {};
        }
        // Chunks are decoded one by one, so each may end in its own base64 padding.
        bytes += QByteArray::fromBase64(text);
    }
    return bytes;
}

} // namespace KolTest
