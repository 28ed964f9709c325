/*
 * Accepts connections on one port and tells a guest the routes to a host, or joins the two through
 * a pipe. A connection's first frame makes it a host, which gets a code; a guest, which names one;
 * or a host's data connection, which brings the token made when the guest asked for the relay.
 * TState holds the tables they share and sweeps them each second. It has no lock, so its handlers
 * are to run on one thread of Io, and answers from the Redis store are posted there. Pending
 * handlers keep connections and pipes alive through shared pointers.
 */
#include "RelayServer.h"

#include "ClientAddress.h"
#include "InviteProtocol.h"
#include "RelayCodeStore.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Bytes read at once by a pipe in each direction: a move is a few bytes, a whole board a
// few kilobytes. Each pipe holds two, for the whole game, so they are kept small.
constexpr std::size_t kPipeBufferBytes = 4 * 1024;
// Codes, tokens and unknown-code counts are swept this often.
constexpr std::chrono::seconds kSweepEvery{1};
// Wrong codes are counted per client in fixed windows of this length, not a sliding one: the count
// starts again at 0 with the first guest hello after the window ends.
constexpr std::chrono::minutes kUnknownWindow{1};
// A connection being closed after a refusal gets this long to take it.
constexpr std::chrono::seconds kLingerAfterRefusal{2};
// Fresh codes tried in Redis before one is used here alone.
constexpr int kClaimAttempts = 8;

// Fills out with size bytes from the kernel's random source. getrandom may give fewer than asked,
// so the loop goes on from where it stopped until none are missing.
void randomBytes(void* out, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t got = getrandom(bytes, size, 0);
        if (got <= 0) {
            continue; // interrupted; the kernel's pool never runs dry once seeded
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
}

std::string randomCode() {
    // Rejection sampling keeps every character equally likely.
    const auto alphabet = invite::kCodeAlphabet;
    // With an alphabet of 31 characters, say, 256 % 31 is 8 and the limit 248, so bytes 248 to 255
    // are thrown away; kept, they would make the first eight characters likelier.
    const unsigned limit = 256 - 256 % alphabet.size();
    std::string code;
    while (code.size() < invite::kCodeLength) {
        unsigned char byte = 0;
        randomBytes(&byte, 1);
        if (byte < limit) {
            code.push_back(alphabet[byte % alphabet.size()]);
        }
    }
    return code;
}

std::string tokenKey(const invite::TToken& token) {
    return std::string(reinterpret_cast<const char*>(token.data()), token.size());
}

std::string secretText(const invite::TSecret& secret) {
    return std::string(reinterpret_cast<const char*>(secret.data()), secret.size());
}

// "ADDRESS:PORT" or "[ADDRESS]:PORT" as a redirect; nothing when it is neither.
std::optional<invite::TRedirect> redirectTo(const std::string& holder) {
    const std::size_t colon = holder.rfind(':');
    if (colon == std::string::npos || colon + 1 >= holder.size()) {
        return std::nullopt;
    }
    std::string address = holder.substr(0, colon);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    }
    unsigned port = 0;
    for (const char c : holder.substr(colon + 1)) {
        // Checked after every digit, so port is at most 65535 before each step and 65535 * 10 + 9
        // cannot overflow; a long run of digits ends here.
        if (c < '0' || c > '9' || (port = port * 10 + static_cast<unsigned>(c - '0')) > 65535) {
            return std::nullopt;
        }
    }
    if (address.empty() || port == 0) {
        return std::nullopt;
    }
    return invite::TRedirect{static_cast<uint16_t>(port), address};
}

std::string shown(const tcp::endpoint& endpoint) {
    const std::string address = endpoint.address().to_string();
    if (endpoint.address().is_v6()) {
        return "[" + address + "]:" + std::to_string(endpoint.port());
    }
    return address + ":" + std::to_string(endpoint.port());
}

} // namespace

class TConnection;
class TPipe;

// A code outlives its host's connection: while Host is set it is in use, and once Close clears
// Host it lasts until GraceEnd, when Sweep drops it, unless a hello with the same Secret takes it
// back first.
struct TCode {
    invite::TSecret Secret{};
    std::string Key;                   // the host's client key, for its limit of codes
    std::shared_ptr<TConnection> Host; // null while in grace
    Clock::time_point GraceEnd{};
    std::vector<invite::TRoute> Routes;
};

// Ties a guest that waits for the relay to the data connection its host is to open. It shares
// ownership of the guest and serves once: the data hello that uses it removes it, or else the
// sweep does.
struct TToken {
    std::shared_ptr<TConnection> Guest;
    std::string Code;
    Clock::time_point Expires;
};

struct TUnknownCount {
    Clock::time_point WindowStart;
    std::size_t Count = 0;
};

// Shared by the server object, the connections, the pipes and the handlers of the acceptor and
// timers, so it can outlive the TRelayServer while one of them is pending.
struct TRelayServer::TState : std::enable_shared_from_this<TRelayServer::TState> {
    TState(asio::io_context& io, TRelaySettings settings, TLogger logger)
        : Io(io), Acceptor(io), Sweeper(io), AcceptPause(io), Settings(settings),
          Log(std::move(logger)) {}

    asio::io_context& Io;
    tcp::acceptor Acceptor;
    asio::steady_timer Sweeper;
    asio::steady_timer AcceptPause;
    const TRelaySettings Settings;
    const TLogger Log;
    bool Stopped = false;
    TRelayCodeStore* Store = nullptr;
    Clock::time_point NextRefresh{};

    // Bare pointers, which own nothing: Start puts a connection in and Close takes it out, so a
    // connection must be closed before its last shared pointer goes.
    std::unordered_set<TConnection*> Connections;
    std::unordered_set<std::shared_ptr<TPipe>> Pipes;
    std::unordered_map<std::string, std::size_t> ConnectionsOf;
    std::unordered_map<std::string, TCode> Codes;
    // Codes of each client key, those in grace and those still being claimed from Redis included.
    std::unordered_map<std::string, std::size_t> CodesOf;
    std::unordered_map<std::string, TToken> Tokens;
    std::unordered_map<std::string, TUnknownCount> Unknown;

    void Accept();
    void Sweep();
    void DropCode(const std::string& code);
    std::string NewCode();
    void StopAll();
    void StartPipe(const std::shared_ptr<TConnection>& guest,
                   const std::shared_ptr<TConnection>& data);
};

// One connection on the relay port, while it speaks frames.
class TConnection : public std::enable_shared_from_this<TConnection> {
  public:
    // Looking: a guest whose code is being looked up in Redis.
    enum class TRole { Unknown, Host, Guest, Looking, Waiting, Data, Piped, Closed };

    TConnection(std::shared_ptr<TRelayServer::TState> state, tcp::socket socket, std::string peer,
                std::string key)
        : FState(std::move(state)), FSocket(std::move(socket)), FTimer(FSocket.get_executor()),
          FPeer(std::move(peer)), FKey(std::move(key)) {}

    tcp::socket& Socket() { return FSocket; }
    const std::string& Peer() const { return FPeer; }
    const std::string& Key() const { return FKey; }
    TRole Role() const { return FRole; }
    // Bytes that came after the last frame, for the game once the pipe is up.
    std::string TakeLeftover() { return std::move(FBuffer); }

    // Must follow make_shared, since Expect and Read need shared_from_this. The hello time-out
    // armed here stays in force until a later step arms another or the connection goes to a pipe.
    void Start() {
        FState->Connections.insert(this);
        ++FState->ConnectionsOf[FKey];
        Expect(FState->Settings.HelloTimeout);
        Read();
    }

    // Queues a frame; a peer that lets too much pile up is cut.
    void Send(std::string bytes) {
        if (FRole == TRole::Closed) {
            return;
        }
        // The frame being written counts too until it is out. With a limit of 65536 and 65000
        // bytes queued, a frame of 1000 closes the connection instead of joining the queue.
        FQueued += bytes.size();
        if (FQueued > FState->Settings.MaxQueuedBytes) {
            FState->Log("relay: " + FPeer + " does not read; closed");
            Close();
            return;
        }
        FOut.push_back(std::move(bytes));
        // A size of 1 means nothing was being written; otherwise OnWritten goes on to this frame
        // in its turn, as two writes at once on a socket could mix their bytes.
        if (FOut.size() == 1) {
            WriteNext();
        }
    }

    // Sends the refusal, then closes.
    void Refuse(invite::TRefusal reason) {
        SendLast(invite::Encode(invite::TRefused{reason, invite::RefusalName(reason)}));
    }

    // Sends a frame that ends the conversation, then closes.
    void SendLast(std::string frame) {
        if (FRole == TRole::Closed || FClosing) {
            return;
        }
        Send(std::move(frame));
        // From here no more frames are read, but the role stays as it was until Close, so a host
        // refused for being idle still gets the grace for its code. The connection closes when the
        // queue is out or the linger time is over, whichever comes first.
        FClosing = true;
        Expect(kLingerAfterRefusal);
        if (FOut.empty()) {
            Close();
        }
    }

    // Runs then once everything queued has gone out.
    void WhenSent(std::function<void()> then) {
        if (FOut.empty()) {
            then();
        } else {
            FWhenSent = std::move(then);
        }
    }

    // Hands the socket to a pipe: no more frames, no more time limit of its own.
    void BecomePiped() {
        FRole = TRole::Piped;
        FTimer.cancel();
    }

    // The one way out for a connection: it undoes what Start entered, and a second call returns at
    // once. The role is set first, so that handlers which the closed socket completes with an
    // error find it and do nothing.
    void Close() {
        if (FRole == TRole::Closed) {
            return;
        }
        const TRole was = FRole;
        FRole = TRole::Closed;
        boost::system::error_code ignored;
        FSocket.shutdown(tcp::socket::shutdown_both, ignored);
        FSocket.close(ignored);
        FTimer.cancel();
        // A waiting callback holds the pipe, which holds this connection; letting it go breaks
        // that ring.
        FWhenSent = nullptr;
        FState->Connections.erase(this);
        if (auto count = FState->ConnectionsOf.find(FKey); count != FState->ConnectionsOf.end()) {
            if (--count->second == 0) {
                FState->ConnectionsOf.erase(count);
            }
        }
        // No code was had yet, so no entry in Codes would give the place back later; a granted
        // code keeps its place until DropCode.
        if (FClaimPending) {
            FClaimPending = false;
            forgetClaim();
        }
        if (was == TRole::Host) {
            // The code stays a while, so that a host whose line dropped keeps it.
            std::vector<std::string> graced;
            for (const std::string& code : FCodes) {
                auto entry = FState->Codes.find(code);
                if (entry != FState->Codes.end() && entry->second.Host.get() == this) {
                    entry->second.Host.reset();
                    entry->second.GraceEnd = Clock::now() + FState->Settings.Grace;
                    graced.push_back(code);
                }
            }
            // In Redis the key gets the grace as its expiry too, so it goes at about the time the
            // sweep drops the code here; an empty list is ignored.
            if (FState->Store != nullptr) {
                FState->Store->Refresh(std::move(graced), FState->Settings.Grace);
            }
        }
    }

  private:
    void Read() {
        if (FRole == TRole::Closed || FClosing) {
            return;
        }
        auto self = shared_from_this();
        FSocket.async_read_some(asio::buffer(FChunk),
                                [self](boost::system::error_code error, std::size_t size) {
                                    self->OnRead(error, size);
                                });
    }

    void OnRead(boost::system::error_code error, std::size_t size) {
        if (FRole == TRole::Closed || FClosing) {
            return;
        }
        if (error) {
            Close();
            return;
        }
        FBuffer.append(FChunk.data(), size);
        while (FRole != TRole::Closed && !FClosing) {
            invite::TFrameType type{};
            std::string_view payload;
            std::size_t consumed = 0;
            const invite::TCut cut = invite::CutFrame(FBuffer, type, payload, consumed);
            if (cut == invite::TCut::Incomplete) {
                break;
            }
            if (cut == invite::TCut::Bad) {
                Refuse(invite::TRefusal::BadFrame);
                return;
            }
            // payload may point into FBuffer, whose front is erased next, so its bytes are copied
            // first.
            const std::string frame(payload);
            FBuffer.erase(0, consumed);
            // Bytes behind the last frame stay in FBuffer; for a guest or data connection on its
            // way to a pipe they are the first of the game's.
            if (!OnFrame(type, frame)) {
                return; // the connection stopped reading frames
            }
        }
        Read();
    }

    // false once frames are no longer read on this connection.
    bool OnFrame(invite::TFrameType type, const std::string& payload) {
        using invite::TFrameType;
        switch (FRole) {
        case TRole::Unknown:
            if (type == TFrameType::HostHello) {
                return OnHostHello(payload);
            }
            if (type == TFrameType::GuestHello) {
                return OnGuestHello(payload);
            }
            if (type == TFrameType::DataHello) {
                return OnDataHello(payload);
            }
            break;
        case TRole::Host:
            // Pings are what keeps a welcomed host connected, each arming ControlIdle anew. One
            // sent before the welcome is refused as a bad frame.
            if (type == TFrameType::Ping && FWelcomed) {
                Expect(FState->Settings.ControlIdle);
                Send(invite::EncodeEmpty(TFrameType::Pong));
                return true;
            }
            break;
        case TRole::Guest:
            if (type == TFrameType::UseRelay) {
                return OnUseRelay();
            }
            break;
        default:
            break;
        }
        Refuse(invite::TRefusal::BadFrame);
        return false;
    }

    bool OnHostHello(const std::string& payload) {
        invite::THostHello hello;
        if (!invite::Decode(payload, hello)) {
            Refuse(invite::TRefusal::BadFrame);
            return false;
        }
        if (hello.Version != invite::kProtocolVersion) {
            Refuse(invite::TRefusal::Version);
            return false;
        }
        const bool resumeAsked = invite::IsCode(hello.ResumeCode);
        const auto entry = resumeAsked ? FState->Codes.find(hello.ResumeCode) : FState->Codes.end();
        // A code this server still has is given back to whoever knows its secret, from any address
        // and without touching the client's count of codes, since its place there was never given
        // up.
        if (entry != FState->Codes.end() && entry->second.Secret == hello.ResumeSecret) {
            if (entry->second.Host) {
                // The old control connection is a dead line the host has left.
                entry->second.Host->Close();
            }
            // Set before Grant, whose checks may be over at once and which welcomes only a
            // connection in this role.
            FRole = TRole::Host;
            Grant(hello.ResumeCode, hello.ResumeSecret, true, hello);
            return true;
        }
        if (FState->CodesOf[FKey] >= FState->Settings.CodesPerClient) {
            Refuse(invite::TRefusal::TooManyCodes);
            return false;
        }
        // Counted at once, so that hellos at the same moment cannot pass the limit together.
        ++FState->CodesOf[FKey];
        FClaimPending = true;
        FRole = TRole::Host;
        // A code the server does not know is given back as asked (after a restart, say);
        // one held by somebody else is not: a fresh code instead, never none.
        const bool resumeFree = resumeAsked && entry == FState->Codes.end();
        if (FState->Store == nullptr) {
            if (resumeFree) {
                Grant(hello.ResumeCode, hello.ResumeSecret, false, hello);
            } else {
                invite::TSecret secret{};
                randomBytes(secret.data(), secret.size());
                Grant(FState->NewCode(), secret, false, hello);
            }
            return true;
        }
        Claim(hello, resumeFree, 0);
        Expect(FState->Settings.ControlIdle);
        return true;
    }

    // Asks Redis for the code asked back, or a fresh one, for this server.
    void Claim(const invite::THostHello& hello, bool resume, int attempt) {
        // NewCode looks only at the codes of this server; whether another server holds the code is
        // for Redis to say.
        const std::string code = resume ? hello.ResumeCode : FState->NewCode();
        invite::TSecret secret = hello.ResumeSecret;
        if (!resume) {
            randomBytes(secret.data(), secret.size());
        }
        auto self = shared_from_this();
        // The callback runs on the store's thread, or on this one when the store refuses the job,
        // so it does nothing but post; self keeps the connection in memory until the answer is
        // dealt with.
        FState->Store->Claim(
            code, secretText(secret), resume,
            std::chrono::duration_cast<std::chrono::milliseconds>(FState->Settings.ControlIdle),
            [self, hello, code, secret, resume, attempt](TRelayCodeStore::TClaim claim) {
                asio::post(self->FState->Io, [self, hello, code, secret, attempt, claim] {
                    self->OnClaimed(claim, hello, code, secret, attempt);
                });
            });
    }

    void OnClaimed(TRelayCodeStore::TClaim claim, const invite::THostHello& hello,
                   const std::string& code, const invite::TSecret& secret, int attempt) {
        if (FRole != TRole::Host || FClosing || !FClaimPending) {
            return; // gone meanwhile; the key expires by itself
        }
        // Another connection may have got the same code while Redis was asked; granting it again
        // would take it from that host.
        const bool takenHere = FState->Codes.count(code) != 0;
        if (claim == TRelayCodeStore::TClaim::Unavailable) {
            FState->Log("relay: Redis away; " + std::string(takenHere ? "a fresh code" : code) +
                        " held by this server alone");
            if (takenHere) {
                invite::TSecret fresh{};
                randomBytes(fresh.data(), fresh.size());
                Grant(FState->NewCode(), fresh, false, hello);
            } else {
                Grant(code, secret, false, hello);
            }
            return;
        }
        if (claim == TRelayCodeStore::TClaim::Claimed && !takenHere) {
            Grant(code, secret, false, hello);
            return;
        }
        // Attempts run from 0 to 7. A code asked back but held under another secret uses up the
        // first, which leaves seven fresh ones; after the eighth failure the host gets a code
        // known to this server alone.
        if (attempt + 1 < kClaimAttempts) {
            Claim(hello, false, attempt + 1);
            return;
        }
        FState->Log("relay: no free code found in Redis; one held by this server alone");
        invite::TSecret fresh{};
        randomBytes(fresh.data(), fresh.size());
        Grant(FState->NewCode(), fresh, false, hello);
    }

    // The code is this connection's: checks its routes and welcomes the host.
    void Grant(const std::string& code, const invite::TSecret& secret, bool resumed,
               const invite::THostHello& hello) {
        FClaimPending = false;
        TCode& entry = FState->Codes[code];
        // A code taken back stays with the client that first got it, even if the host now comes
        // from another address, since CodesOf counted it there and DropCode gives the place back
        // there.
        if (!resumed) {
            entry.Key = FKey;
        }
        entry.Secret = secret;
        entry.Host = shared_from_this();
        entry.Routes.clear();
        FCodes.push_back(code);
        // Puts the expiry that Close set to the grace back to ControlIdle; a fresh claim has that
        // expiry already.
        if (resumed && FState->Store != nullptr) {
            FState->Store->Refresh({code}, FState->Settings.ControlIdle);
        }
        FState->Log("relay: " + FPeer + " hosts " + code + (resumed ? " (again)" : ""));
        CheckReachable(hello, code, secret);
        Expect(FState->Settings.ControlIdle);
    }

    // A claim given up: its place among the client's codes is free again.
    void forgetClaim() {
        if (auto count = FState->CodesOf.find(FKey); count != FState->CodesOf.end()) {
            if (--count->second == 0) {
                FState->CodesOf.erase(count);
            }
        }
    }

    // Connects to the host's listening port and its mapped port at once, each for at most
    // kReachCheckMs, and welcomes the host once both have answered or given up.
    void CheckReachable(const invite::THostHello& hello, const std::string& code,
                        const invite::TSecret& secret) {
        struct TCheck {
            explicit TCheck(asio::any_io_executor executor) : Socket(executor), Timer(executor) {}
            tcp::socket Socket;
            asio::steady_timer Timer;
            bool Reached = false;
        };
        struct TChecks {
            int Pending = 0;
            uint8_t Reachable = 0;
            std::vector<invite::TRoute> Routes;
        };
        auto checks = std::make_shared<TChecks>();
        auto self = shared_from_this();
        // Called once for each check and once by CheckReachable itself; the call that brings
        // Pending to 0 sends the welcome. With two checks under way Pending stands at 3 and falls
        // to 0; with none it goes from 1 to 0 and the host is welcomed at once, without routes.
        auto finish = [self, checks, code, secret] {
            if (--checks->Pending > 0 || self->FRole != TRole::Host) {
                return;
            }
            auto entry = self->FState->Codes.find(code);
            if (entry != self->FState->Codes.end() && entry->second.Host == self) {
                // Public before mapped, the order a guest tries them in.
                std::sort(checks->Routes.begin(), checks->Routes.end(),
                          [](const invite::TRoute& a, const invite::TRoute& b) {
                              return a.Kind < b.Kind;
                          });
                entry->second.Routes = checks->Routes;
            }
            invite::THostWelcome welcome;
            welcome.Secret = secret;
            welcome.Reachable = checks->Reachable;
            // Held to what 16 bits can carry: 70000 would otherwise be sent as 4464.
            welcome.RelayIdleSeconds = static_cast<uint16_t>(
                std::min<long>(self->FState->Settings.PipeIdle.count(), 65535));
            welcome.Code = code;
            welcome.PublicAddress = self->FPeer;
            self->FWelcomed = true;
            self->Send(invite::Encode(welcome));
        };
        // Captures by reference, so it may only be called before CheckReachable returns; the
        // handlers it starts copy what they need. A port of 0 or an address that cannot be a
        // host's adds no check and no route.
        auto check = [&](const std::string& address, uint16_t port, invite::TRouteKind kind,
                         uint8_t bit) {
            boost::system::error_code error;
            const auto ip = asio::ip::make_address(address, error);
            if (error || port == 0 || ip.is_unspecified() || ip.is_multicast()) {
                return;
            }
            ++checks->Pending;
            auto one = std::make_shared<TCheck>(FSocket.get_executor());
            one->Timer.expires_after(std::chrono::milliseconds(invite::kReachCheckMs));
            // Closing the socket makes the connect end with an error, so a time-out reaches finish
            // through the same handler as an answer, and just once.
            one->Timer.async_wait([one](boost::system::error_code waited) {
                if (!waited) {
                    boost::system::error_code ignored;
                    one->Socket.close(ignored);
                }
            });
            one->Socket.async_connect(
                tcp::endpoint(ip, port),
                [one, checks, finish, kind, bit, address, port](boost::system::error_code done) {
                    one->Timer.cancel();
                    if (!done) {
                        checks->Reachable |= bit;
                        checks->Routes.push_back({kind, address, port});
                    }
                    boost::system::error_code ignored;
                    one->Socket.close(ignored);
                    finish();
                });
        };
        ++checks->Pending; // held until both checks are under way
        const auto mapped =
            hello.MappedAddress.empty() ? std::nullopt : CanonicalAddress(hello.MappedAddress);
        // A router that maps the listening port to the same port on the address seen here
        // makes the two checks one, and that way in is there by the mapping.
        const bool sameWay = mapped && *mapped == FPeer && hello.MappedPort == hello.ListenPort;
        // With a listening port of 4000 mapped to 4000 on the address seen here, only the mapped
        // check runs and the bit for public stays unset.
        if (!sameWay) {
            check(FPeer, hello.ListenPort, invite::TRouteKind::Public, invite::kReachablePublic);
        }
        if (mapped) {
            check(*mapped, hello.MappedPort, invite::TRouteKind::Mapped, invite::kReachableMapped);
        }
        finish();
    }

    bool OnGuestHello(const std::string& payload) {
        invite::TGuestHello hello;
        if (!invite::Decode(payload, hello)) {
            Refuse(invite::TRefusal::BadFrame);
            return false;
        }
        if (hello.Version != invite::kProtocolVersion) {
            Refuse(invite::TRefusal::Version);
            return false;
        }
        TUnknownCount& unknown = FState->Unknown[FKey];
        const auto now = Clock::now();
        if (now - unknown.WindowStart >= kUnknownWindow) {
            unknown = {now, 0};
        }
        // Tested before the code is looked at, so a client past its limit is put off even with a
        // right code. With a limit of 10, the hello that follows ten wrong codes in one window
        // gets SlowDown.
        if (unknown.Count >= FState->Settings.UnknownCodesPerMinute) {
            Refuse(invite::TRefusal::SlowDown);
            return false;
        }
        const auto code = invite::NormalizeCode(hello.Code);
        const auto entry = code ? FState->Codes.find(*code) : FState->Codes.end();
        if (entry == FState->Codes.end()) {
            if (code && FState->Store != nullptr) {
                // Perhaps another server's: Redis knows.
                FRole = TRole::Looking;
                auto self = shared_from_this();
                const uint8_t redirects = hello.Redirects;
                FState->Store->Find(*code, [self, redirects](TRelayCodeStore::TLookup lookup) {
                    asio::post(self->FState->Io,
                               [self, redirects, lookup] { self->OnFound(lookup, redirects); });
                });
                // Stops the reading until Redis answers. The hello time-out armed in Start goes on
                // running and ends a wait that takes too long.
                return false;
            }
            ++unknown.Count;
            Refuse(invite::TRefusal::UnknownCode);
            return false;
        }
        // Drops an entry made only by this hello; one with wrong codes in it stays, so that naming
        // a known code now and then does not clear the count.
        if (unknown.Count == 0) {
            FState->Unknown.erase(FKey);
        }
        if (!entry->second.Host) {
            Refuse(invite::TRefusal::HostGone);
            return false;
        }
        FRole = TRole::Guest;
        FGuestOf = *code;
        invite::TRoutes routes;
        routes.RelayOffered = true;
        // Empty while the host's checks still run or when none got through; the guest then has
        // only the relay.
        routes.Direct = entry->second.Routes;
        Send(invite::Encode(routes));
        Expect(FState->Settings.ControlIdle);
        return true;
    }

    void OnFound(const TRelayCodeStore::TLookup& lookup, uint8_t redirects) {
        if (FRole != TRole::Looking || FClosing) {
            return;
        }
        if (lookup.Holder && *lookup.Holder != FState->Store->Holder()) {
            const auto redirect = redirectTo(*lookup.Holder);
            if (redirects > 0 || !redirect) {
                // Sent on once already: a second hop could go round in circles.
                Refuse(invite::TRefusal::HostGone);
                return;
            }
            FState->Log("relay: " + FPeer + " sent on to " + *lookup.Holder);
            SendLast(invite::Encode(*redirect));
            return;
        }
        // Nobody holds the code, or Redis names this very server although its own table lacked the
        // code when the guest asked; a redirect would only bring the guest back here.
        ++FState->Unknown[FKey].Count;
        Refuse(invite::TRefusal::UnknownCode);
    }

    bool OnUseRelay() {
        const auto entry = FState->Codes.find(FGuestOf);
        if (entry == FState->Codes.end()) {
            Refuse(invite::TRefusal::UnknownCode);
            return false;
        }
        if (!entry->second.Host) {
            Refuse(invite::TRefusal::HostGone);
            return false;
        }
        invite::TOpenData open;
        randomBytes(open.Token.data(), open.Token.size());
        open.GuestAddress = FPeer;
        // The token is sent to the host alone, over its control connection, so a data connection
        // that brings it back belongs to that host and is meant for this guest.
        FState->Tokens[tokenKey(open.Token)] = {shared_from_this(), FGuestOf,
                                                Clock::now() + FState->Settings.TokenLifetime};
        entry->second.Host->Send(invite::Encode(open));
        // The guest waits for Spliced; anything it sends meanwhile is the game's, kept for
        // the pipe.
        FRole = TRole::Waiting;
        // One sweep longer than the token, so that Sweep, which answers Expired, normally comes
        // before this timer, which answers Idle. For a token of 10 s the timer stands at 11 s.
        Expect(FState->Settings.TokenLifetime + kSweepEvery);
        return false;
    }

    bool OnDataHello(const std::string& payload) {
        invite::TDataHello hello;
        if (!invite::Decode(payload, hello)) {
            Refuse(invite::TRefusal::BadFrame);
            return false;
        }
        if (hello.Version != invite::kProtocolVersion) {
            Refuse(invite::TRefusal::Version);
            return false;
        }
        const auto token = FState->Tokens.find(tokenKey(hello.Token));
        // The sweep runs only once a second, so a token past its time may still be in the table; a
        // guest that closed meanwhile is no longer Waiting.
        if (token == FState->Tokens.end() || token->second.Expires < Clock::now() ||
            token->second.Guest->Role() != TRole::Waiting) {
            Refuse(invite::TRefusal::Expired);
            return false;
        }
        // Copied before the erase, which destroys the token's own pointer. Once erased, the token
        // cannot bring a second data connection to the same guest.
        const auto guest = token->second.Guest;
        FState->Tokens.erase(token);
        FRole = TRole::Data;
        FState->StartPipe(guest, shared_from_this());
        return false;
    }

    // Arms the connection's time limit anew.
    void Expect(std::chrono::steady_clock::duration within) {
        auto self = shared_from_this();
        // Setting a new time cancels the wait before it, whose handler then gets an error and
        // returns, so that one limit counts at a time.
        FTimer.expires_after(within);
        FTimer.async_wait([self](boost::system::error_code error) {
            if (error || self->FRole == TRole::Closed || self->FRole == TRole::Piped) {
                return;
            }
            if (self->FClosing) {
                self->Close();
                return;
            }
            self->Refuse(invite::TRefusal::Idle);
        });
    }

    // asio reads the frame where it lies, so it stays at the front until OnWritten removes it; a
    // deque does not move its elements when Send adds one behind them.
    void WriteNext() {
        auto self = shared_from_this();
        asio::async_write(
            FSocket, asio::buffer(FOut.front()),
            [self](boost::system::error_code error, std::size_t) { self->OnWritten(error); });
    }

    void OnWritten(boost::system::error_code error) {
        if (FRole == TRole::Closed) {
            return;
        }
        if (error) {
            Close();
            return;
        }
        FQueued -= FOut.front().size();
        FOut.pop_front();
        if (!FOut.empty()) {
            WriteNext();
            return;
        }
        if (FClosing) {
            Close();
            return;
        }
        if (FWhenSent) {
            // Moved out first, as the callback may set another one or close the connection, either
            // of which changes FWhenSent while it runs.
            auto then = std::move(FWhenSent);
            FWhenSent = nullptr;
            then();
        }
    }

    std::shared_ptr<TRelayServer::TState> FState;
    tcp::socket FSocket;
    asio::steady_timer FTimer;
    const std::string FPeer;
    const std::string FKey;
    TRole FRole = TRole::Unknown;
    bool FClosing = false;
    bool FWelcomed = false;
    bool FClaimPending = false; // a host counted among its client's codes, its code not yet had
    std::array<char, 4096> FChunk{};
    std::string FBuffer;
    std::deque<std::string> FOut;
    std::size_t FQueued = 0;
    std::function<void()> FWhenSent;
    std::vector<std::string> FCodes; // codes this control connection holds
    std::string FGuestOf;            // the code a guest named
};

// A guest's connection and a host's data connection joined: what one reads the other
// writes, unchanged. Each direction has one buffer and at most one write in flight, so a
// side that stops reading stops the other side's reading too, and memory stays bounded.
class TPipe : public std::enable_shared_from_this<TPipe> {
  public:
    TPipe(std::shared_ptr<TRelayServer::TState> state, std::shared_ptr<TConnection> guest,
          std::shared_ptr<TConnection> host)
        : FState(std::move(state)), FTimer(guest->Socket().get_executor()) {
        // FTimer takes its executor from guest, so the ends are moved only here, after it is
        // built.
        FEnds[0] = std::move(guest);
        FEnds[1] = std::move(host);
    }

    void Start() {
        const boost::asio::ip::tcp::no_delay noDelay(true);
        boost::system::error_code ignored;
        std::string leftover[2];
        for (int side = 0; side < 2; ++side) {
            FEnds[side]->BecomePiped();
            FEnds[side]->Socket().set_option(noDelay, ignored);
            leftover[side] = FEnds[side]->TakeLeftover();
        }
        FLastTraffic = Clock::now();
        WatchIdle();
        // Each side hears Spliced, then whatever the other side sent early, then the pipe.
        for (int side = 0; side < 2; ++side) {
            std::string first = invite::EncodeEmpty(invite::TFrameType::Spliced);
            // Side 0 is the guest and side 1 the host: the guest's early bytes go behind the
            // host's Spliced and the other way round, ahead of anything the pipe reads later.
            first += leftover[1 - side];
            FBytes += leftover[1 - side].size();
            FEnds[side]->Send(std::move(first));
        }
        for (int side = 0; side < 2; ++side) {
            auto self = shared_from_this();
            // Side's writes belong to the pipe once its frames are out.
            FEnds[side]->WhenSent([self, side] { self->Read(1 - side); });
        }
    }

    // Ends both directions together; a null why is an ordinary end and is not logged. Closing the
    // sockets ends pending reads and writes with errors, whose handlers find FClosed set and
    // return. The caller must hold a shared pointer of its own, as the erase at the end may let go
    // of the last other one.
    void Close(const char* why) {
        if (FClosed) {
            return;
        }
        FClosed = true;
        FTimer.cancel();
        if (why != nullptr) {
            FState->Log(std::string("relay: pipe ") + FEnds[0]->Peer() + " <-> " +
                        FEnds[1]->Peer() + " closed: " + why);
        }
        FEnds[0]->Close();
        FEnds[1]->Close();
        FState->Pipes.erase(shared_from_this());
    }

  private:
    // Reads from side `from` and writes to the other.
    void Read(int from) {
        if (FClosed) {
            return;
        }
        auto self = shared_from_this();
        FEnds[from]->Socket().async_read_some(
            asio::buffer(FBuffers[from]),
            [self, from](boost::system::error_code error, std::size_t size) {
                if (self->FClosed) {
                    return;
                }
                if (error) {
                    // The end of a side's stream comes as an error as well, so one side that
                    // closes ends both directions.
                    self->Close(nullptr);
                    return;
                }
                self->FBytes += size;
                self->FLastTraffic = Clock::now();
                // Both directions and the early bytes count together. With a limit of 1000000 and
                // 999000 counted, a read of 2000 closes the pipe and is not passed on.
                if (self->FBytes > self->FState->Settings.PipeBytes) {
                    self->Close("byte limit reached");
                    return;
                }
                asio::async_write(self->FEnds[1 - from]->Socket(),
                                  asio::buffer(self->FBuffers[from].data(), size),
                                  [self, from](boost::system::error_code written, std::size_t) {
                                      if (written) {
                                          self->Close(nullptr);
                                          return;
                                      }
                                      self->Read(from);
                                  });
            });
    }

    void WatchIdle() {
        // Reads only note the time and leave the timer alone. With an idle limit of 60 s and the
        // last read at 50 s, the timer fires at 60, finds the end moved to 110 and is set for
        // that.
        const auto idleEnd = FLastTraffic + FState->Settings.PipeIdle;
        auto self = shared_from_this();
        FTimer.expires_at(idleEnd);
        FTimer.async_wait([self](boost::system::error_code error) {
            if (error || self->FClosed) {
                return;
            }
            if (Clock::now() >= self->FLastTraffic + self->FState->Settings.PipeIdle) {
                self->Close("idle");
                return;
            }
            self->WatchIdle();
        });
    }

    std::shared_ptr<TRelayServer::TState> FState;
    std::shared_ptr<TConnection> FEnds[2];
    std::array<char, kPipeBufferBytes> FBuffers[2];
    asio::steady_timer FTimer;
    Clock::time_point FLastTraffic;
    std::uint64_t FBytes = 0;
    bool FClosed = false;
};

void TRelayServer::TState::StartPipe(const std::shared_ptr<TConnection>& guest,
                                     const std::shared_ptr<TConnection>& data) {
    auto pipe = std::make_shared<TPipe>(shared_from_this(), guest, data);
    Pipes.insert(pipe);
    Log("relay: pipe " + guest->Peer() + " <-> " + data->Peer());
    pipe->Start();
}

std::string TRelayServer::TState::NewCode() {
    std::string code;
    do {
        code = randomCode();
    } while (Codes.count(code) != 0);
    return code;
}

void TRelayServer::TState::DropCode(const std::string& code) {
    const auto entry = Codes.find(code);
    if (entry == Codes.end()) {
        return;
    }
    if (auto count = CodesOf.find(entry->second.Key); count != CodesOf.end()) {
        if (--count->second == 0) {
            CodesOf.erase(count);
        }
    }
    Log("relay: code " + code + " ended");
    Codes.erase(entry);
}

void TRelayServer::TState::Sweep() {
    if (Stopped) {
        return;
    }
    const auto now = Clock::now();
    // Gathered first, since DropCode erases from Codes, which would upset the loop over it.
    std::vector<std::string> ended;
    for (const auto& [code, entry] : Codes) {
        if (!entry.Host && entry.GraceEnd <= now) {
            ended.push_back(code);
        }
    }
    for (const std::string& code : ended) {
        DropCode(code);
    }
    for (auto token = Tokens.begin(); token != Tokens.end();) {
        if (token->second.Expires <= now) {
            if (token->second.Guest->Role() == TConnection::TRole::Waiting) {
                token->second.Guest->Refuse(invite::TRefusal::Expired);
            }
            token = Tokens.erase(token);
        } else {
            ++token;
        }
    }
    if (Store != nullptr && now >= NextRefresh) {
        // Codes held here stay in Redis while their hosts are connected.
        NextRefresh = now + Settings.ControlIdle / 3;
        std::vector<std::string> held;
        for (const auto& [code, entry] : Codes) {
            if (entry.Host) {
                held.push_back(code);
            }
        }
        Store->Refresh(std::move(held), Settings.ControlIdle);
    }
    for (auto count = Unknown.begin(); count != Unknown.end();) {
        count = now - count->second.WindowStart >= kUnknownWindow ? Unknown.erase(count)
                                                                  : std::next(count);
    }
    auto self = shared_from_this();
    Sweeper.expires_after(kSweepEvery);
    Sweeper.async_wait([self](boost::system::error_code error) {
        if (!error) {
            self->Sweep();
        }
    });
}

void TRelayServer::TState::Accept() {
    auto self = shared_from_this();
    Acceptor.async_accept([self](boost::system::error_code error, tcp::socket socket) {
        // Closing the acceptor completes the pending accept with an error; without this check it
        // would be logged and tried again.
        if (self->Stopped) {
            return;
        }
        if (error) {
            self->Log("relay: accept failed: " + error.message());
            // Out of descriptors, most likely: wait a moment rather than spin.
            self->AcceptPause.expires_after(std::chrono::milliseconds(100));
            self->AcceptPause.async_wait([self](boost::system::error_code waited) {
                if (!waited && !self->Stopped) {
                    self->Accept();
                }
            });
            return;
        }
        boost::system::error_code ignored;
        const auto remote = socket.remote_endpoint(ignored);
        socket.set_option(tcp::no_delay(true), ignored);
        const std::string text = remote.address().to_string();
        const std::string peer = CanonicalAddress(text).value_or(text);
        const std::string key = ClientKey(peer);
        auto connection = std::make_shared<TConnection>(self, std::move(socket), peer, key);
        // Looked up before Start, which counts the new connection too: with four allowed per
        // client, the fifth finds four and is refused.
        const auto held = self->ConnectionsOf.find(key);
        const bool tooMany = self->Connections.size() >= self->Settings.MaxConnections ||
                             (held != self->ConnectionsOf.end() &&
                              held->second >= self->Settings.ConnectionsPerClient);
        // Started even when it is to be refused, so that it is in the tables that Close takes it
        // out of.
        connection->Start();
        if (tooMany) {
            self->Log("relay: " + shown(remote) + " refused: too many connections");
            connection->Refuse(invite::TRefusal::TooManyConnections);
        }
        self->Accept();
    });
}

void TRelayServer::TState::StopAll() {
    if (Stopped) {
        return;
    }
    Stopped = true;
    boost::system::error_code ignored;
    Acceptor.close(ignored);
    Sweeper.cancel();
    AcceptPause.cancel();
    // Copies, since each Close erases from the set being walked. Pipes go first and take both
    // their connections with them.
    const auto pipes = Pipes;
    for (const auto& pipe : pipes) {
        pipe->Close(nullptr);
    }
    const std::vector<TConnection*> open(Connections.begin(), Connections.end());
    for (TConnection* connection : open) {
        connection->Close();
    }
    // Tokens hold guests and guests hold this state; clearing them breaks the ring that would keep
    // it all in memory.
    Tokens.clear();
    Codes.clear();
}

TRelayServer::TRelayServer(asio::io_context& io, TRelaySettings settings, TLogger logger)
    : FState(std::make_shared<TState>(io, settings, std::move(logger))) {}

// Ends nothing by itself once Listen has succeeded: the pending accept and sweep hold the state,
// and Stop is what closes them.
TRelayServer::~TRelayServer() = default;

// Returns the port, or -1 with the reason in error, which must not be null. Call it before Io runs
// or on its thread, since Accept and Sweep touch the tables without a lock.
int TRelayServer::Listen(const std::string& address, int port, std::string* error) {
    boost::system::error_code failure;
    const auto ip = asio::ip::make_address(address, failure);
    if (failure) {
        *error = failure.message();
        return -1;
    }
    const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
    FState->Acceptor.open(endpoint.protocol(), failure);
    if (!failure && ip.is_v6()) {
        // Lets one IPv6 socket take IPv4 clients as well; the option has to be set before the
        // bind.
        FState->Acceptor.set_option(asio::ip::v6_only(false), failure);
    }
    if (!failure) {
        FState->Acceptor.set_option(tcp::acceptor::reuse_address(true), failure);
    }
    if (!failure) {
        FState->Acceptor.bind(endpoint, failure);
    }
    if (!failure) {
        FState->Acceptor.listen(asio::socket_base::max_listen_connections, failure);
    }
    if (failure) {
        *error = failure.message();
        return -1;
    }
    FState->Accept();
    FState->Sweep();
    // Asked of the socket, as port 0 lets the system choose one.
    return FState->Acceptor.local_endpoint().port();
}

// The store is not owned and must live until StopAll has run, which still sends it refreshes for
// the hosts it closes. Without a store, codes are known to this server alone.
void TRelayServer::UseCodeStore(TRelayCodeStore* store) {
    FState->Store = store;
}

// Only posts, so it may be called from another thread and returns before anything is closed; Io
// has to go on running for the stop to happen. The handler holds the state, so the server object
// may go meanwhile.
void TRelayServer::Stop() {
    auto state = FState;
    asio::post(state->Io, [state] { state->StopAll(); });
}
