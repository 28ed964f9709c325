// Entry point of the widget tests: one QApplication for the whole run, offscreen unless the
// caller chose another platform. The game's files (settings, packs) go to a folder of this
// run's own, so tests running side by side never read each other's settings.

#include "ProgramDirectory.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    QTemporaryDir programDirectory;
    if (!programDirectory.isValid()) {
        return 1;
    }
    SetProgramDirectory(programDirectory.path());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
