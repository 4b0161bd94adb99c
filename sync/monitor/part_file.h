// A download's bytes on their way to the download location: a new file beside the destination
// that replaces it only when the whole download arrived, so a fetch that fails half-way leaves
// the old copy whole. A destination that is a symbolic link is followed only when every link
// on the way and the folder holding it belong to the user; anything else is refused.
#pragma once

#include "outside/result.h"
#include "sync/monitor/fingerprint.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::sync {

// The file a download writes: the destination itself or, through the user's own links, the
// file they lead to. Fails for a link (or a link on the way) that is not the user's or lies in
// a folder that is not the user's.
[[nodiscard]] Result<std::string> downloadTarget(const std::string& destination);

// Removes the part files of downloads still under way in this process (the shutdown's last
// step: the program ends without unwinding the pass that waits for them).
void removeUnfinishedParts();

// Removes what interrupted downloads left beside a download location (the file its links lead
// to): the user's own regular files named like its part files, NAME.vtpart-XXXXXX. Returns the
// paths removed.
std::vector<std::string> removeLeftoverParts(const std::string& destination);

class PartFile {
  public:
    // A new part file beside the target of destination (or, when that folder lets nobody
    // create a file, in fallbackFolder: the copy is then written into the target in place).
    [[nodiscard]] static Result<std::unique_ptr<PartFile>>
    create(const std::string& destination, const std::string& fallbackFolder);
    ~PartFile(); // removes the part file unless committed
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Appends a piece; false when the disk refuses it.
    bool write(std::string_view piece);
    // Closes the part file once the download is complete, so that a pass over many files keeps
    // no descriptor open while it waits for the commit; false when the disk refused.
    bool close();
    // Replaces the target with the part file (flushed to the disk first; the old file's mode
    // kept).
    [[nodiscard]] Status commit();
    const std::string& target() const { return target_; }

  private:
    PartFile() = default;
    int fd_ = -1;
    std::string target_, path_;
    bool inPlace_ = false, committed_ = false, failed_ = false;
};

} // namespace vt::sync
