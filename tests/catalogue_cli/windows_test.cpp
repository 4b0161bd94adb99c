// The command line writes what the windows write: the same files added, a link marked and the
// publishing information saved, once through the real main window and once through the
// commands, give the same rows in both catalogues.
#include "tests/files/window_fixture.h"
#include "tools/catalogue/run.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>

#include <map>

using vt::hosted::Dialogs;

namespace {

using Rows = std::vector<std::map<std::string, std::string>>;

Rows rowsOf(vt::dao::Database& db, const std::string& sql,
            std::initializer_list<const char*> fields) {
    Rows out;
    auto rs = db.openRecordset(sql, vt::dao::RecordsetType::Snapshot);
    if (!rs)
        qFatal("%s", rs.error().text.c_str());
    for (auto& set = *rs.value(); !set.eof();) {
        std::map<std::string, std::string> row;
        for (const char* f : fields)
            if (auto v = set.field(f))
                row[f] = v->text();
        out.push_back(std::move(row));
        if (!set.moveNext())
            break;
    }
    return out;
}

Rows mainRows(vt::dao::Database& db) {
    return rowsOf(db, "Select * from Main order by FileID",
                  {"FileID", "FileName", "WithLinks", "FilePart", "WebSite", "FTPsite", "UsName",
                   "Password", "FTPsubdir"});
}
Rows linkRows(vt::dao::Database& db) {
    return rowsOf(db, "Select * from FileInfos", {"FileID", "LinkStart", "LinkEnd", "MyLink"});
}

const QByteArray kPage = "<html><body>\r\n<A HREF=\"http://a.com/xy\">Home</A>\r\n"
                         "<a href=\"b.html\" target=\"_top\">Two\r\nlines</a>"
                         "<a href=\"c.html\">C</a></body></html>";

} // namespace

class WindowsTest : public QObject {
    Q_OBJECT

    // Form3 with the kind chosen and "OK" pressed; the file dialog answers from the queue.
    void addThroughForm3(vt::test::Window& w, int kind) {
        w.click("Command1");
        w.click("Command12");
        QWidget* f3 = nullptr;
        for (QWidget* t : QApplication::topLevelWidgets())
            if (t->objectName() == QLatin1String("Form3") && t->isVisible())
                f3 = t;
        QVERIFY(f3);
        const char* options[] = {"Option1", "Option2", "Option3"};
        f3->findChild<QRadioButton*>(options[kind])->click();
        f3->findChild<QPushButton*>("Command1")->click();
        QCoreApplication::processEvents();
    }

    // Marks link k (0-based) through the edit panel.
    void markInWindow(vt::test::Window& w, int k, bool ftp, const QString& port,
                      const QString& subdir, const QString& file) {
        auto* list2 = w.control<QListView>("List2");
        list2->setCurrentIndex(list2->model()->index(k, 0));
        w.click("Command21");
        w.click("Command22");
        w.click(ftp ? "Option2" : "Option1");
        w.control<QLineEdit>("Text9")->setText(port);
        w.control<QLineEdit>("Text6")->setText(subdir);
        w.control<QLineEdit>("Text7")->setText(file);
        w.click("Command7");
    }

  private slots:
    void sameRowsBothWays() {
        vt::test::Window w;
        const QString page = w.file("index.html", kPage);
        const QString upload = w.file("up.txt", "u");
        const QString download = w.path("sub.txt");

        // Through the windows.
        w.dialogs->fileAnswers.push_back(Dialogs::FileChoice{page.toStdString(), "index.html"});
        addThroughForm3(w, 0);
        w.dialogs->fileAnswers.push_back(Dialogs::FileChoice{upload.toStdString(), "up.txt"});
        addThroughForm3(w, 1);
        w.dialogs->inputAnswers.push_back(std::string("http://r.example/data/sub.txt"));
        w.dialogs->fileAnswers.push_back(Dialogs::FileChoice{download.toStdString(), "sub.txt"});
        addThroughForm3(w, 2);
        auto* combo = w.control<QComboBox>("Combo1");
        w.click("Command1");
        combo->setCurrentIndex(combo->findText("index.html", Qt::MatchContains));
        w.click("Command10");
        markInWindow(w, 1, false, "8080", "dir", "p.html");
        markInWindow(w, 2, true, "2121", "", "");
        w.click("Command13");
        w.click("Command1");
        const std::pair<const char*, std::vector<QString>> publishing[] = {
            {"index.html", {"ftp.h", "me", "pw", "www", "http://h/dir"}},
            {"up.txt", {"ftp.h", "me", "", "", "http://h/files/"}},
            {"sub.txt", {"", "", "", "", "http://r.example/data/new.txt"}},
        };
        for (const auto& [name, boxes] : publishing) {
            combo->setCurrentIndex(combo->findText(name, Qt::MatchContains));
            w.click("Command9");
            const char* texts[] = {"Text1", "Text2", "Text3", "Text11", "Text8"};
            for (int i = 0; i < 5; ++i)
                w.control<QLineEdit>(texts[i])->setText(boxes[static_cast<std::size_t>(i)]);
            w.click("Command3");
        }
        const Rows windowMain = mainRows(w.form->catalogue());
        const Rows windowLinks = linkRows(w.form->catalogue());
        QCOMPARE(windowMain.size(), std::size_t(3));
        QCOMPARE(windowLinks.size(), std::size_t(2));

        // Through the commands, on a fresh copy of the shipped catalogue.
        const std::string other = w.root.path().toStdString() + "/other.dat";
        std::filesystem::copy_file(SHIPPED_CATALOGUE, other);
        auto engine = vt::catalogue::createEngine();
        QVERIFY(engine);
        auto db =
            vt::catalogue::openCatalogue(*engine.value(), other, vt::catalogue::defaultPassword());
        QVERIFY2(db, db ? "" : db.error().text.c_str());
        using vt::catcli::Verb;
        auto command = [&](Verb verb, std::int64_t id = 0) {
            vt::catcli::Command c;
            c.verb = verb;
            c.fileId = id;
            return c;
        };
        auto run = [&](const vt::catcli::Command& c, const std::string& password = {}) {
            vt::catcli::Io io;
            io.password = [password] { return vt::Result<std::string>(password); };
            const vt::Status s = vt::catcli::run(c, *db.value(), io);
            QVERIFY2(s, s ? "" : s.error().text.c_str());
        };
        auto c = command(Verb::AddPage);
        c.file = page.toStdString();
        run(c);
        c = command(Verb::AddUpload);
        c.file = upload.toStdString();
        run(c);
        c = command(Verb::AddDownload);
        c.url = "http://r.example/data/sub.txt";
        c.file = download.toStdString();
        run(c);
        c = command(Verb::Mark, 1);
        c.index = 2;
        c.port = "8080";
        c.folder = "dir";
        c.fileName = "p.html";
        run(c);
        c = command(Verb::Mark, 1);
        c.index = 3;
        c.port = "2121";
        c.ftp = true;
        run(c);
        const std::tuple<int, std::vector<std::string>, std::string> sets[] = {
            {1, {"ftp.h", "me", "www", "http://h/dir"}, "pw"},
            {2, {"ftp.h", "me", "", "http://h/files/"}, ""},
            {3, {"", "", "", "http://r.example/data/new.txt"}, ""},
        };
        for (const auto& [id, values, password] : sets) {
            c = command(Verb::Set, id);
            c.server = values[0];
            c.user = values[1];
            c.folder = values[2];
            c.address = values[3];
            run(c, password);
        }
        QCOMPARE(mainRows(*db.value()), windowMain);
        QCOMPARE(linkRows(*db.value()), windowLinks);
        QCOMPARE(windowMain[0].at("WebSite"), std::string("http://h/dir/index.html"));
        QCOMPARE(windowLinks[1].at("MyLink"), std::string("ftp://MY_COMPUTER:2121"));
    }
};

QTEST_MAIN(WindowsTest)
#include "windows_test.moc"
