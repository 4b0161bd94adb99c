// The database engine component: the small set of operations that the main program and the
// compactor use on the catalogue. The engine lives in its own library (libvtdao.so in the
// system folder), registered by regsvr32 and created by class id through the component layer.
// Texts are bytes: field values keep exactly the bytes that were stored.
#pragma once

#include "outside/com/com.h"
#include "outside/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vt::dao {

// Identity of the engine component.
inline const com::Guid CLSID_DBEngine = com::guid("{6E2A31C4-8B1D-4F57-9C3E-5A7D0B4E2F10}");
inline const com::Guid IID_IDBEngine = com::guid("{6E2A31C5-8B1D-4F57-9C3E-5A7D0B4E2F10}");
inline constexpr std::string_view kEngineProgId = "Vantora.DBEngine";
// File name of the engine library in the system folder.
inline constexpr std::string_view kEngineLibrary = "libvtdao.so";

// Error codes of the engine's failures (Error::code), numbered as the classic desktop engine
// numbers them.
inline constexpr int kErrFileNotFound = 3024;       // the database file does not exist
inline constexpr int kErrWrongPassword = 3031;      // the password does not open the file
inline constexpr int kErrFileInUse = 3045;          // another process has the file open
inline constexpr int kErrNoPermission = 3051;       // the file or its folder cannot be written
inline constexpr int kErrUnrecognizedFormat = 3343; // not a database of this engine, or damaged

// A field value: null (an empty text field reads as null), a whole number, or text bytes.
struct Value {
    std::variant<std::monostate, std::int64_t, std::string> v;

    Value() = default;
    Value(std::int64_t n) : v(n) {}
    Value(int n) : v(std::int64_t{n}) {}
    Value(std::string s) : v(std::move(s)) {}
    Value(const char* s) : v(std::string(s)) {}

    bool isNull() const { return v.index() == 0; }
    bool isNumber() const { return v.index() == 1; }
    bool isText() const { return v.index() == 2; }
    // The text; null reads as "", a number as its decimal form.
    std::string text() const {
        if (isText())
            return std::get<2>(v);
        if (isNumber())
            return std::to_string(std::get<1>(v));
        return {};
    }
    // The number; null reads as 0, a text as its leading decimal number (0 when none).
    std::int64_t number() const;
};

// The two kinds of record set the system uses.
enum class RecordsetType {
    Dynaset = 2,  // updatable
    Snapshot = 4, // read only
};

// Opaque position of a row in a record set.
using Bookmark = std::int64_t;

// A navigable set of rows in the statement's order, positioned on the first row (or at end
// when empty). Closing (or destroying) a writable set stores the database to disk.
class Recordset {
public:
    virtual ~Recordset() = default;
    // True when positioned past the last row (at once for an empty set).
    virtual bool eof() const = 0;
    // Advances one row.
    virtual Status moveNext() = 0;
    // Number of rows in the set.
    virtual long recordCount() const = 0;
    // Positions on the first row that matches criteria such as "LinkStart = 11" or
    // "LinkStart = 11 AND FileID = 3"; noMatch() tells whether one was found.
    virtual Status findFirst(std::string_view criteria) = 0;
    virtual bool noMatch() const = 0;
    // Starts a new row; its counter key is assigned when update() stores it.
    virtual Status addNew() = 0;
    // Starts changing the current row.
    virtual Status edit() = 0;
    // Stores the added or edited row at once.
    virtual Status update() = 0;
    // Removes the current row.
    virtual Status deleteCurrent() = 0;
    // The row stored last, and moving onto a row by bookmark.
    virtual Bookmark lastModified() const = 0;
    virtual Status setBookmark(Bookmark bookmark) = 0;
    // Reads a field of the current row (or of the row being added or edited).
    virtual Result<Value> field(std::string_view name) const = 0;
    // Assigns a field of the row being added or edited; takes effect on update().
    virtual Status setField(std::string_view name, Value value) = 0;
    // Releases the set; a writable set's changes reach the disk here at the latest.
    virtual Status close() = 0;
};

// An open database. Closing (or destroying) it stores it to disk and releases its lock.
class Database {
public:
    virtual ~Database() = default;
    // Opens a record set over one of the catalogue's statements; any other statement fails
    // with an error that names it.
    virtual Result<std::unique_ptr<Recordset>> openRecordset(std::string_view sql,
                                                             RecordsetType type) = 0;
    virtual Status close() = 0;
};

// The engine itself.
class IDBEngine : public com::IUnknown {
public:
    // Opens a database file. connect is "; pwd=" or ";pwd=" followed by the password.
    virtual Result<std::unique_ptr<Database>> openDatabase(std::string_view path, bool exclusive,
                                                           bool readOnly,
                                                           std::string_view connect) = 0;
    // Compacts source into a new file at destination; the source is left untouched.
    // srcLocale carries ";pwd=" followed by the password; a ";pwd=" in dstLocale gives the
    // copy that new password (else the copy keeps the source's).
    virtual Status compactDatabase(std::string_view source, std::string_view destination,
                                   std::string_view dstLocale, std::optional<int> options,
                                   std::string_view srcLocale) = 0;
};

} // namespace vt::dao
