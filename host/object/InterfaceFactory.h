#pragma once

#include "KolHostExport.h"

#include <any>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tavmir {

// The host's registry of interface creators: a key (a list of type-name strings) to a stored,
// type-erased creator. Which creator type is stored under a key is the convention of that key.
class KOLHOST_EXPORT InterfaceFactory {
public:
    using Key = std::vector<std::string>;
    // Keys are equal when their lists are equal element by element.
    using Registry = std::map<Key, std::any>;

    class KOLHOST_EXPORT GenericException : public std::logic_error {
    public:
        using std::logic_error::logic_error;
        ~GenericException() override;
    };
    class KOLHOST_EXPORT InterfaceCreatorIsNotRegistered : public GenericException {
    public:
        InterfaceCreatorIsNotRegistered();
        ~InterfaceCreatorIsNotRegistered() override;
    };

    static InterfaceFactory& Instance();

    // Replaces whatever was registered under the key.
    void Register(Key key, std::any creator);
    bool Unregister(const Key& key);
    // Every registered creator by its key. Users look their key up and take the creator out of its
    // std::any as the type that the key's convention names.
    const Registry& GetRegisteredCreators() const { return creators; }

private:
    InterfaceFactory() = default;
    Registry creators;
};

} // namespace Tavmir
