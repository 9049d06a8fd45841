#pragma once

#include "ResultFolder.h"

#include <Correction.h>
#include <CutRenderer.h>

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace Kol::Tool {

// The result files of a correction in one directory (binary STL): corrected.stl, the corrected
// bone; fixed.stl and moved.stl, its part that stays and its moved part in its new place; gap.stl,
// the gap an opening wedge opens; removed.stl, the wedge a closing wedge takes out (removed.ply, binary
// PLY in double precision, when single precision would change it, as a cut writes it). The set is
// replaced as one, as a ResultFolder (staged at ".NAME.correction-new", locked by "NAME.cut.lock").
class CorrectionFiles {
public:
    explicit CorrectionFiles(QString directory);
    CorrectionFiles(const CorrectionFiles&) = delete;
    CorrectionFiles& operator=(const CorrectionFiles&) = delete;

    QString Corrected() const;
    QString Fixed() const;
    QString Moved() const;
    QString Gap() const;
    QString Removed(bool doublePrecision = false) const;
    // The result files of an earlier correction that the directory holds, by name.
    QStringList Existing() const;
    static bool IsResultName(const QString& name);
    // Before the work: ResultFolder::Open.
    void Open(const QStringList& inputs, bool force);
    // After Open: writes the files of the correction (gap.stl when it opened a gap, removed.stl when
    // it took a wedge out) and puts them in place as one set. When a file cannot be written, nothing
    // in the folder changes and InputError names the file and what is wrong.
    void Write(const Bone::CorrectedBone& corrected, bool closing);

    // The pieces written by an earlier run, to draw: the fixed part, the moved part in its own
    // colour and the gap, when the directory holds it. InputError names the directory when it
    // holds no corrected bone.
    struct Drawn {
        std::vector<std::unique_ptr<MStlBase>> meshes;
        std::vector<Render::CutRenderer::Mesh> pieces;
        QStringList files; // each piece's
    };
    Drawn Read() const;

private:
    QString Path(const char* name) const;

    QString directory;
    ResultFolder folder;
};

} // namespace Kol::Tool
