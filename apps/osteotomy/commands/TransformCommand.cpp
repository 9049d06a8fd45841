/*
 * Moves a mesh by a chain of rigid motions, measures how much volume the result shares with other
 * meshes, and writes it. Motion folds the options into a single RigidMotion, Transform applies it
 * once, and Shared compares the moved mesh with each --check-against mesh. The order matters:
 * shared volumes are computed before the file is written, and a collision is raised only after the
 * file and the report are out.
 */
#include "CommandList.h"
#include "CommandSupport.h"

#include "Arguments.h"
#include "BoneCutting.h"
#include "Console.h"
#include "OutputFile.h"
#include "PlainErrors.h"

#include <MeshFile.h>
#include <NumberText.h>
#include <RigidMotion.h>
#include <SharedVolume.h>

#include <nlohmann/json.hpp>

#include <array>
#include <stdexcept>

namespace Kol::Tool {

namespace {

using Bone::RigidMotion;
using Json = nlohmann::ordered_json;

const QCommandLineOption kRotate(QStringLiteral("rotate"),
                                 QStringLiteral("Turn by DEG degrees, right-handed about the --axis that goes with "
                                                "it (the first --axis with the first --rotate, and so on)."),
                                 QStringLiteral("DEG"));
const QCommandLineOption kAxis(QStringLiteral("axis"),
                               QStringLiteral("The axis of a --rotate: a point X,Y,Z and a direction DX,DY,DZ."),
                               QStringLiteral("POINT DIRECTION"));
const QCommandLineOption kTranslate(QStringLiteral("translate"), QStringLiteral("Shift by X,Y,Z millimetres."),
                                    QStringLiteral("X,Y,Z"));
const QCommandLineOption
    kMatrix(QStringLiteral("matrix"),
            QStringLiteral("Move by a 4x4 matrix of a rigid motion, its four rows each given as a,b,c,d (the last "
                           "0,0,0,1)."),
            QStringLiteral("ROW1 ROW2 ROW3 ROW4"));
const QCommandLineOption
    kCheckAgainst(QStringLiteral("check-against"),
                  QStringLiteral("A closed mesh the moved mesh must not run into: the volume they share is "
                                 "reported, and more than 0.001 mm^3 gives exit status 3 (the moved mesh is still "
                                 "written). Give one per mesh."),
                  QStringLiteral("FILE"));

// Shared volumes up to this are contact, not collision.
constexpr double kCollision = 0.001;

// The moves in the order given, as one rigid motion.
RigidMotion Motion(const CommandLine& line) {
    // These lists keep the order within one option but not between different options. OptionOrder
    // supplies that, and the loop below joins the two.
    const QStringList rotations = line.Values(kRotate), shifts = line.Values(kTranslate);
    const QList<QStringList> axes = line.Groups(kAxis), matrices = line.Groups(kMatrix);
    // The n-th --rotate is paired with the n-th --axis, so the counts must match or the indexing
    // below would run past the end of one list. Two --rotate and one --axis are refused here.
    if (rotations.size() != axes.size()) {
        throw UsageError(QStringLiteral("transform: each --rotate DEG takes its --axis POINT DIRECTION (%1 --rotate, "
                                        "%2 --axis)")
                             .arg(rotations.size())
                             .arg(axes.size()));
    }
    if (rotations.isEmpty() && shifts.isEmpty() && matrices.isEmpty()) {
        throw UsageError(QStringLiteral("transform: give the move with --rotate DEG --axis POINT DIRECTION, "
                                        "--translate X,Y,Z or --matrix"));
    }
    RigidMotion motion;
    // One cursor per kind of move, advanced when its option name turns up. For --translate A
    // --rotate R --axis X --translate B, the loop takes shifts[0], then rotations[0] with axes[0],
    // then shifts[1].
    int rotation = 0, shift = 0, matrix = 0;
    // Names without a branch here are passed over. That includes --axis, which is consumed
    // together with its --rotate, so its own place on the command line does not affect the result.
    for (const QString& name : line.OptionOrder()) {
        if (name == kRotate.names().front()) {
            const QString& text = rotations[rotation];
            const double degrees = Arguments::ParseNumber(text, QStringLiteral("--rotate"));
            const QStringList& parts = axes[rotation];
            // QList::value returns an empty string for a missing element, so a short group ends up
            // in ParsePoint and not in an out-of-range access.
            const auto point = Arguments::ParsePoint(parts.value(0), QStringLiteral("--axis"));
            const auto direction = Arguments::ParsePoint(parts.value(1), QStringLiteral("--axis"));
            // A zero vector has no direction to turn about, so it is refused before Rotation sees
            // it.
            if (direction.x() == 0.0 && direction.y() == 0.0 && direction.z() == 0.0) {
                throw InputError(
                    QStringLiteral("--axis %1: the direction is zero").arg(parts.join(QLatin1Char(' '))));
            }
            // Then appends the new move to those gathered so far. Rigid motions do not commute in
            // general, so swapping the two sides would change where the mesh ends up.
            motion = motion.Then(RigidMotion::Rotation(point, direction, degrees));
            ++rotation;
        } else if (name == kTranslate.names().front()) {
            motion = motion.Then(
                RigidMotion::Translation(Arguments::ParsePoint(shifts[shift++], QStringLiteral("--translate"))));
        } else if (name == kMatrix.names().front()) {
            // The four rows are joined into one text and read as 16 numbers, row after row. For
            // "1,0,0,5" "0,1,0,0" "0,0,1,0" "0,0,0,1" the 5 lands in rows[3], a shift of 5 mm
            // along x. The joined text also serves the error message.
            const QString text = matrices[matrix++].join(QLatin1Char(' '));
            const std::vector<double> numbers = Arguments::ParseNumbers(text, 16, QStringLiteral("--matrix"));
            std::array<double, 16> rows{};
            // Relies on ParseNumbers returning no more than the 16 numbers asked for, since the
            // array has room for exactly that many.
            std::copy(numbers.begin(), numbers.end(), rows.begin());
            try {
                // What FromMatrix rejects as an invalid argument becomes an input error that
                // quotes the rows as the user typed them.
                motion = motion.Then(RigidMotion::FromMatrix(rows));
            } catch (const std::invalid_argument& error) {
                throw InputError(QStringLiteral("--matrix %1: %2").arg(text, QString::fromStdString(error.what())));
            }
        }
    }
    return motion;
}

// The result for one --check-against mesh: its path as given and the shared volume in cubic
// millimetres. It is kept so that the report can be made after the file is written.
struct Check {
    QString file;
    double shared = 0.0;
};

// The volume the moved mesh shares with the other, from the exact intersection of the two.
double Shared(const MStlBase& moved, const QString& movedName, const QString& otherPath) {
    const std::unique_ptr<MStlBase> other = ReadMesh(otherPath);
    try {
        return Bone::SharedVolume(moved, *other);
    } catch (const Bone::SharedVolumeError& error) {
        const QString problem = QString::fromStdString(error.what());
        // First and Second follow the argument order of the SharedVolume call: First is the moved
        // mesh, Second the one just read. Swapping the arguments would blame the wrong file.
        switch (error.Which()) {
        case Bone::SharedVolumeError::Mesh::First:
            throw InputError(QStringLiteral("%1: the mesh %2; it must be a closed solid to check").arg(movedName, problem));
        case Bone::SharedVolumeError::Mesh::Second:
            throw InputError(
                QStringLiteral("%1: the mesh %2; it must be a closed solid to check against").arg(otherPath, problem));
        // Leaves the switch for the general error below, which puts the failure on the pair and
        // not on one mesh.
        case Bone::SharedVolumeError::Mesh::Both:
            break;
        }
        throw InputError(
            QStringLiteral("%1: the moved mesh cannot be checked against it: %2").arg(otherPath, problem));
    }
}

void Transform(CommandLine& line) {
    const QString input = line.Positional(1, 1)[0];
    const QString output = line.Required(Options::Output);
    const QStringList against = line.Values(kCheckAgainst);
    // The meshes to check against count as inputs too. The list is copied first because << would
    // modify it, and against is needed again below.
    OutputFile::Check(output, QStringList(against) << input, line.IsSet(Options::ForceOutput));
    // Built before the mesh is read, so a mistake in the moves is reported without loading
    // anything.
    const RigidMotion motion = Motion(line);
    const std::unique_ptr<MStlBase> mesh = ReadMesh(input);
    // The lambda is called on the spot, which lets moved be const although its value comes out of
    // a try block.
    const std::unique_ptr<MStlBase> moved = [&] {
        try {
            return motion.Apply(*mesh);
        } catch (const std::out_of_range& error) {
            throw InputError(QStringLiteral("%1: the move takes the mesh out of range: %2")
                                 .arg(input, QString::fromStdString(error.what())));
        }
    }();
    // Checked before the file is written, so that a mesh that cannot be checked writes nothing.
    std::vector<Check> checks;
    for (const QString& other : against) {
        // The moved mesh has no file of its own yet, so errors about it name the input path.
        checks.push_back({other, Shared(*moved, input, other)});
    }
    try {
        MeshIO::MeshFile::Write(output, *moved);
    } catch (const std::exception& error) {
        throw InputError(PlainErrors::Describe(error, output));
    }

    QStringList collisions;
    for (const Check& check : checks) {
        // The comparison is strict: exactly 0.001 still counts as contact, 0.0011 is a collision.
        // The JSON and text reports below use the same test and must stay in step with it.
        if (check.shared > kCollision) {
            collisions << QStringLiteral("%1 (%2 shared)").arg(check.file, BoneCutting::Volume(check.shared));
        }
    }
    if (line.IsSet(Options::Json)) {
        Json matrix = Json::array();
        // The matrix is written as one flat list of numbers, not as nested rows.
        for (const double value : motion.Matrix()) {
            matrix.push_back(value);
        }
        Json found = Json::array();
        for (const Check& check : checks) {
            found.push_back(Json{{"file", check.file.toStdString()},
                                 {"volume", check.shared},
                                 {"collides", check.shared > kCollision}});
        }
        const Json document{{"mesh", Json{{"file", input.toStdString()},
                                          {"triangles", mesh->hybrid->GetTriangleCount()}}},
                            {"output", Json{{"file", output.toStdString()},
                                            {"triangles", moved->hybrid->GetTriangleCount()}}},
                            {"matrix", matrix},
                            {"checks", found}};
        Console::Out() << QString::fromStdString(document.dump(2, ' ', false, Json::error_handler_t::replace))
                       << "\n";
    } else {
        QTextStream& out = Console::Out();
        out << output << ": "
            << Common::NumberText::Count(moved->hybrid->GetTriangleCount(), QStringLiteral("triangle"),
                                         QStringLiteral("triangles"))
            << " of " << input << " moved and written\n";
        for (const Check& check : checks) {
            out << check.file << ": " << BoneCutting::Volume(check.shared) << " shared with the moved mesh"
                << (check.shared > kCollision ? QStringLiteral(": they collide") : QStringLiteral(": no collision"))
                << "\n";
        }
    }
    // Thrown last on purpose of order: by now the moved mesh is on disk and the volumes are
    // reported, and the exception only adds the failing exit status.
    if (!collisions.isEmpty()) {
        throw CollisionFound(QStringLiteral("%1: the moved mesh collides with %2")
                                 .arg(output, collisions.join(QStringLiteral(", "))));
    }
}

} // namespace

Command TransformCommand() {
    Command command{QStringLiteral("transform"), QStringLiteral("MESH -o OUT (--rotate DEG --axis POINT DIRECTION | "
                                                                "--translate X,Y,Z | --matrix ROWS)..."),
                    QStringLiteral("Move a mesh rigidly in double precision, the moves in the order given, and "
                                   "check that it runs into none of the meshes given with --check-against."),
                    Transform, [](QCommandLineParser& p) {
                        p.addPositionalArgument(QStringLiteral("MESH"), QStringLiteral("The mesh to move."));
                        p.addOptions({Options::Output, kRotate, kAxis, kTranslate, kMatrix, kCheckAgainst,
                                      Options::Json, Options::ForceOutput});
                    }};
    // An --axis takes 2 values and a --matrix 4; Motion reads them back as one group per use
    // through Groups.
    command.valueCounts = {{kAxis.names().front(), 2}, {kMatrix.names().front(), 4}};
    // Motion walks through repeated moves and Transform through repeated checks, so those options
    // have to be listed here. The output and the switches are left out.
    command.repeatable = {kRotate.names().front(), kAxis.names().front(), kTranslate.names().front(),
                          kMatrix.names().front(), kCheckAgainst.names().front()};
    return command;
}

} // namespace Kol::Tool
