/*
 * Gathers signs of a usable D-Bus session bus, cheapest first, and points the process at a dead
 * address when there are none. ProbeSessionBus fills the facts from the environment and, if that
 * settles nothing, from the X server; WouldLaunchSessionBus judges them, and
 * AvoidLaunchingSessionBus acts on the verdict. The change is made through an environment
 * variable, so it has to come before anything in the process connects to the bus.
 */
#include "SessionBus.h"

#include <QFileInfo>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>

#include <pwd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

Q_LOGGING_CATEGORY(lcStartup, "tintafall.startup")

namespace {

// The address libdbus cannot reach: a socket in a directory that does not exist.
constexpr const char* kNoBusAddress = "unix:path=/nonexistent/tintafall-no-session-bus";

QByteArray MachineId() {
    // The first file with content wins. Trimming drops the trailing newline, which would otherwise
    // end up in the selection's name and match nothing.
    for (const char* path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray id = file.readAll().trimmed();
            if (!id.isEmpty()) {
                return id;
            }
        }
    }
    return {};
}

xcb_atom_t ExistingAtom(xcb_connection_t* connection, const QByteArray& name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.constData());
    // xcb hands over replies allocated with malloc, so they are released with free; a failed
    // request gives null and counts as no atom.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// libdbus marks a bus it launched for a display with a selection owned by the bus's window,
// named after the user and the machine.
bool DisplayHasBus(xcb_connection_t* connection) {
    const passwd* user = getpwuid(getuid());
    const QByteArray machine = MachineId();
    if (user == nullptr || machine.isEmpty()) {
        return true; // cannot tell: leave libdbus to find out
    }
    // For a user "player" and machine id "12ab" this gives
    // _DBUS_SESSION_BUS_SELECTION_player_12ab.
    const QByteArray name = "_DBUS_SESSION_BUS_SELECTION_" + QByteArray(user->pw_name) + "_" + machine;
    const xcb_atom_t selection = ExistingAtom(connection, name);
    if (selection == XCB_ATOM_NONE) {
        return false;
    }
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection),
                                      nullptr),
        &std::free);
    // An atom outlives the program that created it, so only a current owner shows that the bus is
    // still there.
    return owner && owner->owner != XCB_WINDOW_NONE;
}

// A screen reader's accessibility bus is named on the root window.
bool DisplayHasScreenReaderBus(xcb_connection_t* connection) {
    const xcb_atom_t property = ExistingAtom(connection, "AT_SPI_BUS");
    if (property == XCB_ATOM_NONE) {
        return false;
    }
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (screens.rem == 0) {
        return false;
    }
    // Reads at most one 32-bit unit and deletes nothing, because only the type matters: a property
    // that is not set comes back with type none.
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, screens.data->root, property,
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, 1),
                               nullptr),
        &std::free);
    return reply && reply->type != XCB_ATOM_NONE;
}

} // namespace

// One sign of a bus is enough to leave libdbus alone.
bool WouldLaunchSessionBus(const TSessionBusFacts& facts) {
    return !facts.AddressInEnvironment && !facts.UserBusSocket && !facts.DisplayHasBus &&
           !facts.DisplayHasScreenReaderBus;
}

TSessionBusFacts ProbeSessionBus() {
    TSessionBusFacts facts;
    facts.AddressInEnvironment = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    facts.UserBusSocket = !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
    // Either of these settles the verdict, so the round trips to the X server are spared and the
    // display facts stay false.
    if (facts.AddressInEnvironment || facts.UserBusSocket) {
        return facts;
    }
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr) {
        // Not on X (offscreen, Wayland): libdbus launches nothing without a display, so the
        // facts stay as they are and decide nothing.
        facts.DisplayHasBus = true;
        return facts;
    }
    facts.DisplayHasBus = DisplayHasBus(x11->connection());
    facts.DisplayHasScreenReaderBus = DisplayHasScreenReaderBus(x11->connection());
    return facts;
}

bool AvoidLaunchingSessionBus() {
    if (!WouldLaunchSessionBus(ProbeSessionBus())) {
        return false;
    }
    // Connecting to this path fails at once, and an address that is set keeps libdbus from
    // launching a bus. Child processes started later inherit it too.
    qputenv("DBUS_SESSION_BUS_ADDRESS", kNoBusAddress);
    qCInfo(lcStartup) << "no D-Bus session bus is running for this display: none is started,"
                         " and no screen reader or desktop service is reached through one";
    return true;
}
