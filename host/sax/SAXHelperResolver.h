#pragma once

#include "KolHostExport.h"

class ISAXPersistBase;

namespace Tavmir::SAX {

// The registry of helpers by object id, through which a helper finds the object that another
// helper of the same id has made.
class KOLHOST_EXPORT SAXHelperResolver {
public:
    // The helper registered under the id, or null.
    static ISAXPersistBase* GetRegisteredHelper(unsigned int id);
    // Registers the helper under the id, replacing the one registered before.
    static void Register(unsigned int id, ISAXPersistBase* helper);
    // Removes every registration of the helper; a helper never registered is accepted.
    static void Unregister(ISAXPersistBase* helper);
};

} // namespace Tavmir::SAX
