#pragma once

#include "UIOsteotomy.h"
#include <ISAXPersistBase.h>
#include <ISAXTextPolicy.h>
#include <MSAXPersistHelper.h>
#include <MSaxStlBase.h>
#include <MStlBase.h>
#include <PersistHelper.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Kol::DataModel {

// The persistence helper of an osteotomy: writes it as an "Osteotomy" element and reads such an
// element back into a new osteotomy, committed in one step by InitAfterLoading. The library
// registers its creator with Tavmir::SAXFactory under ("Osteotomy", "Object", "") while loaded.
// The helper never deletes the osteotomy it hands out (except in SetObjectId, when it takes over
// another helper's osteotomy in place of its own). As a host text policy it tells the reader how
// long each of its elements' texts can be, so that an oversized one is refused as it is read.
class UIOsteotomy::SAX : public Tavmir::SAX::PersistHelper<UIOsteotomy, MSAXPersistHelper>,
                         public ISAXTextPolicy {
public:
    struct _HandlersHelper;

    SAX();
    ~SAX() override;

    std::unique_ptr<UIOsteotomy> CreateObject() override;

    bool HandleTag(const std::wstring& tag, MSAXReader& reader) override;
    // Commits what was read. Without a "Handlers" element the handler map is empty; without a
    // "Mesh" element the mesh is empty. A pending handler without its pending coordinate, or the
    // reverse, throws std::runtime_error ("PendingHandler without PendingCoordinate") before
    // anything is committed.
    void InitAfterLoading() override;
    // Writes the bound osteotomy; the result is the mesh part's. A type or name that a project file
    // cannot hold throws std::invalid_argument naming the osteotomy and the handler.
    bool Write(MSAXWriter& writer) const override;
    std::size_t TextLimit(const std::wstring& tag) const override;

private:
    std::unique_ptr<_HandlersHelper> handlersHelper;
    double thickness = 0.0;
    std::unique_ptr<MStlBase> mesh;
    std::unique_ptr<MSaxStlBase> meshHelper;
    std::optional<std::wstring> pendingHandlerName;
    std::optional<MMVector<double, 3>> pendingCoordinate;
    std::optional<double> pendingThickness;
    // Sub-helpers and meshes replaced by a repeated element: the reader may still hold them while
    // the element that replaced them is open (one nested in the other), so they live until the commit.
    std::vector<std::unique_ptr<ISAXPersistBase>> retiredHelpers;
    std::vector<std::unique_ptr<MStlBase>> retiredMeshes;
};

// Reads the "Handler" elements of one "Handlers" element.
struct UIOsteotomy::SAX::_HandlersHelper : public ISAXPersistHelper, public ISAXTextPolicy {
    ~_HandlersHelper() override;
    bool HandleTag(const std::wstring& tag, MSAXReader& reader) override;
    // At the end of "Handler": throws std::runtime_error ("Handler without Name") when its "Name"
    // or "Coordinate" is missing; the first handler of a name wins.
    void HandleEndTag(const std::wstring& tag) override;
    std::size_t TextLimit(const std::wstring& tag) const override;

    HandlerMap handlers;
    std::optional<std::wstring> name;
    std::optional<MMVector<double, 3>> coordinate;
};

} // namespace Kol::DataModel
