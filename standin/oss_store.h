#pragma once
// The stand-in's bucket on disk. Bodies are written once, as segments; an
// object is a list of segments, so completing a multipart upload moves no
// data, as in a real object store.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quevra::standin {

struct Segment {
    std::filesystem::path path;
    std::uint64_t size = 0;
};

struct StoredObject {
    std::string key;
    std::uint64_t size = 0;
    std::string etag; // quoted
    std::uint64_t crc64 = 0;
    std::vector<Segment> segments;
};

struct StoredPart {
    int number = 0;
    std::uint64_t size = 0;
    std::string etag; // quoted
    std::uint64_t crc64 = 0;
    std::filesystem::path path;
};

// A received body, written to a segment file, with its digests.
struct ReceivedBody {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::string md5Hex; // upper-case
    std::string md5Base64;
    std::uint64_t crc64 = 0;
};

class OssStore {
  public:
    explicit OssStore(std::filesystem::path folder);

    // A fresh file name for an incoming body.
    std::filesystem::path newSegmentPath();
    void discard(const ReceivedBody& body);

    StoredObject putObject(const std::string& key, const ReceivedBody& body);
    std::optional<StoredObject> findObject(const std::string& key);

    std::string initiate(const std::string& key);
    // False when there is no such upload for this key.
    bool putPart(const std::string& uploadId, const std::string& key, int number,
                 const ReceivedBody& body, StoredPart& stored);
    std::optional<std::vector<StoredPart>> listParts(const std::string& uploadId,
                                                     const std::string& key);
    // Error code (NoSuchUpload, InvalidPart, InvalidPartOrder, EntityTooSmall)
    // or the new object.
    struct CompleteRequestPart {
        int number;
        std::string etag;
    };
    std::variant<std::string, StoredObject> complete(const std::string& uploadId,
                                                     const std::string& key,
                                                     const std::vector<CompleteRequestPart>& parts);
    bool abort(const std::string& uploadId, const std::string& key);

    // Multipart uploads begun and neither completed nor aborted: what a
    // bucket would keep billing. Key, upload id and parts held, by upload id.
    struct Unfinished {
        std::string key;
        std::string uploadId;
        std::size_t parts = 0;
    };
    std::vector<Unfinished> unfinished();

  private:
    struct Upload {
        std::string key;
        std::map<int, StoredPart> parts;
    };
    void replaceObject(StoredObject obj);
    std::optional<StoredObject> findObjectLocked(const std::string& key);
    std::filesystem::path manifestPath(const std::string& key) const;

    std::filesystem::path folder_;
    std::mutex mu_;
    std::uint64_t nextSegment_ = 0;
    std::map<std::string, StoredObject> objects_;
    std::map<std::string, Upload> uploads_;
};

std::string quoted_etag(const std::string& md5HexUpper);

} // namespace quevra::standin
