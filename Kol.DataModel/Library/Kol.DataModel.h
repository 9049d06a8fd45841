#pragma once

#include "KolDataModelExport.h"

namespace Kol::DataModel {

// Called by the host after loading the library; writes one level-5 record and keeps no state.
// Registrations happen at load time, not here.
KOL_DATAMODEL_EXPORT void Init();

} // namespace Kol::DataModel
