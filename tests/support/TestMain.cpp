// Test entry: a Qt core application (for translators) and the host's UI mesh creator.

#include <UIStl.h>

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    Tavmir::RegisterUIStlCreator();
    return RUN_ALL_TESTS();
}
