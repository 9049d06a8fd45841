#pragma once

#include <MStlBase.h>
#include <UIOsteotomy.h>

#include <memory>
#include <string>

namespace Kol::Tool {

// The planning tools that the command line knows, by osteotomy type.
class PlanningTools {
public:
    static bool HasTool(const std::wstring& type);
    // The recomputed cut. Throws InputError for a type without a tool and PlanningError for
    // handlers that the tool cannot use.
    static std::unique_ptr<MStlBase> MakeCut(const std::wstring& type, const DataModel::HandlerMap& handlers,
                                             double thickness);
    // Applies the library's thickness rule before any work is done, so that a refused value gets
    // the library's own message (Orba::Exceptions::ValueError).
    static void CheckThickness(double thickness);
};

} // namespace Kol::Tool
