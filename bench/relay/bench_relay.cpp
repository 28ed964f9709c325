// What the relay adds to a move: one real tintafall-server carries 1,000 games of four players
// (a host and three guests, so three pipes a game) over loopback. Each host sends a move-sized
// message to its three guests once a second, the games spread over the second; the same
// message also goes over a direct loopback connection half a millisecond later. Reported:
// the time from the host's write to the guest's read, relayed and direct (p50, p99), what
// the relay adds, and the relay process's CPU time and resident memory per game.

#include "InviteFrames.h"
#include "ServerProcess.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// With three guests each, the games make 3,000 relayed pipes and as many direct pairs.
constexpr int kGames = 1000;
constexpr int kGuests = 3;
constexpr int kRounds = 2;                // seconds of play measured
// Must stay at least 8, because sendMove copies an int64_t to the front of the message.
constexpr std::size_t kMessageBytes = 10; // a move: a send time and two bytes more
// 1,000,000 / 1,000 gives a slot of 1,000 microseconds per game, so game 999 sends at 999 ms, just
// before the next round begins.
constexpr auto kStagger = std::chrono::microseconds(1000000 / kGames);

// Each game's host and its guests from loopback addresses of their own, well within the
// relay's limits per address.
std::string hostAddress(int game) {
    // At most 200 games share the third number, and the last one runs from 1 to 200. Game 0 ends
    // in 0 and 1, game 199 in 0 and 200, game 200 in 1 and 1, game 999 in 4 and 200.
    return "127.20." + std::to_string(game / 200) + "." + std::to_string(game % 200 + 1);
}
// The three guests of a game share one address, which differs from their host's in the second
// number.
std::string guestAddress(int game) {
    return "127.21." + std::to_string(game / 200) + "." + std::to_string(game % 200 + 1);
}

// Reads the VmRSS line of the process's status file. The six characters of the label are cut off;
// stol then skips the blanks and stops before the unit. Returns -1 if the file cannot be read or
// has no such line.
long residentKilobytes(qint64 pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// User and system time of a process, in seconds.
double cpuSeconds(qint64 pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold blanks or a closing parenthesis,
    // so fields are counted from the last one. Skipping two characters from there lands on the
    // state field.
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) {
            user = std::stoull(field);
        } else if (index == 15) {
            system = std::stoull(field);
        }
    }
    // Both times are in clock ticks. At 100 ticks a second, 250 ticks make 2.5 s, and nothing
    // finer than 10 ms can be seen.
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Turns off Nagle's algorithm, which could hold back a small write until earlier data is
// acknowledged and so add a wait to the direct times.
void noDelay(int socket) {
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A connected pair over loopback: the host's end and the guest's.
struct TDirect {
    int Host = -1;
    int Guest = -1;
};

// Holds the server and every connection of the run. Datas, Guests and Directs share one index,
// game * kGuests + seat, so entry 7 is the second guest of game 2 in all three; Prepare and
// prepareDirect must fill them in that order. Server is the first member and so is destroyed last,
// after the connections to it.
struct TWorld {
    TServerProcess Server;
    std::vector<std::unique_ptr<TInviteConnection>> Controls;
    std::vector<std::unique_ptr<TInviteConnection>> Datas;  // kGuests a game
    std::vector<std::unique_ptr<TInviteConnection>> Guests; // kGuests a game
    std::vector<TDirect> Directs;                           // kGuests a game
    int Listener = -1;
    long RssBefore = 0;

    ~TWorld() {
        // Directs holds only complete pairs, since prepareDirect closes a half-made one itself
        // before returning.
        for (const TDirect& direct : Directs) {
            ::close(direct.Host);
            ::close(direct.Guest);
        }
        if (Listener >= 0) {
            ::close(Listener);
        }
    }

    // Everything up; on failure, why.
    std::string Prepare() {
        QString error;
        // The games need 1,000 control, 3,000 data and 3,000 guest connections at the relay, 7,000
        // in all, hence the raised limit.
        if (!Server.Start({QStringLiteral("--relay-max-connections"), QStringLiteral("100000")},
                          &error)) {
            return "server: " + error.toStdString();
        }
        // Taken before the first connection, so the later difference is what the games add and not
        // the server's own size.
        RssBefore = residentKilobytes(Server.Pid());
        for (int game = 0; game < kGames; ++game) {
            // One control connection per game. It brings the code the guests join with and later
            // an OpenData frame for each guest, so it has to stay open through the seat loop.
            auto control = std::make_unique<TInviteConnection>();
            if (!control->Connect(Server.RelayPort(), hostAddress(game)) ||
                !control->Send(invite::Encode(invite::THostHello{}))) {
                return "host cannot connect";
            }
            const auto welcome =
                control->ReadAs<invite::THostWelcome>(invite::TFrameType::HostWelcome);
            if (!welcome) {
                return "no welcome for game " + std::to_string(game);
            }
            // Guests are brought in strictly one after another: hello with the code, routes,
            // request for the relay, then the host's answer on a new data connection. With a
            // single guest pending, the OpenData frame read from the control connection belongs to
            // this guest and its token joins the right two ends.
            for (int seat = 0; seat < kGuests; ++seat) {
                auto guest = std::make_unique<TInviteConnection>();
                invite::TGuestHello hello;
                hello.Code = welcome->Code;
                if (!guest->Connect(Server.RelayPort(), guestAddress(game)) ||
                    !guest->Send(invite::Encode(hello)) ||
                    !guest->ReadAs<invite::TRoutes>(invite::TFrameType::Routes) ||
                    !guest->Send(invite::EncodeEmpty(invite::TFrameType::UseRelay))) {
                    return "guest of game " + std::to_string(game) + " not answered";
                }
                const auto open = control->ReadAs<invite::TOpenData>(invite::TFrameType::OpenData);
                auto data = std::make_unique<TInviteConnection>();
                if (!open || !data->Connect(Server.RelayPort(), hostAddress(game)) ||
                    !data->Send(invite::Encode(
                        invite::TDataHello{invite::kProtocolVersion, open->Token}))) {
                    return "no data connection for game " + std::to_string(game);
                }
                // Both ends take their Spliced frame off the connection here. From then on the
                // guest's socket is read raw in the measurement, where leftover frame bytes would
                // be counted as the start of a move.
                const auto spliced = data->Read();
                const auto guestSpliced = guest->Read();
                if (!spliced || spliced->Type != invite::TFrameType::Spliced || !guestSpliced ||
                    guestSpliced->Type != invite::TFrameType::Spliced) {
                    return "game " + std::to_string(game) + " not spliced";
                }
                Datas.push_back(std::move(data));
                Guests.push_back(std::move(guest));
            }
            Controls.push_back(std::move(control));
        }
        // The direct pairs do not pass through the relay, so they add nothing to its memory or CPU
        // figures.
        return prepareDirect();
    }

    std::string prepareDirect() {
        // The address is bound with port 0, and getsockname writes the chosen port back into
        // local, which the connects below then use.
        Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof local;
        if (Listener < 0 ||
            ::bind(Listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::listen(Listener, 4096) != 0 ||
            getsockname(Listener, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            return "no direct listener";
        }
        // A connect to a listening socket completes in the kernel before accept is called, so one
        // thread can do both in turn. Accepting straight after each connect leaves just one
        // connection waiting, which makes the two descriptors ends of the same pair.
        for (int index = 0; index < kGames * kGuests; ++index) {
            TDirect direct;
            direct.Host = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (direct.Host < 0 ||
                ::connect(direct.Host, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                ::close(direct.Host);
                return "direct connection failed";
            }
            direct.Guest = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (direct.Guest < 0) {
                ::close(direct.Host);
                return "direct accept failed";
            }
            noDelay(direct.Host);
            noDelay(direct.Guest);
            Directs.push_back(direct);
        }
        return {};
    }
};

// Send and read times both come from this clock in the same process, so they can be subtracted
// directly.
int64_t nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Puts the send time in the first 8 bytes and leaves the other two zero. The time is taken just
// before send, so the cost of the write counts as part of the latency. A short write counts as
// failure, and MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
bool sendMove(int socket) {
    char message[kMessageBytes] = {};
    const int64_t sent = nowNanoseconds();
    std::memcpy(message, &sent, sizeof sent);
    return ::send(socket, message, sizeof message, MSG_NOSIGNAL) ==
           static_cast<ssize_t>(sizeof message);
}

// Returns the value at the given share of the sorted order, or -1 for no values. With 6,000
// values, 0.99 picks index 5,940; the min keeps a share of 1 inside the vector. nth_element
// reorders the caller's vector, which does not disturb later calls because each one selects
// afresh.
double percentile(std::vector<double>& values, double share) {
    if (values.empty()) {
        return -1;
    }
    const std::size_t at = std::min(
        values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at),
                     values.end());
    return values[at];
}

void BM_RelayAddedLatency(benchmark::State& state) {
    rlimit limit{};
    // Raises the soft limit to the hard one, which a process may do without privileges.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Relayed and direct ends on both sides of each pipe, and the handshakes' own.
    if (limit.rlim_cur < static_cast<rlim_t>(kGames * (1 + 4 * kGuests) + 256)) {
        // The need is 1,000 * (1 + 4 * 3) + 256 = 13,256 descriptors: a control connection and
        // twelve pipe ends per game, plus some to spare.
        state.SkipWithError("too few file descriptors for 1,000 games");
        return;
    }
    auto world = std::make_unique<TWorld>();
    if (const std::string error = world->Prepare(); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const qint64 pid = world->Server.Pid();
    // Measured with all games connected but before the first move.
    const long rssAfter = residentKilobytes(pid);

    const int poller = epoll_create1(EPOLL_CLOEXEC);
    const int pipes = kGames * kGuests;
    // Each event carries the pipe's index in its low 32 bits, and bit 32 marks the direct
    // connection, so the reader knows the pair and the route without a lookup. The sockets are
    // level-triggered: bytes left unread are reported again by the next wait, so one recv per
    // event is enough.
    for (int index = 0; index < pipes; ++index) {
        epoll_event relayed{EPOLLIN, {}};
        relayed.data.u64 = static_cast<uint64_t>(index);
        epoll_event direct{EPOLLIN, {}};
        direct.data.u64 = static_cast<uint64_t>(index) | (uint64_t{1} << 32);
        epoll_ctl(poller, EPOLL_CTL_ADD, world->Guests[static_cast<std::size_t>(index)]->Socket(),
                  &relayed);
        epoll_ctl(poller, EPOLL_CTL_ADD, world->Directs[static_cast<std::size_t>(index)].Guest,
                  &direct);
    }

    std::vector<double> relayed;
    std::vector<double> direct;
    // Room for all 3,000 * 2 samples, so the vectors need not grow while times are being taken.
    relayed.reserve(static_cast<std::size_t>(pipes * kRounds));
    direct.reserve(static_cast<std::size_t>(pipes * kRounds));
    // TCP keeps no message borders, so each stream has its own buffer for an unfinished move:
    // index * 2 for relayed, index * 2 + 1 for direct.
    std::vector<std::string> partial(static_cast<std::size_t>(2 * pipes));
    double cpu = 0;
    bool failed = false;

    for (auto _ : state) {
        const double cpuBefore = cpuSeconds(pid);
        // The start lies 10 ms ahead, so the first slot is not already past when the loop begins.
        const auto start = Clock::now() + 10ms;
        // Sends in order: round, game, then relayed (at its slot) and direct (half a slot on).
        const int sends = kRounds * kGames * 2;
        int next = 0;
        const std::size_t expected = static_cast<std::size_t>(pipes * kRounds);
        // Ten seconds beyond the planned play; without it a lost move would keep the loop waiting
        // forever.
        const auto giveUp = start + std::chrono::seconds(kRounds) + 10s;
        // Even numbers are relayed sends, odd ones direct. Send 2,005 gives round 1, game 1,002 %
        // 1,000 = 2 and the direct route, so it is due 1 s + 2 ms + 0.5 ms after start.
        auto due = [&](int send) {
            const int round = send / (2 * kGames);
            const int game = (send / 2) % kGames;
            return start + std::chrono::seconds(round) + kStagger * game +
                   (send % 2 == 1 ? kStagger / 2 : Clock::duration::zero());
        };
        while ((relayed.size() < expected || direct.size() < expected) && Clock::now() < giveUp) {
            // Sends all that is due, so a late wake-up is caught up at once. The message carries
            // its real send time, not the planned one, so running late does not itself count as
            // latency.
            while (next < sends && Clock::now() >= due(next)) {
                const int game = (next / 2) % kGames;
                for (int seat = 0; seat < kGuests; ++seat) {
                    const std::size_t index = static_cast<std::size_t>(game * kGuests + seat);
                    const int socket =
                        next % 2 == 0 ? world->Datas[index]->Socket() : world->Directs[index].Host;
                    failed |= !sendMove(socket);
                }
                ++next;
            }
            // Once everything is sent, the wait ends at least every 50 ms so that giveUp is looked
            // at.
            int waitMs = 50;
            if (next < sends) {
                const auto left = due(next) - Clock::now();
                // Rounded down to whole milliseconds, so with less than 1 ms left the loop polls
                // instead of oversleeping the slot. The max with 0 matters when a slot is already
                // past: epoll_wait takes -1 as no time limit.
                waitMs = static_cast<int>(std::max<int64_t>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
            }
            epoll_event events[256];
            const int ready = epoll_wait(poller, events, 256, waitMs);
            // One read time serves the whole batch. It is taken before the first recv, so the work
            // on earlier events is not added to the later ones.
            const int64_t readAt = nowNanoseconds();
            for (int event = 0; event < ready; ++event) {
                const uint64_t tag = events[event].data.u64;
                const bool isDirect = (tag >> 32) != 0;
                const std::size_t index = static_cast<std::size_t>(tag & 0xffffffffu);
                const int socket =
                    isDirect ? world->Directs[index].Guest : world->Guests[index]->Socket();
                char buffer[4096];
                const ssize_t got = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
                // Zero means the other end closed. The socket was reported readable, so finding
                // nothing to read is counted as a failure as well.
                if (got <= 0) {
                    failed = true;
                    continue;
                }
                std::string& pending = partial[index * 2 + (isDirect ? 1 : 0)];
                pending.append(buffer, static_cast<std::size_t>(got));
                // Takes out whole moves only: 24 buffered bytes give two samples and leave 4 for
                // the next read.
                while (pending.size() >= kMessageBytes) {
                    int64_t sent = 0;
                    std::memcpy(&sent, pending.data(), sizeof sent);
                    (isDirect ? direct : relayed)
                        .push_back(static_cast<double>(readAt - sent) / 1000.0);
                    pending.erase(0, kMessageBytes);
                }
            }
        }
        // Covers sending and receiving only; the handshakes were over before cpuBefore was read.
        cpu = cpuSeconds(pid) - cpuBefore;
        if (failed || relayed.size() < expected || direct.size() < expected) {
            state.SkipWithError("moves were lost on the way");
            break;
        }
    }
    ::close(poller);
    // After a failure the figures would rest on part of the moves, so no counters are set.
    if (failed || relayed.empty()) {
        return;
    }
    const double relayedP50 = percentile(relayed, 0.50);
    const double relayedP99 = percentile(relayed, 0.99);
    const double directP50 = percentile(direct, 0.50);
    const double directP99 = percentile(direct, 0.99);
    state.counters["relayed_p50_us"] = relayedP50;
    state.counters["relayed_p99_us"] = relayedP99;
    state.counters["direct_p50_us"] = directP50;
    state.counters["direct_p99_us"] = directP99;
    // The difference between the two percentiles, not a percentile of differences for single
    // moves.
    state.counters["added_p50_us"] = relayedP50 - directP50;
    state.counters["added_p99_us"] = relayedP99 - directP99;
    // CPU time of the relay process per game and second of play.
    state.counters["cpu_us_per_game_s"] = cpu * 1e6 / kGames / kRounds;
    state.counters["rss_kb_per_game"] =
        static_cast<double>(rssAfter - world->RssBefore) / static_cast<double>(kGames);
    state.counters["moves"] = static_cast<double>(relayed.size());
}
// One iteration already holds 6,000 relayed and 6,000 direct moves. The sample vectors are not
// emptied between iterations, and the loop waits for a total counted from zero, so this number has
// to stay 1.
BENCHMARK(BM_RelayAddedLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the options it knows from argv, so whatever is left is a mistyped one
    // and ends the program before the long setup.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
