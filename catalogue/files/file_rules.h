// The file manager's rules as pure functions over catalogue rows: the lines of the file list,
// the proposals of the publishing editor, the address that saving stores, the checks of a
// remote address. No Qt, no catalogue access; the window parts beside this header use them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::files {

// The file kinds kept in Main.WithLinks.
enum Kind : int { PageWithLinks = 0, Upload = 1, Download = 2 };

// One row of Main as the file manager reads it (texts are bytes as stored).
struct MainRow {
    std::int64_t fileId = 0;
    std::string fileName;
    int kind = PageWithLinks;
    std::string filePart; // page text (kind 0) or local path (kinds 1 and 2)
    std::string webSite, ftpSite, usName, password, ftpSubdir;
};

// The publishing values of the last published file met while the list was filled (the
// address replaced by a later download file's own address). Empty texts until one is met.
struct LastPublishing {
    std::string ftpSite, webSite, usName, password;
};

// The line of a file in the refreshed list; updates the last publishing values as the row
// is met.
std::string listLine(const MainRow& row, LastPublishing& last);

// The line of a file right after it was added (kind 2 with its remote address).
std::string addedLine(int kind, std::string_view fullPath, std::string_view remoteAddress);

// What the publishing editor's boxes show when it opens.
struct EditorBoxes {
    std::string ftpSite;   // Text1
    std::string webSite;   // Text8
    std::string usName;    // Text2
    std::string password;  // Text3
    std::string ftpSubdir; // Text11
    friend bool operator==(const EditorBoxes&, const EditorBoxes&) = default;
};

// The row's own values when it has an FTP server, else proposals from the last published file
// ("ftp." and "http://" when none; a download file proposes its own address).
EditorBoxes editorBoxes(const MainRow& row, const LastPublishing& last);

// The WebSite that "OK" stores from the address box: as typed for a download file; unchanged
// for an empty box; the file name appended to an address ending in "/"; as typed when the
// part after the last "/" names a file (holds a "."); else "/" and the file name appended.
std::string webSiteToStore(std::string_view typed, std::string_view fileName, int kind,
                           std::string_view current);

// The file name proposed for a remote address: the part after its last "/" (the whole address
// when it has none).
std::string proposedFileName(std::string_view address);

// The outcome of asking for a remote address.
enum class AddressVerdict {
    Ok,
    Nothing, // cancelled, empty or still the proposed "http://www.": nothing is added
    Invalid, // spaces, a user name before the host, or not an http:// or https:// address with
             // a host
};
AddressVerdict checkRemoteAddress(const std::optional<std::string>& answer);
// The message for an address the check refuses.
inline constexpr std::string_view kBadRemoteAddress =
    "the address of the remote file must begin with http:// or https:// and a host name, "
    "without spaces or a user name.";

// The "Action:" text of a kind.
std::string_view actionText(int kind);
// The help text above the FTP boxes (kinds 0 and 1) or the download location (kind 2).
std::string_view helpText(int kind);
// The state texts of the list.
inline constexpr std::string_view kNotPublished = "   ( Not Published )";

} // namespace vt::files
