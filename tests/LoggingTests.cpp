#include "Kol.DataModel/Library/Kol.DataModel.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

TEST(Init, LevelEnabled_WritesOneRecord) {
    KolTest::LogCapture capture({Tavmir::Logger::Level(5)});
    Kol::DataModel::Init();
    ASSERT_EQ(capture.Records().size(), 1u);
    EXPECT_EQ(capture.Records()[0].message, QStringLiteral("Kol.DataModel library initialized"));
}
