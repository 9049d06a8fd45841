#pragma once

#include <UIOsteotomy.h>

#include <QString>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace Kol::Tool {

// How far the committed handlers of a planar osteotomy lie from their fitted plane: the largest
// distance, in millimetres, and the handler at that distance.
struct PlaneDeviation {
    std::wstring handler;
    double distance = 0.0;
};

// What `osteotomy show` tells of one osteotomy: type, handlers (in natural name order), thickness,
// pending edits, triangle count, bounding box and validity, and for a planar cut its best-fit plane
// and how far the handlers lie from it; as text lines for people or as a JSON object with the same
// content. Text rounds numbers to at most six significant digits (NumberText) (a point's coordinates
// together, so that float noise next to larger values reads 0); JSON keeps every number exact, the sign of -0
// included, and writes a number JSON cannot hold (NaN, infinity) as null.
class OsteotomyReport {
public:
    static QString Text(const DataModel::UIOsteotomy& osteotomy, std::size_t index);
    static nlohmann::ordered_json Json(const DataModel::UIOsteotomy& osteotomy, std::size_t index);
    // "Planar, 4 handlers, 1.5 mm, 12 triangles".
    static QString Summary(const DataModel::UIOsteotomy& osteotomy);
    // "cut plane through (..), normal (..)" for a planar osteotomy whose handlers span a plane
    // (the committed handlers); empty otherwise.
    static QString Plane(const DataModel::UIOsteotomy& osteotomy);
    // For a planar osteotomy whose committed handlers span a plane; empty otherwise.
    static std::optional<PlaneDeviation> Deviation(const DataModel::UIOsteotomy& osteotomy);
};

} // namespace Kol::Tool
