// The catalogue's two tables, as the build creates them in the shipped empty catalogue. The
// program never creates or alters tables.
#pragma once

namespace vt::catalogue {

// Main: one row per managed file, FileID a counter key that is never reused; the text fields
// default to the empty text. FileInfos: one row per marked link. File names sort without
// regard to letter case.
inline constexpr const char* kSchema = R"sql(
CREATE TABLE Main (
    FileID INTEGER PRIMARY KEY AUTOINCREMENT,
    FileName TEXT COLLATE NOCASE DEFAULT '',
    WithLinks INTEGER DEFAULT 0,
    FilePart TEXT DEFAULT '',
    WebSite TEXT DEFAULT '',
    FTPsite TEXT DEFAULT '',
    UsName TEXT DEFAULT '',
    Password TEXT DEFAULT '',
    FTPsubdir TEXT DEFAULT ''
);
CREATE TABLE FileInfos (
    FileID INTEGER DEFAULT 0,
    LinkStart INTEGER DEFAULT 0,
    LinkEnd INTEGER DEFAULT 0,
    MyLink TEXT DEFAULT ''
);
CREATE INDEX FileInfosByFile ON FileInfos (FileID, LinkStart);
)sql";

} // namespace vt::catalogue
