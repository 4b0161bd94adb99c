// The file manager's catalogue work, without windows: reading a Main row, reading a chosen
// file, adding a file's row and saving its publishing information. The file manager window
// and the catalogue command line both write through these, so they write the same rows.
#pragma once

#include "catalogue/files/file_rules.h"
#include "outside/dao/dao.h"
#include "outside/result.h"

#include <cstdint>
#include <string>

namespace vt::files {

// A number field's value (a text reads as its leading decimal number).
std::int64_t numberOf(const dao::Value& value);

// Reads the Main row the set stands on.
Result<MainRow> readMainRow(const dao::Recordset& set);
// Reads the Main row with the key fileId; fails when there is none.
Result<MainRow> readFileRow(dao::Database& catalogue, std::int64_t fileId);

// Reads a chosen file whole, as adding it reads it: a folder is refused; a download location
// that does not exist yet becomes an empty file (it must be writable, as changed content will
// be saved there); a file of the other kinds must exist and be readable.
Result<std::string> readChosenFile(int kind, const std::string& fullPath);

// The Main row that adding a file stores: the page text (kind 0) or the full path, the remote
// address (kind 2) and the kind.
MainRow addedRow(int kind, const std::string& fullPath, const std::string& fileName,
                 const std::string& content, const std::string& remoteAddress);

// Appends row to an open writable set of "Select * from Main" (FileName, WithLinks, FilePart,
// WebSite, FTPsite, UsName, Password, FTPsubdir; empty texts are the defaults) and reads back
// the key the engine gave it. stored tells whether the row reached the set even when reading
// its key failed.
Result<std::int64_t> appendMainRow(dao::Recordset& set, const MainRow& row, bool& stored);

// What adding a file came to: the new key (-1 when unknown) and whether the row was stored.
struct Added {
    Status status;
    bool stored = false;
    std::int64_t fileId = -1;
};
// Adds a file's row through "Select * from Main" and closes the set (which stores it).
Added addFileRow(dao::Database& catalogue, const MainRow& row);

// The publishing editor's boxes as "OK" stores them.
struct Publishing {
    std::string ftpSite, address, usName, password, ftpSubdir;
    std::string location; // a download file's new location; empty keeps the stored one
};
// Saves the publishing information of the file fileId: the five fields, the address as
// webSiteToStore makes it, and a download file's location when one is given. Nothing is
// stored unless every field is assigned and the row is stored. Returns the row as saved.
Result<MainRow> savePublishing(dao::Database& catalogue, std::int64_t fileId,
                               const Publishing& typed);

// Removes the file fileId: its marked links first, so that no FileInfos row is ever left
// without its file, then its Main row.
Status removeFileRows(dao::Database& catalogue, std::int64_t fileId);

} // namespace vt::files
