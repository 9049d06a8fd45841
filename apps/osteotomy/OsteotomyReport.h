#pragma once

#include <UIOsteotomy.h>

#include <QJsonObject>
#include <QString>

namespace Kol::Tool {

// What `osteotomy show` tells of one osteotomy: type, handlers, thickness, pending edits,
// triangle count, bounding box and validity, as text lines or as a JSON object with the same
// content, and for a planar cut its best-fit plane. Numbers are written in the shortest form that reads back
// to the same value; a number that JSON cannot hold (NaN, infinity) is written as null.
class OsteotomyReport {
public:
    static QString Text(const DataModel::UIOsteotomy& osteotomy, int index);
    static QJsonObject Json(const DataModel::UIOsteotomy& osteotomy, int index);
    // "(x, y, z)" in the shortest round-trip form.
    static QString Point(const MMVector<double, 3>& p);
    static QString Number(double value);
    // "cut plane through (..), normal (..)" for a planar osteotomy whose handlers span a plane
    // (the committed handlers); empty otherwise.
    static QString Plane(const DataModel::UIOsteotomy& osteotomy);
};

} // namespace Kol::Tool
