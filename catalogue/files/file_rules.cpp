/*
 * Pure functions that turn catalogue rows into the file manager's list lines, editor proposals,
 * stored addresses and address checks, with no catalogue or window access. listLine is called once
 * per row while the list fills, and it threads a LastPublishing through the calls so that each
 * published row updates it. editorBoxes later reads that record to propose values for an
 * unpublished file. webSiteToStore and checkRemoteAddress shape and vet what the editor's "OK"
 * saves.
 */
#include "catalogue/files/file_rules.h"

namespace vt::files {
namespace {

// The arrow points left for a download file and right for every other kind; an empty WebSite is
// shown as the "not specified" note.
std::string direction(const MainRow& row) {
    std::string d = row.kind == Download ? "  <-  " : "  ->  ";
    d += row.webSite.empty() ? std::string("( Remote Server not specified )") : row.webSite;
    return d;
}

void remember(const MainRow& row, LastPublishing& last) {
    last.ftpSite = row.ftpSite;
    last.webSite = row.webSite;
    last.usName = row.usName;
    last.password = row.password;
}

} // namespace

std::string listLine(const MainRow& row, LastPublishing& last) {
    std::string line = " ";
    switch (row.kind) {
    case Upload:
        // An upload row without an FTP server is unpublished: it does not update the last
        // publishing values, and its line shows the file name rather than its local path.
        if (row.ftpSite.empty()) {
            // Not published: the direction, then the name, set apart by two blanks.
            line += direction(row) + "  " + row.fileName + std::string(kNotPublished);
        } else {
            remember(row, last);
            line += row.filePart + direction(row);
        }
        break;
    case Download: {
        // Only the address is taken from a download row, so a later download replaces the address
        // but keeps the FTP site, user and password of the last published file.
        last.webSite = row.webSite;
        std::string d = direction(row);
        if (d.ends_with('/'))
            d += row.fileName;
        line += row.filePart + d;
        break;
    }
    default:
        if (row.ftpSite.empty()) {
            line += row.webSite + row.fileName + std::string(kNotPublished);
        } else {
            remember(row, last);
            line += row.fileName + "   ( Published at  " + row.webSite + "  )";
        }
        break;
    }
    return line;
}

std::string addedLine(int kind, std::string_view fullPath, std::string_view remoteAddress) {
    std::string line = " ";
    line += fullPath;
    switch (kind) {
    case Upload:
        line += "  ->  Remote Server not specified";
        break;
    case Download:
        line += "  <-  ";
        line += remoteAddress;
        break;
    default:
        line += "   < Not Published >";
        break;
    }
    return line;
}

EditorBoxes editorBoxes(const MainRow& row, const LastPublishing& last) {
    // A row that has its own FTP server shows all five stored values, FTP subfolder included;
    // otherwise the subfolder box stays empty.
    if (!row.ftpSite.empty())
        return {row.ftpSite, row.webSite, row.usName, row.password, row.ftpSubdir};
    EditorBoxes b;
    b.ftpSite = last.ftpSite.empty() ? "ftp." : last.ftpSite;
    if (row.kind == Download)
        b.webSite = row.webSite;
    else
        b.webSite = last.webSite.empty() ? "http://" : last.webSite;
    b.usName = last.usName;
    b.password = last.password;
    return b;
}

std::string webSiteToStore(std::string_view typed, std::string_view fileName, int kind,
                           std::string_view current) {
    // A download file's address is the remote file itself, so it is stored exactly as typed, even
    // when empty.
    if (kind == Download)
        return std::string(typed);
    if (typed.empty())
        return std::string(current);
    if (typed.ends_with('/'))
        return std::string(typed) + std::string(fileName);
    const std::size_t slash = typed.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? typed : typed.substr(slash + 1);
    if (last.find('.') != std::string_view::npos)
        return std::string(typed);
    return std::string(typed) + "/" + std::string(fileName);
}

std::string proposedFileName(std::string_view address) {
    const std::size_t slash = address.rfind('/');
    return std::string(slash == std::string_view::npos ? address : address.substr(slash + 1));
}

AddressVerdict checkRemoteAddress(const std::optional<std::string>& answer) {
    if (!answer || answer->empty() || *answer == "http://www.")
        return AddressVerdict::Nothing;
    const std::string& a = *answer;
    // Bytes up to and including the blank, and DEL, are refused; bytes from 0x80 up pass, since c
    // is unsigned.
    for (unsigned char c : a)
        if (c <= ' ' || c == 0x7F)
            return AddressVerdict::Invalid;
    // Only the first eight bytes are lower-cased, which is enough to compare the scheme without
    // regard to case.
    std::string lower = a.substr(0, 8);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    // http:// or https://, then a host.
    const std::size_t hostAt = lower.starts_with("http://")    ? 7
                               : lower.starts_with("https://") ? 8
                                                               : 0;
    // A scheme followed by nothing, or by another "/", has no host.
    if (hostAt == 0 || a.size() == hostAt || a[hostAt] == '/')
        return AddressVerdict::Invalid;
    // A user name or password before the host would be kept, shown and logged with the address.
    if (a.substr(hostAt, a.find_first_of("/?#", hostAt) - hostAt).find('@') != std::string::npos)
        return AddressVerdict::Invalid;
    return AddressVerdict::Ok;
}

std::string_view actionText(int kind) {
    switch (kind) {
    case Upload:
        return "When the content of this file changes in your computer, this file will be "
               "automatically uploaded to the URL indicated above.";
    case Download:
        return "When the content of this file changes on the remote server, this file will be "
               "downloaded and saved in the path indicated above.";
    default:
        return "The links that you specify in this file, will be updated with your current IP "
               "address and then the file will be published to the URL indicated above. These "
               "links will always point to your computer.";
    }
}

std::string_view helpText(int kind) {
    if (kind == Download)
        return "\n\n                 Download Location"; // two line breaks
    return "In the box below enter the location where this file will be uploaded.  This is "
           "usualy the  FTP site of your provider (example:  ftp.example.net).  Check the "
           "documentation provided by your ISP if you are not sure.  ";
}

} // namespace vt::files
