#include "Kol.DataModel/UIOsteotomy.h"
#include "tests/support/Meshes.h"

#include <gtest/gtest.h>

using Kol::DataModel::UIOsteotomy;

TEST(UIOsteotomy, Constructor_ValidInput_TakesOverTypeHandlersAndThickness) {
    Kol::DataModel::HandlerMap handlers{{L"A", {1.0, 2.0, 3.0}}};
    const UIOsteotomy osteotomy(L"Planar", std::move(handlers), KolTest::MakeTetrahedron(), 0.001);
    EXPECT_TRUE(handlers.empty());
    EXPECT_EQ(osteotomy.GetType(), L"Planar");
    EXPECT_EQ(osteotomy.GetThickness(), 0.001);
    EXPECT_TRUE(osteotomy.IsClean());
    EXPECT_TRUE(osteotomy.IsValid());
}
