#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// The project's few calls to the operating system, in one place: POSIX here, Windows where the
// product runs. Everything else goes through Qt and the standard library.
namespace Kol::Platform {

// Whether the stream writes to a terminal (a console on Windows).
bool IsTerminal(std::FILE* stream);

// A shared library opened at run time, the way the host opens its plug-ins. Open gives null on
// failure and LibraryError says why; Close gives false on failure.
void* OpenLibrary(const std::string& path);
bool CloseLibrary(void* library);
// Whether the library at path is in the process now, without loading it.
bool IsLibraryLoaded(const std::string& path);
std::string LibraryError();

// The identity of a file: its device and its number there (the volume serial number and file
// index on Windows). Two paths of equal identity are one file, hard links included. The path is as
// the system's file functions take it: its bytes on POSIX (QFile::encodeName), UTF-8 on Windows;
// links are followed. Empty when the file does not exist or cannot be examined.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity& other) const { return device == other.device && file == other.file; }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};
std::optional<FileIdentity> IdentityOf(const std::string& path);

// Swaps two entries of one folder in one step (two folders, typically), where the system and its
// file system can (Linux's renameat2 with RENAME_EXCHANGE): NotSupported means that nothing was
// done and the caller must swap by two renames; Failed that nothing was done for another reason.
enum class Exchange { Done, NotSupported, Failed };
Exchange ExchangePaths(const std::string& first, const std::string& second);

// Lowers the process's file size limit while it lives, so that writes past it fail (for root too,
// unlike a read-only directory); they fail with an error rather than a signal. Where the system
// has no such limit (Windows), Active() is false and nothing changes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool Active() const { return active; }

private:
    bool active = false;
    [[maybe_unused]] std::uint64_t previousSoft = 0;
    [[maybe_unused]] void (*previousHandler)(int) = nullptr;
};

} // namespace Kol::Platform
