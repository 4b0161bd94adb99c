// Opening, storing, closing and compacting databases.
#include "outside/dao/engine_impl.h"
#include "outside/dao/forms.h"
#include "outside/safefs/safefs.h"

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace vt::dao::detail {

// Builds the record set over the shared store. A failure comes back through status, not through
// the returned pointer, so the caller checks status before using the set.
std::unique_ptr<Recordset> makeRecordset(std::shared_ptr<Store> store, Table table,
                                         const Query& query, bool updatable, Status& status);

namespace {

// Wraps a path for error messages: /data/cat.db becomes '/data/cat.db'.
std::string quoted(std::string_view path) {
    return "'" + std::string(path) + "'";
}

// A thin handle over a Store shared with every record set it opens, so the in-memory image
// outlives this object while any set still holds the store.
class DatabaseImpl final : public Database {
  public:
    explicit DatabaseImpl(std::shared_ptr<Store> store) : store_(std::move(store)) {}
    // Closing here also saves, but the Status is dropped. A caller that needs to know whether the
    // save worked calls close() before destruction.
    ~DatabaseImpl() override { (void)close(); }

    Result<std::unique_ptr<Recordset>> openRecordset(std::string_view sql,
                                                     RecordsetType type) override {
        // After close() the store has no SQLite handle, so every statement is refused instead of
        // reaching a null database.
        if (!store_->isOpen())
            return fail("the database " + quoted(store_->path) + " is closed");
        // Every refusal names the statement, and the optional why adds the reason after a colon.
        auto unsupported = [&](const std::string& why) {
            return fail("the statement \"" + std::string(sql) +
                        "\" is not supported by the catalogue engine" + why);
        };
        // Only "SELECT * FROM table [WHERE column = number] [ORDER BY column [ASC|DESC]]" parses.
        // Anything else is refused without a reason.
        auto query = parseQuery(sql);
        if (!query)
            return unsupported("");
        auto table = store_->table(query->table);
        if (!table)
            return unsupported(": " + table.error().text);
        // Both optional columns must exist in the table and are rewritten to the schema's own
        // spelling: "linkstart" becomes "LinkStart". The where column must also be a number
        // column, because the condition always compares with a whole number.
        for (auto* column : {&query->whereColumn, &query->orderColumn}) {
            if (!*column)
                continue;
            int i = table->find(**column);
            if (i < 0)
                return unsupported(": no field '" + **column + "' in table " + table->name);
            if (column == &query->whereColumn && !table->columns[i].integer)
                return unsupported(": field '" + **column + "' is not a number field");
            **column = table->columns[i].name;
        }
        Status status;
        // A dynaset on a database opened read-only quietly becomes a read-only set instead of
        // failing.
        bool updatable = type == RecordsetType::Dynaset && !store_->readOnly;
        auto set = makeRecordset(store_, std::move(table.value()), *query, updatable, status);
        if (!status)
            return status.error();
        return set;
    }

    // Store::close is what saves. Calling it a second time finds no handle and succeeds.
    Status close() override { return store_->close(); }

  private:
    std::shared_ptr<Store> store_;
};

// Removes new files that writers killed before their rename left beside path. Called with the
// database locked exclusively, so no live writer of ours is using them.
std::string folderOf(const std::string& path) {
    // Folder part of a path: "cat.db" gives ".", "/cat.db" gives "/", "/a/b/cat.db" gives "/a/b".
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// For /a/cat.db this asks removeTempCopies to look in /a with the prefix ".cat.db.".
void removeLeftovers(const std::string& path) {
    auto slash = path.rfind('/');
    safefs::removeTempCopies(folderOf(path),
                             "." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".");
}

} // namespace

// Lengths are compared first and strncasecmp then covers the whole name. So "FileID" matches
// "fileid" but not "FileIDs", and the first matching column wins.
int Table::find(std::string_view name) const {
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name.size() == name.size() &&
            ::strncasecmp(columns[i].name.c_str(), name.data(), name.size()) == 0)
            return static_cast<int>(i);
    return -1;
}

// Closes SQLite without saving, because only close() stores the image. objectDestroyed balances
// the objectCreated in the constructor.
Store::~Store() {
    if (db)
        sqlite3_close(db);
    com::module::objectDestroyed();
}

Error Store::sqlError(const std::string& what) const {
    return fail(what + " in the database " + quoted(path) + ": " +
                (db ? sqlite3_errmsg(db) : "not open"));
}

// Works in two passes. First it scans every table name and matches without regard to case; on
// several matches the last one scanned is kept. SQLite's own sqlite_ tables are refused. Then
// table_info supplies, per column, the name (column 1), the declared type (column 2) and the
// primary-key position (column 5).
Result<Table> Store::table(std::string_view name) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_schema WHERE type = 'table'", -1, &stmt,
                           nullptr) != SQLITE_OK)
        return sqlError("cannot read the schema");
    Table t;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        auto n = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        if (n && std::strlen(n) == name.size() && ::strncasecmp(n, name.data(), name.size()) == 0)
            t.name = n;
    }
    sqlite3_finalize(stmt);
    if (t.name.empty() || t.name.rfind("sqlite_", 0) == 0)
        return fail("no table '" + std::string(name) + "'");
    // The name comes from the schema itself; quoting keeps it an identifier.
    std::string pragma = "PRAGMA table_info(\"" + t.name + "\")";
    if (sqlite3_prepare_v2(db, pragma.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        return sqlError("cannot read the schema");
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        Column c;
        c.name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
        auto type = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
        // Any declared type containing INT in any case counts as a number: INTEGER, BIGINT, int. A
        // counter is a number column in the first primary-key position.
        c.integer = type && ::strcasestr(type, "INT") != nullptr;
        c.counter = c.integer && sqlite3_column_int(stmt, 5) == 1;
        t.columns.push_back(std::move(c));
    }
    sqlite3_finalize(stmt);
    return t;
}

// With SERIALIZE_NOCOPY SQLite hands out its own buffer when it can. When it cannot, imageOf makes
// a full copy. dirty is cleared only after the file was replaced, so a failed save can be retried.
Status Store::save() {
    if (!dirty || !db)
        return okStatus();
    // The in-memory image is sealed where it lies (no copy); nothing changes it meanwhile.
    sqlite3_int64 size = 0;
    unsigned char* image = sqlite3_serialize(db, "main", &size, SQLITE_SERIALIZE_NOCOPY);
    std::string copy;
    if (!image) {
        auto whole = imageOf(db, path);
        if (!whole)
            return whole.error();
        copy = std::move(whole.value());
    }
    std::string_view view = image ? std::string_view(reinterpret_cast<const char*>(image),
                                                     static_cast<std::size_t>(size))
                                  : std::string_view(copy);
    if (auto st = file.replace(seal(key, view)); !st)
        return st;
    dirty = false;
    return okStatus();
}

// A failed save returns before anything is released, which leaves the database open and still
// dirty. Only after a successful save are the handle closed and the file lock released.
Status Store::close() {
    if (!db)
        return okStatus();
    if (auto st = save(); !st)
        return st;
    sqlite3_close(db);
    db = nullptr;
    file.release();
    return okStatus();
}

// The salt is checked before any memory is taken. The image is then decrypted straight into a
// SQLite-owned buffer of imageSize bytes, asking for at least one byte so an empty image does not
// read as an allocation failure.
Result<sqlite3*> loadImage(std::string_view file, const Key& key, bool readOnly,
                           const std::string& path) {
    if (auto salt = saltOf(file, path); !salt)
        return salt.error();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return fail("not enough memory to open the database " + quoted(path));
    }
    std::size_t size = imageSize(file);
    auto* buffer = static_cast<unsigned char*>(sqlite3_malloc64(size ? size : 1));
    if (!buffer) {
        sqlite3_close(db);
        return fail("not enough memory to open the database " + quoted(path));
    }
    if (auto st = unsealInto(file, key, path, buffer); !st) {
        sqlite3_free(buffer);
        sqlite3_close(db);
        return st.error();
    }
    // FREEONCLOSE gives the buffer to SQLite, which is why the failure paths after the deserialize
    // call only close the database. RESIZEABLE lets changes grow the image.
    unsigned flags = SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE;
    if (readOnly)
        flags |= SQLITE_DESERIALIZE_READONLY;
    auto n = static_cast<sqlite3_int64>(size);
    if (sqlite3_deserialize(db, "main", buffer, n, n, flags) != SQLITE_OK) {
        sqlite3_close(db);
        return fail("the database " + quoted(path) + " is damaged (its content is unreadable)",
                    kErrUnrecognizedFormat);
    }
    // Nothing of the database may reach the disk in the clear: sorts and compaction keep
    // their scratch space in memory, not in temporary files.
    sqlite3_exec(db, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr);
    // A sound image answers a schema query; a damaged one fails here rather than later.
    if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return fail("the database " + quoted(path) + " is damaged (its content is unreadable)",
                    kErrUnrecognizedFormat);
    }
    return db;
}

// Unlike the NOCOPY path in save, flags 0 makes SQLite allocate a fresh copy. That copy is moved
// into a string and SQLite's buffer is freed.
Result<std::string> imageOf(sqlite3* db, const std::string& path) {
    sqlite3_int64 size = 0;
    unsigned char* data = sqlite3_serialize(db, "main", &size, 0);
    if (!data)
        return fail("not enough memory to store the database " + quoted(path));
    std::string image(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    sqlite3_free(data);
    return image;
}

// The order matters. The file is locked first, then the folder is checked and leftovers are
// removed while the lock is held. Then the bytes are read, the key is derived from them and the
// password, and the image is loaded. An early return drops the store before any SQLite handle
// exists.
Result<std::unique_ptr<Database>> openDatabase(std::string_view pathView, bool exclusive,
                                               bool readOnly, std::string_view connect) {
    std::string path(pathView);
    auto store = std::make_shared<Store>();
    store->path = path;
    store->readOnly = readOnly;
    // Writers always hold the file alone: two writers of one image would undo each other.
    auto file = LockedFile::open(path, exclusive || !readOnly);
    if (!file)
        return file.error();
    store->file = std::move(file.value());
    if (!readOnly) {
        // Changes reach the disk as a new file beside this one: find out now, not at close,
        // when that cannot work.
        std::string folder = folderOf(path);
        // Both write and search rights on the folder are needed to create the new file beside the
        // database and rename it. errno here comes from access().
        if (::access(folder.c_str(), W_OK | X_OK) != 0)
            return fail("the database " + quoted(path) +
                            " cannot be opened for changes: its folder is not writable (" +
                            std::strerror(errno) + ")",
                        kErrNoPermission);
        removeLeftovers(path);
    }
    auto bytes = store->file.readAll();
    if (!bytes)
        return bytes.error();
    // keyOf gets the file's bytes as well as the password, so the key depends on the file itself,
    // not on the password alone.
    auto key = keyOf(bytes.value(), passwordOf(connect), path);
    if (!key)
        return key.error();
    store->key = key.value();
    auto db = loadImage(bytes.value(), store->key, readOnly, path);
    bytes = std::string(); // the file's bytes are not needed any more
    if (!db)
        return db.error();
    store->db = db.value();
    return std::unique_ptr<Database>(new DatabaseImpl(std::move(store)));
}

// The source is locked exclusively and loaded writable because VACUUM rewrites the in-memory
// image. The file on disk is never written. The lock lasts until this function returns.
Status compactDatabase(std::string_view sourceView, std::string_view destinationView,
                       std::string_view dstLocale, std::string_view srcLocale) {
    std::string source(sourceView), destination(destinationView);
    auto file = LockedFile::open(source, true);
    if (!file)
        return file.error();
    auto bytes = file->readAll();
    if (!bytes)
        return bytes.error();
    auto key = keyOf(bytes.value(), passwordOf(srcLocale), source);
    if (!key)
        return key.error();
    auto db = loadImage(bytes.value(), key.value(), false, source);
    bytes = std::string();
    if (!db)
        return db.error();
    // A password in the destination's locale gives the copy a new key (and salt).
    if (auto newPassword = passwordIn(dstLocale)) {
        auto fresh = deriveKey(*newPassword);
        if (!fresh) {
            sqlite3_close(db.value());
            return fresh.error();
        }
        key = fresh.value();
    }
    // VACUUM rebuilds the image without unused pages. temp_store = MEMORY, set in loadImage, keeps
    // its scratch space off the disk.
    if (sqlite3_exec(db.value(), "VACUUM", nullptr, nullptr, nullptr) != SQLITE_OK) {
        Error e = fail("cannot compact the database " + quoted(source) + ": " +
                       sqlite3_errmsg(db.value()));
        sqlite3_close(db.value());
        return e;
    }
    sqlite3_int64 size = 0;
    // As in Store::save: SQLite's own buffer when possible, otherwise a full copy. Each failure
    // path closes the database first.
    unsigned char* image = sqlite3_serialize(db.value(), "main", &size, SQLITE_SERIALIZE_NOCOPY);
    std::string sealed;
    if (image) {
        sealed = seal(key.value(), std::string_view(reinterpret_cast<const char*>(image),
                                                    static_cast<std::size_t>(size)));
    } else if (auto whole = imageOf(db.value(), source)) {
        sealed = seal(key.value(), whole.value());
    } else {
        sqlite3_close(db.value());
        return whole.error();
    }
    sqlite3_close(db.value());
    // The source stays as it was; the copy is private to the user.
    return writeNewFile(destination, sealed, 0600);
}

} // namespace vt::dao::detail
