// The engine's database and record set over an in-memory SQLite image. Private to the engine.
#pragma once

#include "outside/dao/dao.h"
#include "outside/dao/sealed_file.h"

#include <memory>
#include <sqlite3.h>
#include <vector>

namespace vt::dao::detail {

struct Column {
    std::string name;
    bool integer = false; // a number column; otherwise text bytes
    bool counter = false; // assigned by the engine, never by callers
};

struct Table {
    std::string name;
    std::vector<Column> columns;
    // Index of a column by name (any letter case), or -1.
    int find(std::string_view name) const;
};

// The state one open database shares with its record sets.
struct Store {
    std::string path;
    LockedFile file;
    Key key;
    sqlite3* db = nullptr;
    bool readOnly = false;
    bool dirty = false;

    // Open databases keep the library in use (DllCanUnloadNow).
    Store() { com::module::objectCreated(); }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store();
    bool isOpen() const { return db != nullptr; }
    // The schema of a table by name (any letter case).
    Result<Table> table(std::string_view name);
    // Writes the image to the file when it changed.
    Status save();
    // Saves and releases everything; on a failed save the database stays open.
    Status close();
    Error sqlError(const std::string& what) const;
};

// Decrypts a sealed file's image straight into a new in-memory SQLite database.
Result<sqlite3*> loadImage(std::string_view file, const Key& key, bool readOnly,
                           const std::string& path);
// The serialized image of an in-memory database.
Result<std::string> imageOf(sqlite3* db, const std::string& path);

Result<std::unique_ptr<Database>> openDatabase(std::string_view path, bool exclusive, bool readOnly,
                                               std::string_view connect);
Status compactDatabase(std::string_view source, std::string_view destination,
                       std::string_view dstLocale, std::string_view srcLocale);

} // namespace vt::dao::detail
