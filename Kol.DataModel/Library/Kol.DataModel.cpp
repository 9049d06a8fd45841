#include "Library/Kol.DataModel.h"

#include "Library/LogStatement.h"

namespace Kol::DataModel {

void Init() {
    // The record's "_source" names this line; host tools may
    // match on it.
    KOL_LOG(Tavmir::Logger::Level(5), "Kol.DataModel library initialized");
}

} // namespace Kol::DataModel
