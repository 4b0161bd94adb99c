// The catalogue as JSON, for export and import:
//
//   {"format": "vantora-catalogue", "version": 1,
//    "files": [{"FileID": 1, "FileName": "index.html", "WithLinks": 0, "FilePart": "<html>...",
//               "WebSite": "...", "FTPsite": "...", "UsName": "...", "Password": "...",
//               "FTPsubdir": "...",
//               "links": [{"LinkStart": 11, "LinkEnd": 15, "MyLink": "http://MY_COMPUTER:80/"}]}]}
//
// Field names are the catalogue's. A text that is not UTF-8 is written as {"base64": "..."}.
// "Password" is left out unless asked for; "FileID" is only for reading (an import gives every
// file a new key). The names that follow the address (names/rules.h) come as "names", their
// secrets left out unless asked for. Pure: no catalogue, no files.
#pragma once

#include "catalogue/files/file_rules.h"
#include "links/links.h"
#include "names/rules.h"
#include "outside/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace vt::catcli {

// One file with its marked links (start, length and MyLink of each FileInfos row).
struct FileEntry {
    files::MainRow row;
    std::vector<links::ListedLink> marks;
};

// The JSON text of the files, indented, ending with a line end.
std::string exportJson(const std::vector<FileEntry>& files, bool withPasswords,
                       const std::vector<names::Name>& names = {});

// Reads and checks a whole import before anything is written: the format and version, each
// file's fields and kind, and each link: it must point at this computer, be one of the links
// the page's scan finds (same position and length), and be listed once. A failure names the
// first fault ("files[1].links[0].MyLink: ...").
Result<std::vector<FileEntry>> parseImport(std::string_view json);
// The import's "names" (none when it has none), checked as a whole; makeId gives an entry
// without an id (or revision) a new one.
Result<std::vector<names::Name>> parseImportNames(std::string_view json,
                                                  const std::function<std::string()>& makeId);

} // namespace vt::catcli
