// What the change monitor keeps of a file: a BLAKE2b digest of its bytes and their count,
// made while the bytes stream past, so that no file is held whole in memory. Local files are
// read only when they are regular files, and never past a ceiling.
#pragma once

#include "shell/shell.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vt::sync {

using Fingerprint = ProgramState::SeenFile; // digest and size (the validators are left empty)

// BLAKE2b-256 over bytes fed in pieces.
class Digest {
  public:
    Digest();
    void update(std::string_view piece);
    Fingerprint finish();

  private:
    alignas(64) unsigned char state_[384];
    std::uint64_t size_ = 0;
};

Fingerprint fingerprint(std::string_view bytes);
// Same bytes: same digest and size (validators are not compared).
bool sameBytes(const Fingerprint& a, const Fingerprint& b);

// How reading a local file ended.
enum class LocalRead {
    Read,    // a regular file, digest made
    Missing, // no such file, or it cannot be opened: reads as no bytes
    NotFile, // a folder, FIFO, device or socket: skipped, never opened
    TooBig,  // larger than the ceiling: skipped
    Failed,  // a read error part-way: skipped
};
struct LocalFile {
    LocalRead outcome = LocalRead::Missing;
    Fingerprint print;
    std::string reason; // why a file was skipped, fit for the log
};

// Reads path as a stream into a digest (pieces of 64 KiB; between pieces `between` runs, e.g.
// the window's events). The path is checked before it is opened: anything but a regular file
// is never opened; the open itself never waits (a FIFO swapped in meanwhile is refused too).
LocalFile readLocalFile(const std::string& path, std::uint64_t ceiling,
                        const std::function<void()>& between = {});

} // namespace vt::sync
