#pragma once

#include "BoneCutter.h"
#include "CutRenderer.h"

#include <UIOsteotomy.h>

#include <QString>
#include <QStringList>
#include <QTextStream>

namespace Kol::Tool {

// The result files of a bone cut in one directory: fragment-1.stl .. fragment-K.stl (binary STL,
// largest first) and removed.stl, the bone inside the cutting solid (left out when the cut removes
// nothing).
class CutFiles {
public:
    explicit CutFiles(QString directory);

    QString Fragment(std::size_t number) const; // from 1
    QString Removed() const;
    // The result files of an earlier cut that the directory holds, by name.
    QStringList Existing() const;
    // Makes the directory when it is missing, then writes every file atomically, replacing the
    // results of an earlier cut; an earlier cut's fragments beyond this cut's count are removed.
    // When a file cannot be written, the files that this call made are removed again and
    // InputError names the file and what is wrong.
    void Write(const BoneCut& cut) const;

private:
    QString directory;
};

// `osteotomy cut PLAN BONE -o DIR`: the osteotomy applied to a bone mesh file.
class CutCommand {
public:
    // The osteotomy's committed cut applied to the bone file. Throws InputError naming the plan or
    // the bone and what is wrong: a pending edit, no cut mesh, a bone or a cut mesh that is not a
    // closed solid, a cut that cannot be made.
    static BoneCut CutBone(const DataModel::UIOsteotomy& osteotomy, int index, const QString& planPath,
                           const QString& bonePath);

    // The fragments in distinct colours, for a picture with the cut.
    static std::vector<CutRenderer::Mesh> Pieces(const BoneCut& cut);
    // One line for a picture: the bone and what the cut makes of it.
    static QString Caption(const QString& bonePath, const BoneCut& cut);

    struct Request {
        QString planPath;
        int index = 0;
        const DataModel::UIOsteotomy* osteotomy = nullptr;
        QString bonePath;
        QString directory;
        bool json = false;
        bool force = false;
    };
    // Cuts, writes the result files and prints what was made (as JSON when asked). Nothing is
    // written when the cut fails; existing results are refused unless force is set.
    static void Run(const Request& request, QTextStream& out);
};

} // namespace Kol::Tool
