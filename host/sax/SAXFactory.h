#pragma once

#include "ISAXPersistBase.h"
#include "KolHostExport.h"

#include <functional>
#include <map>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace Tavmir {

// The persistence factory: the creators of helpers keyed by tag pair, and per data-object type
// the entries its registrators added. A tag pair's first string is the element's tag, which is
// how the project-file reader finds the creator for an element.
class KOLHOST_EXPORT SAXFactory {
public:
    using TagPair = std::pair<std::wstring, std::wstring>;
    using Creator = std::function<ISAXPersistBase*()>;
    using Creators = std::map<TagPair, Creator>;

    // Registration of one helper type for the life of the registrator.
    class KOLHOST_EXPORT IRegistrator {
    public:
        virtual ~IRegistrator() = 0;
    };
    template <class Helper> class Registrator;

    static SAXFactory& Instance();

    // The key of an element tag, the base type's name and a variant (empty for none):
    // (tag, base) or (tag, base + "/" + variant).
    TagPair _ConstructTagPair(const std::wstring& tag, const std::wstring& base,
                              const std::wstring& variant) const;

    // The first creator whose key has the tag as its first string, or null.
    const Creator* FindByTag(const std::wstring& tag) const;
    // The first creator listed for the data-object type, or null.
    const Creator* FindByType(const std::type_info& type) const;

    std::map<std::type_index, std::vector<Creators::iterator>> creatorsByType;
    Creators creators;

private:
    SAXFactory() = default;
};

// Registers a creator of Helper (which names its data-object type as Helper::ObjectType) on
// construction, unless the key is taken, and withdraws every entry listed for that type on
// destruction.
template <class Helper> class SAXFactory::Registrator : public SAXFactory::IRegistrator {
public:
    Registrator(const std::wstring& tag, const std::wstring& base, const std::wstring& variant) {
        Creator creator = [] { return static_cast<ISAXPersistBase*>(new Helper()); };
        SAXFactory& factory = SAXFactory::Instance();
        auto [position, inserted] =
            factory.creators.emplace(factory._ConstructTagPair(tag, base, variant), creator);
        if (!inserted) {
            return;
        }
        factory.creatorsByType[std::type_index(typeid(typename Helper::ObjectType))].push_back(position);
    }
    Registrator(const Registrator&) = delete;
    Registrator& operator=(const Registrator&) = delete;
    ~Registrator() override {
        SAXFactory& factory = SAXFactory::Instance();
        const auto entry = factory.creatorsByType.find(std::type_index(typeid(typename Helper::ObjectType)));
        if (entry == factory.creatorsByType.end()) {
            return;
        }
        for (const auto& position : entry->second) {
            factory.creators.erase(position);
        }
        factory.creatorsByType.erase(entry);
    }
};

} // namespace Tavmir
