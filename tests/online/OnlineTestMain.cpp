// Entry point of the online tests: one QApplication for the whole run, offscreen unless the
// caller chose another platform.

#include "ProgramDirectory.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tintafall"));
    // The settings file is read at the first showing and written at closing: a folder of
    // the run's own, so no test meets another's file and nothing lands beside the program.
    QTemporaryDir programFolder;
    if (!programFolder.isValid()) {
        return 1;
    }
    SetProgramDirectory(programFolder.path());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
