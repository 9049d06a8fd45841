// The osteotomy's persistence helper as the factory hands it out: creation, binding, object ids.

#include "support/Meshes.h"
#include <MSAXWriter.h>
#include <PersistHelper.h>
#include <SAXFactory.h>
#include <SAXHelperResolver.h>
#include <UIOsteotomy.h>

#include <QBuffer>

#include <gtest/gtest.h>

#include <memory>

using Kol::DataModel::UIOsteotomy;
using Tavmir::SAX::IPersistHelper;
using Tavmir::SAX::SAXHelperResolver;

namespace {

// Checks the persistence helper that the factory's registered creator returns for "Osteotomy",
// from lookup through binding to takeover by object id. Make finds and runs the creator, Binding
// and Persist show the same helper through two further interfaces, and Written runs it against a
// writer to get the XML text. An osteotomy handed out by a helper belongs to the caller, so the
// tests put it in a unique_ptr. Ids are looked up through a static resolver, so each test that
// registers one uses its own: 7, 8 or 9.
class OsteotomyHelper : public ::testing::Test {
protected:
    static std::unique_ptr<ISAXPersistBase> Make() {
        Tavmir::SAXFactory& factory = Tavmir::SAXFactory::Instance();
        const auto entry = factory.creators.find(factory._ConstructTagPair(L"Osteotomy", L"Object", L""));
        EXPECT_NE(entry, factory.creators.end());
        // The creator returns a raw pointer that the caller must delete. The unique_ptr does this
        // at the end of the test, and the helper's destructor then removes its id.
        return std::unique_ptr<ISAXPersistBase>(entry->second());
    }
    // A cross-cast between interfaces of one object. On a reference, dynamic_cast throws
    // std::bad_cast if the helper lacks the interface, so the test fails instead of using a null
    // pointer.
    static IPersistHelper& Binding(ISAXPersistBase& helper) { return dynamic_cast<IPersistHelper&>(helper); }
    static ISAXPersistHelper& Persist(ISAXPersistBase& helper) {
        return dynamic_cast<ISAXPersistHelper&>(helper);
    }
    static std::unique_ptr<UIOsteotomy> MakeOsteotomy(const wchar_t* type) {
        Kol::DataModel::HandlerMap handlers{{L"A", {1.0, 2.0, 3.0}}};
        return std::make_unique<UIOsteotomy>(type, std::move(handlers), KolTest::MakeTetrahedron(), 1.0);
    }
    static std::string Written(const ISAXPersistBase& helper) {
        MSAXWriter writer;
        EXPECT_TRUE(helper.Write(writer));
        QBuffer buffer;
        // QBuffer takes writes only while open, so this comes before Save, and data() has the text
        // only after Save.
        buffer.open(QIODevice::WriteOnly);
        writer.Save(buffer);
        return buffer.data().toStdString();
    }
};

TEST_F(OsteotomyHelper, Registration_AtLoad_ListsTheEntryUnderTheOsteotomyType) {
    Tavmir::SAXFactory& factory = Tavmir::SAXFactory::Instance();
    const auto entry = factory.creators.find(factory._ConstructTagPair(L"Osteotomy", L"Object", L""));
    ASSERT_NE(entry, factory.creators.end());
    const auto byType = factory.creatorsByType.find(std::type_index(typeid(UIOsteotomy)));
    ASSERT_NE(byType, factory.creatorsByType.end());
    ASSERT_EQ(byType->second.size(), 1u);
    // The list by type holds iterators into creators. Equality therefore means the very same
    // registration, not just one with equal tags.
    EXPECT_EQ(byType->second.front(), entry);
}

TEST_F(OsteotomyHelper, Creator_CalledTwice_GivesTwoDistinctUnboundHelpers) {
    const auto first = Make();
    const auto second = Make();
    EXPECT_NE(first.get(), second.get());
    EXPECT_FALSE(Binding(*first).GetFlag());
    // Unbound: the first object reference is a new osteotomy of each.
    const std::unique_ptr<ISAXReference> a(Binding(*first).GetOrCreateObject());
    const std::unique_ptr<ISAXReference> b(Binding(*second).GetOrCreateObject());
    EXPECT_NE(a.get(), b.get());
}

TEST_F(OsteotomyHelper, GetObjectReference_CalledTwice_CreatesOneOsteotomy) {
    const auto helper = Make();
    ISAXReference* first = Persist(*helper).GetObjectReference();
    // Takes ownership before the first ASSERT, which would otherwise leave the test with the
    // osteotomy still allocated.
    const std::unique_ptr<ISAXReference> owned(first);
    ASSERT_NE(dynamic_cast<UIOsteotomy*>(first), nullptr);
    EXPECT_EQ(Persist(*helper).GetObjectReference(), first);
    EXPECT_EQ(Binding(*helper).GetOrCreateObject(), first);
}

TEST_F(OsteotomyHelper, SetObject_Osteotomy_WriteWritesIt) {
    const auto osteotomy = MakeOsteotomy(L"Bound type");
    const auto helper = Make();
    Binding(*helper).SetObject(osteotomy.get());
    // The cast gives the address of the ISAXReference base, the same pointer type that the helper
    // returns.
    EXPECT_EQ(Persist(*helper).GetObjectReference(), static_cast<ISAXReference*>(osteotomy.get()));
    EXPECT_NE(Written(*helper).find("<Type>Bound type</Type>"), std::string::npos);
}

TEST_F(OsteotomyHelper, SetObject_NullOrOtherObject_LeavesHelperUnbound) {
    const auto osteotomy = MakeOsteotomy(L"T");
    const auto helper = Make();
    Binding(*helper).SetObject(osteotomy.get());
    // Binding null drops the earlier osteotomy without deleting it, since the local unique_ptr
    // still owns it. The next request must then create a new one.
    Binding(*helper).SetObject(nullptr);
    const std::unique_ptr<ISAXReference> created(Binding(*helper).GetOrCreateObject());
    EXPECT_NE(created.get(), static_cast<ISAXReference*>(osteotomy.get()));
    const auto other = Make();
    Binding(*other).SetObject(&Persist(*helper)); // a helper is a reference, but no osteotomy
    const std::unique_ptr<ISAXReference> fresh(Binding(*other).GetOrCreateObject());
    EXPECT_NE(fresh.get(), nullptr);
}

TEST_F(OsteotomyHelper, SetObjectId_SecondHelper_TakesOverTheFirstHelpersOsteotomy) {
    const auto first = Make();
    const std::unique_ptr<ISAXReference> shared(Binding(*first).GetOrCreateObject());
    // Leaves out the id type, while the second helper below names Object. Both calls must reach
    // the same entry for the takeover to happen.
    first->SetObjectId(7);
    EXPECT_EQ(SAXHelperResolver::GetRegisteredHelper(7), first.get());

    const auto second = Make();
    Binding(*second).GetOrCreateObject(); // its own, deleted by the takeover (ASan checks)
    second->SetObjectId(7, VorSAX::SaxIDType::Object);
    EXPECT_EQ(Persist(*second).GetObjectReference(), shared.get());
    EXPECT_EQ(SAXHelperResolver::GetRegisteredHelper(7), second.get());
}

TEST_F(OsteotomyHelper, SetObjectId_NoHelperUnderTheId_OnlyRegisters) {
    const auto helper = Make();
    const auto osteotomy = MakeOsteotomy(L"T");
    Binding(*helper).SetObject(osteotomy.get());
    helper->SetObjectId(8);
    EXPECT_EQ(SAXHelperResolver::GetRegisteredHelper(8), helper.get());
    EXPECT_EQ(Persist(*helper).GetObjectReference(), static_cast<ISAXReference*>(osteotomy.get()));
}

TEST_F(OsteotomyHelper, Destructor_AfterReading_UnregistersAndLeavesOsteotomyAlive) {
    auto helper = Make();
    std::unique_ptr<ISAXReference> osteotomy(Binding(*helper).GetOrCreateObject());
    helper->SetObjectId(9);
    // Destroys the helper while the osteotomy is still held by its own unique_ptr, so the two
    // lifetimes are tested apart.
    helper.reset();
    EXPECT_EQ(SAXHelperResolver::GetRegisteredHelper(9), nullptr);
    auto* alive = dynamic_cast<UIOsteotomy*>(osteotomy.get());
    ASSERT_NE(alive, nullptr);
    EXPECT_TRUE(alive->GetType().empty());
}

} // namespace
