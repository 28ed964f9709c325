// tintafall-bot: hosts or joins an online game of Tintafall and plays it without a window.
//   tintafall-bot --host --players N --size S --colors C [--name NAME] [--port P] [--listen ADDR]
//                 [--announce [--announce-port U]]
//   tintafall-bot --join ADDRESS [--name NAME] [--port P]
// By invite code: a host with --invite-server HOST[:PORT] prints "invite code: CODE" once the
// game server has given one ([--no-port-mapping] keeps it off the router); a guest with
// --join-code CODE --invite-server HOST[:PORT] prints "route: public|mapped|relay" whenever it
// has reached its host.
// Common: [--delay MS] between the bot's actions (default 60), [--seed N] for the host's blocks,
// [--level easy|normal|hard] the bot's strength (default normal),
// [--seat-hold S] seconds a seat waits for a guest whose connection was cut (default 120),
// [--seat-timeout end|computer] what a host does when that time runs out (default end),
// [--turn-clock S] a host's seconds per turn: 0 (none, the default), 15, 30, 60 or 120.
// A joined bot whose connection is cut reconnects by itself, as the window does.
//   tintafall-bot --match A B [--games N] [--size S] [--colors C] [--seed N] [--max-drops M]
// plays N local games of strength A against strength B without a network and prints the table.
//   tintafall-bot --verify FILE...
// checks game recordings: each is played through the engine and its digests compared; one line
// a file. The exit code is 0 when every file held, 1 when one differed or could not be read.

#include "BotPlayer.h"
#include "ComputerSeats.h"
#include "Game.h"
#include "InviteClient.h"
#include "LanAnnounce.h"
#include "Match.h"
#include "PeerProtocol.h"
#include "Replay.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QTimer>

#include <iostream>
#include <memory>

namespace {

int Fail(const std::string& message) {
    std::cerr << "tintafall-bot: " << message << std::endl;
    return 2;
}

bool ReadNumber(const QCommandLineParser& parser, const QString& option, int low, int high,
                int& value) {
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    const int number = parser.value(option).toInt(&ok);
    if (!ok || number < low || number > high)
        return false;
    value = number;
    return true;
}

// One line a recording: "ok", or what is wrong and where.
int VerifyRecordings(const QStringList& files) {
    int failed = 0;
    for (const QString& file : files) {
        const std::string path = file.toStdString();
        std::string error;
        const auto recording = replay::ParseFile(path, &error);
        if (!recording) {
            std::cout << path << ": unreadable: " << error << std::endl;
            ++failed;
            continue;
        }
        const replay::TVerdict verdict = replay::TReplay::Verify(*recording);
        if (!verdict.Ok) {
            std::cout << path << ": MISMATCH at " << verdict.Message << std::endl;
            ++failed;
            continue;
        }
        std::cout << path << ": ok, " << recording->Drops << " drops, "
                  << (recording->Unfinished() ? "unfinished: " : "")
                  << replay::EndReasonText(recording->EndReason) << std::endl;
    }
    return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("tintafall-bot");

    QCommandLineParser parser;
    parser.setApplicationDescription("Plays an online game of Tintafall without a window.");
    parser.addHelpOption();
    parser.addOptions({
        {"host", "Host a game."},
        {"join", "Join the game hosted at <address>.", "address"},
        {"join-code", "Join the game of the invite <code> (needs --invite-server).", "code"},
        {"invite-server", "The game server's invite port, HOST[:PORT].", "server"},
        {"no-port-mapping", "Host by invite code: ask no router for a port mapping."},
        {"players", "Players of a hosted game (1-4).", "n", "2"},
        {"size", "Board side of a hosted game (6-21).", "s", "9"},
        {"colors", "Colors of a hosted game (4-8).", "c", "4"},
        {"name", "Player name.", "name", "Bot"},
        {"port", "TCP port (0 lets a host pick one).", "p"},
        {"listen", "Address a host listens on (all by default).", "address"},
        {"announce", "Host: announce the game on the local network, as the game's window does."},
        {"announce-port", "UDP port of the announcements (2581).", "u"},
        {"delay", "Milliseconds between the bot's actions.", "ms", "60"},
        {"seed", "Seed of a host's blocks (or of a match).", "n"},
        {"level", "Strength of the bot: easy, normal or hard.", "level", "normal"},
        {"match", "Play strength <a> against the strength given after it, locally.", "a"},
        {"games", "Games of a match.", "n", "400"},
        {"max-drops", "Drops after which a match game is scored as it stands.", "n", "2000"},
        {"seat-hold", "Seconds a seat waits for a guest whose connection was cut.", "s", "120"},
        {"seat-timeout", "When a held seat's time runs out: end or computer.", "choice", "end"},
        {"turn-clock", "Host: seconds per turn (0 none, 15, 30, 60 or 120).", "s", "0"},
        {"verify", "Check the game recordings given as arguments and exit."},
    });
    parser.addPositionalArgument("b", "With --match: the second strength.", "[b]");
    parser.process(app);

    if (parser.isSet("verify")) {
        const QStringList files = parser.positionalArguments();
        if (files.isEmpty())
            return Fail("--verify needs one or more recordings");
        return VerifyRecordings(files);
    }

    TStrength level = stNormal;
    if (!StrengthFromName(parser.value("level").toStdString(), level))
        return Fail("--level must be easy, normal or hard");

    if (parser.isSet("match")) {
        TMatchOptions match;
        const QStringList rest = parser.positionalArguments();
        if (rest.size() != 1 ||
            !StrengthFromName(parser.value("match").toStdString(), match.First) ||
            !StrengthFromName(rest.front().toStdString(), match.Second))
            return Fail("--match needs two strengths, for example --match hard normal");
        int games = match.Games, size = match.Size, colors = match.Colors, seed = 1,
            maxDrops = match.MaxDrops;
        if (!ReadNumber(parser, "games", 1, 1000000, games))
            return Fail("--games must be 1 to 1000000");
        if (!ReadNumber(parser, "size", 6, 21, size))
            return Fail("--size must be 6 to 21");
        if (!ReadNumber(parser, "colors", 4, 8, colors))
            return Fail("--colors must be 4 to 8");
        if (!ReadNumber(parser, "seed", 0, 0x7fffffff, seed))
            return Fail("--seed must be a non-negative number");
        if (!ReadNumber(parser, "max-drops", 1, 1000000, maxDrops))
            return Fail("--max-drops must be 1 to 1000000");
        match.Games = games;
        match.Size = size;
        match.Colors = colors;
        match.Seed = static_cast<uint32_t>(seed);
        match.MaxDrops = maxDrops;
        PrintMatch(match, PlayMatch(match), std::cout);
        return 0;
    }

    const bool hosting = parser.isSet("host");
    const bool byCode = parser.isSet("join-code");
    if (static_cast<int>(hosting) + static_cast<int>(parser.isSet("join")) +
            static_cast<int>(byCode) !=
        1)
        return Fail("give either --host or --join ADDRESS (or --join-code CODE)");
    TInviteServer inviteServer;
    const bool invites = parser.isSet("invite-server");
    if (invites && !ParseInviteServer(parser.value("invite-server"), inviteServer))
        return Fail("--invite-server must be HOST or HOST:PORT");
    if (byCode && !invites)
        return Fail("--join-code needs --invite-server");
    if (byCode && !invite::NormalizeCode(parser.value("join-code").toStdString()))
        return Fail("--join-code must be an invite code of " + std::to_string(invite::kCodeLength) +
                    " letters and digits");
    int players = 2, size = 9, colors = 4, port = peer::kDefaultPort, delay = 60, seed = -1;
    if (!ReadNumber(parser, "players", 1, 4, players))
        return Fail("--players must be 1 to 4");
    if (!ReadNumber(parser, "size", 6, 21, size))
        return Fail("--size must be 6 to 21");
    if (!ReadNumber(parser, "colors", 4, 8, colors))
        return Fail("--colors must be 4 to 8");
    if (!ReadNumber(parser, "port", 0, 65535, port))
        return Fail("--port must be 0 to 65535");
    if (!ReadNumber(parser, "delay", 0, 10000, delay))
        return Fail("--delay must be 0 to 10000");
    int announcePort = lan::kAnnouncePort;
    if (!ReadNumber(parser, "announce-port", 1, 65535, announcePort))
        return Fail("--announce-port must be 1 to 65535");
    if (!ReadNumber(parser, "seed", 0, 0x7fffffff, seed))
        return Fail("--seed must be a non-negative number");
    int seatHold = TTintafall::kSeatHoldMs / 1000;
    if (!ReadNumber(parser, "seat-hold", 1, 3600, seatHold))
        return Fail("--seat-hold must be 1 to 3600");
    const QString seatTimeout = parser.value("seat-timeout");
    if (seatTimeout != "end" && seatTimeout != "computer")
        return Fail("--seat-timeout must be end or computer");
    int turnClock = TMatch::kNoTurnLimit;
    if (!ReadNumber(parser, "turn-clock", 0, 120, turnClock) || !TMatch::ValidTurnLimit(turnClock))
        return Fail("--turn-clock must be 0, 15, 30, 60 or 120");
    const std::string name = parser.value("name").toStdString();

    TTintafall engine;
    engine.SetPort(static_cast<uint16_t>(port));
    engine.SetSeatHoldTime(seatHold * 1000);
    engine.SetSeatTimeoutChoice(seatTimeout == "computer" ? TTintafall::stComputer
                                                          : TTintafall::stEndGame);
    // Plays a seat handed to the computer when its guest did not come back, and the turns
    // whose time ran out.
    TComputerSeats handedSeats(engine);
    QObject::connect(&engine, &TTintafall::turnTimedOut, [](int32_t seat) {
        std::cout << "seat " << seat << " ran out of time: the computer moves for it" << std::endl;
    });
    // Who is missing, whenever that changes (not every second).
    std::string missingLine;
    QObject::connect(&engine, &TTintafall::missingChanged, [&engine, &missingLine, &handedSeats] {
        TTintafall& e = engine;
        if (e.FGameMode == gmHost && !handedSeats.Active()) {
            for (int32_t i = 0; i < e.FPlayerCount; ++i)
                if (const TPlayerRec* player = e.Player(i); player && player->Computer) {
                    std::cout << "a computer player takes seat " << i << std::endl;
                    handedSeats.Begin();
                    break;
                }
        }
        std::string line = e.Rejoining() ? "reconnecting" : "";
        for (const auto& missing : e.MissingSeats())
            if (!e.Rejoining())
                line +=
                    (line.empty() ? "waiting for seat " : ", seat ") + std::to_string(missing.Seat);
        if (line.empty())
            line = "everybody is here";
        if (line != missingLine)
            std::cout << line << std::endl;
        missingLine = line;
    });
    if (seed >= 0)
        engine.SetRandomSeed(static_cast<uint32_t>(seed));
    TBotPlayer bot(engine, std::cout, delay, level,
                   seed >= 0 ? static_cast<uint32_t>(seed) + 1 : 1);
    int exitCode = 0;
    std::unique_ptr<TInviteHost> inviteHost;
    bot.OnFinished = [&exitCode, &inviteHost](int code) {
        exitCode = code;
        // A host by code gives its code up and takes its router mapping away first, for a
        // few seconds at most.
        if (inviteHost) {
            QObject::connect(inviteHost.get(), &TInviteHost::stopped,
                             [code] { QCoreApplication::exit(code); });
            QTimer::singleShot(3000, [code] { QCoreApplication::exit(code); });
            inviteHost->Stop();
            return;
        }
        // Leave from the event loop, after the handler that finished the session returned.
        QTimer::singleShot(0, [code] { QCoreApplication::exit(code); });
    };
    const uint16_t gameVersion = static_cast<uint16_t>(
        engine.Extensions() ? peer::kExtendedVersion : peer::kProtocolVersion);

    std::unique_ptr<lan::TAnnouncer> announcer;
    if (hosting) {
        if (parser.isSet("listen"))
            engine.SetListenAddress(parser.value("listen").toStdString());
        if (!engine.NewGame(gmHost, players, colors, size, {name}))
            return Fail("cannot host: port " + std::to_string(port) + " cannot be listened on");
        engine.SetTurnLimit(turnClock);
        std::cout << "listening on port " << engine.ListeningPort() << std::endl;
        if (parser.isSet("announce")) {
            // Broadcast, or to this computer alone when only it can join.
            const bool loopbackOnly =
                QHostAddress(QString::fromStdString(engine.ListenAddress())).isLoopback();
            announcer = std::make_unique<lan::TAnnouncer>(engine);
            announcer->SetTarget(loopbackOnly ? QHostAddress(QHostAddress::LocalHost)
                                              : QHostAddress(QHostAddress::Broadcast),
                                 static_cast<uint16_t>(announcePort));
            announcer->Start(name);
            std::cout << "announcing on UDP port " << announcePort << std::endl;
        }
        if (invites) {
            inviteHost =
                std::make_unique<TInviteHost>(inviteServer, engine.ListeningPort(), gameVersion);
            inviteHost->SetPortMapping(!parser.isSet("no-port-mapping"));
            QObject::connect(inviteHost.get(), &TInviteHost::codeChanged, [](const QString& code) {
                std::cout << "invite code: " << code.toStdString() << std::endl;
            });
            QObject::connect(
                inviteHost.get(), &TInviteHost::guestArrived,
                [&engine](TTransport* transport) { engine.AdoptConnection(transport); });
            QObject::connect(inviteHost.get(), &TInviteHost::stateChanged, [&inviteHost] {
                if (inviteHost->State() == TInviteHost::TState::Failed)
                    std::cout << "invite server refused: " << inviteHost->Problem().toStdString()
                              << std::endl;
            });
            inviteHost->Start();
        }
    } else if (byCode) {
        const QString code = parser.value("join-code");
        const TConnector connector = [inviteServer, code, gameVersion]() -> TTransport* {
            auto* transport = new TInviteTransport;
            QObject::connect(transport, &TInviteTransport::routeChosen, [](TInviteRoute route) {
                std::cout << "route: " << RouteName(route) << std::endl;
            });
            QObject::connect(transport, &TTransport::errorOccurred, [transport] {
                if (!transport->Problem().isEmpty())
                    std::cout << "code not reached: " << transport->Problem().toStdString()
                              << std::endl;
            });
            transport->ConnectToCode(inviteServer, code, gameVersion);
            return transport;
        };
        if (!engine.JoinGameThrough(name, connector, "code " + code.toStdString()))
            return Fail("cannot join by code " + code.toStdString());
        std::cout << "joining code " << code.toStdString() << " at "
                  << inviteServer.Host.toStdString() << " port " << inviteServer.Port << std::endl;
    } else {
        const std::string address = parser.value("join").toStdString();
        if (!engine.JoinGame(name, address))
            return Fail("cannot connect to " + address);
        std::cout << "joining " << address << " port " << port << std::endl;
    }
    bot.Begin();
    const int loopCode = app.exec();
    return loopCode != 0 ? loopCode : exitCode;
}
