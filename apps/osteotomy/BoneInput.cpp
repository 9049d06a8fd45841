/*
 * Turns a bone mesh file and the command line into what a command computes with: the shells of the
 * mesh, the plane to cut in and the section there. The mesh is read when the object is built,
 * while the shell analysis waits until a call needs it and is then kept. PlaneOf needs that
 * analysis for --at-length alone, since the other two forms give the plane by points. Section
 * takes the plane and cuts the whole bone or one shell. Options that do not fit together end in
 * UsageError, values or meshes that cannot be used in InputError.
 */
#include "BoneInput.h"

#include "Arguments.h"
#include "UsageError.h"
#include "commands/CommandSupport.h"

#include <NumberText.h>

#include <QStringList>

namespace Kol::Tool {

namespace BoneOptions {
// The extern declarations in the header give these const objects external linkage; without them
// each would be local to this source and other sources could not link to it.
const QCommandLineOption Plane(QStringLiteral("plane"),
                               QStringLiteral("The plane through a point with a normal, in millimetres: "
                                              "--plane X,Y,Z NX,NY,NZ."),
                               QStringLiteral("POINT NORMAL"));
const QCommandLineOption Through(QStringLiteral("through"),
                                 QStringLiteral("The plane through three landmarks: --through A B C, each "
                                                "X,Y,Z; the normal is the one seen from whose tip they run "
                                                "counter-clockwise."),
                                 QStringLiteral("A B C"));
const QCommandLineOption
    AtLength(QStringLiteral("at-length"),
             QStringLiteral("The plane across the bone's long axis at this fraction of its length (0 at "
                            "the end the axis starts from, 1 at the other; see 'osteotomy bone')."),
             QStringLiteral("FRACTION"));
const QCommandLineOption Tilt(QStringLiteral("tilt"),
                              QStringLiteral("With --at-length: tilt the plane from the perpendicular by "
                                             "this many degrees."),
                              QStringLiteral("DEG"));
const QCommandLineOption TiltToward(QStringLiteral("tilt-toward"),
                                    QStringLiteral("With --tilt: the direction the normal leans toward "
                                                   "(default: the bone's second axis)."),
                                    QStringLiteral("X,Y,Z"));
const QCommandLineOption Shell(QStringLiteral("shell"),
                               QStringLiteral("Work on this shell of the bone file only, numbered as "
                                              "'osteotomy bone' lists them (largest surface first)."),
                               QStringLiteral("N"));

// --shell is not in this list, though PlaneOf reads it too, through ChosenShell, when the plane is
// given by --at-length.
QList<QCommandLineOption> PlaneOptions() {
    return {Plane, Through, AtLength, Tilt, TiltToward};
}

// The counts must agree with the indices PlaneOf uses: values[0] and values[1] for --plane,
// values[0] to values[2] for --through. The keys are the option names without dashes.
std::map<QString, int> ValueCounts() {
    return {{QStringLiteral("plane"), 2}, {QStringLiteral("through"), 3}};
}
} // namespace BoneOptions

namespace {

QString Text(const std::exception& error) {
    return QString::fromStdString(error.what());
}

} // namespace

// The parameter has been moved from by the time the mesh is read, so this->path picks the member
// instead. That works because path is declared before mesh in the class: members are initialised
// in declaration order, whatever the order of this list.
BoneInput::BoneInput(QString path)
    : path(std::move(path))
    , mesh(ReadMesh(this->path)) {}

// Analyses on the first call, and again when crossings are wanted but the kept analysis lacks
// them; one made with crossings also serves later calls without. The second analysis overwrites
// the first in the same optional, so do not hold references to single shells or to shellOfTriangle
// entries across a call that may ask for crossings.
const Bone::BoneShells& BoneInput::Shells(bool crossings) {
    if (!shells || (crossings && !shells->crossingsChecked)) {
        try {
            // If Analyze throws, the assignment does not happen and an earlier analysis stays in
            // place.
            shells = Bone::BoneShells::Analyze(*mesh, Bone::ShellOptions().Crossings(crossings));
        } catch (const std::exception& error) {
            throw InputError(QStringLiteral("%1: %2").arg(path, Text(error)));
        }
    }
    return *shells;
}

// Shell numbers start at 1, which leaves 0 free to mean that none was chosen. The text is checked
// before Shells() is called, so "abc" or "0" is refused without analysing the mesh.
std::size_t BoneInput::ChosenShell(const CommandLine& line) {
    const std::optional<QString> text = line.Optional(BoneOptions::Shell);
    if (!text) {
        return 0;
    }
    bool ok = false;
    const int number = text->toInt(&ok);
    if (!ok || number < 1) {
        throw InputError(QStringLiteral("--shell \"%1\" is not a shell number (1, 2, ...)").arg(*text));
    }
    const std::size_t count = Shells().shells.size();
    // The cast keeps the value because number is at least 1 here. With two shells, --shell 3 ends
    // in "the bone has 2 shells (1 to 2)", as one arg() fills both %1 marks; a mesh without shells
    // refuses even --shell 1.
    if (static_cast<std::size_t>(number) > count) {
        throw InputError(QStringLiteral("%1: --shell %2 is out of range; the bone has %3")
                             .arg(path)
                             .arg(number)
                             .arg(count == 0 ? QStringLiteral("no shell")
                                  : count == 1
                                      ? QStringLiteral("1 shell (1)")
                                      : QStringLiteral("%1 shells (1 to %1)").arg(count)));
    }
    return static_cast<std::size_t>(number);
}

// The option combinations are settled first, outside the try block, so a wrong mix is reported
// before a value is parsed or the shells are analysed.
Bone::Plane BoneInput::PlaneOf(const CommandLine& line) {
    const bool plane = line.IsSet(BoneOptions::Plane), through = line.IsSet(BoneOptions::Through),
               atLength = line.IsSet(BoneOptions::AtLength);
    // Each flag counts as 0 or 1, so the sum is 1 for exactly one form: --plane together with
    // --through gives 2, no form at all gives 0, and both are refused.
    if (int(plane) + int(through) + int(atLength) != 1) {
        throw UsageError(QStringLiteral("give the plane with one of --plane POINT NORMAL, --through A B C "
                                        "and --at-length FRACTION"));
    }
    if (!atLength && (line.IsSet(BoneOptions::Tilt) || line.IsSet(BoneOptions::TiltToward))) {
        throw UsageError(QStringLiteral("--tilt and --tilt-toward go with --at-length"));
    }
    if (line.IsSet(BoneOptions::TiltToward) && !line.IsSet(BoneOptions::Tilt)) {
        throw UsageError(QStringLiteral("--tilt-toward goes with --tilt DEG"));
    }
    try {
        if (plane) {
            const QStringList values = line.Group(BoneOptions::Plane);
            return Bone::Plane::FromPointNormal(Arguments::ParsePoint(values[0], QStringLiteral("--plane point")),
                                                Arguments::ParsePoint(values[1], QStringLiteral("--plane normal")));
        }
        if (through) {
            const QStringList values = line.Group(BoneOptions::Through);
            return Bone::Plane::Through(Arguments::ParsePoint(values[0], QStringLiteral("--through A")),
                                        Arguments::ParsePoint(values[1], QStringLiteral("--through B")),
                                        Arguments::ParsePoint(values[2], QStringLiteral("--through C")));
        }
        const double fraction = Arguments::ParseNumber(line.Value(BoneOptions::AtLength), QStringLiteral("--at-length"));
        const double tilt = line.IsSet(BoneOptions::Tilt)
                                ? Arguments::ParseNumber(line.Value(BoneOptions::Tilt), QStringLiteral("--tilt"))
                                : 0.0;
        // Stays empty without --tilt-toward, which tells AtLength that no direction was given.
        std::optional<Bone::Vector3> toward;
        if (const auto text = line.Optional(BoneOptions::TiltToward)) {
            toward = Arguments::ParsePoint(*text, QStringLiteral("--tilt-toward"));
        }
        // On a mesh without shells, a given --shell is refused inside ChosenShell; without the
        // option number is 0 and the test below refuses, before shell 1 is looked up.
        const std::size_t number = ChosenShell(line);
        const Bone::BoneShells& all = Shells();
        if (all.shells.empty()) {
            throw InputError(QStringLiteral("%1: the file holds no triangles, so no long axis").arg(path));
        }
        return Bone::Plane::AtLength(all.At(number == 0 ? 1 : number), fraction, tilt, toward);
    } catch (const Bone::PlaneError& error) {
        // The handler takes PlaneError alone, so an InputError thrown in the block keeps its own
        // text and does not get the path put in front a second time.
        throw InputError(QStringLiteral("%1: %2").arg(path, Text(error)));
    }
}

Bone::BoneSection BoneInput::Section(const Bone::Plane& plane, std::size_t shell) {
    // The shells name the outlines when they are known anyway (a shell chosen, a plane along the
    // long axis); finding them only for that would take several times as long as the section.
    const std::vector<std::uint32_t>* shellOfTriangle =
        shell != 0 || shells ? &Shells().shellOfTriangle : nullptr;
    // The pointer leads into the kept analysis, so nothing may replace that analysis before Cut
    // returns. It is null when the shells are unknown, and shell is then 0.
    Bone::BoneSection section = Bone::BoneSection::Cut(*mesh, plane, shellOfTriangle, shell);
    if (section.outlines.empty()) {
        throw InputError(QStringLiteral("%1: the plane %2 misses %3")
                             .arg(path, Describe(plane),
                                  shell == 0 ? QStringLiteral("the bone")
                                             : QStringLiteral("shell %1").arg(shell)));
    }
    return section;
}

QString BoneInput::Describe(const Bone::Plane& plane) {
    return QStringLiteral("through %1, normal %2")
        .arg(Common::NumberText::Point(plane.point), Common::NumberText::Point(plane.normal));
}

} // namespace Kol::Tool
