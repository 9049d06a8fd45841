#pragma once

#include "CommandLine.h"

#include <BonePlane.h>
#include <BoneSection.h>
#include <BoneShells.h>
#include <MStlBase.h>

#include <QCommandLineOption>
#include <QList>
#include <QString>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>

namespace Kol::Tool {

// The options of commands that work on a bone: a plane through it and the choice of a shell.
namespace BoneOptions {
extern const QCommandLineOption Plane;
extern const QCommandLineOption Through;
extern const QCommandLineOption AtLength;
extern const QCommandLineOption Tilt;
extern const QCommandLineOption TiltToward;
extern const QCommandLineOption Shell;
// --plane, --through, --at-length, --tilt, --tilt-toward.
QList<QCommandLineOption> PlaneOptions();
// For Command::valueCounts: --plane POINT NORMAL, --through A B C.
std::map<QString, int> ValueCounts();
} // namespace BoneOptions

// A bone mesh file given to a command: read once, its shells analysed when first asked for, and
// what the plane and shell options make of it. Every refusal is an InputError naming the file.
class BoneInput {
public:
    explicit BoneInput(QString path);

    const QString& Path() const { return path; }
    const MStlBase& Mesh() const { return *mesh; }
    // crossings: with the exact tests of which triangles cross (slow); without, for axes and shells.
    const Bone::BoneShells& Shells(bool crossings = false);
    // The shell that --shell N names; 0 without --shell.
    std::size_t ChosenShell(const CommandLine& line);
    // The plane of --plane POINT NORMAL, --through A B C or --at-length FRACTION [--tilt DEG
    // [--tilt-toward X,Y,Z]] (along the chosen shell, else the largest); exactly one is needed.
    Bone::Plane PlaneOf(const CommandLine& line);
    // The section of the bone (or of one shell) in the plane; refused when the plane misses it.
    // Outlines of an open surface are kept: such a section is described, not refused. The
    // outlines name their shells when the shells are known (shell given, or Shells() asked for).
    Bone::BoneSection Section(const Bone::Plane& plane, std::size_t shell = 0);

    // "through (9, -5, 40), normal (0, 0, 1)".
    static QString Describe(const Bone::Plane& plane);

private:
    QString path;
    std::unique_ptr<MStlBase> mesh;
    std::optional<Bone::BoneShells> shells;
};

} // namespace Kol::Tool
