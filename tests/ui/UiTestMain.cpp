// Entry point of the widget tests: one QApplication for the whole run, offscreen on a
// desktop-sized screen (1920 x 1080) unless the caller chose another platform. The game's files (settings, packs) go to a folder of this
// run's own, so tests running side by side never read each other's settings.

#include "OffscreenScreens.h"
#include "ProgramDirectory.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // A window never grows past its screen's free area: the screen is as large as a desktop's,
    // so that the largest boards fit at 100 % and the default one at every zoom.
    const auto screens = UseOffscreenScreens({{QStringLiteral("Desktop"), QRect(0, 0, 1920, 1080)}});
    QApplication application(argc, argv);
    QTemporaryDir programDirectory;
    if (!programDirectory.isValid()) {
        return 1;
    }
    SetProgramDirectory(programDirectory.path());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
