#include "file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <process.h>
#define zorviProcessId _getpid
#else
#include <unistd.h>
#define zorviProcessId getpid
#endif

namespace zorvi {

bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = path + ": cannot read (" + std::string(std::strerror(errno)) + ")";
        return false;
    }
    bytes.clear();
    uint8_t buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        if (bytes.size() + n > kMaxInputBytes) {
            std::fclose(f);
            error = path + ": larger than any input of these tools (256 MiB)";
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error = path + ": read error";
        return false;
    }
    return true;
}

bool writeFileAtomically(const std::string& path, const void* bytes, size_t size, std::string& error) {
    std::string temporary = path + ".tmp" + std::to_string(zorviProcessId());
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (f == nullptr) {
        error = path + ": cannot write (" + std::strerror(errno) + ")";
        return false;
    }
    bool ok = std::fwrite(bytes, 1, size, f) == size;
    ok = std::fclose(f) == 0 && ok;
    if (ok) {
#if defined(_WIN32)
        std::remove(path.c_str());  // rename does not replace on Windows
#endif
        ok = std::rename(temporary.c_str(), path.c_str()) == 0;
    }
    if (!ok) {
        error = path + ": cannot write (" + std::strerror(errno) + ")";
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace zorvi
