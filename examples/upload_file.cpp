// Uploads one file to object storage as an upload worker does: parts in
// parallel, each checked with CRC-64, and a checkpoint so that running the
// same command again after a failure or Ctrl+C sends only the parts missing.
//
//   upload_file ENDPOINT BUCKET KEY FILE CHECKPOINT_FOLDER
//
// The temporary credentials (as the backend's getAliSTS hands them out) come
// from OSS_ACCESS_KEY_ID, OSS_ACCESS_KEY_SECRET and OSS_SECURITY_TOKEN. The
// README's "Examples" section runs it against the OSS stand-in.

#include "storage/checkpoint_store.h"
#include "storage/oss_address.h"
#include "storage/oss_client.h"
#include "storage/resumable_upload.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

int main(int argc, char** argv) {
    using namespace quevra::storage;
    if (argc != 6) {
        std::cerr << "usage: upload_file ENDPOINT BUCKET KEY FILE CHECKPOINT_FOLDER\n";
        return 64;
    }
    auto endpoint = parse_endpoint(argv[1]);
    if (!endpoint) {
        std::cerr << endpoint.error() << "\n";
        return 64;
    }
    OssClient client(Credentials{environment("OSS_ACCESS_KEY_ID"),
                                 environment("OSS_ACCESS_KEY_SECRET"),
                                 environment("OSS_SECURITY_TOKEN")},
                     *endpoint, argv[2]);

    // The checkpoint of an upload is found again by endpoint, bucket, key and
    // file, and holds only while the file is as it was.
    const CheckpointStore checkpoints(argv[5]);
    ResumableOptions options;
    options.checkpoints = &checkpoints;
    options.partsInFlight = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxPartsInFlight);
    int shown = -1;
    options.progress = [&shown](std::uint64_t done, std::uint64_t total) {
        const int percent = total ? static_cast<int>(done * 100 / total) : 100;
        if (percent == shown) return;
        shown = percent;
        std::cout << "\r" << percent << " %" << std::flush;
    };

    auto uploaded = resumable_upload(client, argv[3], argv[4], options);
    std::cout << "\n";
    if (!uploaded) {
        // The kind says what to do; describe() is the line for a person.
        const StoreError& e = uploaded.error();
        std::cerr << "not uploaded: " << e.describe() << "\n";
        if (e.transient()) std::cerr << "worth running again: the stored parts are kept\n";
        return e.transient() ? 75 : 1;
    }
    std::cout << "stored " << uploaded->size << " bytes as " << argv[3] << ", ETag "
              << uploaded->etag << ", CRC-64 " << uploaded->crc64;
    if (uploaded->multipart)
        std::cout << " (" << uploaded->partsSent << " parts sent, " << uploaded->partsResumed
                  << " resumed)";
    std::cout << "\n";
    return 0;
}
