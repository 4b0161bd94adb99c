// The program-wide values that the main window owns and every part reads and writes through
// Shell::state(). app/ (Form1) holds the one instance; the subsystems, the hidden host forms
// (shell/forms) and the tests use it.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vt {

// Program-wide values, one struct instead of scattered globals.
struct ProgramState {
    // Folders, fixed at start (TempFolder ends with "/").
    QString windowsFolder, tempFolder, startFolder, systemFolder;
    // Address state: written only by address detection and activation.
    QString currentIP, currentHost, lastIP;
    bool isOnline = false;
    bool firstPass = true;
    // Set when firstPass comes from an address change alone (not a start or an activation):
    // that baseline may keep a downloaded copy the server confirms unchanged (a 304).
    bool addressBaseline = false;
    bool form2Loaded = false;
    bool lineDropped = false;
    // Clock synchronisation.
    // gmtDate is the Greenwich date as "yyyy-MM-dd", empty until the first query.
    QString gmtTime, serverLocalTime, gmtDate;
    double gmtOffset = 0;       // fraction of a day
    double clockCorrection = 0; // fraction of a day
    bool hourSyncDone = false, daySyncDone = false, syncRequested = false;
    // Browser launching.
    QString documentType, browserProgram;
    double browserTask = 0;
    // Publishing: confirmed-current flag per Main row of the last cycle, keyed by FileID.
    std::map<std::int64_t, bool> pageCurrent;
    // Change monitor: what was last seen of each file, per FileID: a digest of its bytes and
    // their count (never the bytes themselves), and for a remote file the version the server
    // named (sent back as a conditional request).
    struct SeenFile {
        std::array<unsigned char, 32> digest{};
        std::uint64_t size = 0;
        std::string etag, lastModified;
        friend bool operator==(const SeenFile&, const SeenFile&) = default;
    };
    std::map<std::int64_t, SeenFile> lastContent;
    // The marked-link list loaded at start (MyLink of every FileInfos row, in table order;
    // index 0 holds the first row).
    std::vector<std::string> markedLinks;
};

} // namespace vt
