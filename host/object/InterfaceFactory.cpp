/*
 * Implements the shared creator registry, a map reached through Instance.
 */
#include "InterfaceFactory.h"

namespace Tavmir {

InterfaceFactory::GenericException::~GenericException() = default;

InterfaceFactory::InterfaceCreatorIsNotRegistered::InterfaceCreatorIsNotRegistered()
    : GenericException("Such creator was not registered before") {}

InterfaceFactory::InterfaceCreatorIsNotRegistered::~InterfaceCreatorIsNotRegistered() = default;

InterfaceFactory& InterfaceFactory::Instance() {
    // Built on the first call, so static initialisers elsewhere can register already.
    static InterfaceFactory factory;
    return factory;
}

void InterfaceFactory::Register(Key key, std::any creator) {
    creators[std::move(key)] = std::move(creator);
}

bool InterfaceFactory::Unregister(const Key& key) {
    // Keys are unique, so erase gives 1 or 0; false means nothing was registered.
    return creators.erase(key) > 0;
}

} // namespace Tavmir
