#pragma once
// Keeps the program from starting a D-Bus session bus of its own.
//
// In an X session without a session bus, the first thing that asks for one (Qt's bridge to
// screen readers does, at the first label it sets) makes libdbus launch a bus for the display
// and wait for it, which holds the window back for seconds. With no bus, nothing can listen
// on one: no screen reader and no desktop service. So the program only uses a bus that
// already exists: one named in the environment, the user's bus socket, a bus already launched
// for this display, or a screen reader's accessibility bus on the display. Otherwise it points
// libdbus at no bus, and every question on one fails at once.

#include <QString>

struct TSessionBusFacts {
    bool AddressInEnvironment = false; // DBUS_SESSION_BUS_ADDRESS is set
    bool UserBusSocket = false;        // $XDG_RUNTIME_DIR/bus exists
    bool DisplayHasBus = false;        // a bus was launched for this X display already
    bool DisplayHasScreenReaderBus = false; // the display names an accessibility bus
};

// True when no session bus exists to be used, and asking for one would launch one.
bool WouldLaunchSessionBus(const TSessionBusFacts& facts);

// What the environment and, on X, the display say; call after the application object exists.
TSessionBusFacts ProbeSessionBus();

// Points libdbus at no bus when WouldLaunchSessionBus; returns whether it did.
bool AvoidLaunchingSessionBus();
