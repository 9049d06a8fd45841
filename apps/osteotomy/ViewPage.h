#pragma once

#include <CaseScene.h>
#include <CutRenderer.h>
#include <MStlBase.h>

#include <QString>
#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace Kol::Tool {

// The 3-D view page of a plan's osteotomies with the bone or what a cut made of it, for `view` and
// the demo.
class ViewPage {
public:
    // A mesh of the case and the file it was read from (or is written to).
    struct Mesh {
        QString file;
        const MStlBase* mesh = nullptr;
    };
    struct Meshes {
        std::optional<Mesh> bone; // hidden at first when there are fragments: they fill its place
        std::vector<Mesh> fragments;
        std::optional<Mesh> removed;
        std::vector<std::pair<std::size_t, Mesh>> untouched; // shells of a segmentation the cut left, by number
        // What `correct` wrote (the fixed part, the moved part in its own colour, the gap), in the
        // colours of `render --corrected`; the bone is hidden at first when they are there.
        std::vector<std::pair<Mesh, Render::CutRenderer::Mesh>> corrected;
        std::optional<Mesh> guide; // a cutting guide from `osteotomy guide`, on the bone
    };

    // The osteotomies as translucent slabs with their handlers (pending ones where they are to go),
    // the meshes in the colours of `render --bone`, the standard views; summary is listed in the
    // panel.
    static View::CaseScene Scene(const std::vector<Render::CutRenderer::Item>& items, const QString& planPath,
                                 const Meshes& meshes, const nlohmann::ordered_json& summary);
    // What the meshes are, as `cut --json` says it where it can from the files alone: the bone's
    // file and triangles, each fragment's file, triangles and enclosed volume, the removed part's
    // file and volume, and the guide's file and triangles where there is one.
    static nlohmann::ordered_json MeshesJson(const Meshes& meshes);
    // Writes the page atomically; throws InputError naming the file.
    static void Write(const View::CaseScene& scene, const QString& path);
    // "the bone, 2 fragments and the removed part", for messages.
    static QString Contents(const std::vector<Render::CutRenderer::Item>& items, const Meshes& meshes);
};

} // namespace Kol::Tool
