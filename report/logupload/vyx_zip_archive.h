#pragma once
// One zip archive being written: files are added as deflated entries under the names given, copied in
// 4096-byte chunks.
#include <string>

namespace korvane::av {

class VyxZipArchive {
public:
    VyxZipArchive() = default;
    // Closes an archive that is still open.
    ~VyxZipArchive();
    VyxZipArchive(const VyxZipArchive&) = delete;
    VyxZipArchive& operator=(const VyxZipArchive&) = delete;

    // Creates a new archive at path (replacing a file there); true when it is open.
    bool CreateZipFile(const std::string& path);
    // Adds the file at source as the entry name (deflate, default level). False without an open
    // archive, when the entry cannot be opened, the source cannot be read or is empty (the entry then
    // stays, empty), or a write fails.
    bool AddFileToZip(const std::string& source, const std::string& name);
    // Finishes the archive; false without an open archive or when finishing fails.
    bool CloseZipFile();

private:
    void* m_zip = nullptr;  // minizip's handle; null while closed
};

}  // namespace korvane::av
