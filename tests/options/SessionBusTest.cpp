// The program on a real X display (Xvfb, started here) in a session without a D-Bus session
// bus: its window comes up without a bus being launched for the display, and a bus that
// exists is used as before.

#include "SessionBus.h"
#include "WaitSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

// The cases the program decides on; only a session with no bus anywhere launches one.
TEST(SessionBus, OnlyASessionWithNoBusAnywhereWouldLaunchOne) {
    struct Case {
        TSessionBusFacts Facts;
        bool Launches;
    };
    const Case cases[] = {
        {{false, false, false, false}, true},
        {{true, false, false, false}, false},
        {{false, true, false, false}, false},
        {{false, false, true, false}, false},
        {{false, false, false, true}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WouldLaunchSessionBus(c.Facts), c.Launches)
            << c.Facts.AddressInEnvironment << c.Facts.UserBusSocket << c.Facts.DisplayHasBus
            << c.Facts.DisplayHasScreenReaderBus;
    }
}

// An X server of its own on a display number it picks, for as long as the object lives.
class TXServer {
  public:
    bool Start(QString* error) {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            *error = QStringLiteral("Xvfb is not installed");
            return false;
        }
        const QString displayFile = FFolder.filePath(QStringLiteral("display"));
        FProcess.setProgram(QStringLiteral("/bin/sh"));
        FProcess.setArguments({QStringLiteral("-c"),
                               QStringLiteral("exec \"$0\" -displayfd 3 -nolisten tcp -screen 0 "
                                              "1280x800x24 3>\"$1\""),
                               xvfb, displayFile});
        FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FProcess.start();
        const bool named = WaitUntil(
            [&] {
                QFile file(displayFile);
                return file.open(QIODevice::ReadOnly) && file.readAll().endsWith('\n');
            },
            20000);
        if (!named) {
            *error = QStringLiteral("Xvfb named no display");
            return false;
        }
        QFile file(displayFile);
        file.open(QIODevice::ReadOnly);
        FDisplay = QStringLiteral(":") + QString::fromLatin1(file.readAll().trimmed());
        FConnection = xcb_connect(FDisplay.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(FConnection) != 0) {
            *error = QStringLiteral("cannot connect to ") + FDisplay;
            return false;
        }
        return true;
    }
    ~TXServer() {
        if (FConnection != nullptr) {
            xcb_disconnect(FConnection);
        }
        FProcess.terminate();
        FProcess.waitForFinished(5000);
    }
    QString Display() const { return FDisplay; }

    // Whether the selection libdbus's launcher takes for this display has an owner.
    bool BusLaunched() const {
        const passwd* user = getpwuid(getuid());
        QByteArray machine;
        for (const char* path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
            QFile file(QString::fromLatin1(path));
            if (machine.isEmpty() && file.open(QIODevice::ReadOnly)) {
                machine = file.readAll().trimmed();
            }
        }
        const QByteArray name =
            "_DBUS_SESSION_BUS_SELECTION_" + QByteArray(user->pw_name) + "_" + machine;
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(FConnection,
                                  xcb_intern_atom(FConnection, 0, uint16_t(name.size()),
                                                  name.constData()),
                                  nullptr),
            &std::free);
        std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
            xcb_get_selection_owner_reply(
                FConnection, xcb_get_selection_owner(FConnection, atom->atom), nullptr),
            &std::free);
        return owner && owner->owner != XCB_WINDOW_NONE;
    }

    // Whether a window is mapped on the screen, directly under the root or one level below
    // (where a window manager would put it).
    bool WindowShown() const {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data;
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(FConnection, xcb_query_tree(FConnection, screen->root),
                                 nullptr),
            &std::free);
        if (!tree) {
            return false;
        }
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int index = 0; index < xcb_query_tree_children_length(tree.get()); ++index) {
            std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
                xcb_get_window_attributes_reply(
                    FConnection, xcb_get_window_attributes(FConnection, children[index]),
                    nullptr),
                &std::free);
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
                return true;
            }
        }
        return false;
    }

  private:
    QTemporaryDir FFolder;
    QProcess FProcess;
    QString FDisplay;
    xcb_connection_t* FConnection = nullptr;
};

TEST(SessionBus, TheWindowComesUpWithoutLaunchingABusForTheDisplay) {
    TXServer server;
    QString error;
    if (!server.Start(&error)) {
        GTEST_SKIP() << "no X display for this test: " << error.toStdString();
    }
    ASSERT_FALSE(server.BusLaunched());

    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("DISPLAY"), server.Display());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path()); // no bus socket there
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tintafall.startup=true"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(TINTAFALL_PROGRAM),
                  {QStringLiteral("--settings"), home.filePath(QStringLiteral("Tintafall.ini"))});
    ASSERT_TRUE(program.waitForStarted(10000));
    EXPECT_TRUE(WaitUntil([&] { return server.WindowShown(); }, 60000)) << "the window maps";
    // Long enough for a launched bus to have taken its selection: the bridge to screen
    // readers asks for the bus at the first label, well before the window maps.
    QTest::qWait(500);
    EXPECT_FALSE(server.BusLaunched()) << "no session bus was launched for the display";
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(20000));
    const QString output = QString::fromLocal8Bit(program.readAll());
    EXPECT_TRUE(output.contains(QStringLiteral("no D-Bus session bus is running"))) << output.toStdString();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
