/*
 * Keeps objects in memory by path and answers signed requests for them. Handle passes fault-switch
 * requests to HandleFault, then lets a switch set for the path answer, and otherwise dispatches by
 * method: HandleMultipart takes form uploads, while PUT and GET are served in place. Uploads, and
 * Put for in-process callers, resolve the owner first, then take m_lock and go through PutLocked,
 * which makes room and keeps m_objects, m_byOrder and m_bytes in step. m_ownerLock is released
 * before m_lock is taken, so the owner function runs with neither held.
 */
#include "server/object_store.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>

#include "server/server_log.h"

namespace vyx::server {
namespace {

constexpr std::string_view kStorePrefix = "/store/";
constexpr std::string_view kFaultPrefix = "/store-faults/";

// Two lower-case digits per byte, high half first: 0x3f splits into 3 and 15 and gives "3f".
// Signatures and SHA-1 texts are compared as such strings, so the letter case matters to callers.
std::string Hex(const unsigned char* bytes, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

std::string Sha1Hex(std::string_view bytes) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return Hex(digest, sizeof digest);
}

// Constant-time comparison of two texts (signatures).
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differing bits are gathered in diff, so the loop runs to the end wherever the first mismatch
    // sits: 'a' ^ 'b' is 3, and later equal pairs cannot clear it.
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The name must be given in lower case, as StoreRequest keeps it. A missing header reads as an
// empty text, which differs in length from a 40-digit signature, so the signature checks need no
// separate test for it.
std::string Header(const StoreRequest& request, const std::string& name) {
    auto it = request.headers.find(name);
    return it == request.headers.end() ? std::string() : it->second;
}

// The value of a quoted attribute (name="value") inside a part head; false when absent.
bool Attribute(std::string_view head, std::string_view name, std::string& out) {
    const std::string key = std::string(name) + "=\"";
    size_t at = 0;
    while ((at = head.find(key, at)) != std::string_view::npos) {
        // The attribute must stand alone: "name=" must not match the tail of "filename=".
        if (at == 0 || head[at - 1] == ' ' || head[at - 1] == ';') {
            const size_t start = at + key.size();
            const size_t end = head.find('"', start);
            // An unclosed quote counts as an absent attribute and leaves out untouched.
            if (end == std::string_view::npos) return false;
            out.assign(head.substr(start, end - start));
            return true;
        }
        // The search resumes past the rejected match; without this step find would return the same
        // position forever.
        at += key.size();
    }
    return false;
}

}  // namespace

// For `multipart/form-data; boundary="x1"; charset=utf-8` the text after "boundary=" is cut at the
// semicolon and then loses its quotes, giving x1. The type and "boundary=" are matched with their
// case.
std::string MultipartBoundary(std::string_view contentType) {
    if (contentType.substr(0, 19) != "multipart/form-data") return {};
    const size_t at = contentType.find("boundary=");
    if (at == std::string_view::npos) return {};
    std::string_view boundary = contentType.substr(at + 9);
    const size_t end = boundary.find(';');
    if (end != std::string_view::npos) boundary = boundary.substr(0, end);
    // The size test keeps a lone quote, which is both front and back, from making size() - 2 wrap
    // around.
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
        boundary = boundary.substr(1, boundary.size() - 2);
    return std::string(boundary);
}

bool ParseMultipartUpload(std::string_view boundary, std::string_view body, MultipartUpload& out) {
    // Resetting first keeps parts of an earlier parse out of the result. A false return can still
    // leave the parts read so far in out.
    out = {};
    if (boundary.empty() || boundary.size() > 200) return false;
    const std::string first = "--" + std::string(boundary) + "\r\n";
    // The line break before the dashes belongs to the separator, so a value is cut without a
    // trailing CRLF. The first separator has no such break because it opens the body.
    const std::string next = "\r\n--" + std::string(boundary) + "\r\n";
    if (body.substr(0, first.size()) != first) return false;
    size_t at = first.size();
    for (;;) {
        const size_t headEnd = body.find("\r\n\r\n", at);
        if (headEnd == std::string_view::npos) return false;
        const std::string_view head = body.substr(at, headEnd - at);
        if (head.find("Content-Disposition: form-data;") != 0) return false;
        std::string name;
        if (!Attribute(head, "name", name)) return false;
        const size_t valueStart = headEnd + 4;
        std::string fileName;
        // A filename attribute marks the file part, and reaching one is the only way to succeed: a
        // body of text parts alone fails at the search for the next separator.
        if (Attribute(head, "filename", fileName)) {
            // The file part is the last one: its bytes run to the end of the body.
            out.fileField = name;
            out.fileName = fileName;
            const size_t line = head.find("\r\n");
            if (line != std::string_view::npos) {
                const std::string_view type = head.substr(line + 2);
                if (type.substr(0, 13) != "Content-Type:") return false;
                // The value is taken with its leading space, so "Content-Type: " gives a fileType
                // of one space, which HandleMultipart refuses as not empty.
                out.fileType.assign(type.substr(13));
            }
            out.fileBytes.assign(body.substr(valueStart));
            return true;
        }
        const size_t valueEnd = body.find(next, valueStart);
        if (valueEnd == std::string_view::npos) return false;
        // A repeated name overwrites its earlier value here but is listed again in order, which
        // lets the caller notice the repeat.
        out.params[name] = std::string(body.substr(valueStart, valueEnd - valueStart));
        out.order.push_back(name);
        at = valueEnd + next.size();
    }
}

ObjectStore::ObjectStore(std::string key) : ObjectStore(std::move(key), Limits{}) {}

ObjectStore::ObjectStore(std::string key, Limits limits) : m_key(std::move(key)), m_limits(limits) {}

// The caller holds m_lock. Size and order number are read from the entry before it is erased, and
// an unknown path changes nothing.
void ObjectStore::DropLocked(const std::string& path, const char* why) {
    const auto it = m_objects.find(path);
    if (it == m_objects.end()) return;
    ServerLog("store: %s (%zu bytes) dropped: %s", path.c_str(), it->second.bytes.size(), why);
    m_bytes -= it->second.bytes.size();
    m_byOrder.erase(it->second.order);
    m_objects.erase(it);
}

ObjectStore::PutResult ObjectStore::PutLocked(const std::string& path, std::string bytes,
                                              const std::string& owner) {
    if (bytes.size() > m_limits.objectBytes) return PutResult::kTooLarge;
    // An object already at path leaves the totals before room is measured, so replacing 3 MiB by 4
    // MiB needs only 1 MiB more. The new entry then gets a fresh order number and counts as the
    // youngest.
    if (auto old = m_objects.find(path); old != m_objects.end()) {
        m_bytes -= old->second.bytes.size();
        m_byOrder.erase(old->second.order);
        m_objects.erase(old);
    }
    // Evaluated anew after each drop, since DropLocked changes both totals.
    const auto fits = [&] {
        return m_objects.size() + 1 <= m_limits.objects && m_bytes + bytes.size() <= m_limits.bytes;
    };
    // The uploader's own objects make room first, oldest first.
    for (auto it = m_byOrder.begin(); !fits() && it != m_byOrder.end();) {
        // The iterator moves on and the path is copied before the drop, because DropLocked erases
        // this very node of m_byOrder; iterators to other nodes stay valid.
        const std::string victim = (it++)->second;
        if (m_objects[victim].owner == owner) DropLocked(victim, "the store is full (the uploader's own)");
    }
    if (!fits()) {
        // The limits are shared among the owners with objects kept, the uploader counted.
        struct Holding {
            size_t objects = 0;
            size_t bytes = 0;
        };
        std::map<std::string, Holding> held;
        // Creates an entry even for an uploader with nothing kept, so that it counts as an owner
        // and held.size() is at least 1 for the divisions below.
        held[owner];
        for (const auto& [objectPath, object] : m_objects) {
            ++held[object.owner].objects;
            held[object.owner].bytes += object.bytes.size();
        }
        // The floor of 1 matters when owners outnumber m_limits.objects, where the division gives
        // 0.
        const size_t shareObjects = std::max<size_t>(1, m_limits.objects / held.size());
        const size_t shareBytes = m_limits.bytes / held.size();
        const auto over = [&](const Holding& h) { return h.objects > shareObjects || h.bytes > shareBytes; };
        // The first pass has run to its end by now, so the uploader has nothing kept and the new
        // object alone is measured against the share. With the default 16 MiB and three owners the
        // share is 5592405 bytes, so a 6 MiB upload is refused here.
        if (held[owner].objects + 1 > shareObjects || held[owner].bytes + bytes.size() > shareBytes) {
            ServerLog("store: full: %s (%zu bytes) refused: its uploader is over its share", path.c_str(),
                      bytes.size());
            return PutResult::kOverShare;
        }
        for (auto it = m_byOrder.begin(); !fits() && it != m_byOrder.end();) {
            const std::string victim = (it++)->second;
            Holding& h = held[m_objects[victim].owner];
            // Holdings shrink with each drop, so an owner stops losing objects once back within
            // its share: with a share of 2 objects, an owner of 5 small ones loses at most its 3
            // oldest.
            if (!over(h)) continue;
            --h.objects;
            h.bytes -= m_objects[victim].bytes.size();
            DropLocked(victim, "the store is full (its owner over its share)");
        }
        // Reached when owners outnumber the object limit: with a limit of 4 and four owners
        // holding one small object apiece, a fifth owner finds a share of 1 and nobody over it.
        if (!fits()) return PutResult::kOverShare;
    }
    const uint64_t order = m_nextOrder++;
    // Added before the move below takes the contents out of bytes.
    m_bytes += bytes.size();
    m_byOrder.emplace(order, path);
    m_objects[path] = Object{std::move(bytes), order, owner};
    return PutResult::kStored;
}

void ObjectStore::SetOwnerOf(OwnerOf ownerOf) {
    std::lock_guard<std::mutex> guard(m_ownerLock);
    m_ownerOf = std::move(ownerOf);
}

std::string ObjectStore::OwnerOfPath(const std::string& path) {
    OwnerOf ownerOf;
    {
        // The function is copied under the lock and called after its release, so a slow call does
        // not hold up SetOwnerOf.
        std::lock_guard<std::mutex> guard(m_ownerLock);
        ownerOf = m_ownerOf;
    }
    return ownerOf ? ownerOf(path) : std::string();
}

// The kind is part of the signed text, so a "download" signature does not pass for an upload of
// the same path. HMAC-SHA1 yields 20 bytes, hence 40 digits; mac has room for the largest digest
// and length tells how much was written.
std::string ObjectStore::SignWith(const std::string& key, const std::string& kind, const std::string& path) {
    const std::string text = kind + " " + path;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &length);
    return Hex(mac, length);
}

size_t ObjectStore::Size() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_objects.size();
}

size_t ObjectStore::Bytes() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bytes;
}

// status is the HTTP status, while code goes only into the body. The two part ways for signed
// GETs, which answer 200 with, for example, errorcode -404.
StoreReply ObjectStore::JsonError(int status, int code, const std::string& message) {
    StoreReply reply;
    reply.status = status;
    reply.body = "{\"errorcode\":" + std::to_string(code) + ",\"errormsg\":" + JsonText(message) + "}";
    return reply;
}

StoreReply ObjectStore::HandleFault(const StoreRequest& request) {
    // The switch is keyed by the path it acts on, so that Handle finds it by request.path:
    // "/store-faults/a" becomes "/store/a", and the signature covers that form.
    const std::string path = "/store/" + request.path.substr(kFaultPrefix.size());
    if (!SameText(Header(request, "authorization"), Sign("fault", path)))
        return JsonError(403, -403, "bad signature");
    std::lock_guard<std::mutex> guard(m_lock);
    if (request.method == "DELETE") {
        m_faults.erase(path);
        return StoreReply{200, "{}"};
    }
    auto status = request.params.find("status");
    int code = 0;
    if (status == request.params.end() || std::sscanf(status->second.c_str(), "%d", &code) != 1 ||
        code < 200 || code > 599)
        return JsonError(400, -400, "status 200..599 needed");
    if (!m_faults.count(path) && m_faults.size() >= m_limits.faults) m_faults.erase(m_faults.begin());
    m_faults[path] = Fault{code, request.body};
    ServerLog("store: fault for %s: %d with %zu bytes", path.c_str(), code, request.body.size());
    return StoreReply{200, "{}"};
}

StoreReply ObjectStore::HandleMultipart(const StoreRequest& request) {
    if (!SameText(Header(request, "authorization"), Sign("upload", request.path)))
        return JsonError(403, -403, "bad signature");
    MultipartUpload upload;
    // Comparing the whole order list refuses missing, repeated, extra and rearranged text parts at
    // once; after it, the lookups in params below find their names.
    if (!ParseMultipartUpload(MultipartBoundary(Header(request, "content-type")), request.body, upload) ||
        upload.fileField != "filecontent" || !upload.fileType.empty() ||
        upload.order != std::vector<std::string>{"op", "biz_attr", "insertOnly", "sha"})
        return JsonError(400, -400, "malformed form");
    if (upload.params["op"] != "upload") return JsonError(400, -400, "op must be upload");
    // The digests are compared as text, so the form must give its own in lower case.
    if (upload.params["sha"] != Sha1Hex(upload.fileBytes)) return JsonError(400, -4, "sha mismatch");
    const std::string owner = OwnerOfPath(request.path);
    std::lock_guard<std::mutex> guard(m_lock);
    // Checked under the same lock as the store below, so no other upload can slip in between.
    if (upload.params["insertOnly"] == "1" && m_objects.count(request.path))
        return JsonError(409, -409, "object exists");
    const size_t size = upload.fileBytes.size();
    switch (PutLocked(request.path, std::move(upload.fileBytes), owner)) {
        case PutResult::kTooLarge:
            return JsonError(413, -413, "object too large");
        case PutResult::kOverShare:
            return JsonError(507, -507, "store full: over the uploader's share");
        case PutResult::kStored:
            break;
    }
    ServerLog("store: multipart upload %s, %zu bytes", request.path.c_str(), size);
    StoreReply reply;
    reply.body = "{\"code\":0,\"message\":\"SUCCESS\",\"data\":{\"access_url\":" + JsonText(request.path) +
                 ",\"source_url\":" + JsonText(request.path) + "}}";
    return reply;
}

StoreReply ObjectStore::Handle(StoreRequest request) {
    if (request.path.compare(0, kFaultPrefix.size(), kFaultPrefix) == 0) return HandleFault(request);
    if (request.path.compare(0, kStorePrefix.size(), kStorePrefix) != 0 ||
        request.path.size() == kStorePrefix.size())
        return JsonError(404, -404, "no such path");
    {
        // The block releases m_lock before the handlers below take it again; std::mutex is not
        // recursive, so keeping it would deadlock. A switch answers ahead of the signature checks,
        // whatever the method.
        std::lock_guard<std::mutex> guard(m_lock);
        auto fault = m_faults.find(request.path);
        if (fault != m_faults.end()) {
            ServerLog("store: %s %s answered by its fault switch (%d)", request.method.c_str(),
                      request.path.c_str(), fault->second.status);
            return StoreReply{fault->second.status, fault->second.body};
        }
    }
    const std::string authorization = Header(request, "authorization");
    if (request.method == "POST") {
        // A multipart type without a boundary is not an error here: the request falls through to
        // the echo answer.
        if (!MultipartBoundary(Header(request, "content-type")).empty()) return HandleMultipart(request);
        StoreReply reply;
        reply.body = "{\"received\":" + std::to_string(request.body.size()) +
                     ",\"peer_port\":" + std::to_string(request.peerPort) + "}";
        return reply;
    }
    if (request.method == "PUT") {
        if (!SameText(authorization, Sign("upload", request.path)) ||
            !request.headers.count("x-amz-content-sha256"))
            return StoreReply{403, "", "text/plain"};
        const std::string owner = OwnerOfPath(request.path);
        std::lock_guard<std::mutex> guard(m_lock);
        const size_t size = request.body.size();
        switch (PutLocked(request.path, std::move(request.body), owner)) {
            case PutResult::kTooLarge:
                return StoreReply{413, "", "text/plain"};
            case PutResult::kOverShare:
                return StoreReply{507, "", "text/plain"};
            case PutResult::kStored:
                break;
        }
        ServerLog("store: put %s, %zu bytes", request.path.c_str(), size);
        return StoreReply{200, "", "text/plain"};
    }
    if (request.method != "GET") return StoreReply{405, "", "text/plain"};
    auto sign = request.params.find("sign");
    // The presence of "sign" picks the style of the failure answers as well as the check: for a
    // missing object a signed GET gets status 200 with errorcode -404, the header style a bare
    // 404.
    const bool signedGet = sign != request.params.end();
    const bool allowed = signedGet ? SameText(sign->second, Sign("download", request.path))
                                   : SameText(authorization, Sign("download", request.path)) &&
                                         request.headers.count("x-amz-content-sha256");
    if (!allowed)
        return signedGet ? JsonError(200, -403, "bad signature") : StoreReply{403, "", "text/plain"};
    std::lock_guard<std::mutex> guard(m_lock);
    auto object = m_objects.find(request.path);
    if (object == m_objects.end())
        return signedGet ? JsonError(200, -404, "no such object") : StoreReply{404, "", "text/plain"};
    // The bytes are copied into the reply while the lock is held, so a later drop does not affect
    // the answer.
    return StoreReply{200, object->second.bytes, "application/octet-stream"};
}

// nullopt means no object; an object of zero bytes comes back as an empty string.
std::optional<std::string> ObjectStore::Get(const std::string& path) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_objects.find(path);
    if (it == m_objects.end()) return std::nullopt;
    return it->second.bytes;
}

// The answer can be outdated once the lock is released, so a Get that follows must still handle
// nullopt.
bool ObjectStore::Has(const std::string& path) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_objects.count(path) != 0;
}

// Unlike an upload through Handle, this checks no signature and ignores fault switches, but the
// same limits and evictions apply.
bool ObjectStore::Put(const std::string& path, std::string bytes) {
    const std::string owner = OwnerOfPath(path);
    std::lock_guard<std::mutex> guard(m_lock);
    return PutLocked(path, std::move(bytes), owner) == PutResult::kStored;
}

}  // namespace vyx::server
