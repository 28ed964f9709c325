// Arbitrary datagrams to the reader of LAN announcements. Whatever it takes must be built back
// into an announcement it reads the same again.
#include "LanAnnounce.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto read = lan::ReadAnnouncement(reinterpret_cast<const char*>(data), size);
    if (!read)
        return 0;
    const std::string again = lan::BuildAnnouncement(*read);
    const auto second = lan::ReadAnnouncement(again.data(), again.size());
    if (!second || second->Name != read->Name || second->Port != read->Port ||
        second->Version != read->Version || second->FreeSeats != read->FreeSeats ||
        second->Players != read->Players || second->Running != read->Running ||
        second->Ended != read->Ended)
        std::abort();
    return 0;
}
