// What arrives over the queues and on a worker's standard input: job records,
// folder entries and run parameters. Whatever reads as one is written and read
// again unchanged.

#include "core/fileStructure.h"
#include "core/pathStructure.h"
#include "core/run_params.h"
#include "fuzz_check.h"

using namespace quevra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz::text_of(data, size);
    if (auto r = file_structure_from_json(text)) {
        auto back = file_structure_from_json(to_json(*r));
        FUZZ_CHECK(back && *back == *r);
    }
    if (auto e = path_structure_from_json(text)) {
        auto back = path_structure_from_json(to_json(*e));
        FUZZ_CHECK(back && *back == *e);
    }
    if (auto p = run_params_from_json(text)) {
        auto back = run_params_from_json(to_json(*p));
        FUZZ_CHECK(back && to_json(*back) == to_json(*p));
    }
    return 0;
}
