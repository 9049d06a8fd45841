/*
 * Finds helper creators by tag or object type in the maps of one shared instance, created on first
 * use.
 */
#include "SAXFactory.h"

namespace Tavmir {

// Derived destructors call this one, so it needs a body although it is pure virtual.
SAXFactory::IRegistrator::~IRegistrator() = default;

SAXFactory& SAXFactory::Instance() {
    static SAXFactory factory;
    return factory;
}

SAXFactory::TagPair SAXFactory::_ConstructTagPair(const std::wstring& tag, const std::wstring& base,
                                                  const std::wstring& variant) const {
    return {tag, variant.empty() ? base : base + L"/" + variant};
}

const SAXFactory::Creator* SAXFactory::FindByTag(const std::wstring& tag) const {
    // An empty second string sorts first, so this lands on the tag's first key, if there is one.
    const auto found = creators.lower_bound(TagPair{tag, std::wstring()});
    return found != creators.end() && found->first.first == tag ? &found->second : nullptr;
}

const SAXFactory::Creator* SAXFactory::FindByType(const std::type_info& type) const {
    const auto found = creatorsByType.find(std::type_index(type));
    if (found == creatorsByType.end() || found->second.empty()) {
        return nullptr;
    }
    return &found->second.front()->second;
}

} // namespace Tavmir
