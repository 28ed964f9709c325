// Any bytes as a game recording: the reader refuses them with a message or reads them, and
// whatever it reads plays through the replay (checking, seeking back and forth) without a
// fault; a recording that held plays to its last drop.
#include "Replay.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    const auto recording =
        replay::Parse(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (!recording) {
        if (error.empty()) {
            std::abort(); // a refusal always says why
        }
        return 0;
    }
    const replay::TVerdict verdict = replay::TReplay::Verify(*recording);
    replay::TReplay replay;
    if (!replay.Open(*recording, &error)) {
        return 0;
    }
    if (replay.Verdict().Ok != verdict.Ok ||
        (verdict.Ok && replay.DropTotal() != recording->Drops)) {
        std::abort(); // the two ways of checking agree
    }
    const int32_t total = replay.DropTotal();
    for (const int32_t drop : {total, 0, total / 2, total, total - 1}) {
        if (drop >= 0 && !replay.SeekDrop(drop)) {
            std::fprintf(stderr, "seek %d of %d failed at %d; verdict %s\n", drop, total,
                         replay.CurrentDrop(), replay.Verdict().Message.c_str());
            std::abort();
        }
    }
    return 0;
}
