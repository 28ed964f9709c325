#pragma once
// A plain loopback socket speaking the invite protocol's frames to the game server's relay
// port, then raw bytes once the relay has spliced it. Programs that include it link
// tintafall_invite_protocol.

#include "InviteProtocol.h"
#include "RawConnection.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>

struct TInviteFrame {
    invite::TFrameType Type{};
    std::string Payload;
};

class TInviteConnection {
  public:
    bool Connect(int port, const std::string& source = {}) {
        FBuffer.clear();
        FEnded = false;
        return FSocket.Connect("127.0.0.1", port, source);
    }
    bool Send(const std::string& bytes) { return FSocket.Send(bytes); }
    void Close() { FSocket.Close(); }
    int Socket() const { return FSocket.Socket(); }

    // The next whole frame, or nothing when the connection ended, the bytes were no frame, or
    // none came within timeout.
    std::optional<TInviteFrame> Read(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            invite::TFrameType type{};
            std::string_view payload;
            std::size_t consumed = 0;
            const invite::TCut cut = invite::CutFrame(FBuffer, type, payload, consumed);
            if (cut == invite::TCut::Bad) {
                return std::nullopt;
            }
            if (cut == invite::TCut::Frame) {
                TInviteFrame frame{type, std::string(payload)};
                FBuffer.erase(0, consumed);
                return frame;
            }
            if (!receive(deadline)) {
                return std::nullopt;
            }
        }
    }

    // The frame's payload decoded as Frame, when the next frame is of that type.
    template <typename Frame>
    std::optional<Frame> ReadAs(invite::TFrameType type,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto frame = Read(timeout);
        Frame decoded;
        if (!frame || frame->Type != type || !invite::Decode(frame->Payload, decoded)) {
            return std::nullopt;
        }
        return decoded;
    }

    // Why the server refused, when the next frame is a refusal.
    std::optional<invite::TRefusal> ReadRefusal() {
        const auto refused = ReadAs<invite::TRefused>(invite::TFrameType::Refused);
        if (!refused) {
            return std::nullopt;
        }
        return refused->Reason;
    }

    // Exactly count raw bytes (after any frames already read), or fewer when the connection
    // ended or timeout passed.
    std::string ReadBytes(std::size_t count,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (FBuffer.size() < count && receive(deadline)) {
        }
        std::string bytes = FBuffer.substr(0, count);
        FBuffer.erase(0, bytes.size());
        return bytes;
    }

    // true when the server ended the connection within timeout; what came before is dropped.
    bool Ended(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (receive(deadline)) {
            FBuffer.clear();
        }
        return FEnded;
    }

  private:
    bool receive(std::chrono::steady_clock::time_point deadline) {
        const int socket = FSocket.Socket();
        if (socket < 0 || FEnded) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd wait{socket, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char buffer[65536];
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0) {
            FEnded = true;
            return false;
        }
        FBuffer.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    TRawConnection FSocket;
    std::string FBuffer;
    bool FEnded = false;
};
