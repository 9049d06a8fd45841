#pragma once

#include <BoneSection.h>
#include <BoneShells.h>
#include <SectionRenderer.h>

#include <QString>
#include <nlohmann/json.hpp>

namespace Kol::Tool {

// What `osteotomy bone` and `osteotomy section` print: as text for people (numbers rounded to six
// significant digits, volumes and areas to a thousandth, as `cut` prints them) or as JSON with the
// same content and every number exact. Triangle numbers count from 1, as in the file.
class BoneReport {
public:
    static QString ShellsText(const QString& path, const Bone::BoneShells& shells);
    static nlohmann::ordered_json ShellsJson(const QString& path, const Bone::BoneShells& shells);

    static QString SectionText(const QString& path, const Bone::BoneSection& section);
    static nlohmann::ordered_json SectionJson(const QString& path, const Bone::BoneSection& section);
    // "1 outline, 153.623 mm^2".
    static QString SectionSummary(const Bone::BoneSection& section);

    // The section to draw: its outlines numbered as the text numbers them, the plane's axes named.
    static Render::SectionPicture Picture(const QString& path, const Bone::BoneSection& section);
    // "153.623 mm^2".
    static QString Area(double area);
    // What is wrong with a shell's surface, or what it is: "closed, consistently oriented, does not
    // cross itself".
    static QString Surface(const Bone::Shell& shell, bool crossingsChecked);
};

} // namespace Kol::Tool
