#pragma once
// Whole games by invite code between engines in one process: a host with its code, guests
// that join by it, and what every computer must agree on.

#include "Game.h"
#include "InviteClient.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// What must be the same on every computer: the board, the scores, the turn and the block.
std::string Snapshot(const TTintafall& e);

// A connector that reaches code through server, noting each route it took in routes.
TConnector CodeConnector(const TInviteServer& server, const QString& code,
                         std::vector<TInviteRoute>* routes = nullptr);

// A game hosted on 127.0.0.1 whose guests come by code.
struct TInviteTable {
    std::unique_ptr<TTintafall> Host;
    std::unique_ptr<TInviteHost> Invite;
    std::vector<std::unique_ptr<TTintafall>> Guests;
    std::vector<TTintafall*> Seats;
    // Each guest's routes, in the order taken (one more after each reconnection).
    std::vector<std::unique_ptr<std::vector<TInviteRoute>>> Routes;
    TInviteServer Server;

    // Hosts and waits for the code. directly: the coordinator is told the host's real
    // listening port; otherwise a port nothing listens on, so only the relay reaches it.
    bool Open(const TInviteServer& server, int32_t players, int32_t size, int32_t colors,
              uint32_t seed, bool directly);
    // A guest by code that has its seat; null when it did not get one.
    TTintafall* Join(const std::string& name);
    // A watcher by code that has been let in; null when it was not.
    std::unique_ptr<TTintafall> Watch(const std::string& name);
    bool StartAll();
    // Plays until the game ends (at most maxDrops), every seat moving its own turns; after
    // each drop every computer (and each watcher) must show what the host shows. Returns
    // an empty text, or what went wrong.
    std::string PlayToTheEnd(int maxDrops = 400, const std::vector<TTintafall*>& watchers = {},
                             const std::function<void(int drops)>& afterDrop = {});
};
