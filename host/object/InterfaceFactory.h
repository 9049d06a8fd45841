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
    // The stored creator, or null when nothing is registered under exactly this key.
    const std::any* Find(const Key& key) const;

private:
    InterfaceFactory() = default;
    std::map<Key, std::any> creators;
};

} // namespace Tavmir
