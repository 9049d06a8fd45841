/*
 * Maps object ids to helpers in one shared registry that does not own them, so a helper must be
 * unregistered before it is destroyed.
 */
#include "SAXHelperResolver.h"

#include <map>

namespace Tavmir::SAX {

namespace {
std::map<unsigned int, ISAXPersistBase*>& Registry() {
    // Built on first use, which also serves callers running during static initialisation.
    static std::map<unsigned int, ISAXPersistBase*> registry;
    return registry;
}
} // namespace

ISAXPersistBase* SAXHelperResolver::GetRegisteredHelper(unsigned int id) {
    const auto found = Registry().find(id);
    return found == Registry().end() ? nullptr : found->second;
}

void SAXHelperResolver::Register(unsigned int id, ISAXPersistBase* helper) {
    Registry()[id] = helper;
}

void SAXHelperResolver::Unregister(ISAXPersistBase* helper) {
    auto& registry = Registry();
    for (auto it = registry.begin(); it != registry.end();) {
        // An erased iterator cannot be advanced, so erase supplies the next one.
        it = it->second == helper ? registry.erase(it) : std::next(it);
    }
}

} // namespace Tavmir::SAX
