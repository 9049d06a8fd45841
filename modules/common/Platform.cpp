/*
 * Implements one set of system helpers twice, for Windows and for POSIX systems, with the
 * preprocessor choosing between them. They cover terminals, shared libraries, file identity,
 * exchanging two paths and a temporary cap on file size. LibraryError reads the system's record of
 * the last failure, so it has to be called right after the library call that failed.
 */
#include "Platform.h"

#if defined(_WIN32)
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#endif

namespace Kol::Platform {

#if defined(_WIN32)

bool IsTerminal(std::FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

void* OpenLibrary(const std::string& path) {
    return reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
}

bool CloseLibrary(void* library) {
    return FreeLibrary(reinterpret_cast<HMODULE>(library)) != 0;
}

bool IsLibraryLoaded(const std::string& path) {
    // Does not raise the library's reference count, so there is nothing to release.
    return GetModuleHandleA(path.c_str()) != nullptr;
}

std::string LibraryError() {
    char text[512] = {};
    // Inserts are ignored because a system message may contain placeholders such as %1 and no
    // arguments are passed for them.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        GetLastError(), 0, text, sizeof text, nullptr);
    return std::string(text, length);
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    // The first call only measures; the length of -1 makes it count the terminator as well.
    const int length = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    if (length <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), length);
    // Backup semantics open folders too; no access is asked for, so a file in use opens as well.
    const HANDLE handle = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const bool ok = GetFileInformationByHandle(handle, &information) != 0;
    CloseHandle(handle);
    if (!ok) {
        return std::nullopt;
    }
    // The two halves form one 64-bit index: high 1 and low 2 give 0x100000002.
    return FileIdentity{information.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) |
                            information.nFileIndexLow};
}

// Windows has no exchange of two folders in one step.
Exchange ExchangePaths(const std::string&, const std::string&) {
    return Exchange::NotSupported;
}

// The limit has no effect on Windows.
FileSizeLimit::FileSizeLimit(std::uint64_t) {}

FileSizeLimit::~FileSizeLimit() = default;

#else

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

void* OpenLibrary(const std::string& path) {
    // RTLD_NOW resolves the symbols at once, so a missing function fails here and not at its first
    // call; RTLD_LOCAL keeps them from libraries loaded later.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

bool CloseLibrary(void* library) {
    return dlclose(library) == 0;
}

bool IsLibraryLoaded(const std::string& path) {
    // RTLD_NOLOAD yields a handle only if the library is already loaded, but that handle counts as
    // a reference, which dlclose gives back.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library != nullptr) {
        dlclose(library);
    }
    return library != nullptr;
}

std::string LibraryError() {
    const char* text = dlerror();
    return text != nullptr ? text : "";
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat status {};
    // stat follows symbolic links, so a link and its target have the same identity.
    if (stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

Exchange ExchangePaths(const std::string& first, const std::string& second) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    if (renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0) {
        return Exchange::Done;
    }
    // Older kernels and file systems without the exchange (some network ones).
    return errno == EINVAL || errno == ENOSYS || errno == ENOTSUP ? Exchange::NotSupported : Exchange::Failed;
#else
    (void)first;
    (void)second;
    return Exchange::NotSupported;
#endif
}

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) {
        return;
    }
    previousSoft = limit.rlim_cur;
    // By default this signal ends the process; ignored, a write past the limit fails with an error
    // instead. It is set before the limit is lowered, so the default action cannot strike in
    // between.
    previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit changes, since an unprivileged process could not raise a lowered hard
    // limit again.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    if (!active) {
        std::signal(SIGXFSZ, previousHandler);
    }
}

FileSizeLimit::~FileSizeLimit() {
    if (active) {
        rlimit limit{};
        // Reads the limits afresh so that the current hard limit is kept. The soft limit is
        // restored before the signal handler, the reverse of the constructor's order.
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(previousSoft);
        setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, previousHandler);
    }
}

#endif

} // namespace Kol::Platform
