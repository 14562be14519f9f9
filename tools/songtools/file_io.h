// Files for the command-line tools: whole-file reads, outputs that never
// clobber anything and never leave a partial file behind, and the one
// message form and interruption handling every tool shares.
//
// An output is written according to what its name is:
//   - a regular file, or a name not yet taken: a temporary file in the same
//     folder, renamed over the name only when the command succeeds;
//   - a symbolic link: the same for the file it points to; the link stays;
//   - "-", a FIFO, a character device, or the file standard output already
//     writes to: written in place as a stream (nothing to rename or remove);
//   - a folder, or anything else: refused.
//
// Messages are one line on stderr, "zorvi-song render: what went wrong: why".
// Exit codes: 0 done, 1 bad input or a failed read or write, 2 bad usage,
// 130 / 143 interrupted by SIGINT / SIGTERM.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zorvi {

inline constexpr int kExitOk = 0;
inline constexpr int kExitBadInput = 1;
inline constexpr int kExitUsage = 2;

// Files larger than any input of the tools (256 MiB) are refused.
inline constexpr size_t kMaxInputBytes = size_t(256) << 20;

// Names the running command in messages ("zorvi-song render") and installs
// the interruption handling: on SIGINT or SIGTERM the temporary files of the
// outputs still open are removed, folders made for them and still empty are
// removed, one line says the command was interrupted, and the process ends
// with 130 or 143. A broken pipe becomes a write error instead of a signal.
void startCommand(const std::string& name);
const std::string& commandName();

// Prints "COMMAND: message" on stderr and returns code.
int reportFailure(int code, const std::string& message);
// Prints "COMMAND: warning: message" on stderr.
void reportWarning(const std::string& message);

// Reads a whole file ("-" is standard input). Errors read "cannot read
// 'PATH': why".
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

struct OutputFile {
    std::string path;       // as given
    std::string finalPath;  // the file the bytes end up in (a link's target)
    std::string temporary;  // written until commitOutput; empty for a stream
    std::FILE* file = nullptr;
    bool stream = false;    // written in place
    bool seekable = false;  // the writer may go back (a temporary file)
    bool toStdout = false;  // the bytes go to standard output
    int slot = -1;          // entry of the interruption handling
};

// Opens an output as described above; nothing is replaced yet. Errors read
// "cannot write 'PATH': why".
bool openOutput(OutputFile& out, const std::string& path, std::string& error);

// Flushes and closes, then renames the temporary file over the final name.
bool commitOutput(OutputFile& out, std::string& error);

// Closes and removes the temporary file; the final name is left untouched.
void abandonOutput(OutputFile& out);

// Makes a folder for outputs, with its missing parents. Folders made here are
// removed again (when empty) if the command fails or is interrupted.
bool makeOutputFolder(const std::string& path, std::string& error);

// For the command's end: after a failure, removes every temporary file still
// open and every folder makeOutputFolder made that is empty; after success,
// keeps the folders.
void finishOutputs(bool succeeded);

// Whole-file write through openOutput and commitOutput.
bool writeWholeFile(const std::string& path, const void* bytes, size_t size, std::string& error);

}  // namespace zorvi
