#pragma once
// The backend's object store: objects kept in memory by path, reached four ways under "/store/":
//  - POST of a multipart form (exactly the parts "op", "biz_attr", "insertOnly", "sha" in this order,
//    then the file part "filecontent" with an empty Content-Type line, whose bytes run to the end of
//    the body; no closing boundary), with Authorization = the upload signature of the path; the "sha"
//    part must be the SHA-1 of the file bytes. A stored upload is answered
//    {"code": 0, "data": {"source_url": path, ...}}, a refused one with a JSON error object;
//  - GET with "?sign=" the download signature: the object's bytes, or a JSON error object
//    {"errorcode", "errormsg"};
//  - S3-style PUT and GET with Authorization = the upload or download signature and an
//    x-amz-content-sha256 header: 200, or 403 / 404;
//  - any other POST is answered with what arrived: {"received": bytes, "peer_port": the client's
//    port} (tests see from it whether a connection was kept).
// Signatures are hexadecimal HMAC-SHA1 over "<kind> <path>" under the store's key, so the services
// that hand out transfer credentials (and tests holding the key) can make them.
// Fault switches, set through "/store-faults/<path>" with the signature of kind "fault", make every
// request for one path answer a fixed status and body.
// The store is bounded: an object larger than Limits::objectBytes is refused (413). Each object has
// an owner (SetOwnerOf names it from the path at upload; "" for objects no member owns, such as log
// archives). Keeping one more object beyond Limits::objects or Limits::bytes drops the uploader's own
// oldest objects first, then the oldest objects of owners over their share (the limits divided among
// the owners with objects kept); an uploader that would still be over its share is refused (507)
// rather than another owner's object dropped. Fault switches are bounded in count too (the oldest
// goes).
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyx::server {

struct StoreRequest {
    std::string method;                          // "GET", "POST", "PUT", "DELETE"
    std::string path;                            // request path, query excluded
    std::map<std::string, std::string> params;   // query parameters, decoded
    std::map<std::string, std::string> headers;  // header names in lower case
    std::string body;
    int peerPort = 0;
};

struct StoreReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
};

// A multipart upload's fields.
struct MultipartUpload {
    std::map<std::string, std::string> params;  // text parts by name
    std::vector<std::string> order;             // text part names in body order
    std::string fileType;                       // the file part's Content-Type line value
    std::string fileName;                       // the file part's file name
    std::string fileField;                      // the file part's field name
    std::string fileBytes;                      // from the file part's blank line to the end of the body
};

// The boundary named by a multipart Content-Type value; empty when it names none.
std::string MultipartBoundary(std::string_view contentType);
// Reads a body built as the clients build it (no closing boundary; the file part last); false when
// malformed.
bool ParseMultipartUpload(std::string_view boundary, std::string_view body, MultipartUpload& out);

class ObjectStore {
public:
    struct Limits {
        size_t objects = 1024;           // objects kept at most
        size_t bytes = 16u << 20;        // bytes of all objects kept at most
        size_t objectBytes = 8u << 20;   // bytes of one object at most
        size_t faults = 64;              // fault switches kept at most
    };
    // key: the signing key (any bytes).
    explicit ObjectStore(std::string key);
    ObjectStore(std::string key, Limits limits);

    // The hexadecimal HMAC-SHA1 of "<kind> <path>" under key (kinds "upload", "download", "fault").
    static std::string SignWith(const std::string& key, const std::string& kind, const std::string& path);
    std::string Sign(const std::string& kind, const std::string& path) const {
        return SignWith(m_key, kind, path);
    }

    // Answers one request whose path starts "/store/" or "/store-faults/" (taking its body over).
    StoreReply Handle(StoreRequest request);

    // Number of objects kept and their bytes (tests).
    size_t Size();
    size_t Bytes();
    const Limits& GetLimits() const { return m_limits; }
    // The bytes kept at path (a "/store/..." path), for the backend's own services.
    std::optional<std::string> Get(const std::string& path);
    // Whether an object is kept at path.
    bool Has(const std::string& path);
    // Keeps bytes at path, replacing any object there (making room as above); false when bytes alone
    // exceed the limit of one object or the uploader is over its share of a full store.
    bool Put(const std::string& path, std::string bytes);

    // Names the owner of the object uploaded at a path (called before the store's lock is taken);
    // empty: no owners. Set before the store serves, cleared before the function's target goes.
    using OwnerOf = std::function<std::string(const std::string& path)>;
    void SetOwnerOf(OwnerOf ownerOf);

private:
    struct Fault {
        int status;
        std::string body;
    };
    StoreReply HandleFault(const StoreRequest& request);
    StoreReply HandleMultipart(const StoreRequest& request);
    static StoreReply JsonError(int status, int code, const std::string& message);
    struct Object {
        std::string bytes;
        uint64_t order = 0;  // when it was stored (a counter)
        std::string owner;
    };
    enum class PutResult { kStored, kTooLarge, kOverShare };
    // Keeps bytes of owner at path under m_lock, making room first.
    PutResult PutLocked(const std::string& path, std::string bytes, const std::string& owner);
    // Drops the object at path (under m_lock).
    void DropLocked(const std::string& path, const char* why);
    std::string OwnerOfPath(const std::string& path);

    std::string m_key;
    Limits m_limits;
    std::mutex m_lock;
    std::map<std::string, Object> m_objects;    // path -> bytes
    std::map<uint64_t, std::string> m_byOrder;  // store order -> path, oldest first
    uint64_t m_nextOrder = 1;
    size_t m_bytes = 0;
    std::map<std::string, Fault> m_faults;  // path -> fixed answer
    std::mutex m_ownerLock;                 // guards m_ownerOf (never held with m_lock)
    OwnerOf m_ownerOf;
};

}  // namespace vyx::server
