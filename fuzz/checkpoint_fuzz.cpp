// Checkpoint files and the journal of begun uploads as found on disk: whatever
// reads as a checkpoint is one that could have been saved, and saves back to
// itself; whatever a journal leaves unended could have been written, and
// writes back to the same.

#include "fuzz_check.h"
#include "storage/checkpoint_store.h"

using namespace quevra::storage;

QUEVRA_FUZZ_QUIET_INIT

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = quevra::fuzz::text_of(data, size);
    const auto unended = unended_uploads(text);
    std::string journal;
    for (const BegunUpload& u : unended) {
        FUZZ_CHECK(!u.uploadId.empty());
        journal += journal_line(u);
    }
    FUZZ_CHECK(unended_uploads(journal) == unended);

    auto cp = checkpoint_from_json(text);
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
