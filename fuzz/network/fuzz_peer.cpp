// Feeds arbitrary bytes to the peer readers. The first byte chooses the side and the setting:
// bit 0 host or guest, bit 1 a valid hello first (host) or a watcher instead of a player
// (guest), bit 2 the game already running, bits 3-4 the number of players, bit 5 that hello
// says version 201 and bit 6 that it is a watcher's (host; bits 5-7 also pick the colours and
// the board). The rest is what the peer says. A guest reads as one that said hello with 201,
// so the codes of version 201 (digest, whole state, seat key, seat held, watchers' chat) reach
// its reader; a host reads rejoins and watchers' hellos before the hello and, after a hello of
// 201, state requests, and after a watcher's hello everything a watcher may say.
#include "PeerMessages.h"
#include "Game.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

QCoreApplication& Application() {
    static int argc = 1;
    static char name[] = "fuzz_peer";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // Every refusal of the host is logged; millions of them would only slow the fuzzer down.
    QLoggingCategory::setFilterRules(QStringLiteral("tintafall.peer.info=false"));
    return app;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Application();
    if (size < 1)
        return 0;
    const uint8_t setting = data[0];
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    TTintafall engine;
    engine.SetRandomSeed(setting);
    const int32_t players = 1 + ((setting >> 3) & 3);
    if (setting & 1) {
        // No listening socket is needed: the reader is fed directly.
        engine.SetListenAddress("not an address");
        engine.NewGame(gmHost, players, 4 + (setting >> 5) % 5, 6 + (setting >> 5) * 2, {"Host"});
        if ((setting & 2) && (setting & 0x40)) {
            bytes.insert(0, peer::Encode(peer::msg::Watch{peer::kExtendedVersion, "Fan"}));
        } else if (setting & 2) {
            const int32_t version =
                (setting & 0x20) ? peer::kExtendedVersion : peer::kProtocolVersion;
            bytes.insert(0, peer::Encode(peer::msg::Hello{version}));
        }
    } else {
        // A join that cannot open leaves an engine in guest mode, without a connection.
        engine.SetPort(0);
        if (setting & 2)
            engine.WatchGame("Watcher", "127.0.0.1");
        else
            engine.JoinGame("Guest", "127.0.0.1");
    }
    if (setting & 4)
        engine.Start();
    engine.FeedPeerBytes(bytes.data(), bytes.size());
    // Whatever drop is being shown is over, as in the window.
    engine.Settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
