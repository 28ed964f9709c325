/*
 * Builds a game between engines in one process, plays it and checks that they all show the same.
 * Open comes first, since it makes the host and the code that Join and Watch use; the joins
 * follow, then StartAll and PlayToTheEnd. Guests owns the joined engines, while Seats lists the
 * host and them in seat order, so that the host's current player can serve as an index. Snapshot
 * turns an engine's state into text, which makes agreement a comparison of strings and lets a
 * difference be printed.
 */
#include "InviteTestSupport.h"

#include "PortSupport.h"
#include "WaitSupport.h"

#include <algorithm>
#include <sstream>

// Writes a line of colours per row, then the scores and the counters. Two players with 3 and 0
// points after 5 drops give "scores 3 0", followed by a line that begins "drops 5 digest".
std::string Snapshot(const TTintafall& e) {
    std::ostringstream out;
    for (int32_t row = 0; row < e.FSize; ++row) {
        for (int32_t column = 0; column < e.FSize; ++column) {
            out << static_cast<int>(e.Cell(column, row)->Color);
        }
        out << '\n';
    }
    out << "scores";
    for (int32_t i = 0; i < e.FPlayerCount; ++i) {
        out << ' ' << e.Player(i)->Score;
    }
    out << "\ndrops " << e.DropCount() << " digest " << e.DropDigest() << " turn "
        << e.FCurrentPlayer;
    return out.str();
}

TConnector CodeConnector(const TInviteServer& server, const QString& code,
                         std::vector<TInviteRoute>* routes) {
    // The server and the code are captured by value, so the connector can be called again for a
    // reconnection long after this function has returned. routes is a bare pointer and must
    // outlive the connector and its transports.
    return [server, code, routes]() -> TTransport* {
        auto* transport = new TInviteTransport;
        // Connected before ConnectToCode, so that no choice of route can be missed. Without a
        // list, as for a watcher, nothing is recorded.
        if (routes) {
            QObject::connect(transport, &TInviteTransport::routeChosen,
                             [routes](TInviteRoute route) { routes->push_back(route); });
        }
        transport->ConnectToCode(server, code, peer::kExtendedVersion);
        return transport;
    };
}

bool TInviteTable::Open(const TInviteServer& server, int32_t players, int32_t size, int32_t colors,
                        uint32_t seed, bool directly) {
    Server = server;
    Host = std::make_unique<TTintafall>();
    Host->SetListenAddress("127.0.0.1");
    Host->SetPort(0);
    Host->SetRandomSeed(seed);
    if (!Host->NewGame(gmHost, players, colors, size, {"P0"})) {
        return false;
    }
    // The host must be the first entry, because the index in Seats is the seat number. Nothing
    // clears the list, so open a table only once.
    Seats.push_back(Host.get());
    // Port 0 above leaves the choice to the system, so the real port can be asked for only after
    // NewGame has begun listening.
    const uint16_t told = directly ? Host->ListeningPort() : FreeTcpPort();
    Invite = std::make_unique<TInviteHost>(server, told, peer::kExtendedVersion);
    Invite->SetPortMapping(false);
    TTintafall* host = Host.get();
    // Connected before Start, so that a guest's connection cannot arrive with nobody to hand it to
    // the host.
    QObject::connect(Invite.get(), &TInviteHost::guestArrived,
                     [host](TTransport* transport) { host->AdoptConnection(transport); });
    Invite->Start();
    return WaitUntil([this] { return !Invite->Code().isEmpty(); }, 30000);
}

TTintafall* TInviteTable::Join(const std::string& name) {
    auto guest = std::make_unique<TTintafall>();
    // Each list is allocated on its own, so the pointer given to the connector stays valid when
    // Routes grows. The list stays even if the join fails, so Routes[i] matches Guests[i] only
    // while all joins succeed.
    Routes.push_back(std::make_unique<std::vector<TInviteRoute>>());
    if (!guest->JoinGameThrough(name, CodeConnector(Server, Invite->Code(), Routes.back().get()),
                                "code " + Invite->Code().toStdString())) {
        return nullptr;
    }
    TTintafall* raw = guest.get();
    // Seat 0 is the host's, so a number other than 0 means that the guest has been seated; a size
    // above 0 means that it knows the board as well.
    if (!WaitUntil([raw] { return raw->FLocalPlayer != 0 && raw->FSize > 0; }, 30000)) {
        return nullptr;
    }
    // Moving the owner does not move the engine, so raw stays valid. Only a seated guest gets into
    // Seats, which keeps its order right.
    Guests.push_back(std::move(guest));
    Seats.push_back(raw);
    return raw;
}

std::unique_ptr<TTintafall> TInviteTable::Watch(const std::string& name) {
    auto watcher = std::make_unique<TTintafall>();
    if (!watcher->WatchGameThrough(name, CodeConnector(Server, Invite->Code()),
                                   "code " + Invite->Code().toStdString())) {
        return nullptr;
    }
    TTintafall* raw = watcher.get();
    if (!WaitUntil([raw] { return raw->WatcherLetIn(); }, 30000)) {
        return nullptr;
    }
    return watcher;
}

bool TInviteTable::StartAll() {
    for (TTintafall* e : Seats) {
        e->SetReady();
    }
    return WaitUntil([this] {
        for (TTintafall* e : Seats) {
            if (!e->IsRunning()) {
                return false;
            }
        }
        return true;
    });
}

std::string TInviteTable::PlayToTheEnd(int maxDrops, const std::vector<TTintafall*>& watchers,
                                       const std::function<void(int drops)>& afterDrop) {
    // The host is at index 0 and is the measure for the others, so the comparisons below start at
    // 1.
    std::vector<TTintafall*> everyone = Seats;
    everyone.insert(everyone.end(), watchers.begin(), watchers.end());
    int drops = 0;
    while (!Host->IsStopped() && drops < maxDrops) {
        TTintafall& mover = *Seats[static_cast<std::size_t>(Host->FCurrentPlayer)];
        // The host may be ahead of the mover. The move waits until the mover's own engine agrees
        // that it is its turn and has its block.
        if (!WaitUntil([&] {
                mover.Settle();
                return mover.IsStopped() || (mover.FCurrentPlayer == mover.FLocalPlayer &&
                                             !mover.WaitingForBlock() && mover.IsRunning());
            })) {
            return "seat " + std::to_string(Host->FCurrentPlayer) + " never got its turn";
        }
        if (mover.IsStopped()) {
            break;
        }
        // The fullest column with room: games end in a few dozen drops.
        int32_t target = -1;
        // Starts one above the largest possible count, so that an empty column can be chosen too.
        // With size 6 and free counts of 6, 3 and 0, room goes from 7 to 6 to 3 and the second
        // column wins; the full one is skipped.
        int32_t room = mover.FSize + 1;
        for (int32_t column = 0; column < mover.FSize; ++column) {
            int32_t free = 0;
            while (free < mover.FSize && mover.Cell(column, free)->Color == 0) {
                ++free;
            }
            if (free > 0 && free < room) {
                room = free;
                target = column;
            }
        }
        if (target < 0) {
            return "no column has room";
        }
        while (mover.FColumn < target) {
            mover.MoveRight();
        }
        while (mover.FColumn > target) {
            mover.MoveLeft();
        }
        mover.Drop();
        ++drops;
        const int32_t count = mover.DropCount();
        if (!WaitUntil([&] {
                for (TTintafall* e : everyone) {
                    e->Settle();
                    // A stopped engine does not hold up the wait, since it may never reach the
                    // count.
                    if (e->DropCount() < count && !e->IsStopped()) {
                        return false;
                    }
                }
                return true;
            })) {
            return "drop " + std::to_string(drops) + " did not reach everybody";
        }
        // The drop that ends the game ends it everywhere; the comparison waits for that.
        const auto anyStopped = [&] {
            return std::any_of(everyone.begin(), everyone.end(),
                               [](const TTintafall* e) { return e->IsStopped(); });
        };
        if (anyStopped()) {
            break;
        }
        const std::string expected = Snapshot(*Host);
        for (std::size_t i = 1; i < everyone.size(); ++i) {
            const std::string seen = Snapshot(*everyone[i]);
            if (seen != expected) {
                return "computer " + std::to_string(i) + " differs after drop " +
                       std::to_string(drops) + ":\n" + seen + "\nthe host's:\n" + expected;
            }
        }
        // Runs only after all have shown the same board, so a test may cut connections here. It is
        // not called for the drop that ends the game.
        if (afterDrop) {
            afterDrop(drops);
        }
    }
    if (drops >= maxDrops) {
        return "no end after " + std::to_string(drops) + " drops";
    }
    if (!WaitUntil([&] {
            for (TTintafall* e : everyone) {
                if (!e->IsStopped()) {
                    return false;
                }
            }
            return true;
        })) {
        return "not every computer saw the end";
    }
    const std::string expected = Snapshot(*Host);
    for (std::size_t i = 1; i < everyone.size(); ++i) {
        // Lets the engine finish what is still pending, so that its final state is compared and
        // not one on the way there.
        everyone[i]->Settle();
        if (Snapshot(*everyone[i]) != expected) {
            return "computer " + std::to_string(i) + " ends differently:\n" +
                   Snapshot(*everyone[i]) + "\nthe host's:\n" + expected;
        }
    }
    return {};
}
