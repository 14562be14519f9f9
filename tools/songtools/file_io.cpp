/*
 * Reads inputs whole and writes regular files so that a failed or interrupted command leaves the
 * old contents in place. openOutput picks a stream or a temporary file beside the target, the
 * caller writes to out.file, and commitOutput or abandonOutput ends it. Temporary files and new
 * folders are also entered in the fixed slots table, which the signal handler and finishOutputs
 * walk to remove them. The main code changes a slot in step with the disk, holding signals off
 * where the two could disagree. startCommand comes first, since it installs the handler and
 * prepares its messages.
 */
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zorvi {
namespace {

#if defined(_WIN32)
using StatRecord = struct _stat64;
int statPath(const char* path, StatRecord* st) { return _stat64(path, st); }
int processId() { return _getpid(); }
bool isFolder(const StatRecord& st) { return (st.st_mode & _S_IFMT) == _S_IFDIR; }
bool isRegular(const StatRecord& st) { return (st.st_mode & _S_IFMT) == _S_IFREG; }
bool isStreamNode(const StatRecord& st) { return (st.st_mode & _S_IFMT) == _S_IFCHR; }
#else
using StatRecord = struct stat;
int statPath(const char* path, StatRecord* st) { return stat(path, st); }
int processId() { return getpid(); }
bool isFolder(const StatRecord& st) { return S_ISDIR(st.st_mode); }
bool isRegular(const StatRecord& st) { return S_ISREG(st.st_mode); }
bool isStreamNode(const StatRecord& st) { return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode); }
#endif

std::string command = "zorvi";

// The interruption handling's view of the outputs: temporary files to remove
// and folders to remove when empty. Written by the main code, read by the
// signal handler, so only fixed storage and flags set after the path.
constexpr int kSlots = 64;
// Includes the closing zero, so the longest path a slot takes is 4095 bytes.
constexpr size_t kSlotPath = 4096;
// kReserved keeps a slot from being taken twice while its file or folder does not exist yet;
// removeSlots passes over it. kFree must stay 0, because the static table starts out zeroed.
enum SlotState : int { kFree = 0, kReserved, kTemporary, kFolder };
struct Slot {
    volatile std::sig_atomic_t state;
    char path[kSlotPath];
};
Slot slots[kSlots];
// Filled by startCommand, because the handler must not format text itself.
char interruptedLine[2][256];  // SIGINT, SIGTERM

// Holds off SIGINT and SIGTERM while a file or folder comes into being or
// goes and its slot changes with it, so the handler never sees one without
// the other. (Windows runs its handler on a thread of its own and has no
// such mask; there the slot is marked just after the change.)
struct InterruptsHeld {
#if defined(_WIN32)
    InterruptsHeld() {}
#else
    // The mask as it was before, so the destructor does not unblock a signal that was already
    // blocked.
    sigset_t before;
    InterruptsHeld() {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGTERM);
        sigprocmask(SIG_BLOCK, &held, &before);
    }
    ~InterruptsHeld() { sigprocmask(SIG_SETMASK, &before, nullptr); }
#endif
};

// Returns -1 when the path is too long or all 64 slots are taken. The path is copied before the
// state changes, so a slot that is not free has a complete path.
int reserveSlot(const std::string& path) {
    if (path.size() >= kSlotPath) return -1;
    for (int i = 0; i < kSlots; ++i) {
        if (slots[i].state != kFree) continue;
        std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
        slots[i].state = kReserved;
        return i;
    }
    return -1;
}

// Frees the entry only and leaves the disk alone. Setting the caller's index to -1 makes a second
// release do nothing.
void releaseSlot(int& slot) {
    if (slot >= 0) slots[slot].state = kFree;
    slot = -1;
}

// Safe in the signal handler: plain system calls on fixed storage.
void removeSlots(bool folders) {
    for (Slot& s : slots) {
        if (s.state != kTemporary) continue;
#if defined(_WIN32)
        _unlink(s.path);
#else
        unlink(s.path);
#endif
        s.state = kFree;
    }
    // A folder goes once the folders made inside it have gone.
    for (bool removed = folders; removed;) {
        // Passes repeat until one removes nothing. With "a" in slot 0 and "a/b" in slot 1, the
        // first pass fails on "a" and removes "a/b", the second removes "a", and the third ends
        // the loop.
        removed = false;
        for (Slot& s : slots) {
            if (s.state != kFolder) continue;
#if defined(_WIN32)
            const bool gone = _rmdir(s.path) == 0;
#else
            const bool gone = rmdir(s.path) == 0;
#endif
            if (gone) {
                s.state = kFree;
                removed = true;
            }
        }
    }
    // Folders that still hold something stay on disk and are forgotten.
    for (Slot& s : slots) {
        if (s.state == kFolder) s.state = kFree;
    }
}

extern "C" void onInterrupt(int signal) {
    removeSlots(true);
    const char* line = interruptedLine[signal == SIGINT ? 0 : 1];
#if defined(_WIN32)
    _write(2, line, unsigned(std::strlen(line)));
#else
    ssize_t ignored = write(2, line, std::strlen(line));
    (void)ignored;
#endif
    // _exit skips the flushing of stdio buffers and the exit handlers, which must not run inside a
    // signal handler. The code is 130 for SIGINT (2) and 143 for SIGTERM (15).
    _exit(128 + signal);
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

std::string writeError(const std::string& path, const std::string& why) {
    return "cannot write " + quoted(path) + ": " + why;
}

std::string systemError() { return std::strerror(errno); }

#if !defined(_WIN32)
// The name a path finally stands for. An existing file's real path; for a
// name that does not exist, the end of its chain of symbolic links (a
// dangling link is written through to its target).
bool resolveLinks(const std::string& path, bool exists, std::string& resolved, std::string& error) {
    if (exists) {
        // Given a null buffer, realpath allocates the result, which is freed below once copied.
        char* real = realpath(path.c_str(), nullptr);
        if (real == nullptr) {
            error = writeError(path, systemError());
            return false;
        }
        resolved = real;
        std::free(real);
        return true;
    }
    std::string at = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        // A name that cannot be examined ends the chain just as a name that is no link does;
        // creating the temporary file then reports what is wrong with it.
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            resolved = at;
            return true;
        }
        std::vector<char> target(4096);
        const ssize_t n = readlink(at.c_str(), target.data(), target.size());
        // readlink cuts a long target short without an error, so a completely filled buffer counts
        // as a failure.
        if (n < 0 || size_t(n) >= target.size()) {
            error = writeError(path, "cannot read the symbolic link");
            return false;
        }
        const std::filesystem::path next(std::string(target.data(), size_t(n)));
        // A relative target counts from the link's own folder: "out/a" pointing to "b" gives
        // "out/b".
        at = next.is_absolute() ? next.string() : (std::filesystem::path(at).parent_path() / next).string();
    }
    error = writeError(path, std::strerror(ELOOP));
    return false;
}

// The device and inode together identify a file, whatever name or descriptor it was reached by.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
#endif

// Standard output is a stream even when it is a file: the writer never goes
// back in it (the shell may have opened it to append, or written before).
void useStdout(OutputFile& out) {
    out.stream = true;
    out.toStdout = true;
    out.file = stdout;
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

// Creates the temporary file next to finalPath, with the mode of the file it
// will replace (or the usual mode of a new file).
bool createTemporary(OutputFile& out, bool replacing, const StatRecord& existing, std::string& error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        // For "song.wav" in process 1234 the names tried are "song.wav.partial-1234", then
        // "song.wav.partial-1234-1" and so on up to "-99". Being in the same folder lets
        // commitOutput rename it without crossing file systems.
        std::string name = out.finalPath + ".partial-" + std::to_string(processId());
        if (attempt > 0) {
            name += '-';
            name += std::to_string(attempt);
        }
        // Lives for one attempt, so a signal that arrived meanwhile is delivered between attempts
        // or on return.
        const InterruptsHeld held;
        // Taken before the file is created, so no temporary file comes into being that the handler
        // could not remove.
        const int slot = reserveSlot(name);
        if (slot < 0) {
            error = writeError(out.path, "too many outputs, or a name too long");
            return false;
        }
#if defined(_WIN32)
        const int fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        // O_EXCL makes the call fail on a name already taken, even by a link, instead of opening
        // someone else's file.
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
        if (fd < 0) {
            const int why = errno;
            int unused = slot;
            releaseSlot(unused);
            // Only a taken name is worth another attempt; other errors would come back with the
            // next name too.
            if (why == EEXIST) continue;
            error = writeError(out.path, std::strerror(why));
            return false;
        }
        // From here an interruption deletes the file.
        slots[slot].state = kTemporary;
#if !defined(_WIN32)
        // The mode given to open is cut down by the umask; fchmod sets the old file's permission
        // bits exactly. A failure here is not treated as an error.
        if (replacing) fchmod(fd, existing.st_mode & 07777);
#else
        (void)replacing;
        (void)existing;
#endif
        out.file = fdopen(fd, "wb");
        if (out.file == nullptr) {
            error = writeError(out.path, systemError());
#if defined(_WIN32)
            _close(fd);
#else
            close(fd);
#endif
            // The file goes before its slot is freed, both still under the held signals.
            std::remove(name.c_str());
            int unused = slot;
            releaseSlot(unused);
            return false;
        }
        out.temporary = name;
        out.slot = slot;
        out.seekable = true;
        return true;
    }
    error = writeError(out.path, "no free temporary name beside it");
    return false;
}

}  // namespace

void startCommand(const std::string& name) {
    command = name;
    const char* signals[2] = {"SIGINT", "SIGTERM"};
    for (int i = 0; i < 2; ++i) {
        // snprintf cuts an overlong command name to fit, so the handler's strlen finds a closing
        // zero.
        std::snprintf(interruptedLine[i], sizeof interruptedLine[i], "%s: interrupted by %s\n", name.c_str(),
                      signals[i]);
    }
#if defined(_WIN32)
    for (int sig : {SIGINT, SIGTERM}) {
        // signal can only tell the earlier setting by replacing it, so an ignored signal is put
        // back afterwards.
        if (std::signal(sig, onInterrupt) == SIG_IGN) std::signal(sig, SIG_IGN);
    }
#else
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // Each handler run blocks both signals, so a SIGTERM cannot break into the cleanup for a
    // SIGINT, or the reverse.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    // A signal the caller had ignored (as for a job started with nohup) stays ignored.
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction before;
        if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
    }
    // Writing to a closed pipe now fails with EPIPE, which fwrite, fflush or fclose passes on to
    // the usual error messages.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

const std::string& commandName() { return command; }

// Returning the code lets a caller report and leave in one statement.
int reportFailure(int code, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", command.c_str(), message.c_str());
    return code;
}

void reportWarning(const std::string& message) {
    std::fprintf(stderr, "%s: warning: %s\n", command.c_str(), message.c_str());
}

// On a failure after opening, bytes may hold the part read so far; when the file cannot be opened,
// it keeps its old contents.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    const bool fromStdin = path == "-";
    StatRecord st{};
    // On POSIX systems fopen can open a folder for reading and only the first read fails, so the
    // clearer message has to come from here.
    if (!fromStdin && statPath(path.c_str(), &st) == 0 && isFolder(st)) {
        error = "cannot read " + quoted(path) + ": it is a folder";
        return false;
    }
#if defined(_WIN32)
    if (fromStdin) _setmode(_fileno(stdin), _O_BINARY);
#endif
    std::FILE* f = fromStdin ? stdin : std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = "cannot read " + quoted(path) + ": " + systemError();
        return false;
    }
    bytes.clear();
    uint8_t buffer[65536];
    size_t n = 0;
    bool tooLarge = false;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        // Checked before the block is added, so bytes never grows past the limit; a file of
        // exactly 256 MiB passes.
        if (bytes.size() + n > kMaxInputBytes) {
            tooLarge = true;
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    const bool failed = std::ferror(f) != 0;
    // Taken before fclose, which may change errno.
    const std::string why = failed ? systemError() : "";
    if (!fromStdin) std::fclose(f);
    if (tooLarge) {
        error = "cannot read " + quoted(path) + ": larger than any input of these tools (256 MiB)";
        return false;
    }
    if (failed) {
        error = "cannot read " + quoted(path) + ": " + why;
        return false;
    }
    return true;
}

bool openOutput(OutputFile& out, const std::string& path, std::string& error) {
    out = OutputFile{};
    out.path = path;
    if (path.empty()) {
        error = "cannot write an output without a name";
        return false;
    }
    if (path == "-") {
        useStdout(out);
        return true;
    }
    StatRecord st{};
    const bool exists = statPath(path.c_str(), &st) == 0;
    // ENOENT means a new file, or a link whose target is missing, since stat follows links;
    // resolveLinks sorts out the two.
    if (!exists && errno != ENOENT) {
        error = writeError(path, systemError());
        return false;
    }
    if (exists) {
#if !defined(_WIN32)
        struct stat standardOutput;
        // Must come before the regular-file case: with output redirected to this same file, a
        // rename would leave standard output writing to the replaced one.
        if (fstat(1, &standardOutput) == 0 && sameFile(st, standardOutput)) {
            useStdout(out);
            return true;
        }
#endif
        if (isFolder(st)) {
            error = writeError(path, "it is a folder");
            return false;
        }
        if (isStreamNode(st)) {
            // A stream gets no slot and no temporary name, so a later failure closes it and
            // removes nothing.
            out.file = std::fopen(path.c_str(), "wb");
            if (out.file == nullptr) {
                error = writeError(path, systemError());
                return false;
            }
            out.finalPath = path;
            out.stream = true;
            return true;
        }
        if (!isRegular(st)) {
            error = writeError(path, "it is not a regular file, a FIFO or a character device");
            return false;
        }
    }
#if defined(_WIN32)
    out.finalPath = path;
#else
    if (!resolveLinks(path, exists, out.finalPath, error)) return false;
#endif
    return createTemporary(out, exists, st, error);
}

bool commitOutput(OutputFile& out, std::string& error) {
    if (out.file == nullptr) {
        error = writeError(out.path, "not open");
        return false;
    }
    // ferror also catches a write that failed earlier and that the caller did not check.
    bool ok = std::fflush(out.file) == 0 && std::ferror(out.file) == 0;
    std::string why = ok ? "" : systemError();
    if (out.toStdout) {
        // Standard output is flushed but not closed, since it is not this output's to close.
        out.file = nullptr;
        if (!ok) error = writeError(out.path, why);
        return ok;
    }
#if !defined(_WIN32)
    // The new contents reach the disk before they replace the old ones.
    if (ok && !out.stream && fsync(fileno(out.file)) != 0 && errno != EINVAL) {
        // EINVAL is let through above: it is what fsync gives for a file that does not support
        // syncing.
        ok = false;
        why = systemError();
    }
#endif
    // Closes even after an earlier failure, but keeps the first reason for the message.
    if (std::fclose(out.file) != 0 && ok) {
        ok = false;
        why = systemError();
    }
    out.file = nullptr;
    // After the rename the temporary name no longer exists, so the rename and the release of the
    // slot must look like one step to the handler.
    const InterruptsHeld held;
    if (ok && !out.stream) {
#if defined(_WIN32)
        ok = MoveFileExA(out.temporary.c_str(), out.finalPath.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
        if (!ok) why = "cannot replace the file (error " + std::to_string(GetLastError()) + ")";
#else
        ok = std::rename(out.temporary.c_str(), out.finalPath.c_str()) == 0;
        if (!ok) why = systemError();
#endif
    }
    if (!ok) {
        if (!out.stream) std::remove(out.temporary.c_str());
        error = writeError(out.path, why);
    }
    releaseSlot(out.slot);
    return ok;
}

// Also fits an output that failed to open or was already committed. A commit leaves the temporary
// name in place, and it is the slot of -1 that stops a second removal.
void abandonOutput(OutputFile& out) {
    if (out.file != nullptr && !out.toStdout) std::fclose(out.file);
    out.file = nullptr;
    if (!out.temporary.empty() && out.slot >= 0) std::remove(out.temporary.c_str());
    releaseSlot(out.slot);
}

bool makeOutputFolder(const std::string& path, std::string& error) {
    namespace fs = std::filesystem;
    std::vector<fs::path> missing;
    std::error_code ec;
    // Climbs from the folder to the nearest existing ancestor. For "a/b/c" with only "a" present,
    // missing becomes "a/b/c", "a/b".
    for (fs::path p = fs::path(path); !p.empty(); p = p.parent_path()) {
        const fs::file_status status = fs::status(p, ec);
        if (fs::exists(status)) {
            if (!fs::is_directory(status)) {
                error =
                    "cannot make the folder " + quoted(path) + ": " + quoted(p.string()) + " is not a folder";
                return false;
            }
            break;
        }
        missing.push_back(p);
        // A root is its own parent, so without this the climb would not end.
        if (p == p.parent_path()) break;
    }
    // Backwards, because a parent must exist before its child can be made.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const InterruptsHeld held;
        const int slot = reserveSlot(it->string());
        if (!fs::create_directory(*it, ec) && ec) {
            int unused = slot;
            releaseSlot(unused);
            error = "cannot make the folder " + quoted(path) + ": " + ec.message();
            return false;
        }
        // With no slot left the folder is still made, but it then stays after a failure.
        if (slot >= 0) slots[slot].state = kFolder;
    }
    return true;
}

void finishOutputs(bool succeeded) {
    if (!succeeded) {
        removeSlots(true);
        return;
    }
    // Temporary slots are left alone here; they belong to outputs not yet committed or abandoned.
    for (Slot& s : slots) {
        if (s.state == kFolder) s.state = kFree;
    }
}

bool writeWholeFile(const std::string& path, const void* bytes, size_t size, std::string& error) {
    OutputFile out;
    if (!openOutput(out, path, error)) return false;
    // A size of 0 passes, since fwrite then returns 0, and an empty file is committed.
    if (std::fwrite(bytes, 1, size, out.file) != size) {
        error = writeError(path, systemError());
        abandonOutput(out);
        return false;
    }
    return commitOutput(out, error);
}

}  // namespace zorvi
