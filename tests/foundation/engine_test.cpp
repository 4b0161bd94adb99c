// The engine component over the shipped catalogue: statements, find criteria, adding,
// editing and deleting rows, values as bytes, the file at rest, open failures, compaction.
#include "catalogue/store/folders.h"
#include "outside/dao/forms.h"
#include "outside/dao/sealed_file.h"
#include "outside/log/log.h"
#include "tests/foundation/engine_fixture.h"

#include <fstream>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vt;
using namespace vt::dao;
using vt::test::EngineTest;

namespace {

// Adds a Main row and returns its key, read back through the last-modified bookmark.
std::int64_t addFile(Database& db, const std::string& name, const std::string& part, int kind = 0) {
    // A Dynaset is needed because a Snapshot refuses addNew.
    auto rs = db.openRecordset("Select * from Main", RecordsetType::Dynaset);
    EXPECT_TRUE(rs) << rs.error().text;
    auto& set = *rs.value();
    EXPECT_TRUE(set.addNew());
    EXPECT_TRUE(set.setField("FileName", name));
    EXPECT_TRUE(set.setField("FilePart", part));
    EXPECT_TRUE(set.setField("WithLinks", kind));
    EXPECT_TRUE(set.update());
    // After update the cursor stays where it was, at the end for a fresh set. Moving to the
    // lastModified bookmark is what puts the new row under the cursor so its FileID can be read.
    EXPECT_TRUE(set.setBookmark(set.lastModified()));
    auto id = set.field("FileID");
    EXPECT_TRUE(id && id->isNumber());
    EXPECT_TRUE(set.close());
    // If the key cannot be read, -1 comes back; a real counter key starts at 1.
    return id ? id->number() : -1;
}

// Each link row gets a fixed LinkEnd of 7. Only FileID, LinkStart and MyLink vary between the
// links the tests add.
void addLink(Database& db, std::int64_t file, int start, const std::string& link) {
    auto rs = db.openRecordset("Select * from FileInfos", RecordsetType::Dynaset);
    ASSERT_TRUE(rs);
    auto& set = *rs.value();
    ASSERT_TRUE(set.addNew());
    ASSERT_TRUE(set.setField("FileID", file));
    ASSERT_TRUE(set.setField("LinkStart", start));
    ASSERT_TRUE(set.setField("LinkEnd", 7));
    ASSERT_TRUE(set.setField("MyLink", link));
    ASSERT_TRUE(set.update());
    // Because the function returns void, an ASSERT failure here only leaves addLink; the calling
    // test carries on.
    ASSERT_TRUE(set.close());
}

// Reads one field of every row of a Snapshot into a vector of texts, in the set's own order. If
// the statement is refused, the vector comes back empty.
std::vector<std::string> column(Database& db, const std::string& sql, const char* field) {
    std::vector<std::string> out;
    auto rs = db.openRecordset(sql, RecordsetType::Snapshot);
    EXPECT_TRUE(rs) << sql << ": " << (rs ? "" : rs.error().text);
    if (!rs)
        return out;
    // The loop stops on eof. Each moveNext must succeed, so a set that cannot advance is reported
    // and not walked forever.
    for (auto& set = *rs.value(); !set.eof();) {
        out.push_back(set.field(field)->text());
        EXPECT_TRUE(set.moveNext());
    }
    return out;
}

} // namespace

// Calls the engine's statement, criteria and connect-text parsers directly, with no database
// involved.
TEST(EngineForms, StatementsCriteriaAndConnectTexts) {
    using namespace vt::dao::detail;
    struct QueryCase {
        const char* sql;
        bool ok;
        const char* table;
        const char* where;
        std::int64_t value;
        const char* order;
    };
    // The only accepted form is "Select * from" a table, with an optional integer equality in
    // where and an optional single order-by column. Keywords may be in any case, and spacing is
    // free. Quotes, OR, a second statement, a column list, Delete, a malformed number, "order"
    // without "by", and a missing space are all rejected.
    const QueryCase queries[] = {
        {"Select * from Main", true, "Main", nullptr, 0, nullptr},
        {"Select * from Main order by FileID", true, "Main", nullptr, 0, "FileID"},
        {"Select * from Main Order By FileName ASC", true, "Main", nullptr, 0, "FileName"},
        {"Select * from Main where FileID = 17", true, "Main", "FileID", 17, nullptr},
        {"Select * from FileInfos where FileID = 3 Order by LinkStart ASC", true, "FileInfos",
         "FileID", 3, "LinkStart"},
        {"  SELECT  *  FROM  FileInfos WHERE FileID=4  ", true, "FileInfos", "FileID", 4, nullptr},
        {"Select * from Main where FileID = '1' or 1=1", false, "", nullptr, 0, nullptr},
        {"Select * from Main; drop table Main", false, "", nullptr, 0, nullptr},
        {"Select FileID from Main", false, "", nullptr, 0, nullptr},
        {"Delete from Main", false, "", nullptr, 0, nullptr},
        {"Select * from Main where FileID = 1x", false, "", nullptr, 0, nullptr},
        {"Select * from Main order FileID", false, "", nullptr, 0, nullptr},
        {"Select * fromMain", false, "", nullptr, 0, nullptr},
    };
    for (const auto& c : queries) {
        auto q = parseQuery(c.sql);
        // A rejected statement yields an empty result; its fields are not compared.
        ASSERT_EQ(bool(q), c.ok) << c.sql;
        if (!q)
            continue;
        EXPECT_EQ(q->table, c.table);
        // Absent where and order parts are empty optionals. They compare as empty text, as does a
        // nullptr in the table.
        EXPECT_EQ(q->whereColumn.value_or(""), c.where ? c.where : "");
        EXPECT_EQ(q->whereValue, c.value);
        EXPECT_EQ(q->orderColumn.value_or(""), c.order ? c.order : "");
    }

    struct CriteriaCase {
        const char* text;
        std::size_t conditions; // 0: rejected
    };
    // Criteria accept only column = integer conditions joined by AND, with names in any letter
    // case. OR, other operators, a quoted text value, a trailing AND and an empty text are
    // rejected.
    const CriteriaCase criteria[] = {
        {"LinkStart = 11", 1},           {"LinkStart = 11 AND FileID = 3", 2},
        {"linkstart=5 and fileid=2", 2}, {"LinkStart = 11 OR FileID = 3", 0},
        {"LinkStart > 11", 0},           {"MyLink = 'x'", 0},
        {"LinkStart = 11 AND", 0},       {"", 0},
    };
    for (const auto& c : criteria) {
        auto parsed = parseCriteria(c.text);
        // A rejected text is counted as zero conditions, so one column covers both outcomes.
        EXPECT_EQ(parsed ? parsed->size() : 0u, c.conditions) << c.text;
    }

    // The password is whatever follows "pwd=", with the key in any case and spaces allowed after
    // the semicolon. Spaces inside the value are kept, other keys before it are skipped, and an
    // empty text gives an empty password.
    const std::pair<const char*, const char*> connects[] = {
        {"; pwd=1234567890123", "1234567890123"},
        {";pwd=1234567890123", "1234567890123"},
        {";PWD=abc", "abc"},
        {"", ""},
        {";database=x;pwd=p w", "p w"},
    };
    for (auto [text, password] : connects)
        EXPECT_EQ(passwordOf(text), password) << text;
}

// A text value reads as a number the way a leading-integer parse does: skip leading spaces, take
// an optional sign and digits, and stop at the first other character. No digits gives 0. Overflow
// clamps: "9223372036854775808", one past the largest int64, reads as INT64_MAX, and a huge
// negative reads as -INT64_MAX, not INT64_MIN.
TEST(EngineValues, TextReadAsANumber) {
    const std::pair<const char*, std::int64_t> cases[] = {
        {"42", 42},
        {"  -7 apples", -7},
        {"+3", 3},
        {"x1", 0},
        {"", 0},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", INT64_MAX},
        {"20000000000000000000", INT64_MAX},
        {"-20000000000000000000", -INT64_MAX},
    };
    for (auto [text, number] : cases)
        EXPECT_EQ(Value(text).number(), number) << text;
    // A null value reads as 0.
    EXPECT_EQ(Value().number(), 0);
    EXPECT_EQ(Value(std::int64_t{-5}).number(), -5);
}

TEST_F(EngineTest, ShippedCatalogueHasBothTablesEmpty) {
    auto db = open();
    ASSERT_TRUE(db);
    // Both tables are checked through eof and through recordCount, so a set that misreports either
    // one fails.
    for (const char* sql : {"Select * from Main", "Select * from FileInfos"}) {
        auto rs = db->openRecordset(sql, RecordsetType::Snapshot);
        ASSERT_TRUE(rs) << rs.error().text;
        EXPECT_TRUE(rs.value()->eof());
        EXPECT_EQ(rs.value()->recordCount(), 0);
    }
}

// Each refused statement must appear verbatim in the error, whether the where column is not a
// number column, the table or order column is unknown, or the statement is not a Select. Tables
// outside the catalogue's own, such as SQLite's schema table, are refused too.
TEST_F(EngineTest, UnsupportedStatementFailsNamingIt) {
    auto db = open();
    for (const char* sql :
         {"Select * from Main where FileName = 1", "Select * from Nothing",
          "Select * from Main order by Nope", "DROP TABLE Main", "Select * from sqlite_schema"}) {
        auto rs = db->openRecordset(sql, RecordsetType::Snapshot);
        ASSERT_FALSE(rs) << sql;
        EXPECT_NE(rs.error().text.find(sql), std::string::npos) << rs.error().text;
    }
    auto rs = db->openRecordset("Select * from FileInfos", RecordsetType::Snapshot);
    ASSERT_TRUE(rs);
    // Unsupported criteria give an error naming them, not a silent no-match.
    auto found = rs.value()->findFirst("MyLink = 'x' OR 1=1");
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().text.find("MyLink = 'x' OR 1=1"), std::string::npos);
}

// The page holds every byte value from 0 to 255, then a CR LF and non-UTF-8 high bytes, so any
// text conversion on the way in or out would change it.
TEST_F(EngineTest, AddedRowsGetCounterKeysAndKeepTheirBytes) {
    std::string page;
    for (int i = 0; i < 256; ++i)
        page.push_back(static_cast<char>(i));
    page += "\r\n<a href=\"x\">\xe9t\xe9</a>\0tail";
    {
        auto db = open();
        // Keys on the empty shipped catalogue start at 1 and count up by one with each added row.
        EXPECT_EQ(addFile(*db, "one.html", page), 1);
        EXPECT_EQ(addFile(*db, "two.txt", "/home/u/two.txt", 1), 2);
        EXPECT_EQ(addFile(*db, "three", "", 2), 3);
        ASSERT_TRUE(db->close());
    }
    // Opening with an explicitly written ";pwd=" text shows it is read the same as the connect
    // text open() builds by default.
    auto db = open(";pwd=" + catalogue::defaultPassword());
    ASSERT_TRUE(db);
    auto rs = db->openRecordset("Select * from Main where FileID = 1", RecordsetType::Snapshot);
    ASSERT_TRUE(rs);
    auto& set = *rs.value();
    ASSERT_FALSE(set.eof());
    EXPECT_EQ(set.field("FilePart")->text(), page);
    EXPECT_EQ(set.field("fileName")->text(), "one.html"); // names in any letter case
    EXPECT_EQ(set.field("WithLinks")->number(), 0);
    // Empty text fields read as null; the defaults are empty texts.
    for (const char* f : {"WebSite", "FTPsite", "UsName", "Password", "FTPsubdir"}) {
        auto v = set.field(f);
        ASSERT_TRUE(v) << f;
        EXPECT_TRUE(v->isNull()) << f;
    }
    EXPECT_FALSE(set.field("NoSuchField"));
    // addNew is refused on a Snapshot.
    EXPECT_FALSE(set.addNew()); // a snapshot is read-only
    // The empty FilePart stored for row 3 reads back as empty text.
    EXPECT_EQ(column(*db, "Select * from Main where FileID = 3", "FilePart"),
              std::vector<std::string>{""});
}

// Adding through a set positioned at eof leaves it at eof after update. Only the bookmark brings
// the new row into view.
TEST_F(EngineTest, AddingToAnEmptySetKeepsItAtItsEnd) {
    auto db = open();
    auto rs = db->openRecordset("Select * from Main", RecordsetType::Dynaset);
    ASSERT_TRUE(rs);
    auto& set = *rs.value();
    ASSERT_TRUE(set.eof());
    ASSERT_TRUE(set.addNew());
    ASSERT_TRUE(set.setField("FileName", "new.html"));
    EXPECT_EQ(set.field("FileName")->text(), "new.html"); // the row being added
    // FileID is given only when update stores the row, so during addNew it reads as null.
    EXPECT_TRUE(set.field("FileID")->isNull());           // no key before it is stored
    ASSERT_TRUE(set.update());
    EXPECT_TRUE(set.eof());
    // recordCount already includes the row just added, even though the cursor is still at eof.
    EXPECT_EQ(set.recordCount(), 1);
    ASSERT_TRUE(set.setBookmark(set.lastModified()));
    EXPECT_FALSE(set.eof());
    EXPECT_EQ(set.field("FileName")->text(), "new.html");
    // update without a preceding addNew or edit fails.
    EXPECT_FALSE(set.update()); // nothing started
}

// Deleting the highest key does not let the next add reuse it. With keys 1 and 2, deleting 2 and
// adding again gives 3.
TEST_F(EngineTest, CounterKeysAreNeverReused) {
    auto db = open();
    addFile(*db, "a", "a");
    std::int64_t second = addFile(*db, "b", "b");
    {
        auto rs = db->openRecordset("Select * from Main where FileID = " + std::to_string(second),
                                    RecordsetType::Dynaset);
        ASSERT_TRUE(rs);
        ASSERT_TRUE(rs.value()->deleteCurrent());
        ASSERT_TRUE(rs.value()->close());
    }
    EXPECT_EQ(addFile(*db, "c", "c"), second + 1);
    auto rs = db->openRecordset("Select * from Main", RecordsetType::Dynaset);
    ASSERT_TRUE(rs);
    ASSERT_TRUE(rs.value()->addNew());
    // The counter key cannot be set by hand. A number field refuses text that is not a number.
    EXPECT_FALSE(rs.value()->setField("FileID", 99));
    EXPECT_FALSE(rs.value()->setField("WithLinks", "two")); // type mismatch
}

// Rows are added as b, A, c, so ordering by key gives insertion order while ordering by FileName
// gives a different one.
TEST_F(EngineTest, OrdersAndFindCriteria) {
    auto db = open();
    auto b = addFile(*db, "b.html", "");
    auto a = addFile(*db, "A.html", "");
    addFile(*db, "c.html", "");
    EXPECT_EQ(column(*db, "Select * from Main Order By FileName ASC", "FileName"),
              (std::vector<std::string>{"A.html", "b.html", "c.html"}));
    EXPECT_EQ(column(*db, "Select * from Main order by FileID", "FileName"),
              (std::vector<std::string>{"b.html", "A.html", "c.html"}));

    // b's links are added with LinkStart 40 before 11, so an ascending order by LinkStart must
    // reverse their insertion order.
    addLink(*db, b, 40, "http://MY_COMPUTER:80/b40");
    addLink(*db, b, 11, "http://MY_COMPUTER:80/b11");
    addLink(*db, a, 11, "ftp://MY_COMPUTER:21/a11");
    EXPECT_EQ(column(*db,
                     "Select * from FileInfos where FileID = " + std::to_string(b) +
                         " Order by LinkStart ASC",
                     "MyLink"),
              (std::vector<std::string>{"http://MY_COMPUTER:80/b11", "http://MY_COMPUTER:80/b40"}));

    struct Find {
        std::string criteria;
        const char* link; // nullptr: no match
    };
    // The unordered set holds b11 before a11, so "LinkStart = 11" alone finds the first in set
    // order, which is b's. Adding FileID narrows it to a's.
    const Find finds[] = {
        {"LinkStart = 11", "http://MY_COMPUTER:80/b11"},
        {"LinkStart = 11 AND FileID = " + std::to_string(a), "ftp://MY_COMPUTER:21/a11"},
        {"LinkStart = 40 AND FileID = " + std::to_string(a), nullptr},
        {"LinkStart = 12", nullptr},
    };
    auto rs = db->openRecordset("Select * from FileInfos", RecordsetType::Dynaset);
    ASSERT_TRUE(rs);
    auto& set = *rs.value();
    EXPECT_EQ(set.recordCount(), 3);
    for (const auto& f : finds) {
        // findFirst succeeds even when nothing matches; noMatch is what reports the miss.
        ASSERT_TRUE(set.findFirst(f.criteria)) << f.criteria;
        EXPECT_EQ(set.noMatch(), f.link == nullptr) << f.criteria;
        if (f.link) {
            EXPECT_EQ(set.field("MyLink")->text(), f.link) << f.criteria;
        }
    }
    // Edit the found row; the change is visible to a new set.
    ASSERT_TRUE(set.findFirst("LinkStart = 40"));
    // edit works on the row findFirst moved to.
    ASSERT_TRUE(set.edit());
    ASSERT_TRUE(set.setField("MyLink", std::string("http://MY_COMPUTER:8080/")));
    ASSERT_TRUE(set.update());
    ASSERT_TRUE(set.close());
    // A new Snapshot opened after the Dynaset is closed sees the edited link.
    auto again = db->openRecordset("Select * from FileInfos", RecordsetType::Snapshot);
    ASSERT_TRUE(again && again.value()->findFirst("LinkStart = 40"));
    EXPECT_EQ(again.value()->field("MyLink")->text(), "http://MY_COMPUTER:8080/");
}

// Deleting and then moving on, row by row, reaches eof after exactly the three rows that match.
TEST_F(EngineTest, DeletingWalksToTheEnd) {
    auto db = open();
    auto id = addFile(*db, "p.html", "");
    for (int start : {1, 20, 30})
        addLink(*db, id, start, "http://MY_COMPUTER:80/");
    auto rs = db->openRecordset("Select * from FileInfos where FileID = " + std::to_string(id),
                                RecordsetType::Dynaset);
    ASSERT_TRUE(rs);
    auto& set = *rs.value();
    int deleted = 0;
    while (!set.eof()) {
        ASSERT_TRUE(set.deleteCurrent());
        // Between deleteCurrent and moveNext the current row is gone, so reading a field fails.
        EXPECT_FALSE(set.field("MyLink")); // a deleted row cannot be read
        ASSERT_TRUE(set.moveNext());
        ++deleted;
    }
    EXPECT_EQ(deleted, 3);
    // moveNext past the end fails.
    EXPECT_FALSE(set.moveNext());
    ASSERT_TRUE(set.close());
    EXPECT_TRUE(column(*db, "Select * from FileInfos", "MyLink").empty());
}

// Changes stay in memory until a writable set closes. The file written then keeps the header and
// holds neither the field values nor SQLite's plain-file signature, which shows the image is not
// stored as a bare SQLite file.
TEST_F(EngineTest, ChangesReachTheDiskWhenAWritableSetClosesAndNothingIsInTheClear) {
    const std::string secret = "Ftp-Secret-4711";
    const std::string pageText = "<html>UNIQUE-PAGE-MARKER</html>";
    auto db = open();
    std::string before = bytes(path);
    auto rs = db->openRecordset("Select * from Main", RecordsetType::Dynaset);
    ASSERT_TRUE(rs);
    auto& set = *rs.value();
    ASSERT_TRUE(set.addNew());
    ASSERT_TRUE(set.setField("FilePart", pageText));
    ASSERT_TRUE(set.setField("Password", secret));
    ASSERT_TRUE(set.update());
    // update alone does not touch the file while its set is open.
    EXPECT_EQ(bytes(path), before); // not yet: the set is open
    ASSERT_TRUE(set.close());
    std::string after = bytes(path);
    EXPECT_NE(after, before);
    EXPECT_TRUE(catalogue::hasHeader(after));
    EXPECT_EQ(after.find(secret), std::string::npos);
    EXPECT_EQ(after.find(pageText), std::string::npos);
    EXPECT_EQ(after.find("SQLite format"), std::string::npos);
    // The closed set stays closed; the database still works.
    EXPECT_FALSE(set.moveNext());
    ASSERT_TRUE(db->close());
    // Closing the database with no new changes does not rewrite the file.
    EXPECT_EQ(bytes(path), after); // nothing changed since: not rewritten
}

// Each case writes its content to a file named after the case, opens it, and expects an error
// whose text names the file and the given fragment, with the given code. The file must be left
// exactly as written.
TEST_F(EngineTest, OpenFailuresNameThePathAndLeaveTheFileAlone) {
    std::string good = bytes(path);
    struct Case {
        const char* name;
        std::string content; // empty: no file
        std::string connect;
        const char* says;
        int code;
    };
    // The filler is computed, not random, so every run tests the same bytes.
    std::string random(4000, '\0');
    for (std::size_t i = 0; i < random.size(); ++i)
        random[i] = static_cast<char>((i * 7919 + 13) % 251);
    std::string flipped = good;
    // Flipping one bit of the middle byte must be detected as damage.
    flipped[good.size() / 2] ^= 0x20;
    // All cases except the two password ones use the correct connect text, so their errors come
    // from the file itself.
    const std::string pwd = catalogue::connectText(catalogue::defaultPassword());
    const Case cases[] = {
        {"missing", "", pwd, "cannot find", kErrFileNotFound},
        {"truncated", good.substr(0, 60), pwd, "truncated", kErrUnrecognizedFormat},
        {"cut", good.substr(0, good.size() - 100), pwd, "damaged", kErrUnrecognizedFormat},
        {"random", random, pwd, "not a database", kErrUnrecognizedFormat},
        {"header-then-random", catalogue::withHeader(random), pwd, "wrong", kErrWrongPassword},
        {"flipped", flipped, pwd, "damaged", kErrUnrecognizedFormat},
        {"wrong-password", good, "; pwd=0000000000000", "password", kErrWrongPassword},
        {"no-password", good, "", "password", kErrWrongPassword},
        {"at-rest", catalogue::atRest(good), pwd, "header", kErrUnrecognizedFormat},
    };
    for (const auto& c : cases) {
        std::string file = home.dir() / c.name;
        // The "missing" case has empty content, so no file is written and the open meets a path
        // that does not exist.
        if (!c.content.empty())
            std::ofstream(file, std::ios::binary) << c.content;
        auto db = engine->openDatabase(file, true, false, c.connect);
        ASSERT_FALSE(db) << c.name;
        EXPECT_NE(db.error().text.find(file), std::string::npos) << db.error().text;
        EXPECT_NE(db.error().text.find(c.says), std::string::npos) << db.error().text;
        EXPECT_EQ(db.error().code, c.code) << c.name;
        if (!c.content.empty()) {
            EXPECT_EQ(bytes(file), c.content) << c.name;
        }
    }
}

// The parent keeps the catalogue open. A forked child, being another process, must be refused both
// an open and a compaction, and its exit status carries the result.
TEST_F(EngineTest, AnOpenDatabaseIsLockedForOthers) {
    auto db = open();
    ASSERT_TRUE(db);
    // Another process tries to open and to compact it.
    pid_t child = ::fork();
    if (child == 0) {
        auto other = engine->openDatabase(path, true, false,
                                          catalogue::connectText(catalogue::defaultPassword()));
        // The refusal must carry the in-use code and a text naming the lock and the path.
        bool saysLocked = !other && other.error().code == kErrFileInUse &&
                          other.error().text.find("locked") != std::string::npos &&
                          other.error().text.find(path) != std::string::npos;
        auto st =
            engine->compactDatabase(path, home.dir() / "copy", "", std::nullopt,
                                    catalogue::compactConnectText(catalogue::defaultPassword()));
        ::_exit(saysLocked && !st ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A refused compaction must not leave a partial copy behind.
    EXPECT_FALSE(std::filesystem::exists(home.dir() / "copy"));
    // The lock follows the file across a save.
    addFile(*db, "x", "y");
    // addFile closed a writable set, so the file was rewritten. The child then checks that even a
    // read-only open is still refused.
    child = ::fork();
    if (child == 0) {
        auto other = engine->openDatabase(path, false, true,
                                          catalogue::connectText(catalogue::defaultPassword()));
        ::_exit(other ? 1 : 0);
    }
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Once the holder closes, the same process can open the catalogue again.
    ASSERT_TRUE(db->close());
    auto reopened = open();
    EXPECT_TRUE(reopened);
}

// Five rows of 200000 bytes are added and the first four are deleted, so most of the source file
// is free space that compaction drops.
TEST_F(EngineTest, CompactionWritesACopyAndLeavesTheSource) {
    {
        auto db = open();
        std::string big(200000, 'x');
        for (int i = 0; i < 5; ++i)
            addFile(*db, "f" + std::to_string(i), big);
        auto rs = db->openRecordset("Select * from Main", RecordsetType::Dynaset);
        ASSERT_TRUE(rs);
        // Each deleteCurrent is followed by moveNext, so the four deletions walk the set from its
        // start, leaving only f4.
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(rs.value()->deleteCurrent());
            ASSERT_TRUE(rs.value()->moveNext());
        }
        ASSERT_TRUE(rs.value()->close());
        ASSERT_TRUE(db->close());
    }
    std::string source = bytes(path);
    std::string copy = home.dir() / "cip.tem";
    // The fifth argument carries the connect text of the source's password.
    const std::string locale = catalogue::compactConnectText(catalogue::defaultPassword());
    // The empty third argument is the copy's connect text; the copy below opens with the default
    // one through open().
    auto st = engine->compactDatabase(path, copy, "", std::nullopt, locale);
    ASSERT_TRUE(st) << st.error().text;
    EXPECT_EQ(bytes(path), source);
    // Four of five equal rows are gone, so the copy must be under half the source's size.
    EXPECT_LT(bytes(copy).size(), source.size() / 2);
    // The copy opens with the same content.
    path = copy;
    auto db = open();
    ASSERT_TRUE(db);
    EXPECT_EQ(column(*db, "Select * from Main", "FileName"), std::vector<std::string>{"f4"});
    ASSERT_TRUE(db->close());
    // An existing destination is never overwritten; a wrong password fails.
    EXPECT_FALSE(engine->compactDatabase(home.dir() / "VT.dat", copy, "", std::nullopt, locale));
    // A wrong source password fails with an error naming the password and creates no destination.
    auto wrong = engine->compactDatabase(home.dir() / "VT.dat", home.dir() / "other", "",
                                         std::nullopt, ";pwd=1");
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().text.find("password"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(home.dir() / "other"));
}

TEST_F(EngineTest, ReadOnlyOpenRefusesChanges) {
    auto db = engine->openDatabase(path, false, true,
                                   catalogue::connectText(catalogue::defaultPassword()));
    ASSERT_TRUE(db) << db.error().text;
    auto rs = db.value()->openRecordset("Select * from Main", RecordsetType::Dynaset);
    ASSERT_TRUE(rs);
    // A read-only open lets a Dynaset open, but the first change is refused with "read-only" in
    // the text.
    auto st = rs.value()->addNew();
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().text.find("read-only"), std::string::npos);
}

// A password that does not open the catalogue fails, whatever the catalogue is sealed with: a
// catalogue sealed with the built-in password is never taken over by opening it with another.
// The failed open leaves the file byte for byte as it was, at rest or not.
TEST_F(EngineTest, AWrongPasswordNeverTakesTheCatalogueOverAndChangesNothing) {
    {
        auto db = open();
        addFile(*db, "kept.html", "page");
    }
    // The same checks run twice: first on the file as the engine wrote it, then after it is
    // replaced by its at-rest form.
    for (bool atRest : {false, true}) {
        if (atRest) {
            ASSERT_TRUE(catalogue::replaceFile(path, catalogue::atRest(bytes(path))));
        }
        ::chmod(path.c_str(), 0640);
        const std::string before = bytes(path);
        for (const char* password : {"my own catalogue password", "another one"}) {
            auto db = catalogue::openCatalogue(*engine, path, password);
            ASSERT_FALSE(db) << password;
            EXPECT_EQ(db.error().code, kErrWrongPassword);
            EXPECT_EQ(bytes(path), before) << password << (atRest ? " at rest" : "");
            struct stat st {};
            ::stat(path.c_str(), &st);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
        }
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(home.dir().path()))
            if (e.is_regular_file())
                names.push_back(e.path().filename().string());
        // Nothing may be left beside the catalogue, such as a temporary or re-keyed copy.
        EXPECT_EQ(names, std::vector<std::string>{"VT.dat"}) << "nothing left beside it";
    }
    // After both rounds, including the at-rest replacement, the built-in password still opens the
    // file with its row.
    auto db = catalogue::openCatalogue(*engine, path, catalogue::defaultPassword());
    ASSERT_TRUE(db) << db.error().text;
    EXPECT_EQ(column(*db.value(), "Select * from Main", "FileName"),
              std::vector<std::string>{"kept.html"});
}

// Once the user has a key, a catalogue that opens only with the built-in password (the shipped
// one, or one that someone else put there) is adopted only when the caller says so: refused, it
// stays byte for byte as it was; adopted, it is sealed with the user's key. Both are logged.
TEST_F(EngineTest, ACatalogueSealedWithTheBuiltInPasswordIsAdoptedOnlyOnPurpose) {
    // Writing a key file first makes a catalogue that opens only with the built-in password look
    // foreign, so the adoption question arises.
    ASSERT_TRUE(catalogue::ensureSettingsFolder());
    ASSERT_TRUE(catalogue::writeKeyFile("the user's own key"));
    ASSERT_TRUE(catalogue::replaceFile(path, catalogue::atRest(bytes(path))));
    const std::string before = bytes(path);
    std::vector<std::string> events;
    // The observer records each event name with its first field's value, which for these events is
    // the catalogue path.
    log::setObserver([&](log::Level, std::string_view event, const std::vector<log::Field>& f) {
        events.push_back(std::string(event) + " " + (f.empty() ? "" : f[0].value));
    });
    struct Case {
        const char* name;
        std::optional<bool> answer; // nullopt: nobody to ask
    };
    // Two refusals are tested: one with no adopt callback at all, and one whose callback answers
    // no.
    for (const Case c : {Case{"nobody asked", std::nullopt}, Case{"answered no", false}}) {
        int asked = 0;
        catalogue::OpenChoices choices;
        if (c.answer)
            choices.adopt = [&](const std::string& p, const std::string& where) {
                ++asked;
                EXPECT_EQ(p, path);
                EXPECT_NE(where.find(catalogue::keyFilePath()), std::string::npos);
                return *c.answer;
            };
        auto db = catalogue::openUserCatalogue(*engine, path, catalogue::keyFilePlace(), choices);
        ASSERT_FALSE(db) << c.name;
        EXPECT_EQ(db.error().code, catalogue::kErrNotAdopted) << c.name;
        // The error gives the command line that adopts this catalogue later.
        EXPECT_NE(db.error().text.find("vantora-catalogue adopt '" + path + "'"), std::string::npos)
            << db.error().text;
        EXPECT_EQ(asked, c.answer ? 1 : 0) << c.name;
        EXPECT_EQ(bytes(path), before) << c.name;
        // A refusal must leave no re-sealed copy behind.
        EXPECT_FALSE(std::filesystem::exists(path + ".rekey")) << c.name;
    }
    // Each refusal is logged once, with the same event for both cases.
    EXPECT_EQ(events, (std::vector<std::string>{"catalogue.not_adopted " + path,
                                                "catalogue.not_adopted " + path}));
    events.clear();
    catalogue::OpenChoices yes;
    yes.adopt = [](const std::string&, const std::string&) { return true; };
    {
        // Only an adopt answer of true lets the open succeed; it re-seals the catalogue with the
        // user's key.
        auto db = catalogue::openUserCatalogue(*engine, path, catalogue::keyFilePlace(), yes);
        ASSERT_TRUE(db) << db.error().text;
    }
    EXPECT_EQ(events, std::vector<std::string>{"catalogue.resealed " + path});
    log::setObserver({});
    // The adopted catalogue now opens with the key text as its password.
    EXPECT_TRUE(
        engine->openDatabase(path, true, false, catalogue::connectText("the user's own key")));
    // From now on it opens with the key, nobody asked.
    auto again = catalogue::openUserCatalogue(*engine, path);
    EXPECT_TRUE(again) << again.error().text;
}

// The key is kept before the re-sealed copy takes the catalogue's place: a run killed between
// the two leaves the key and the copy, and the next open finishes the re-sealing instead of
// taking the catalogue for one that someone else put there.
TEST_F(EngineTest, AReSealingCutShortIsFinishedByTheNextOpen) {
    {
        auto db = open();
        addFile(*db, "kept.html", "page");
    }
    ASSERT_TRUE(catalogue::ensureSettingsFolder());
    const std::string key = catalogue::newCatalogueKey();
    ASSERT_TRUE(engine->compactDatabase(
        path, path + ".rekey", catalogue::compactConnectText(key), std::nullopt,
        catalogue::compactConnectText(catalogue::defaultPassword())));
    ASSERT_TRUE(catalogue::writeKeyFile(key));
    // With no callback to ask, this open can only succeed by finishing the re-sealing from the
    // ".rekey" copy, not by adoption.
    auto db = catalogue::openUserCatalogue(*engine, path); // nobody to ask: no adoption
    ASSERT_TRUE(db) << db.error().text;
    EXPECT_EQ(column(*db.value(), "Select * from Main", "FileName"),
              std::vector<std::string>{"kept.html"});
    // Finishing the re-sealing uses up the copy.
    EXPECT_FALSE(std::filesystem::exists(path + ".rekey"));
}

// Every write of the catalogue leaves it readable by its owner alone, whatever the old mode;
// a replacement never widens the bits.
TEST_F(EngineTest, WritesAreOwnerOnlyWhateverTheOldMode) {
    // Each pair is the mode before a write and the mode expected after it. Every writable mode
    // ends as 0600, while 0400 stays 0400 because a write never adds permission bits.
    const std::pair<unsigned, unsigned> cases[] = {{0644, 0600}, {0666, 0600}, {0640, 0600},
                                                   {0604, 0600}, {0600, 0600}, {0400, 0400}};
    for (auto [before, after] : cases) {
        ::chmod(path.c_str(), before);
        {
            // The open, the write through addFile and the close must leave the mode as expected.
            auto db = open();
            ASSERT_TRUE(db);
            addFile(*db, "m.html", "page");
            ASSERT_TRUE(db->close());
        }
        struct stat st {};
        ::stat(path.c_str(), &st);
        EXPECT_EQ(st.st_mode & 07777, after) << std::oct << before;
        // The at-rest replacement (vtenc) and the header restore alike.
        ::chmod(path.c_str(), before);
        // The at-rest replacement and the header restore are checked the same way, each starting
        // again from the old mode.
        ASSERT_TRUE(catalogue::replaceFile(path, catalogue::atRest(bytes(path))));
        ::stat(path.c_str(), &st);
        EXPECT_EQ(st.st_mode & 07777, after) << std::oct << before;
        ::chmod(path.c_str(), before);
        ASSERT_TRUE(catalogue::restoreHeader(path));
        ::stat(path.c_str(), &st);
        EXPECT_EQ(st.st_mode & 07777, after) << std::oct << before;
    }
}

// An interrupted re-keying leaves a sealed copy beside the catalogue; the next writable open
// removes every such leftover (and only those).
TEST_F(EngineTest, WritableOpenRemovesReKeyingLeftovers) {
    // Removed names are ".VT.dat.rekey." followed by exactly six characters, and the bare
    // "VT.dat.rekey". Names without the leading dot, with a longer suffix or with another base are
    // kept, which shows the match is exact.
    const std::string folder = home.dir().path();
    const std::vector<std::string> leftovers = {".VT.dat.rekey.a1B2c3", ".VT.dat.rekey.ZZZZZZ",
                                                "VT.dat.rekey"};
    const std::vector<std::string> kept = {"VT.dat.rekey.a1B2c3", ".VT.dat.rekey.toolong",
                                           "other.rekey"};
    for (const auto& n : leftovers)
        std::ofstream(folder + "/" + n) << "sealed copy";
    for (const auto& n : kept)
        std::ofstream(folder + "/" + n) << "not ours";
    // The cleanup happens during the writable open itself, not later when the catalogue closes.
    auto db = catalogue::openCatalogue(*engine, path, catalogue::defaultPassword());
    ASSERT_TRUE(db) << db.error().text;
    for (const auto& n : leftovers)
        EXPECT_FALSE(std::filesystem::exists(folder + "/" + n)) << n;
    for (const auto& n : kept)
        EXPECT_TRUE(std::filesystem::exists(folder + "/" + n)) << n;
}

// The first open of a catalogue still sealed with the built-in password gives it a random key
// of the user's own, kept in the key file (0600); the built-in password opens it no more.
TEST_F(EngineTest, FirstOpenSealsTheCatalogueWithAKeyOfTheUsersOwn) {
    {
        auto db = open();
        addFile(*db, "kept.html", "page");
    }
    ::chmod(path.c_str(), 0644);
    const std::string keyFile = catalogue::keyFilePath();
    ASSERT_TRUE(catalogue::ensureSettingsFolder());
    // With no key file yet, the catalogue is still on the built-in password, which is what
    // triggers a new key.
    ASSERT_FALSE(std::filesystem::exists(keyFile));
    std::string key;
    std::vector<std::string> events;
    // The observer records the event name followed by every field as key=value, so the field order
    // is checked too.
    log::setObserver([&](log::Level, std::string_view event, const std::vector<log::Field>& f) {
        std::string line(event);
        for (const auto& field : f)
            line += " " + field.key + "=" + field.value;
        events.push_back(line);
    });
    {
        std::vector<std::string> told;
        catalogue::OpenChoices choices;
        // keyCreated is called once, with the path of the new key file.
        choices.keyCreated = [&](const std::string& where) { told.push_back(where); };
        auto db = catalogue::openUserCatalogue(*engine, path, catalogue::keyFilePlace(), choices);
        ASSERT_TRUE(db) << db.error().text;
        EXPECT_EQ(told, std::vector<std::string>{keyFile});
        log::setObserver({});
        // Exactly two events come, in order: the key's creation, then the re-sealing.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(
            events[0].rfind("catalogue.key_created path=" + keyFile + " catalogue=" + path, 0), 0u)
            << events[0];
        // The key_created event also warns that the catalogue cannot be opened, presumably without
        // that key.
        EXPECT_NE(events[0].find("cannot be opened"), std::string::npos) << events[0];
        EXPECT_EQ(events[1], "catalogue.resealed path=" + path + " reason=new key");
        EXPECT_EQ(column(*db.value(), "Select * from Main", "FileName"),
                  std::vector<std::string>{"kept.html"});
        ASSERT_TRUE(db.value()->close());
        key = bytes(keyFile);
        ASSERT_EQ(key.size(), 65u); // 32 random bytes as hexadecimal text, one line
        // A first non-hex character at position 64 means the first 64 characters are all lowercase
        // hex digits and the 65th is not, the trailing newline.
        EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), 64u);
        struct stat st {};
        ::stat(keyFile.c_str(), &st);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        ::stat(path.c_str(), &st);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    // After re-sealing, the built-in password no longer opens the catalogue.
    auto builtIn = engine->openDatabase(path, true, false,
                                        catalogue::connectText(catalogue::defaultPassword()));
    ASSERT_FALSE(builtIn);
    EXPECT_EQ(builtIn.error().code, kErrWrongPassword);
    // vtenc finds the same key; the next start keeps it.
    EXPECT_EQ(catalogue::cataloguePassword().value() + "\n", key);
    {
        auto db = catalogue::openUserCatalogue(*engine, path);
        ASSERT_TRUE(db) << db.error().text;
    }
    // A later open reuses the key and leaves the key file exactly as it was.
    EXPECT_EQ(bytes(keyFile), key);
    // Without the key the open fails, names where the key was looked for, and changes nothing.
    std::filesystem::remove(keyFile);
    const std::string before = bytes(path);
    // With the key file gone, the open fails as a wrong password instead of creating a new key,
    // whose text names the expected key file. Neither the catalogue nor the key file is changed.
    auto lost = catalogue::openUserCatalogue(*engine, path);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().code, kErrWrongPassword);
    EXPECT_NE(lost.error().text.find(keyFile), std::string::npos) << lost.error().text;
    EXPECT_EQ(bytes(path), before);
    EXPECT_FALSE(std::filesystem::exists(keyFile));
}

// A password of the user's own in the key file keeps working: no key is generated. The shipped
// catalogue takes it once adopted (the window's "Yes", vantora-catalogue adopt).
TEST_F(EngineTest, OwnPasswordInTheKeyFileIsKept) {
    ASSERT_TRUE(catalogue::ensureSettingsFolder());
    const std::string keyFile = catalogue::keyFilePath();
    // The key file holds an arbitrary pass phrase, not the 64 hex digits a generated key has.
    std::ofstream(keyFile) << "my own pass phrase\n";
    ::chmod(keyFile.c_str(), 0600);
    catalogue::OpenChoices adopt;
    adopt.adopt = [](const std::string&, const std::string&) { return true; };
    auto db = catalogue::openUserCatalogue(*engine, path, catalogue::keyFilePlace(), adopt);
    ASSERT_TRUE(db) << db.error().text;
    ASSERT_TRUE(db.value()->close());
    // Adoption seals with the pass phrase as found and leaves the key file untouched.
    EXPECT_EQ(bytes(keyFile), "my own pass phrase\n");
    EXPECT_TRUE(
        engine->openDatabase(path, true, false, catalogue::connectText("my own pass phrase")));
}

// A crafted catalogue may hold floating-point values in number fields: each reads as the number
// it holds when a 64-bit number can hold it, else as null; never as whatever an out-of-range
// conversion happens to give.
TEST_F(EngineTest, FloatingPointInANumberFieldReadsAsANumberOrNull) {
    {
        auto db = open();
        addFile(*db, "p.html", "page");
    }
    struct Case {
        const char* stored; // SQL literal
        std::optional<std::int64_t> reads;
    };
    // Values that fit truncate toward zero, so 12.75 reads 12 and -3.5 reads -3. -2^63 is exactly
    // INT64_MIN and fits, but 2^63 is one past INT64_MAX and reads as null, as do 1e300 and
    // infinity.
    const Case cases[] = {
        {"12.75", 12},
        {"-3.5", -3},
        {"0.0", 0},
        {"-9223372036854775808.0", INT64_MIN},
        {"9223372036854775807.0", std::nullopt}, // 2^63 as a double: one past the largest
        {"1e300", std::nullopt},
        {"-1e300", std::nullopt},
        {"9e999", std::nullopt}, // infinity
    };
    // Each case unseals the image into an in-memory SQLite database, writes the literal with raw
    // SQL, bypassing setField's type check, and seals it again with the same key before replacing
    // the file.
    for (const auto& c : cases) {
        // Re-seal the image with the value written straight into WithLinks.
        const std::string file = bytes(path);
        // The key is derived from the file, the built-in password and the path, so it matches what
        // open() will derive.
        auto key = detail::keyOf(file, catalogue::defaultPassword(), path);
        ASSERT_TRUE(key);
        const std::size_t size = detail::imageSize(file);
        // The buffer comes from sqlite3_malloc64 because SQLITE_DESERIALIZE_FREEONCLOSE hands it
        // to SQLite, which frees it when the connection closes.
        auto* image = static_cast<unsigned char*>(sqlite3_malloc64(size));
        ASSERT_TRUE(detail::unsealInto(file, key.value(), path, image));
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
        ASSERT_EQ(
            sqlite3_deserialize(raw, "main", image, size, size,
                                SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE),
            SQLITE_OK);
        // The UPDATE has no WHERE, so it changes every row; here there is only the one addFile
        // added.
        const std::string sql = std::string("UPDATE Main SET WithLinks = ") + c.stored;
        ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_int64 n = 0;
        // With flags 0, sqlite3_serialize returns a fresh copy, which the caller must release with
        // sqlite3_free.
        unsigned char* out = sqlite3_serialize(raw, "main", &n, 0);
        ASSERT_TRUE(out);
        const std::string sealed =
            detail::seal(key.value(), std::string_view(reinterpret_cast<char*>(out),
                                                       static_cast<std::size_t>(n)));
        sqlite3_free(out);
        // Closing the connection also frees the deserialized image, which SQLite now owns.
        sqlite3_close(raw);
        ASSERT_TRUE(catalogue::replaceFile(path, sealed));

        auto db = open();
        ASSERT_TRUE(db);
        auto rs = db->openRecordset("Select * from Main", RecordsetType::Snapshot);
        ASSERT_TRUE(rs);
        auto v = rs.value()->field("WithLinks");
        ASSERT_TRUE(v);
        // When a number is expected, the value must report itself as a number and hold exactly
        // that number. Otherwise it must be null, and the message shows what it read as instead.
        if (c.reads) {
            ASSERT_TRUE(v.value().isNumber()) << c.stored;
            EXPECT_EQ(v.value().number(), *c.reads) << c.stored;
        } else {
            EXPECT_TRUE(v.value().isNull()) << c.stored << " read as " << v.value().text();
        }
    }
}
