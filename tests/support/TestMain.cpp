// Test entry: a Qt core application (for translators) and the host's UI mesh creator. The user's
// cache folder is a scratch one, so that no test (nor a program it runs) reads or fills the real one.

#include <UIStl.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    Tavmir::RegisterUIStlCreator();
    return RUN_ALL_TESTS();
}
