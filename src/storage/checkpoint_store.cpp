#include "storage/checkpoint_store.h"

#include "base/text.h"
#include "common/diagnostics.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "utils/files.h"
#include "utils/json.h"
#include "utils/md5.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace quevra::storage {

namespace fs = std::filesystem;

namespace {

constexpr int kFormatVersion = 2;
constexpr std::uintmax_t kMaxCheckpointBytes = 8 * 1024 * 1024;

std::optional<std::uint64_t> as_u64(const JsonValue* v) {
    if (!v || !v->is_number()) return std::nullopt;
    auto i = v->as_int64();
    if (!i || *i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*i);
}

// CRCs use the full 64 bits, beyond int64: kept as decimal text. Digits only
// (no sign, no blanks), so a "-1" does not come back as 2^64 - 1.
std::optional<std::uint64_t> u64_text(const JsonValue* v) {
    if (!v || !v->is_string()) return std::nullopt;
    return parse_u64(v->text());
}

} // namespace

std::string checkpoint_to_json(const Checkpoint& cp) {
    JsonWriter w;
    w.start_object();
    w.key("version").int64(kFormatVersion);
    w.key("endpoint").string(cp.identity.endpoint);
    w.key("bucket").string(cp.identity.bucket);
    w.key("key").string(cp.identity.key);
    w.key("file").string(cp.identity.localFile);
    w.key("upload_id").string(cp.uploadId);
    w.key("file_size").uint64(cp.fileSize);
    w.key("mtime_ns").int64(cp.mtimeNs);
    w.key("part_size").uint64(cp.partSize);
    w.key("file_crc64").string(std::to_string(cp.fileCrc64));
    w.key("parts").start_array();
    for (const auto& p : cp.parts) {
        w.start_object();
        w.key("number").int64(p.number);
        w.key("size").uint64(p.size);
        w.key("etag").string(p.etag);
        w.key("crc64").string(std::to_string(p.crc64));
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return w.text() + "\n";
}

std::optional<Checkpoint> checkpoint_from_json(const std::string& text) {
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const JsonValue& j = *parsed;
    const auto version = as_u64(j.find("version"));
    if (!version || *version != kFormatVersion) return std::nullopt;
    Checkpoint cp;
    auto endpoint = j.string_member("endpoint");
    auto bucket = j.string_member("bucket");
    auto key = j.string_member("key");
    auto file = j.string_member("file");
    auto uploadId = j.string_member("upload_id");
    auto size = as_u64(j.find("file_size"));
    auto partSize = as_u64(j.find("part_size"));
    auto fileCrc = u64_text(j.find("file_crc64"));
    const JsonValue* mtime = j.find("mtime_ns");
    const JsonValue* parts = j.find("parts");
    if (!endpoint || !bucket || !key || !file || !uploadId || uploadId->empty() || !size ||
        !partSize || *partSize == 0 || !fileCrc || !mtime || !mtime->as_int64() || !parts ||
        !parts->is_array())
        return std::nullopt;
    cp.fileCrc64 = *fileCrc;
    cp.identity = {*endpoint, *bucket, *key, *file};
    cp.uploadId = *uploadId;
    cp.fileSize = *size;
    cp.partSize = *partSize;
    cp.mtimeNs = *mtime->as_int64();
    for (const JsonValue& p : parts->items()) {
        auto number = as_u64(p.find("number"));
        auto psize = as_u64(p.find("size"));
        auto etag = p.string_member("etag");
        auto crc = u64_text(p.find("crc64"));
        // Ascending without repeats, as saved: a part listed twice would be
        // completed twice and the object's CRC-64 computed from both.
        if (!number || *number < 1 || *number > 10000 || !psize || *psize > *partSize || !etag ||
            !crc ||
            (!cp.parts.empty() && *number <= static_cast<std::uint64_t>(cp.parts.back().number)))
            return std::nullopt;
        cp.parts.push_back({static_cast<int>(*number), *psize, *etag, *crc});
    }
    return cp;
}

std::optional<std::string> checkpoint_upload_id(const std::string& text,
                                                const CheckpointIdentity& id) {
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    if (parsed->string_member("endpoint") != id.endpoint ||
        parsed->string_member("bucket") != id.bucket || parsed->string_member("key") != id.key)
        return std::nullopt;
    auto uploadId = parsed->string_member("upload_id");
    if (!uploadId || uploadId->empty()) return std::nullopt;
    return uploadId;
}

CheckpointStore::CheckpointStore(const fs::path& root) : dir_(root / "checkpoints") {}

fs::path CheckpointStore::fileFor(const CheckpointIdentity& id) const {
    // Fields joined with a separator that cannot occur in any of them.
    const std::string identity =
        id.endpoint + '\n' + id.bucket + '\n' + id.key + '\n' + id.localFile;
    return dir_ / (md5_string(identity) + ".json");
}

CheckpointLoad CheckpointStore::load(const CheckpointIdentity& id,
                                     const CheckpointFileState& file) const {
    const fs::path path = fileFor(id);
    std::error_code ec;
    if (!fs::exists(path, ec)) return {};
    // Ten thousand parts take about a megabyte; anything far larger is not ours.
    const auto bytes = fs::file_size(path, ec);
    std::string text;
    std::optional<Checkpoint> cp;
    if (!ec && bytes <= kMaxCheckpointBytes) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream buf;
        buf << in.rdbuf();
        text = buf.str();
        if (in) cp = checkpoint_from_json(text);
    }
    const char* why = nullptr;
    if (!cp)
        why = "unreadable";
    else if (cp->identity != id)
        why = "of another upload";
    else if (cp->fileSize != file.size || cp->mtimeNs != file.mtimeNs ||
             cp->fileCrc64 != file.crc64)
        why = "stale (the file changed)";
    else if (cp->partSize != file.partSize)
        why = "made with another part size";
    if (!why) return {cp, std::nullopt};
    diag("checkpoint " + platform::utf8_of(path.filename()) + " is " + why + "; starting over");
    fs::remove(path, ec);
    return {std::nullopt, checkpoint_upload_id(text, id)};
}

Expected<void> CheckpointStore::save(const Checkpoint& cp) const {
    // Checkpoints name the user's files and upload ids: owner only.
    if (auto folder = ensure_private_folder(dir_); !folder)
        return make_error("checkpoint folder: " + folder.error());
    return platform::write_private_file(fileFor(cp.identity), checkpoint_to_json(cp));
}

void CheckpointStore::remove(const CheckpointIdentity& id) const {
    std::error_code ec;
    fs::remove(fileFor(id), ec);
}

} // namespace quevra::storage
