// A stand-in for the main window and its hosted controls: the named controls the cycle and the
// monitor read and write, an in-memory catalogue answering the cycle's statements, a dialer, an
// FTP client whose uploads land in a "web" map that the fake fetch serves back, and recorders
// for the calls that the window would make.
#pragma once

#include "outside/dao/dao.h"
#include "outside/hosted/hosted.h"
#include "shell/shell.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vt::fake {

using Row = std::map<std::string, dao::Value>;

// A read-only, forward-only cursor over rows copied when the statement runs. Reading, moving and
// closing succeed. Every write, bookmark or find fails, and noMatch always reports true.
class Recordset : public dao::Recordset {
  public:
    explicit Recordset(std::vector<Row> rows) : rows_(std::move(rows)) {}
    // pos_ only grows, so eof holds from the start for an empty result and stays true once
    // reached.
    bool eof() const override { return pos_ >= rows_.size(); }
    Status moveNext() override {
        ++pos_;
        return okStatus();
    }
    long recordCount() const override { return static_cast<long>(rows_.size()); }
    Status findFirst(std::string_view) override { return fail("not here"); }
    bool noMatch() const override { return true; }
    Status addNew() override { return fail("read only"); }
    Status edit() override { return fail("read only"); }
    Status update() override { return fail("read only"); }
    Status deleteCurrent() override { return fail("read only"); }
    dao::Bookmark lastModified() const override { return 0; }
    Status setBookmark(dao::Bookmark) override { return fail("read only"); }
    // When there is no current record, the call fails. A column missing from the row yields an
    // empty dao::Value rather than an error: p.html, for example, has no FTPsite.
    Result<dao::Value> field(std::string_view name) const override {
        if (eof())
            return fail("No current record.");
        auto it = rows_[pos_].find(std::string(name));
        if (it == rows_[pos_].end())
            return dao::Value();
        return it->second;
    }
    Status setField(std::string_view, dao::Value) override { return fail("read only"); }
    Status close() override { return okStatus(); }

  private:
    // Rows are copied at open time, so an edit to Database::main shows only in later statements.
    std::vector<Row> rows_;
    std::size_t pos_ = 0;
};

// The catalogue: Main rows kept in FileID order, FileInfos rows in any order.
class Database : public dao::Database {
  public:
    // The ids come from the counter in call order, and any FileID already in the row is
    // overwritten. main therefore stays sorted, which the lower_bound in openRecordset relies on.
    std::int64_t addMain(Row row) {
        const std::int64_t id = ++lastId;
        row["FileID"] = id;
        main.push_back(std::move(row));
        return id;
    }
    // Each link's index into links is recorded under its FileID, and the links added this way are
    // counted. If rows are pushed into links directly, the count no longer matches and lookups
    // fall back to a full scan.
    void addLink(std::int64_t fileId, std::int64_t start, std::int64_t length,
                 const std::string& myLink) {
        linksOf[fileId].push_back(links.size());
        ++indexedLinks;
        links.push_back(
            Row{{"FileID", fileId}, {"LinkStart", start}, {"LinkEnd", length}, {"MyLink", myLink}});
    }
    // erase_if keeps the remaining rows in order, so main stays sorted. FileInfos rows of the
    // removed page stay in links.
    void removeMain(std::int64_t fileId) {
        std::erase_if(main, [&](const Row& r) { return r.at("FileID").number() == fileId; });
    }

    // Exactly three statements are recognised, by their text. Every statement is logged first,
    // whether known or not, so a test can check that none was sent.
    Result<std::unique_ptr<dao::Recordset>> openRecordset(std::string_view sql,
                                                          dao::RecordsetType) override {
        const std::string s(sql);
        statements.push_back(s);
        if (s == "Select * from Main order by FileID")
            return std::unique_ptr<dao::Recordset>(std::make_unique<Recordset>(main));
        const std::string byId = "Select * from Main where FileID = ";
        if (s.rfind(byId, 0) == 0) {
            // std::stoll reads the id after the prefix: "Select * from Main where FileID = 4"
            // gives 4.
            const std::int64_t id = std::stoll(s.substr(byId.size()));
            std::vector<Row> rows;
            // Rows are added in FileID order, so a key is found as an engine finds it: without
            // reading every row (a benchmark over many pages measures the cycle, not this).
            const auto at =
                std::lower_bound(main.begin(), main.end(), id, [](const Row& r, std::int64_t key) {
                    return r.at("FileID").number() < key;
                });
            // The full scan finds a row that the binary search missed because main was edited out
            // of FileID order.
            if (at != main.end() && at->at("FileID").number() == id)
                rows.push_back(*at);
            else
                for (const Row& r : main)
                    if (r.at("FileID").number() == id)
                        rows.push_back(r);
            return std::unique_ptr<dao::Recordset>(std::make_unique<Recordset>(rows));
        }
        const std::string linksOfFile = "Select * from FileInfos where FileID = ";
        const std::string order = " Order by LinkStart ASC";
        // Both the prefix and the suffix must match. std::stoll stops at the space before " Order
        // by", so "... = 4 Order by LinkStart ASC" gives 4.
        if (s.rfind(linksOfFile, 0) == 0 && s.ends_with(order)) {
            const std::int64_t id = std::stoll(s.substr(linksOfFile.size()));
            std::vector<Row> rows;
            if (indexedLinks == links.size()) {
                // Every row came through addLink: its index is whole.
                if (auto it = linksOf.find(id); it != linksOf.end())
                    for (std::size_t i : it->second)
                        rows.push_back(links[i]);
            } else {
                for (const Row& r : links)
                    if (r.at("FileID").number() == id)
                        rows.push_back(r);
            }
            // Sorting is by LinkStart. addPage adds the image link first, yet the cursor returns
            // kOld (start 16), kOldFtp, then the image. Equal starts keep their insertion order.
            std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
                return a.at("LinkStart").number() < b.at("LinkStart").number();
            });
            return std::unique_ptr<dao::Recordset>(std::make_unique<Recordset>(rows));
        }
        // An unknown statement fails with its own text, so the failure says which query the cycle
        // sent.
        return fail("The catalogue does not know the statement " + s);
    }
    Status close() override { return okStatus(); }

    // The rows are public so that a test can change them in place, for example main[0]["FTPsite"].
    std::vector<Row> main, links;
    std::map<std::int64_t, std::vector<std::size_t>> linksOf; // rows of links by FileID
    std::size_t indexedLinks = 0;                             // rows added through addLink
    std::vector<std::string> statements;
    std::int64_t lastId = 0;
};

// connected reports up. The handler is stored but never called here; the tests call the cycle's
// dialer1Status themselves.
class Dialer : public hosted::Dialer {
  public:
    bool connected() const override { return up; }
    void onStatus(std::function<void(std::int16_t&)> h) override { handler = std::move(h); }
    bool up = true;
    std::function<void(std::int16_t&)> handler;
};

class Dialogs : public hosted::Dialogs {
  public:
    // Every file chooser and input box is cancelled.
    std::optional<FileChoice> chooseFile(const FileRequest&) override { return std::nullopt; }
    std::optional<std::string> inputBox(const std::string&, const std::string&,
                                        const std::string&) override {
        return std::nullopt;
    }
    // Each question is recorded as "title|text", and the answer is fixed by answer, which is false
    // unless set.
    bool askYesNo(const std::string& text, const std::string& title) override {
        questions.push_back(title + "|" + text);
        return answer;
    }
    void message(const std::string&, const std::string&) override {}
    bool answer = false;
    std::vector<std::string> questions;
};

// One upload as the server received it.
struct Upload {
    std::string host, user, password, remotePath, localPath, bytes;
};

// FTP client whose stored files become the web's documents (web[remotePath] = bytes).
class Ftp : public hosted::FtpClient {
  public:
    void setMode(bool) override {}
    void setHostName(const std::string& h) override { host_ = h; }
    void setUserName(const std::string& u) override { user_ = u; }
    void setPassword(const std::string& p) override { password_ = p; }
    // Every login attempt is counted, failed ones included, which is how
    // failedUploadIsNotCountedAndIsRetried sees a retry.
    Status login() override {
        ++logins;
        return failLogin ? Status(fail("530 Login incorrect.")) : okStatus();
    }
    std::string startDirectory() const override { return startDir; }
    // The local file is read at store time, so the upload holds what the file held then. On
    // failure nothing is recorded. On success the bytes go into web under remotePath, which
    // readRemote later serves, so a later check fetches what was uploaded.
    Status storeFile(const std::string& remotePath, const std::string& localPath) override {
        QFile f(QString::fromStdString(localPath));
        if (failStore || !f.open(QIODevice::ReadOnly))
            return fail("553 Could not create file.");
        const QByteArray b = f.readAll();
        Upload u{host_, user_, password_, remotePath, localPath, b.toStdString()};
        uploads.push_back(u);
        (*web)[remotePath] = u.bytes;
        return okStatus();
    }
    Status logout() override { return okStatus(); }

    // The Shell constructor points this at its own web map, so a store before that point has
    // nowhere to write.
    std::map<std::string, std::string>* web = nullptr;
    std::string startDir;
    bool failLogin = false, failStore = false;
    int logins = 0;
    std::vector<Upload> uploads;

  private:
    std::string host_, user_, password_;
};

class Shell : public vt::Shell {
  public:
    // Every control is added under the object name the cycle looks up, and each is parented to
    // win_ through the layout. Option4 (IP address) starts checked, and Timer1 gets a 60000 ms
    // interval but is not started.
    Shell() {
        auto* layout = new QVBoxLayout(&win_);
        auto add = [&](QWidget* w, const char* name) {
            w->setObjectName(QString::fromLatin1(name));
            layout->addWidget(w);
        };
        add(new QPushButton(QStringLiteral("Activate")), "Command4");
        add(new QPushButton(QStringLiteral("Manage")), "Command1");
        for (const char* l : {"Label28", "Label29", "Label30", "Label31", "Label32", "Label33",
                              "Label34", "Label36"})
            add(new QLabel, l);
        add(new QListWidget, "List1_0");
        add(new QListWidget, "List1_1");
        for (const char* c : {"Check1", "Check2", "Check3", "Check4", "Check5"})
            add(new QCheckBox(QString::fromLatin1(c)), c);
        add(new QRadioButton(QStringLiteral("My Host Name")), "Option3");
        auto* option4 = new QRadioButton(QStringLiteral("My IP Address"));
        add(option4, "Option4");
        option4->setChecked(true);
        auto* combo = new QComboBox;
        // The combo's texts, leading spaces included, are kept as given.
        combo->addItems({QStringLiteral(" Hourly"), QStringLiteral(" Once a Day")});
        add(combo, "Combo3");
        add(new QWidget, "Frame5");
        timer1 = new QTimer(&win_);
        timer1->setObjectName(QStringLiteral("Timer1"));
        timer1->setInterval(60000);
        ftp.web = &web;
    }

    QWidget* window() override { return &win_; }
    ProgramState& state() override { return st; }
    dao::Database& catalogue() override { return db; }
    hosted::Dialogs& dialogs() override { return dlg; }
    hosted::Dialer& dialer() override { return dial; }
    // Activity is read only from Command4's caption, so setting the caption to "Deactivate" counts
    // as active.
    bool isActive() override {
        return control<QPushButton>("Command4")->text() == QStringLiteral("Deactivate");
    }
    // Waits are only recorded, so a cycle runs without delay.
    void waitSeconds(int s) override { waits.push_back(s); }
    // Events really are processed here, which is how a zero-delay timer set by a test can fire in
    // the middle of an activation.
    void doEvents() override { QCoreApplication::processEvents(); }
    void updateTitle() override { ++titles; }
    void openAddress(const QString& a) override { opened.push_back(a); }
    void openWithRegisteredProgram() override {
        st.browserProgram = QStringLiteral("viewer") + st.documentType;
    }
    double startBrowser(const QString& argument) override {
        started.push_back(st.browserProgram + QStringLiteral("|") + argument);
        return 4242;
    }
    // The value is recorded as "name=value". A button of that name is also checked, or unchecked
    // for 0; other names are only recorded.
    void setValue(const char* name, int value) override {
        values.push_back(QString::fromLatin1(name) + QStringLiteral("=") + QString::number(value));
        if (auto* b = control<QAbstractButton>(name))
            b->setChecked(value != 0);
    }
    // Frame5 is visible only while it is the frame shown, and any other name hides it.
    void showFrame(const char* name) override {
        frames.push_back(QString::fromLatin1(name));
        control<QWidget>("Frame5")->setVisible(QString::fromLatin1(name) == "Frame5");
    }
    void addFrame(QWidget*) override {}
    // Each detection is counted and then runs the detect hook. With no hook set, a detection
    // changes nothing.
    void detectAddress() override {
        ++detections;
        if (detect)
            detect();
    }
    void syncClock() override { ++clockSyncs; }
    // World points onCheckIP at the cycle's checkIP, so this forwards the window's request to the
    // cycle under test.
    void checkIP() override {
        if (onCheckIP)
            onCheckIP();
    }
    void checkTextFiles() override {
        ++monitorPasses;
        if (onCheckTextFiles)
            onCheckTextFiles();
    }
    void activateClicked() override {}
    void refreshFileList() override {}
    void fillLinkList(std::int64_t, const std::string&) override {}
    void unloadHiddenForms() override { ++unloads; }

    // Makes detection find the computer on line at ip/host, or off line (quietly).
    void goOnline(const QString& ip, const QString& host) {
        // From now on each detection reports on line with this address and host.
        detect = [this, ip, host] {
            st.currentIP = ip;
            st.currentHost = host;
            st.isOnline = true;
        };
    }
    void goOffline() {
        // Detection leaves currentIP, currentHost and isOnline as they were.
        detect = [] {};
    }
    // The fetch of Form6: serves what was uploaded under the remote path "/" + path.
    bool readRemote(const std::string& host, const std::string& path, std::string& text) {
        // The host is recorded but ignored in the lookup, and only the path is looked up. On a
        // miss, the call returns false and text is left as it was.
        fetches.push_back(host + path);
        auto it = web.find(path);
        if (it == web.end())
            return false;
        text = it->second;
        return true;
    }

    QString label(const char* name) { return control<QLabel>(name)->text(); }
    QStringList items(int list) {
        QStringList out;
        // 0 selects List1_0; any other value selects List1_1.
        auto* l = control<QListWidget>(list == 0 ? "List1_0" : "List1_1");
        for (int i = 0; i < l->count(); ++i)
            out << l->item(i)->text();
        return out;
    }
    // Checking a radio button unchecks its siblings, because they all share one parent.
    void check(const char* name, bool on) { control<QAbstractButton>(name)->setChecked(on); }

    ProgramState st;
    Database db;
    Dialogs dlg;
    Dialer dial;
    Ftp ftp;
    std::map<std::string, std::string> web;
    // Owned by win_ and deleted with it.
    QTimer* timer1 = nullptr;
    std::function<void()> detect, onCheckIP, onCheckTextFiles;
    // Counters of the window calls, read by the tests after each action.
    int detections = 0, clockSyncs = 0, monitorPasses = 0, titles = 0, unloads = 0;
    std::vector<int> waits;
    QStringList opened, started, values, frames;
    std::vector<std::string> fetches;

  private:
    // The window owns every control and Timer1, and deletes them when it is destroyed.
    QWidget win_;
};

} // namespace vt::fake
