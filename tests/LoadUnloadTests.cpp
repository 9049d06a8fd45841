// Loading and unloading Kol.DataModel for real: this program does not link the library, it opens
// it with dlopen the way the host does.

#include <Platform.h>
#include <SAXFactory.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The library is not linked, so its type cannot be named with typeid here. This is the Itanium ABI
// form that type_info::name() returns, each part led by its length: 3 for Kol, 9 for DataModel, 11
// for UIOsteotomy.
constexpr const char* OsteotomyTypeName = "N3Kol9DataModel11UIOsteotomyE";

Tavmir::SAXFactory::TagPair OsteotomyKey() {
    return Tavmir::SAXFactory::Instance()._ConstructTagPair(L"Osteotomy", L"Object", L"");
}

// The creatorsByType entry of the osteotomy type, found by its mangled name.
auto FindOsteotomyType() {
    auto& byType = Tavmir::SAXFactory::Instance().creatorsByType;
    auto it = byType.begin();
    while (it != byType.end() && std::strcmp(it->first.name(), OsteotomyTypeName) != 0) {
        ++it;
    }
    return it;
}

bool IsLoaded() {
    return Kol::Platform::IsLibraryLoaded(KOL_DATAMODEL_PATH);
}

class LoadUnload : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, so no test starts with the library left loaded.
    void SetUp() override { ASSERT_FALSE(IsLoaded()); }
    void* Load() {
        void* handle = Kol::Platform::OpenLibrary(KOL_DATAMODEL_PATH);
        EXPECT_NE(handle, nullptr) << Kol::Platform::LibraryError();
        return handle;
    }
    // A successful close only drops a reference, so the second check asks whether the library
    // really went.
    void Unload(void* handle) {
        ASSERT_TRUE(Kol::Platform::CloseLibrary(handle)) << Kol::Platform::LibraryError();
        EXPECT_FALSE(IsLoaded()) << "the library stayed in memory after dlclose";
    }
    Tavmir::SAXFactory& factory = Tavmir::SAXFactory::Instance();
};

TEST_F(LoadUnload, DlopenThenDlclose_RegistersThenWithdrawsBothEntries) {
    ASSERT_EQ(factory.creators.count(OsteotomyKey()), 0u);
    ASSERT_EQ(FindOsteotomyType(), factory.creatorsByType.end());

    void* handle = Load();
    ASSERT_NE(handle, nullptr);
    const auto entry = factory.creators.find(OsteotomyKey());
    ASSERT_NE(entry, factory.creators.end());
    const auto byType = FindOsteotomyType();
    ASSERT_NE(byType, factory.creatorsByType.end());
    ASSERT_EQ(byType->second.size(), 1u);
    // The type's list holds iterators into creators, so it must point at the very entry found by
    // key.
    EXPECT_EQ(byType->second.front(), entry);
    // The creator works while the library is loaded.
    delete entry->second();

    // The created object is deleted before this, because its destructor's code goes with the
    // library. Both iterators are stale afterwards, hence the fresh lookups.
    Unload(handle);
    EXPECT_EQ(factory.creators.count(OsteotomyKey()), 0u);
    EXPECT_EQ(FindOsteotomyType(), factory.creatorsByType.end());
}

TEST_F(LoadUnload, Dlopen_KeyAlreadyTaken_LeavesTheExistingCreator) {
    // Only the address is compared; it is never dereferenced. Being static, it needs no capture in
    // the lambda.
    static ISAXPersistBase* const marker = reinterpret_cast<ISAXPersistBase*>(0x1234);
    factory.creators.emplace(OsteotomyKey(), [] { return marker; });

    void* handle = Load();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(factory.creators.count(OsteotomyKey()), 1u);
    EXPECT_EQ(factory.creators.at(OsteotomyKey())(), marker);
    // A refused key must leave no type entry either.
    EXPECT_EQ(FindOsteotomyType(), factory.creatorsByType.end());

    Unload(handle);
    // Unloading may withdraw only what the library itself registered, so the marker's entry has to
    // survive.
    ASSERT_EQ(factory.creators.count(OsteotomyKey()), 1u);
    EXPECT_EQ(factory.creators.at(OsteotomyKey())(), marker);
    // The factory outlives the test, and the other test expects this key to be free.
    factory.creators.erase(OsteotomyKey());
}

} // namespace
