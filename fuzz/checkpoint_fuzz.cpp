// Checkpoint files as found on disk: whatever reads as a checkpoint is one
// that could have been saved, and saves back to itself.

#include "fuzz_check.h"
#include "storage/checkpoint_store.h"

using namespace quevra::storage;

QUEVRA_FUZZ_QUIET_INIT

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto cp = checkpoint_from_json(quevra::fuzz::text_of(data, size));
    if (!cp) return 0;
    FUZZ_CHECK(!cp->uploadId.empty() && cp->partSize > 0);
    for (std::size_t i = 0; i < cp->parts.size(); ++i) {
        const CheckpointPart& p = cp->parts[i];
        FUZZ_CHECK(p.number >= 1 && p.number <= 10000 && p.size <= cp->partSize);
        if (i) FUZZ_CHECK(cp->parts[i - 1].number < p.number);
    }
    auto again = checkpoint_from_json(checkpoint_to_json(*cp));
    FUZZ_CHECK(again && *again == *cp);
    return 0;
}
