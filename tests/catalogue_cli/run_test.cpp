// vantora-catalogue's commands in-process on the real engine with a copy of the shipped
// catalogue: an import that fails at any row leaves the file byte for byte as it was, and one
// that succeeds comes back whole through export.
#include "catalogue/store/store.h"
#include "tests/foundation/engine_fixture.h"
#include "tools/catalogue/run.h"

#include <gtest/gtest.h>

using namespace vt;
using namespace vt::catcli;

namespace {

// A catalogue whose record sets fail their n-th update() (counted over all sets).
class FailingAt : public dao::Database {
  public:
    FailingAt(dao::Database& inner, int n) : in_(inner), n_(n) {}
    Result<std::unique_ptr<dao::Recordset>> openRecordset(std::string_view sql,
                                                          dao::RecordsetType type) override {
        auto set = in_.openRecordset(sql, type);
        if (!set)
            return set.error();
        return std::unique_ptr<dao::Recordset>(new Set(std::move(set.value()), *this));
    }
    Status close() override { return in_.close(); }

  private:
    struct Set : dao::Recordset {
        Set(std::unique_ptr<dao::Recordset> in, FailingAt& db) : in(std::move(in)), db(db) {}
        bool eof() const override { return in->eof(); }
        Status moveNext() override { return in->moveNext(); }
        long recordCount() const override { return in->recordCount(); }
        Status findFirst(std::string_view c) override { return in->findFirst(c); }
        bool noMatch() const override { return in->noMatch(); }
        Status addNew() override { return in->addNew(); }
        Status edit() override { return in->edit(); }
        Status update() override {
            if (++db.updates_ == db.n_)
                return fail("Injected update failure.", 3021);
            return in->update();
        }
        Status deleteCurrent() override { return in->deleteCurrent(); }
        dao::Bookmark lastModified() const override { return in->lastModified(); }
        Status setBookmark(dao::Bookmark b) override { return in->setBookmark(b); }
        Result<dao::Value> field(std::string_view n) const override { return in->field(n); }
        Status setField(std::string_view n, dao::Value v) override {
            return in->setField(n, std::move(v));
        }
        Status close() override { return in->close(); }
        std::unique_ptr<dao::Recordset> in;
        FailingAt& db;
    };
    dao::Database& in_;
    int n_;
    int updates_ = 0;
};

const char* kExport = R"({"format": "vantora-catalogue", "version": 1, "files": [
  {"FileName": "index.html", "WithLinks": 0,
   "FilePart": "<p><a href=\"a.html\">A</a> <a href=\"b.html\">B</a></p>",
   "WebSite": "http://h/index.html", "FTPsite": "ftp.h", "UsName": "bob", "Password": "pw",
   "FTPsubdir": "www",
   "links": [{"LinkStart": 36, "LinkEnd": 6, "MyLink": "http://MY_COMPUTER:80/b.html"},
             {"LinkStart": 13, "LinkEnd": 6, "MyLink": "ftp://MY_COMPUTER:21"}]},
  {"FileName": "caf.txt", "WithLinks": 1, "FilePart": {"base64": "L2hvbWUvY2Fm6S50eHQ="}},
  {"FileName": "d.txt", "WithLinks": 2, "FilePart": "/srv/d.txt", "WebSite": "http://r/d.txt"}
]})";

Command command(Verb verb) {
    Command c;
    c.verb = verb;
    return c;
}

class RunTest : public test::EngineTest {};

} // namespace

TEST_F(RunTest, ImportFailingAtAnyRowStoresNothing) {
    auto files = parseImport(kExport);
    ASSERT_TRUE(files) << files.error().text;
    // Five rows are written: three files and two marks; each can be the one that fails, with
    // and without first removing what the catalogue held.
    for (bool replace : {false, true}) {
        for (int n = 1; n <= 5; ++n) {
            auto db = open();
            ASSERT_TRUE(db);
            {
                Io io;
                io.import = files.value();
                ASSERT_TRUE(run(command(Verb::Import), *db, io));
                ASSERT_TRUE(db->close());
            }
            const std::string before = bytes(path);
            db = open();
            ASSERT_TRUE(db);
            FailingAt failing(*db, n);
            Io io;
            io.import = files.value();
            Command c = command(Verb::Import);
            c.replace = replace;
            Status s = run(c, failing, io);
            ASSERT_FALSE(s) << n;
            EXPECT_NE(s.error().text.find("nothing was imported"), std::string::npos);
            EXPECT_TRUE(io.abandon);
            (void)db.release(); // as the program ends: unclosed, so unstored
            EXPECT_EQ(bytes(path), before) << "failing row " << n << " replace " << replace;
            // The abandoned catalogue keeps its lock until the process ends: start afresh.
            std::filesystem::remove(path);
            std::filesystem::copy_file(SHIPPED_CATALOGUE, path);
            ASSERT_TRUE(catalogue::restoreHeader(path));
        }
    }
}

TEST_F(RunTest, ImportThenExportGivesTheSameFiles) {
    auto files = parseImport(kExport);
    ASSERT_TRUE(files) << files.error().text;
    auto db = open();
    ASSERT_TRUE(db);
    Io io;
    io.import = files.value();
    ASSERT_TRUE(run(command(Verb::Import), *db, io));
    EXPECT_EQ(io.out, "1\n2\n3\n");
    Io again;
    again.import = files.value();
    ASSERT_TRUE(run(command(Verb::Import), *db, again));
    EXPECT_EQ(again.out, "4\n5\n6\n");
    Command replace = command(Verb::Import);
    replace.replace = true;
    Io replaced;
    replaced.import = files.value();
    ASSERT_TRUE(run(replace, *db, replaced));
    EXPECT_EQ(replaced.out, "7\n8\n9\n"); // keys are never reused
    ASSERT_TRUE(db->close());

    db = open();
    ASSERT_TRUE(db);
    Command ex = command(Verb::Export);
    ex.withPasswords = true;
    Io out;
    ASSERT_TRUE(run(ex, *db, out));
    auto back = parseImport(out.out);
    ASSERT_TRUE(back) << back.error().text;
    ASSERT_EQ(back->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& a = (*files)[i];
        const auto& b = (*back)[i];
        EXPECT_EQ(b.row.fileName, a.row.fileName);
        EXPECT_EQ(b.row.filePart, a.row.filePart);
        EXPECT_EQ(b.row.kind, a.row.kind);
        EXPECT_EQ(b.row.webSite, a.row.webSite);
        EXPECT_EQ(b.row.password, a.row.password);
        ASSERT_EQ(b.marks.size(), a.marks.size());
    }
    // The marks come back in text order.
    EXPECT_EQ((*back)[0].marks[0].start, 13);
    EXPECT_EQ((*back)[0].marks[1].start, 36);
    EXPECT_EQ((*back)[1].row.filePart, "/home/caf\xE9.txt");
    // What the link list shows for the page.
    Command links = command(Verb::Links);
    links.fileId = 7;
    Io listed;
    ASSERT_TRUE(run(links, *db, listed));
    EXPECT_EQ(listed.out,
              "1\t13\tA\tftp://MY_COMPUTER:21\n2\t36\tB\thttp://MY_COMPUTER:80/b.html\n");
}
