// The change monitor: each pass uploads the local files (kind 1) whose bytes changed since the
// last pass and saves the remote files (kind 2) whose fetched bytes changed, announcing saves
// through the change notification. What was seen last is kept per catalogue row (FileID), so
// adding or removing a row makes no other row look changed; it is a digest and a size, never the
// bytes, so a pass needs no more memory for large files. Downloads stream into a part file
// beside the download location, which replaces the old copy only once complete.
#pragma once

#include "outside/http/fetch.h"
#include "outside/result.h"
#include "shell/shell.h"
#include "sync/monitor/fingerprint.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vt::sync {

// What the monitor uses beyond the main window.
struct MonitorServices {
    // ReadRemote of Form6: fetches path from host on port 80 into text; true on success.
    std::function<bool(const std::string& host, const std::string& path, std::string& text)>
        readRemote;
    // Streams the remote file at a WebSite address into sink, sending the validators as a
    // conditional request when set (the checked fetch for https://, the bare request or the
    // checked fetch for http://). When empty, readRemote is used and its text fed to the sink.
    std::function<http::Reply(const std::string& webSite, const http::Validators& conditional,
                              const http::Sink& sink)>
        fetchRemote;
    // Local files and downloads larger than this are refused; 0 takes the servers settings'
    // ceiling at each pass.
    std::uint64_t ceiling = 0;
    // Closes Form6 (each fetch gets a fresh socket); may be empty.
    std::function<void()> closeForm6;
    // The publisher's upload of one file (UpdatePage1); fails when nothing reached the server.
    std::function<Status(std::int64_t fileId, int number)> updatePage1;
    // Fills the notification window (time of the save, remote address, local path) and calls
    // its ViewFile.
    std::function<void(const QString& when, const QString& webSite, const QString& localPath)>
        notify;
};

// What a pass does with one entry.
enum class Action { None, Upload, Save };

// The decision for one entry: kind 1 uploads and kind 2 (when fetched) saves when the text
// differs from the last one seen (none seen reads as empty) or on a baseline pass.
Action passAction(std::int64_t kind, bool fetched, const std::optional<std::string>& last,
                  const std::string& text, bool firstPass);
// The same decision on digests.
Action passAction(std::int64_t kind, bool fetched, const std::optional<Fingerprint>& last,
                  const Fingerprint& now, bool firstPass);

// Whether the file a download location leads to (through the user's own links) has exactly the
// bytes last seen (read in pieces, `between` running between them).
bool copyIsLastSeen(const std::string& destination, const Fingerprint& last, std::uint64_t ceiling,
                    const std::function<void()>& between = {});

// Replaces the file at path with exactly bytes (a new file renamed over the old one where the
// folder allows it); the old file stays whole when writing fails.
[[nodiscard]] Status saveCopy(const QString& path, const std::string& bytes);

// Removes the part files that interrupted downloads left beside the catalogue's download
// locations (kind 2), each logged; called once at start.
void removeLeftoverDownloads(dao::Database& catalogue);

class Monitor {
  public:
    Monitor(Shell& shell, MonitorServices services);
    // CheckTextFiles: one pass over the catalogue; re-arms Timer1 at its end.
    void checkTextFiles();

  private:
    Shell& shell_;
    MonitorServices services_;
};

} // namespace vt::sync
