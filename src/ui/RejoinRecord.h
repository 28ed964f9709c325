#pragma once
// What a guest's program keeps of the online game it plays in, so that another run of the
// program can take the seat back after this one ended without leaving (it crashed, or the
// computer went down): the host's address and port, the seat, the seat's newest key and the
// player's name. It lives in a small file of its own beside the settings file, written whole
// or not at all, from the first key the host gives until the game ends or the player leaves
// it on purpose.

#include "PeerProtocol.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

struct TRejoinRecord {
    std::string Host;
    uint16_t Port = 0;
    int32_t Seat = 0;
    peer::TSeatKey Key{};
    std::string Name;
    bool operator==(const TRejoinRecord&) const = default;
};

// The file beside the settings file: "Tintafall.rejoin".
QString DefaultRejoinFile();
// The record in path, or nothing when there is none or it does not hold together.
std::optional<TRejoinRecord> ReadRejoinRecord(const QString& path);
// Replaces the file at once (a new file, then renamed over the old); false when it could not
// be written.
bool WriteRejoinRecord(const QString& path, const TRejoinRecord& record);
void RemoveRejoinRecord(const QString& path);
