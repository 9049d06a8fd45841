/*
 * Words the shell analysis and the sections of a bone for people and for programs: aligned text,
 * JSON with the same findings, and a picture of a section. The data comes in finished, and the
 * code here decides what to show, what to leave out or write as null, and how to number it.
 * Triangles are counted from 0 in the data and from 1 in the output, in text and JSON alike. Text
 * and picture number the outlines in the same order, so a label in the picture can be looked up in
 * the text.
 */
#include "BoneReport.h"

#include "BoneCutting.h"
#include "BoneInput.h"
#include "JsonValues.h"

#include <NumberText.h>

#include <QStringList>

namespace Kol::Tool {

namespace {

using Common::NumberText;
using Json = nlohmann::ordered_json;

QString Count(std::size_t n, const char* one, const char* many) {
    return NumberText::Count(n, QLatin1String(one), QLatin1String(many));
}

// Rows of a report: a label column, then the value.
class Rows {
public:
    // Pads the label to 16 characters after two spaces, so values line up after 18. A label longer
    // than 16 is not cut off and would push its value to the right.
    void Row(const QString& label, const QString& value) {
        text += QStringLiteral("  %1%2\n").arg(label, -16).arg(value);
    }
    void Line(const QString& line) { text += line + QLatin1Char('\n'); }
    QString text;
};

QString Mm(double value) {
    return NumberText::Number(value) + QStringLiteral(" mm");
}

// Triangle indices start at 0 in the data, hence the + 1: the pair (0, 4) reads "triangles 1 and
// 5".
QString Pair(const Bone::TrianglePair& pair) {
    return QStringLiteral("triangles %1 and %2").arg(pair.first + 1).arg(pair.second + 1);
}

// Uses the same + 1 as Pair, so that JSON and text name the same triangles.
Json JsonPair(const Bone::TrianglePair& pair) {
    return Json::array({pair.first + 1, pair.second + 1});
}

// An empty box has no corners worth reporting, so it becomes null instead of a min and max that
// look like real points.
Json JsonBox(const Bone::Box3& box) {
    return box.IsEmpty() ? Json(nullptr) : Json{{"min", JsonPoint(box.min)}, {"max", JsonPoint(box.max)}};
}

// For Inside, first is the inner shell and second the outer one. The pair count and the example
// pair are read just for shells that meet.
QString Relation(const Bone::ShellRelation& relation) {
    if (relation.kind == Bone::ShellRelation::Kind::Inside) {
        return QStringLiteral("shell %1 lies inside shell %2").arg(relation.first).arg(relation.second);
    }
    return QStringLiteral("shells %1 and %2 meet: %3 cross or touch, for example %4")
        .arg(relation.first)
        .arg(relation.second)
        .arg(Count(relation.pairs, "pair of triangles", "pairs of triangles"), Pair(relation.firstPair));
}

// Says what centroid and axes were computed from: the enclosed volume of a solid shell, or the
// surface alone when it encloses none.
QString Basis(const Bone::Shell& shell) {
    return shell.solid ? QStringLiteral("of the solid") : QStringLiteral("of the surface");
}

} // namespace

// Three fixed decimals, so 12.5 reads "12.500 mm^2". BonePlacement uses it too, which keeps areas
// alike across the reports.
QString BoneReport::Area(double area) {
    return QString::number(area, 'f', 3) + QStringLiteral(" mm^2");
}

// Collects findings in a list and joins them with commas. Closedness and orientation are stated
// for every shell; the other remarks appear when they apply.
QString BoneReport::Surface(const Bone::Shell& shell, bool crossingsChecked) {
    QStringList parts;
    if (shell.Closed()) {
        parts << QStringLiteral("closed");
    } else {
        // The reasons for being open get a list of their own, so that "open: " stands once before
        // them. Four boundary edges and no over-shared edge give "open: 4 boundary edges".
        QStringList what;
        if (shell.boundaryEdges > 0) {
            what << Count(shell.boundaryEdges, "boundary edge", "boundary edges");
        }
        if (shell.overSharedEdges > 0) {
            what << Count(shell.overSharedEdges, "edge shared by more than two triangles",
                          "edges shared by more than two triangles");
        }
        parts << QStringLiteral("open: ") + what.join(QStringLiteral(", "));
    }
    parts << (shell.Oriented() ? QStringLiteral("consistently oriented")
                               : QStringLiteral("not consistently oriented: ") +
                                     Count(shell.misorientedEdges, "edge between triangles that face opposite ways",
                                           "edges between triangles that face opposite ways"));
    // The sign of the volume tells which way the faces point, and it is read for solid shells
    // alone, as a shell that encloses nothing has no volume to judge by.
    if (shell.solid && shell.volume < 0.0) {
        parts << QStringLiteral("faces inward (a cavity, or inside out)");
    }
    if (shell.degenerateTriangles > 0) {
        parts << Count(shell.degenerateTriangles, "degenerate triangle (no area)",
                       "degenerate triangles (no area)");
    }
    // Without the crossing tests nothing is said, because an absent count then means unknown, not
    // zero.
    if (crossingsChecked) {
        const std::size_t crossings = shell.selfIntersections.value_or(0);
        // The example pair is dereferenced just in the branch for a count above zero, so an
        // analysis that counts crossings must also set firstSelfIntersection.
        parts << (crossings == 0 ? QStringLiteral("does not cross itself")
                                 : QStringLiteral("crosses itself: %1, for example %2")
                                       .arg(Count(crossings, "pair of triangles", "pairs of triangles"),
                                            Pair(*shell.firstSelfIntersection)));
    }
    return parts.join(QStringLiteral(", "));
}

// Writes a header line, a block of rows for each shell and, for several shells, how they lie to
// one another. The crossing remarks follow crossingsChecked, so the same function serves a quick
// and a full analysis.
QString BoneReport::ShellsText(const QString& path, const Bone::BoneShells& shells) {
    Rows rows;
    QString header = QStringLiteral("%1: %2, %3, %4")
                         .arg(path, Count(shells.triangles, "triangle", "triangles"),
                              Count(shells.vertices, "corner", "corners"),
                              Count(shells.shells.size(), "shell", "shells"));
    // The note appears when triangles were left out, so that the reader knows the figures below do
    // not cover them.
    if (shells.nonFiniteTriangles > 0) {
        header += QStringLiteral("; %1 left out (a corner that is not a finite number)")
                      .arg(Count(shells.nonFiniteTriangles, "triangle", "triangles"));
    }
    rows.Line(header);
    for (const Bone::Shell& shell : shells.shells) {
        rows.Line(QStringLiteral("shell %1").arg(shell.number));
        rows.Row(QStringLiteral("triangles"),
                 QStringLiteral("%1, from triangle %2").arg(shell.triangles).arg(shell.firstTriangle + 1));
        rows.Row(QStringLiteral("surface"), Surface(shell, shells.crossingsChecked));
        // The volume is shown for solid shells alone; another shell gets a sentence, so that a
        // number is not mistaken for a real volume.
        rows.Row(QStringLiteral("volume"), shell.solid ? BoneCutting::Volume(shell.volume)
                                                       : QStringLiteral("none: the surface encloses no solid"));
        rows.Row(QStringLiteral("area"), Area(shell.area));
        rows.Row(QStringLiteral("bounding box"),
                 NumberText::Point(shell.box.min) + QStringLiteral(" .. ") + NumberText::Point(shell.box.max));
        // A length above zero marks a shell whose axes are usable; centroid, axes, moments and
        // long axis are left out together otherwise. ShellsJson applies the same test.
        if (shell.length > 0.0) {
            rows.Row(QStringLiteral("centroid"), NumberText::Point(shell.centroid) + QLatin1Char(' ') + Basis(shell));
            rows.Row(QStringLiteral("axes"), QStringLiteral("%1, %2, %3 (principal axes of inertia %4)")
                                                 .arg(NumberText::Point(shell.axes[0]),
                                                      NumberText::Point(shell.axes[1]),
                                                      NumberText::Point(shell.axes[2]), Basis(shell)));
            // The unit follows from what is summed. A moment is squared distance times amount:
            // mm^2 times mm^3 of volume gives mm^5 for a solid, mm^2 times mm^2 of area gives mm^4
            // for a surface.
            rows.Row(QStringLiteral("moments"),
                     QStringLiteral("%1, %2, %3 mm^%4")
                         .arg(NumberText::Number(shell.moments[0]), NumberText::Number(shell.moments[1]),
                              NumberText::Number(shell.moments[2]))
                         .arg(shell.solid ? 5 : 4));
            rows.Row(QStringLiteral("long axis"),
                     QStringLiteral("%1 along the first axis, from %2 to %3")
                         .arg(Mm(shell.length), NumberText::Point(shell.axisStart), NumberText::Point(shell.axisEnd)));
        }
    }
    // A single shell has nothing to relate to, so the whole section is skipped.
    if (shells.shells.size() > 1) {
        QStringList relations;
        for (const Bone::ShellRelation& relation : shells.relations) {
            relations << Relation(relation);
        }
        // How much an empty list proves depends on the analysis. With crossings tested the shells
        // are known to lie apart; without, touching shells would go unnoticed, so the text claims
        // no more than that none lies inside another.
        if (relations.isEmpty()) {
            relations << (shells.crossingsChecked ? QStringLiteral("the shells lie apart")
                                                  : QStringLiteral("none lies inside another"));
        }
        // The label stands on the first line and the following lines get an empty one. It is
        // padded to 18 because it has no two leading spaces, which puts the values in the same
        // column as those of Row (2 + 16).
        for (int i = 0; i < relations.size(); ++i) {
            rows.text += QStringLiteral("%1%2\n").arg(i == 0 ? QStringLiteral("relations") : QString(), -18).arg(relations[i]);
        }
    }
    return rows.text;
}

// Every shell gets the same keys whatever is known about it, with null for what is missing, so a
// reader need not test whether a key exists. Unlike the text, it also gives the counts that are
// zero.
Json BoneReport::ShellsJson(const QString& path, const Bone::BoneShells& shells) {
    Json list = Json::array();
    for (const Bone::Shell& shell : shells.shells) {
        // Guards centroid, axes, moments and long axis alike, so these four are either all present
        // or all null.
        const bool axes = shell.length > 0.0;
        list.push_back(Json{
            {"number", shell.number},
            {"triangles", shell.triangles},
            {"firstTriangle", shell.firstTriangle + 1},
            {"vertices", shell.vertices},
            {"closed", shell.Closed()},
            {"oriented", shell.Oriented()},
            {"boundaryEdges", shell.boundaryEdges},
            {"overSharedEdges", shell.overSharedEdges},
            {"misorientedEdges", shell.misorientedEdges},
            {"degenerateTriangles", shell.degenerateTriangles},
            {"selfIntersections", shell.selfIntersections ? Json(*shell.selfIntersections) : Json(nullptr)},
            {"firstSelfIntersection",
             shell.firstSelfIntersection ? JsonPair(*shell.firstSelfIntersection) : Json(nullptr)},
            {"solid", shell.solid},
            {"volume", shell.solid ? JsonNumber(shell.volume) : Json(nullptr)},
            {"area", JsonNumber(shell.area)},
            {"boundingBox", JsonBox(shell.box)},
            {"basis", shell.solid ? "solid" : "surface"},
            {"centroid", axes ? JsonPoint(shell.centroid) : Json(nullptr)},
            {"axes", axes ? Json::array({JsonPoint(shell.axes[0]), JsonPoint(shell.axes[1]), JsonPoint(shell.axes[2])})
                          : Json(nullptr)},
            {"moments", axes ? Json::array({JsonNumber(shell.moments[0]), JsonNumber(shell.moments[1]),
                                            JsonNumber(shell.moments[2])})
                             : Json(nullptr)},
            {"longAxis", axes ? Json{{"start", JsonPoint(shell.axisStart)},
                                     {"end", JsonPoint(shell.axisEnd)},
                                     {"length", JsonNumber(shell.length)}}
                              : Json(nullptr)},
        });
    }
    // The entries differ by kind: "inside" names shell and outer, whose order matters, while
    // "meet" holds both shells in one array with the pair count and an example.
    Json relations = Json::array();
    for (const Bone::ShellRelation& relation : shells.relations) {
        if (relation.kind == Bone::ShellRelation::Kind::Inside) {
            relations.push_back(Json{{"kind", "inside"}, {"shell", relation.first}, {"outer", relation.second}});
        } else {
            relations.push_back(Json{{"kind", "meet"},
                                     {"shells", Json::array({relation.first, relation.second})},
                                     {"pairs", relation.pairs},
                                     {"firstPair", JsonPair(relation.firstPair)}});
        }
    }
    // crossingsChecked is written along because an empty relations array means less without the
    // crossing tests.
    return Json{{"file", path.toStdString()},
                {"triangles", shells.triangles},
                {"nonFiniteTriangles", shells.nonFiniteTriangles},
                {"vertices", shells.vertices},
                {"crossingsChecked", shells.crossingsChecked},
                {"solid", shells.IsSolid()},
                {"shells", list},
                {"relations", relations}};
}

// Open lines are the outlines left after the closed ones. With three outlines of which two are
// closed, the count at the front is 2 and the added remark speaks of 1 open line; without open
// lines the remark is dropped.
QString BoneReport::SectionSummary(const Bone::BoneSection& section) {
    const std::size_t closed = section.ClosedCount(), open = section.outlines.size() - closed;
    QString text = Count(closed, "outline", "outlines") + QStringLiteral(", ") + Area(section.area);
    if (open > 0) {
        text += QStringLiteral(", and %1 where the surface is open").arg(Count(open, "open line", "open lines"));
    }
    return text;
}

// Starts with the summary and the in-plane axes, since the extents further down are given along u
// and v and mean little without them.
QString BoneReport::SectionText(const QString& path, const Bone::BoneSection& section) {
    Rows rows;
    rows.Line(QStringLiteral("%1: section in the plane %2: %3")
                  .arg(path, BoneInput::Describe(section.plane), SectionSummary(section)));
    rows.Row(QStringLiteral("in-plane axes"),
             QStringLiteral("u %1, v %2").arg(NumberText::Point(section.u), NumberText::Point(section.v)));
    // Raised before use, so the first outline is 1. Picture counts in the same order, and the two
    // must stay in step.
    std::size_t number = 0;
    for (const Bone::SectionOutline& outline : section.outlines) {
        rows.Line(QStringLiteral("outline %1").arg(++number));
        // Shell 0 means that the shells were not known when the section was cut, so the row is
        // left out.
        if (outline.shell != 0) {
            rows.Row(QStringLiteral("shell"), QString::number(outline.shell));
        }
        const QString corners = Count(outline.corners.size(), "corner", "corners");
        // Closed is tested first because the sign of the area has a meaning for closed outlines
        // alone: positive runs around bone, otherwise around a hole.
        rows.Row(QStringLiteral("shape"),
                 !outline.closed    ? QStringLiteral("open (the surface ends), %1").arg(corners)
                 : outline.area > 0 ? QStringLiteral("closed, %1, around bone").arg(corners)
                                    : QStringLiteral("closed, %1, around a hole").arg(corners));
        // An open line encloses nothing, so it gets no area row, and the row below calls its
        // perimeter a length.
        if (outline.closed) {
            rows.Row(QStringLiteral("area"), Area(outline.area));
        }
        rows.Row(outline.closed ? QStringLiteral("perimeter") : QStringLiteral("length"), Mm(outline.perimeter));
        rows.Row(QStringLiteral("centroid"), NumberText::Point(outline.centroid));
        rows.Row(QStringLiteral("extent"), QStringLiteral("u %1 .. %2 mm, v %3 .. %4 mm")
                                               .arg(NumberText::Number(outline.low[0]), NumberText::Number(outline.high[0]),
                                                    NumberText::Number(outline.low[1]), NumberText::Number(outline.high[1])));
        rows.Row(QStringLiteral("widths"), QStringLiteral("%1 along %2, %3 along %4")
                                               .arg(Mm(outline.widths[0]), NumberText::Point(outline.widthAxes[0]),
                                                    Mm(outline.widths[1]), NumberText::Point(outline.widthAxes[1])));
    }
    return rows.text;
}

// Passes on the outlines in plane coordinates with their captions and axis names. Holes and open
// lines are drawn as well, but carry no label.
Render::SectionPicture BoneReport::Picture(const QString& path, const Bone::BoneSection& section) {
    Render::SectionPicture picture;
    picture.caption << QStringLiteral("%1: section in the plane %2").arg(path, BoneInput::Describe(section.plane))
                    << SectionSummary(section);
    std::size_t number = 0;
    for (const Bone::SectionOutline& outline : section.outlines) {
        Render::SectionPicture::Outline drawn;
        for (const Bone::PlanePoint& p : outline.inPlane) {
            drawn.corners << QPointF(p[0], p[1]);
        }
        drawn.closed = outline.closed;
        // Counts every outline, also those that get no label, so the numbers match SectionText: if
        // outline 2 is a hole, the labels run 1, 3.
        ++number;
        if (outline.closed && outline.area > 0.0) {
            // The centroid is a point in space, so its offset from the plane's point is projected
            // on u and v to match the drawn corners. With the point (9, -5, 40), u (1, 0, 0), v
            // (0, 1, 0) and the centroid (12, -1, 40), the offset (3, 4, 0) gives u = 3 and v = 4.
            const double u = (outline.centroid.x() - section.plane.point.x()) * section.u.x() +
                             (outline.centroid.y() - section.plane.point.y()) * section.u.y() +
                             (outline.centroid.z() - section.plane.point.z()) * section.u.z();
            const double v = (outline.centroid.x() - section.plane.point.x()) * section.v.x() +
                             (outline.centroid.y() - section.plane.point.y()) * section.v.y() +
                             (outline.centroid.z() - section.plane.point.z()) * section.v.z();
            drawn.centroid = QPointF(u, v);
            drawn.label = QStringLiteral("%1: %2").arg(number).arg(Area(outline.area));
        }
        picture.outlines.push_back(drawn);
    }
    picture.uAxis = QStringLiteral("u %1").arg(NumberText::Point(section.u));
    picture.vAxis = QStringLiteral("v %1").arg(NumberText::Point(section.v));
    return picture;
}

// Gives the corners as points in space, while the extents are in-plane values along u and v.
// Outlines carry no number, so their place in the array stands for it: the first entry is outline
// 1 of the text.
Json BoneReport::SectionJson(const QString& path, const Bone::BoneSection& section) {
    Json outlines = Json::array();
    for (const Bone::SectionOutline& outline : section.outlines) {
        Json corners = Json::array();
        for (const Bone::Vector3& corner : outline.corners) {
            corners.push_back(JsonPoint(corner));
        }
        // The hole flag requires a closed outline as well as a negative area, so an open line is
        // not reported as a hole. The shell is null where the data holds 0, the mark for unknown.
        outlines.push_back(Json{
            {"shell", outline.shell == 0 ? Json(nullptr) : Json(outline.shell)},
            {"closed", outline.closed},
            {"hole", outline.closed && outline.area < 0.0},
            {"area", JsonNumber(outline.area)},
            {"perimeter", JsonNumber(outline.perimeter)},
            {"centroid", JsonPoint(outline.centroid)},
            {"extent", Json{{"u", Json::array({JsonNumber(outline.low[0]), JsonNumber(outline.high[0])})},
                            {"v", Json::array({JsonNumber(outline.low[1]), JsonNumber(outline.high[1])})}}},
            {"widths", Json::array({Json{{"axis", JsonPoint(outline.widthAxes[0])}, {"width", JsonNumber(outline.widths[0])}},
                                    Json{{"axis", JsonPoint(outline.widthAxes[1])}, {"width", JsonNumber(outline.widths[1])}}})},
            {"corners", corners},
        });
    }
    // The plane's point and both axes are written so that a reader can turn in-plane values back
    // into space: point + u times the first value + v times the second.
    return Json{{"file", path.toStdString()},
                {"plane", Json{{"point", JsonPoint(section.plane.point)}, {"normal", JsonPoint(section.plane.normal)}}},
                {"axes", Json{{"u", JsonPoint(section.u)}, {"v", JsonPoint(section.v)}}},
                {"area", JsonNumber(section.area)},
                {"outlines", outlines}};
}

} // namespace Kol::Tool
