/*
 * Keeps objects and multipart uploads as segment files plus one small JSON manifest per object. No
 * body bytes pass through here: a caller gets a path from newSegmentPath and later hands over a
 * ReceivedBody naming a file with its size, MD5 and CRC, which putObject or putPart records.
 * complete turns the listed parts into an object by joining their segment lists, and both it and
 * putObject end in replaceObject. The lock mu_ guards the object cache, the uploads and the
 * segment counter. Finished objects can be reread from their manifests, while uploads live in
 * memory alone and end with the process.
 */
#include "oss_store.h"

#include "crc64_ecma.h"

#include "utils/json.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fstream>
#include <set>
#include <sstream>

namespace quevra::standin {

namespace fs = std::filesystem;

namespace {

// Two digits per byte, so 8 bytes give 16 characters.
std::string random_hex(int bytes) {
    std::vector<unsigned char> buf(static_cast<std::size_t>(bytes));
    RAND_bytes(buf.data(), bytes);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : buf) {
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    return out;
}

std::string md5_raw(const std::string& bytes) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<const char*>(d), n);
}

std::string hex_upper(const std::string& bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: where char is signed, a byte such as 0xF0 would shift to a
    // negative index.
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    return out;
}

// Hex digits back to bytes; the part ETags are the store's own, well formed.
std::string from_hex(const std::string& hex) {
    // Setting bit 0x20 folds upper case to lower, so 'F' and 'f' both give 15, and "4F" becomes 4
    // * 16 + 15 = 79.
    const auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
    return out;
}

// Strips quotes only as a pair, so a lone quote character or a half-quoted value comes back
// unchanged.
std::string unquote(const std::string& s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
    return s;
}

// Errors go to ec instead of being thrown, so one file that can't be removed doesn't stop the
// rest.
void remove_segments(const std::vector<Segment>& segs) {
    std::error_code ec;
    for (const auto& s : segs)
        fs::remove(s.path, ec);
}

} // namespace

std::string quoted_etag(const std::string& md5HexUpper) {
    return "\"" + md5HexUpper + "\"";
}

OssStore::OssStore(fs::path folder) : folder_(std::move(folder)) {
    fs::create_directories(folder_ / "segments");
    fs::create_directories(folder_ / "objects");
}

// Only names a file, without creating it. The counter keeps names distinct within a run, and the
// random prefix keeps them apart from segments left by an earlier run, when the counter had the
// same values.
fs::path OssStore::newSegmentPath() {
    std::lock_guard lock(mu_);
    return folder_ / "segments" / (random_hex(8) + "-" + std::to_string(++nextSegment_));
}

void OssStore::discard(const ReceivedBody& body) {
    std::error_code ec;
    fs::remove(body.path, ec);
}

// Hashing the key gives a flat name of fixed length, so keys with slashes or of great length still
// fit in one folder.
fs::path OssStore::manifestPath(const std::string& key) const {
    return folder_ / "objects" / (hex_upper(md5_raw(key)) + ".json");
}

void OssStore::replaceObject(StoredObject obj) {
    // Caller holds mu_. The old object is looked up before its manifest is
    // replaced, so its segments can go once the new manifest is in place.
    auto old = findObjectLocked(obj.key);
    JsonWriter w;
    w.start_object();
    w.key("key").string(obj.key);
    w.key("size").uint64(obj.size);
    w.key("etag").string(obj.etag);
    // Written as text because a CRC can use all 64 bits, while numbers are read back through
    // as_int64.
    w.key("crc64").string(std::to_string(obj.crc64));
    w.key("segments").start_array();
    for (const auto& segment : obj.segments) {
        w.start_object();
        // Only the file name is stored; findObjectLocked puts the current folder in front, so the
        // data folder can be moved between runs.
        w.key("file").string(segment.path.filename().string());
        w.key("size").uint64(segment.size);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    const fs::path manifest = manifestPath(obj.key);
    const fs::path tmp = manifest.string() + ".tmp";
    // The temporary stream closes at the end of this statement, so the text is flushed before the
    // rename puts it under the final name.
    std::ofstream(tmp, std::ios::binary | std::ios::trunc) << w.text();
    fs::rename(tmp, manifest);
    if (old) remove_segments(old->segments);
    objects_[obj.key] = std::move(obj);
}

// Caller holds mu_. Looks in the cache first, then in the manifest, and caches what it loads. The
// result is a copy, so it stays usable after the lock is released or the object is replaced.
std::optional<StoredObject> OssStore::findObjectLocked(const std::string& key) {
    if (auto it = objects_.find(key); it != objects_.end()) return it->second;
    // Objects of an earlier run of the stand-in.
    std::ifstream in(manifestPath(key), std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream buf;
    buf << in.rdbuf();
    auto j = parse_json(buf.str());
    if (!j || !j->is_object()) return std::nullopt;
    StoredObject obj;
    obj.key = j->string_member("key").value_or("");
    // The file name is only a hash of the key, so the key inside decides whether this manifest is
    // the right one.
    if (obj.key != key) return std::nullopt;
    obj.size = static_cast<std::uint64_t>(j->find("size")->as_int64().value_or(0));
    obj.etag = j->string_member("etag").value_or("");
    obj.crc64 = std::stoull(j->string_member("crc64").value_or("0"));
    for (const auto& s : j->find("segments")->items())
        obj.segments.push_back(
            {folder_ / "segments" / s.string_member("file").value_or(""),
             static_cast<std::uint64_t>(s.find("size")->as_int64().value_or(0))});
    objects_[key] = obj;
    return obj;
}

std::optional<StoredObject> OssStore::findObject(const std::string& key) {
    std::lock_guard lock(mu_);
    return findObjectLocked(key);
}

StoredObject OssStore::putObject(const std::string& key, const ReceivedBody& body) {
    StoredObject obj{
        key, body.size, quoted_etag(body.md5Hex), body.crc64, {{body.path, body.size}}};
    std::lock_guard lock(mu_);
    replaceObject(obj);
    return obj;
}

std::string OssStore::initiate(const std::string& key) {
    std::lock_guard lock(mu_);
    std::string id = random_hex(16);
    uploads_[id] = Upload{key, {}};
    return id;
}

// Returns false, leaving stored and the body's file untouched, when the id is unknown or belongs
// to another key.
bool OssStore::putPart(const std::string& uploadId, const std::string& key, int number,
                       const ReceivedBody& body, StoredPart& stored) {
    std::lock_guard lock(mu_);
    auto it = uploads_.find(uploadId);
    if (it == uploads_.end() || it->second.key != key) return false;
    stored = StoredPart{number, body.size, quoted_etag(body.md5Hex), body.crc64, body.path};
    auto& slot = it->second.parts[number];
    // An empty path means operator[] has just created the slot, so there is no earlier file to
    // remove.
    if (!slot.path.empty()) remove_segments({{slot.path, slot.size}}); // re-sent part replaces
    slot = stored;
    return true;
}

// An upload without parts gives an empty list; nullopt means there is no such upload for this key.
std::optional<std::vector<StoredPart>> OssStore::listParts(const std::string& uploadId,
                                                           const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = uploads_.find(uploadId);
    if (it == uploads_.end() || it->second.key != key) return std::nullopt;
    std::vector<StoredPart> out;
    for (const auto& [n, p] : it->second.parts)
        out.push_back(p);
    return out;
}

// Returns either an OSS error code or the finished object. Every check comes before the first
// change, so after a refusal the upload and its parts are still there and the client can try
// again.
std::variant<std::string, StoredObject>
OssStore::complete(const std::string& uploadId, const std::string& key,
                   const std::vector<CompleteRequestPart>& parts) {
    constexpr std::uint64_t kMinPartSize = 100 * 1024;
    std::lock_guard lock(mu_);
    auto it = uploads_.find(uploadId);
    if (it == uploads_.end() || it->second.key != key) return std::string("NoSuchUpload");
    Upload& up = it->second;
    if (parts.empty()) return std::string("MalformedXML");
    // Numbers must strictly increase but may skip: 1, 3, 7 passes, while 2, 2 is refused.
    for (std::size_t i = 1; i < parts.size(); ++i)
        if (parts[i].number <= parts[i - 1].number) return std::string("InvalidPartOrder");
    StoredObject obj;
    obj.key = key;
    std::string partDigests; // binary MD5 of each part, in order
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto p = up.parts.find(parts[i].number);
        // Both sides are unquoted, so a client may send the ETag with or without its quotes.
        if (p == up.parts.end() || unquote(p->second.etag) != unquote(parts[i].etag))
            return std::string("InvalidPart");
        // The last part may be of any size, and so may a single part; each earlier one needs at
        // least 102400 bytes.
        if (i + 1 < parts.size() && p->second.size < kMinPartSize)
            return std::string("EntityTooSmall");
        // The combine step works from the CRCs and the length of the appended part, so no segment
        // is read again.
        obj.crc64 = crc64_ecma_combine(obj.crc64, p->second.crc64, p->second.size);
        obj.size += p->second.size;
        obj.segments.push_back({p->second.path, p->second.size});
        // The digest is taken over raw bytes, not hex text: three parts give 48 bytes here and an
        // ETag ending in "-3".
        partDigests += from_hex(unquote(p->second.etag));
    }
    // OSS's multipart ETag: the MD5 of the parts' MD5s, then "-" and the count.
    obj.etag = quoted_etag(hex_upper(md5_raw(partDigests)) + "-" + std::to_string(parts.size()));
    // Parts not named in the list are dropped with the upload.
    std::set<fs::path> used;
    for (const auto& s : obj.segments)
        used.insert(s.path);
    for (auto& [n, p] : up.parts)
        if (!used.count(p.path)) remove_segments({{p.path, p.size}});
    // This ends the life of up, so everything needed from the parts has been copied into obj by
    // now.
    uploads_.erase(it);
    replaceObject(obj);
    return obj;
}

std::vector<OssStore::Unfinished> OssStore::unfinished() {
    std::lock_guard lock(mu_);
    std::vector<Unfinished> out;
    for (const auto& [id, upload] : uploads_)
        out.push_back({upload.key, id, upload.parts.size()});
    return out;
}

// Deletes the files of every part received so far; a second abort of the same id finds nothing and
// returns false.
bool OssStore::abort(const std::string& uploadId, const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = uploads_.find(uploadId);
    if (it == uploads_.end() || it->second.key != key) return false;
    for (auto& [n, p] : it->second.parts)
        remove_segments({{p.path, p.size}});
    uploads_.erase(it);
    return true;
}

} // namespace quevra::standin
