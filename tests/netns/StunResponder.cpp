// A minimal STUN binding responder for the network namespace test. A UPnP daemon refuses to
// map ports while the address of its outside interface lies in a documentation range, the only
// ranges the test may use, unless a STUN server confirms that address. This one answers every
// binding request from its single address with the address and port it came from.
//   tintafall-test-stun ADDRESS PORT
// Prints "stun listening on ADDRESS:PORT" once it answers, then runs until killed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kHeaderBytes = 20;
constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kBindingSuccess = 0x0101;
constexpr uint16_t kMappedAddress = 0x0001;
constexpr uint16_t kXorMappedAddress = 0x0020;
constexpr uint32_t kMagicCookie = 0x2112A442;

void Put16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

void Put32(uint8_t* at, uint32_t value) {
    Put16(at, static_cast<uint16_t>(value >> 16));
    Put16(at + 2, static_cast<uint16_t>(value));
}

uint16_t Get16(const uint8_t* at) {
    return static_cast<uint16_t>((at[0] << 8) | at[1]);
}

uint32_t Get32(const uint8_t* at) {
    return (static_cast<uint32_t>(Get16(at)) << 16) | Get16(at + 2);
}

// An IPv4 address attribute: type, length 8, a zero byte, family 1, port, address.
uint8_t* PutAddress(uint8_t* at, uint16_t type, uint16_t port, uint32_t address) {
    Put16(at, type);
    Put16(at + 2, 8);
    at[4] = 0;
    at[5] = 1;
    Put16(at + 6, port);
    Put32(at + 8, address);
    return at + 12;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ADDRESS PORT\n", argv[0]);
        return 2;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    if (inet_pton(AF_INET, argv[1], &local.sin_addr) != 1) {
        std::fprintf(stderr, "not an IPv4 address: %s\n", argv[1]);
        return 2;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::perror("stun: bind");
        return 1;
    }
    std::printf("stun listening on %s:%s\n", argv[1], argv[2]);
    std::fflush(stdout);

    std::array<uint8_t, 1500> request{};
    std::array<uint8_t, kHeaderBytes + 24> answer{};
    for (;;) {
        sockaddr_in peer{};
        socklen_t peerSize = sizeof peer;
        const ssize_t got = recvfrom(fd, request.data(), request.size(), 0,
                                     reinterpret_cast<sockaddr*>(&peer), &peerSize);
        if (got < static_cast<ssize_t>(kHeaderBytes) || peerSize != sizeof peer) {
            continue;
        }
        if (Get16(request.data()) != kBindingRequest ||
            Get16(request.data() + 2) + kHeaderBytes > static_cast<std::size_t>(got)) {
            continue;
        }
        const uint16_t port = ntohs(peer.sin_port);
        const uint32_t address = ntohl(peer.sin_addr.s_addr);
        // The cookie and transaction id go back as they came.
        std::memcpy(answer.data() + 4, request.data() + 4, 16);
        uint8_t* end = PutAddress(answer.data() + kHeaderBytes, kMappedAddress, port, address);
        // Older clients send no cookie and know only the plain attribute.
        if (Get32(request.data() + 4) == kMagicCookie) {
            end =
                PutAddress(end, kXorMappedAddress, port ^ static_cast<uint16_t>(kMagicCookie >> 16),
                           address ^ kMagicCookie);
        }
        const std::size_t size = static_cast<std::size_t>(end - answer.data());
        Put16(answer.data(), kBindingSuccess);
        Put16(answer.data() + 2, static_cast<uint16_t>(size - kHeaderBytes));
        sendto(fd, answer.data(), size, 0, reinterpret_cast<sockaddr*>(&peer), peerSize);
    }
}
