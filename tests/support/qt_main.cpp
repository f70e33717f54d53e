// The GoogleTest main of the suites that need a Qt core application for the whole run (ports,
// timers, Qt's warning channel). A suite that installs something for the whole run registers a
// ::testing::Environment.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
