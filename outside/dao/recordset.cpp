// Record sets: the rows of a statement read into memory with their row ids; changes go to the
// in-memory database at once (values bound, never spliced into SQL) and to the row list.
#include "outside/dao/engine_impl.h"
#include "outside/dao/forms.h"

#include <charconv>

namespace vt::dao::detail {

namespace {

// Rows stay in the list after deletion, only flagged, so indices into the list, which serve as
// positions and bookmarks, keep meaning the same row. rowid ties the entry to its database row for
// update, delete and reread.
struct Row {
    sqlite3_int64 rowid = 0;
    std::vector<Value> values;
    bool deleted = false;
};

// Quotes a table or column name from table_ as an SQL identifier; values never pass through here
// and are bound instead.
std::string ident(const std::string& name) {
    return "\"" + name + "\"";
}

// A stored value as callers see it: an empty text reads as null.
Value readColumn(sqlite3_stmt* stmt, int i) {
    // Branches on the storage class of the stored value, not on the column's declared type.
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
        return Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT: {
        // Only a crafted file puts one here. A value that no 64-bit number can hold (out of
        // range, infinite) reads as null; converting it would be undefined.
        const double d = sqlite3_column_double(stmt, i);
        // -2^63 is the smallest int64 and is let in; 2^63 is one past the largest and is kept out.
        // NaN fails both tests and reads as null. 3.7 reads as 3, because the cast truncates.
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return Value(static_cast<std::int64_t>(d));
        return Value();
    }
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        // Text and blobs alike are taken as raw bytes, and the byte count is read after the
        // pointer, as SQLite requires.
        auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
        int n = sqlite3_column_bytes(stmt, i);
        // Zero bytes read as null, so callers cannot tell an empty text from a null.
        if (n == 0)
            return Value();
        return Value(std::string(p, static_cast<std::size_t>(n)));
    }
    default:
        return Value();
    }
}

// A snapshot of the rows matching a query, loaded once. pos_ indexes rows_, and equals
// rows_.size() at the end. While mode_ is Adding or Editing, buffer_ holds the pending values and
// assigned_ marks the ones set. Each write reaches the database at once, and the stored row is
// then read back into rows_.
class RecordsetImpl final : public Recordset {
  public:
    RecordsetImpl(std::shared_ptr<Store> store, Table table, bool updatable)
        : store_(std::move(store)), table_(std::move(table)), updatable_(updatable) {}
    // Closing here saves the store for an updatable set; the result is dropped.
    ~RecordsetImpl() override { (void)close(); }

    // rowid comes first so rowOf can split it off. ORDER BY always ends with rowid, which makes
    // ties, or a query without an order, come out in rowid order. Example: table T, where A = 5,
    // order by B desc gives SELECT rowid, * FROM "T" WHERE "A" = ?1 ORDER BY "B" DESC, rowid.
    Status load(const Query& q) {
        std::string sql = "SELECT rowid, * FROM " + ident(table_.name);
        if (q.whereColumn)
            sql += " WHERE " + ident(*q.whereColumn) + " = ?1";
        sql += " ORDER BY ";
        if (q.orderColumn)
            sql += ident(*q.orderColumn) + (q.descending ? " DESC, " : " ASC, ");
        sql += "rowid";
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(store_->db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            return store_->sqlError("cannot read table " + table_.name);
        if (q.whereColumn)
            sqlite3_bind_int64(stmt, 1, q.whereValue);
        int rc;
        // On a failed step, the rows read so far stay in rows_ and an error is returned.
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
            rows_.push_back(rowOf(stmt));
        // The statement is finalized before rc is checked, so it is freed on both paths.
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE)
            return store_->sqlError("cannot read table " + table_.name);
        return okStatus();
    }

    bool eof() const override { return pos_ >= rows_.size(); }

    // Drops any pending add or edit without storing it, then skips deleted rows. From the last
    // live row, the set reaches its end.
    Status moveNext() override {
        if (auto st = usable(); !st)
            return st;
        if (eof())
            return fail("no current record: the record set is at its end");
        mode_ = Mode::None;
        do
            ++pos_;
        while (pos_ < rows_.size() && rows_[pos_].deleted);
        return okStatus();
    }

    // Counts live rows only: rows added by update count, and deleted rows do not.
    long recordCount() const override {
        long n = 0;
        for (const auto& r : rows_)
            n += r.deleted ? 0 : 1;
        return n;
    }

    // Every condition must name an integer column; otherwise the criteria are refused, as on a
    // parse failure. The search starts at the first row, not at the current one. It stops at the
    // first live row whose cells are numbers equal to every wanted value; null or text cells never
    // match.
    Status findFirst(std::string_view criteria) override {
        if (auto st = usable(); !st)
            return st;
        auto conditions = parseCriteria(criteria);
        std::vector<std::pair<int, std::int64_t>> wanted;
        if (conditions)
            for (const auto& c : *conditions) {
                int i = table_.find(c.column);
                if (i < 0 || !table_.columns[i].integer) {
                    conditions.reset();
                    break;
                }
                wanted.emplace_back(i, c.value);
            }
        if (!conditions)
            return fail("the find criteria \"" + std::string(criteria) +
                        "\" are not supported by the catalogue engine");
        // A find cancels a pending add or edit, even when nothing matches.
        mode_ = Mode::None;
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            if (rows_[r].deleted)
                continue;
            bool match = true;
            for (auto [i, value] : wanted) {
                const Value& v = rows_[r].values[i];
                match = match && v.isNumber() && v.number() == value;
            }
            if (match) {
                pos_ = r;
                noMatch_ = false;
                return okStatus();
            }
        }
        noMatch_ = true; // the position stays where it was
        return okStatus();
    }

    bool noMatch() const override { return noMatch_; }

    // Needs no current record and leaves the position unchanged; the buffer starts all null, with
    // no field assigned.
    Status addNew() override {
        if (auto st = writable(); !st)
            return st;
        mode_ = Mode::Adding;
        buffer_.assign(table_.columns.size(), Value());
        assigned_.assign(table_.columns.size(), false);
        return okStatus();
    }

    Status edit() override {
        if (auto st = writable(); !st)
            return st;
        if (auto st = current(); !st)
            return st;
        mode_ = Mode::Editing;
        // The current values are copied so field() reads them before any assignment. assigned_ is
        // cleared, so update writes only the fields set after this call.
        buffer_ = rows_[pos_].values;
        assigned_.assign(table_.columns.size(), false);
        return okStatus();
    }

    Status update() override {
        if (auto st = writable(); !st)
            return st;
        if (mode_ == Mode::None)
            return fail("update without add new or edit");
        // Assigned indices in column order; the names, the placeholders and bind all walk this
        // same list, so the slots line up.
        std::vector<int> columns;
        for (std::size_t i = 0; i < assigned_.size(); ++i)
            if (assigned_[i])
                columns.push_back(static_cast<int>(i));
        std::string sql;
        if (mode_ == Mode::Adding) {
            sql = "INSERT INTO " + ident(table_.name);
            // An add with nothing assigned still inserts a row, leaving every column to the
            // database's defaults.
            if (columns.empty()) {
                sql += " DEFAULT VALUES";
            } else {
                std::string names, marks;
                for (int i : columns) {
                    names += (names.empty() ? "" : ", ") + ident(table_.columns[i].name);
                    marks += marks.empty() ? "?" : ", ?";
                }
                sql += " (" + names + ") VALUES (" + marks + ")";
            }
        } else {
            if (auto st = current(); !st)
                return st;
            // An edit with nothing assigned writes nothing, ends the edit and marks the current
            // row as last modified.
            if (columns.empty()) {
                mode_ = Mode::None;
                lastModified_ = static_cast<Bookmark>(pos_);
                return okStatus();
            }
            sql = "UPDATE " + ident(table_.name) + " SET ";
            // Example: assigned columns B and D give SET "B" = ?, "D" = ? WHERE rowid = ?; slots 1
            // and 2 take the buffer values and slot 3 the rowid.
            for (std::size_t k = 0; k < columns.size(); ++k)
                sql += (k ? ", " : "") + ident(table_.columns[columns[k]].name) + " = ?";
            sql += " WHERE rowid = ?";
        }
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(store_->db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            return store_->sqlError("cannot store the record in table " + table_.name);
        int slot = 1;
        for (int i : columns)
            bind(stmt, slot++, buffer_[i]);
        if (mode_ == Mode::Editing)
            sqlite3_bind_int64(stmt, slot, rows_[pos_].rowid);
        int rc = sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE)
            return store_->sqlError("cannot store the record in table " + table_.name);
        // Marks the store changed so a later save writes it out.
        store_->dirty = true;
        sqlite3_int64 rowid =
            mode_ == Mode::Adding ? sqlite3_last_insert_rowid(store_->db) : rows_[pos_].rowid;
        // The stored row is read back so rows_ holds what the database keeps, such as defaults and
        // counter values, rather than the buffer. If this fails, the database has the change while
        // rows_ and mode_ stay as they were.
        auto row = reread(rowid);
        if (!row)
            return row.error();
        if (mode_ == Mode::Adding) {
            // The new row joins the end of the set; a set that was at its end stays there.
            bool wasAtEnd = eof();
            rows_.push_back(std::move(row.value()));
            // pos_ was equal to the old size; moving it to the new size keeps it at the end.
            // Otherwise it stays on its row.
            if (wasAtEnd)
                pos_ = rows_.size();
            lastModified_ = static_cast<Bookmark>(rows_.size() - 1);
        } else {
            rows_[pos_] = std::move(row.value());
            lastModified_ = static_cast<Bookmark>(pos_);
        }
        mode_ = Mode::None;
        return okStatus();
    }

    // The row is deleted by rowid and flagged, and the position does not move. current() then
    // fails until the set moves, and recordCount drops by one.
    Status deleteCurrent() override {
        if (auto st = writable(); !st)
            return st;
        if (auto st = current(); !st)
            return st;
        mode_ = Mode::None;
        sqlite3_stmt* stmt = nullptr;
        std::string sql = "DELETE FROM " + ident(table_.name) + " WHERE rowid = ?";
        if (sqlite3_prepare_v2(store_->db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            return store_->sqlError("cannot delete the record from table " + table_.name);
        sqlite3_bind_int64(stmt, 1, rows_[pos_].rowid);
        int rc = sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE)
            return store_->sqlError("cannot delete the record from table " + table_.name);
        store_->dirty = true;
        rows_[pos_].deleted = true;
        return okStatus();
    }

    Bookmark lastModified() const override { return lastModified_; }

    Status setBookmark(Bookmark bookmark) override {
        if (auto st = usable(); !st)
            return st;
        // A bookmark is an index into rows_; it stays valid until its row is deleted.
        if (bookmark < 0 || static_cast<std::size_t>(bookmark) >= rows_.size() ||
            rows_[bookmark].deleted)
            return fail("not a valid bookmark");
        mode_ = Mode::None;
        pos_ = static_cast<std::size_t>(bookmark);
        return okStatus();
    }

    Result<Value> field(std::string_view name) const override {
        if (auto st = usable(); !st)
            return st.error();
        int i = table_.find(name);
        if (i < 0)
            return fail("no field '" + std::string(name) + "' in table " + table_.name);
        // During add or edit, the buffer is read, not the stored row, so pending values show at
        // once.
        if (mode_ != Mode::None)
            return buffer_[i];
        if (auto st = current(); !st)
            return st.error();
        return rows_[pos_].values[i];
    }

    Status setField(std::string_view name, Value value) override {
        if (auto st = writable(); !st)
            return st;
        int i = table_.find(name);
        if (i < 0)
            return fail("no field '" + std::string(name) + "' in table " + table_.name);
        if (mode_ == Mode::None)
            return fail("field '" + table_.columns[i].name + "' assigned without add new or edit");
        const Column& c = table_.columns[i];
        if (c.counter)
            return fail("field '" + c.name + "' is assigned by the engine and cannot be set");
        // Text for an integer column must be a whole base-10 int64: "42" and "-5" pass. "42x", "",
        // " 42", "+1" and values beyond int64 fail. A number for a text column is stored as its
        // text(); null passes unchanged.
        if (c.integer && value.isText()) {
            const std::string& s = std::get<std::string>(value.v);
            std::int64_t n = 0;
            auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
            if (ec != std::errc() || end != s.data() + s.size())
                return fail("type mismatch: field '" + c.name + "' takes a number");
            value = Value(n);
        } else if (!c.integer && value.isNumber()) {
            value = Value(value.text());
        }
        buffer_[i] = std::move(value);
        assigned_[i] = true;
        return okStatus();
    }

    // Closing twice is harmless. Only an updatable set saves, and only while its store is open;
    // the save's status is returned.
    Status close() override {
        if (closed_)
            return okStatus();
        closed_ = true;
        mode_ = Mode::None;
        if (updatable_ && store_->isOpen())
            return store_->save();
        return okStatus();
    }

  private:
    enum class Mode { None, Adding, Editing };

    // Column 0 is the rowid put first by the SELECTs. Columns 1 onward are taken to follow
    // table_.columns in order, so values[i] matches columns[i].
    Row rowOf(sqlite3_stmt* stmt) const {
        Row row;
        row.rowid = sqlite3_column_int64(stmt, 0);
        int n = sqlite3_column_count(stmt);
        for (int i = 1; i < n; ++i)
            row.values.push_back(readColumn(stmt, i));
        return row;
    }

    Result<Row> reread(sqlite3_int64 rowid) {
        std::string sql = "SELECT rowid, * FROM " + ident(table_.name) + " WHERE rowid = ?";
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(store_->db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            return store_->sqlError("cannot read table " + table_.name);
        sqlite3_bind_int64(stmt, 1, rowid);
        // out starts as an error, so a row that is gone reports a failure; the statement is
        // finalized either way.
        Result<Row> out = store_->sqlError("cannot read back the stored record of " + table_.name);
        if (sqlite3_step(stmt) == SQLITE_ROW)
            out = rowOf(stmt);
        sqlite3_finalize(stmt);
        return out;
    }

    static void bind(sqlite3_stmt* stmt, int slot, const Value& v) {
        if (v.isNumber())
            sqlite3_bind_int64(stmt, slot, std::get<std::int64_t>(v.v));
        else if (v.isText())
            // Text is kept as the exact bytes given (no encoding check or conversion).
            sqlite3_bind_text64(stmt, slot, std::get<std::string>(v.v).data(),
                                std::get<std::string>(v.v).size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        else
            sqlite3_bind_null(stmt, slot);
    }

    // Both the set and its store must be open. writable() adds the updatable flag and names the
    // read-only store when that is the cause. current() needs a position inside the set on a live
    // row.
    Status usable() const {
        if (closed_)
            return fail("the record set is closed");
        if (!store_->isOpen())
            return fail("the database '" + store_->path + "' is closed");
        return okStatus();
    }
    Status writable() const {
        if (auto st = usable(); !st)
            return st;
        if (!updatable_)
            return fail(store_->readOnly ? "the database '" + store_->path + "' is open read-only"
                                         : std::string("the record set is read-only"));
        return okStatus();
    }
    Status current() const {
        if (eof())
            return fail("no current record");
        if (rows_[pos_].deleted)
            return fail("the current record is deleted");
        return okStatus();
    }

    std::shared_ptr<Store> store_;
    Table table_;
    bool updatable_;
    std::vector<Row> rows_;
    // Index of the current row; rows_.size() means the set is at its end.
    std::size_t pos_ = 0;
    Mode mode_ = Mode::None;
    std::vector<Value> buffer_;
    std::vector<bool> assigned_;
    bool noMatch_ = false;
    // -1 until an update succeeds; otherwise the index of the last row stored.
    Bookmark lastModified_ = -1;
    bool closed_ = false;
};

} // namespace

// Returns the set even when load fails: callers must check status, and a failed load may leave
// some rows in the set.
std::unique_ptr<Recordset> makeRecordset(std::shared_ptr<Store> store, Table table,
                                         const Query& query, bool updatable, Status& status) {
    auto set = std::make_unique<RecordsetImpl>(std::move(store), std::move(table), updatable);
    status = set->load(query);
    return set;
}

} // namespace vt::dao::detail
