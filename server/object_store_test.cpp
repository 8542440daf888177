// The object store's rules without a network: form reading, signatures, the four ways in, faults.
#include "server/object_store.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <string>

namespace {

using vyx::server::MultipartUpload;
using vyx::server::ObjectStore;
using vyx::server::StoreReply;
using vyx::server::StoreRequest;

// Form puts this behind two more dashes as the part delimiter, and the tests also announce it as
// the boundary in the Content-Type header.
const std::string kBoundary = "------------------------0123456789ABCDEF";

// SHA-1 of the bytes as 40 lower-case hexadecimal characters: "%02x" pads, so byte 0x0A gives "0a"
// and not "a".
std::string Sha1Hex(const std::string& bytes) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string out;
    // Two digits plus the terminating zero that snprintf writes.
    char hex[3];
    for (unsigned char b : digest) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

// Builds an upload body in the order op, biz_attr, insertOnly, sha, file, and stops right after
// the file bytes with no closing boundary. The sha is a separate argument so that a test can send
// one that does not match the file.
std::string Form(const std::string& file, const std::string& sha) {
    // Only the first delimiter goes without a line break in front, as no earlier part has to be
    // ended.
    auto part = [](const std::string& name, const std::string& value, bool first) {
        return (first ? "--" : "\r\n--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
               "\"\r\n\r\n" + value;
    };
    return part("op", "upload", true) + part("biz_attr", "customAttribute", false) +
           part("insertOnly", "1", false) + part("sha", sha, false) + "\r\n--" + kBoundary +
           "\r\nContent-Disposition: form-data; name=\"filecontent\"; "
           "filename=\"ceshi\"\r\nContent-Type:\r\n\r\n" +
           file;
}

StoreRequest Request(const std::string& method, const std::string& path) {
    StoreRequest r;
    r.method = method;
    r.path = path;
    return r;
}

TEST(ObjectStoreTest, FormWithoutClosingBoundaryKeepsFileBytesToTheEnd) {
    // The file bytes may hold what looks like a delimiter: the file part runs to the end regardless.
    const std::string file = std::string("a\0b", 3) + "\r\n--" + kBoundary + "\r\n";
    MultipartUpload upload;
    // The sha "x" fits no file, yet parsing must succeed: comparing the hash is left to the
    // store's Handle.
    ASSERT_TRUE(vyx::server::ParseMultipartUpload(kBoundary, Form(file, "x"), upload));
    EXPECT_EQ(upload.params.at("op"), "upload");
    EXPECT_EQ(upload.params.at("insertOnly"), "1");
    EXPECT_EQ(upload.fileField, "filecontent");
    EXPECT_EQ(upload.fileName, "ceshi");
    EXPECT_EQ(upload.fileBytes, file);
    // Two spaces stand before "boundary=", the same spelling the upload test sends.
    EXPECT_EQ(vyx::server::MultipartBoundary("multipart/form-data;  boundary=" + kBoundary), kBoundary);

    // In turn: an empty body, a delimiter with nothing behind it, a foreign boundary, a part whose
    // head never ends, and a sound "op" part with no file part after it.
    const std::string malformed[] = {
        "", "--" + kBoundary, "--other\r\n", "--" + kBoundary + "\r\nno head",
        "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"op\"\r\n\r\nupload"};
    for (const std::string& body : malformed)
        EXPECT_FALSE(vyx::server::ParseMultipartUpload(kBoundary, body, upload)) << body;
}

TEST(ObjectStoreTest, UploadThenDownloadAllFourWays) {
    ObjectStore store("key");
    const std::string path = "/store/a/voice";
    const std::string file = "#!SILK_V3\x02\x00xy";

    StoreRequest post = Request("POST", path);
    post.headers["content-type"] = "multipart/form-data;  boundary=" + kBoundary;
    post.body = Form(file, Sha1Hex(file));
    EXPECT_EQ(store.Handle(post).status, 403) << "no signature";
    // The signature covers an operation and a path, so this one opens uploads to this path only.
    post.headers["authorization"] = store.Sign("upload", path);
    post.body = Form(file, Sha1Hex("other"));
    EXPECT_NE(store.Handle(post).body.find("sha mismatch"), std::string::npos);
    std::string reordered = Form(file, Sha1Hex(file));
    // Both names have eight characters, so the form keeps its length and order and differs in one
    // part name alone.
    reordered.replace(reordered.find("biz_attr"), 8, "zzz_attr");
    post.body = reordered;
    EXPECT_EQ(store.Handle(post).status, 400) << "parts other than the client's form";
    post.body = Form(file, Sha1Hex(file));
    // This must be the first upload that is kept. Had a refused one above stored its file, the
    // insertOnly part would turn this answer into 409.
    const StoreReply posted = store.Handle(post);
    EXPECT_EQ(posted.status, 200);
    EXPECT_NE(posted.body.find("\"source_url\":\"/store/a/voice\""), std::string::npos) << posted.body;
    EXPECT_EQ(store.Handle(post).status, 409) << "insertOnly keeps the first";

    StoreRequest get = Request("GET", path);
    // This kind of download carries its signature in the "sign" parameter, while the uploads use
    // the authorization header.
    get.params["sign"] = store.Sign("download", path);
    EXPECT_EQ(store.Handle(get).body, file);
    get.params["sign"] = store.Sign("upload", path);
    // An upload signature does not open a download. Position 0 means that the reply starts with
    // the error object.
    EXPECT_EQ(store.Handle(get).body.find("{\"errorcode\":-403"), 0u);

    StoreRequest put = Request("PUT", "/store/b");
    put.body = "raw";
    put.headers["authorization"] = store.Sign("upload", "/store/b");
    // The signature is already valid here, so the 403 comes from the missing x-amz-content-sha256
    // header alone.
    EXPECT_EQ(store.Handle(put).status, 403) << "no content hash header";
    put.headers["x-amz-content-sha256"] = "UNSIGNED-PAYLOAD";
    EXPECT_EQ(store.Handle(put).status, 200);
    // With the content hash header on a GET, the signature is expected in the authorization header
    // instead of the "sign" parameter.
    StoreRequest s3get = Request("GET", "/store/b");
    s3get.headers["x-amz-content-sha256"] = "UNSIGNED-PAYLOAD";
    EXPECT_EQ(store.Handle(s3get).status, 403);
    s3get.headers["authorization"] = store.Sign("download", "/store/b");
    EXPECT_EQ(store.Handle(s3get).body, "raw");
    s3get.path = "/store/none";
    // Signed anew for the new path; with the old signature the answer could be a refusal instead
    // of 404.
    s3get.headers["authorization"] = store.Sign("download", "/store/none");
    EXPECT_EQ(store.Handle(s3get).status, 404);
    // The two are "/store/a/voice" and "/store/b": neither the refused requests nor the failed
    // lookup left an entry.
    EXPECT_EQ(store.Size(), 2u);
}

TEST(ObjectStoreTest, FaultSwitchAnswersEveryMethodUntilCleared) {
    ObjectStore store("key");
    StoreRequest set = Request("PUT", "/store-faults/f");
    set.params["status"] = "500";
    set.body = "busy";
    EXPECT_EQ(store.Handle(set).status, 403) << "switches need their signature";
    // What is signed is the path of the object, "/store/f", not the "/store-faults/f" path the
    // request goes to.
    set.headers["authorization"] = store.Sign("fault", "/store/f");
    ASSERT_EQ(store.Handle(set).status, 200);
    // These requests carry no signature, so a set fault has to answer before signatures are looked
    // at.
    for (const char* method : {"GET", "POST", "PUT"}) {
        const StoreReply reply = store.Handle(Request(method, "/store/f"));
        EXPECT_EQ(reply.status, 500) << method;
        EXPECT_EQ(reply.body, "busy");
    }
    // Copied from the request that set the fault, so it carries the same "fault" signature.
    StoreRequest clear = set;
    clear.method = "DELETE";
    store.Handle(clear);
    // 403 instead of 500 shows that the fault is gone and the signature check decides again.
    EXPECT_EQ(store.Handle(Request("GET", "/store/f")).status, 403);
}

}  // namespace
