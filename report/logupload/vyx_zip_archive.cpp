/*
 * Writes one zip archive at a time through minizip, with m_zip carrying the open handle from
 * creation to closing. Each added file is streamed into an entry of its own, which is opened
 * before the source is looked at.
 */
#include "report/logupload/vyx_zip_archive.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <cstdio>
#include <memory>

namespace korvane::av {

VyxZipArchive::~VyxZipArchive() {
    CloseZipFile();
}

bool VyxZipArchive::CreateZipFile(const std::string& path) {
    CloseZipFile();
    m_zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    return m_zip != nullptr;
}

bool VyxZipArchive::AddFileToZip(const std::string& source, const std::string& name) {
    if (!m_zip) return false;
    zip_fileinfo info{};  // no time, no attributes
    if (zipOpenNewFileInZip(m_zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION) != ZIP_OK)
        return false;
    bool ok = false;
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> in(std::fopen(source.c_str(), "rb"));
    // Seeking to the end gives the size, so an empty source is refused before any copying.
    if (in && std::fseek(in.get(), 0, SEEK_END) == 0 && std::ftell(in.get()) > 0 &&
        std::fseek(in.get(), 0, SEEK_SET) == 0) {
        char chunk[4096];
        ok = true;
        size_t n = 0;
        while (ok && (n = std::fread(chunk, 1, sizeof chunk, in.get())) > 0)
            ok = zipWriteInFileInZip(m_zip, chunk, static_cast<unsigned>(n)) == ZIP_OK;
        // A zero from fread means either the end or an error, and ferror tells them apart.
        if (std::ferror(in.get())) ok = false;
    }
    // The entry is closed either way, so the archive stays well-formed (an empty entry at worst).
    const bool closed = zipCloseFileInZip(m_zip) == ZIP_OK;
    return ok && closed;
}

bool VyxZipArchive::CloseZipFile() {
    if (!m_zip) return false;
    const int result = zipClose(m_zip, nullptr);
    // Cleared even when zipClose fails, so the destructor cannot close the handle again.
    m_zip = nullptr;
    return result == ZIP_OK;
}

}  // namespace korvane::av
