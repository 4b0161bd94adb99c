#include "publish/cycle/cycle.h"

#include "outside/log/log.h"
#include "outside/socket/kept_connections.h"
#include "publish/cycle/fields.h"
#include "publish/cycle/panel.h"
#include "publish/cycle/rules.h"
#include "publish/cycle/upload_file.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include "outside/safefs/safefs.h"

namespace vt::publish {

namespace {

const QString kActivate = QStringLiteral("Activate");
const QString kDeactivate = QStringLiteral("Deactivate");

// One Main row as the page check reads it.
struct PageRow {
    std::string fileName, webSite;
    std::int64_t fileId = 0;
    std::int64_t kind = 0;
    std::int64_t linkStart = 0; // the first marked link's position, 0 when none
};

} // namespace

Cycle::Cycle(Shell& shell, Services services) : shell_(shell), services_(std::move(services)) {}

QString Cycle::publishedHost() {
    const ProgramState& st = shell_.state();
    if (panel::checked(shell_, "Option3"))
        return st.currentHost;
    // An IPv6 address stands in brackets in a link, before its port.
    return st.currentIP.contains(QLatin1Char(':'))
               ? QLatin1Char('[') + st.currentIP + QLatin1Char(']')
               : st.currentIP;
}

void Cycle::closeHiddenForms() {
    shell_.unloadHiddenForms();
}

void Cycle::closeForm6() {
    if (services_.closeForm6)
        services_.closeForm6();
}

void Cycle::emptyStatusValues() {
    for (const char* label :
         {"Label29", "Label36", "Label30", "Label31", "Label32", "Label33", "Label34"})
        panel::setText(shell_, label, QString());
}

void Cycle::requestClockSync() {
    // The next address check synchronises the clock and the next change-monitor pass takes a
    // new baseline.
    shell_.state().firstPass = true;
    shell_.state().syncRequested = true;
}

void Cycle::writeAddressFile() {
    const ProgramState& st = shell_.state();
    QString folder = st.startFolder.isEmpty() ? QDir::currentPath() : st.startFolder;
    const std::string text =
        addressFileText(st.currentIP, st.currentHost, QDateTime::currentDateTime());
    // The address file is a record for the user: a failure to write it is ignored. A symbolic
    // link at its name is replaced, never written through.
    (void)safefs::replaceFile((folder + QStringLiteral("/Vantoraip.txt")).toStdString(), text,
                              0644);
}

void Cycle::command4Click() {
    ProgramState& st = shell_.state();
    // A cycle that waits shows its values first: this click's own changes come after them.
    panel::showNow(shell_);
    // Events run at every step, so a later click (a second click on "Activate", "Deactivate",
    // the dialer's re-activation) can arrive meanwhile: this activation then stops at its next
    // step and leaves the window as the later one made it.
    const std::uint64_t mine = ++clicks_;
    const auto superseded = [this, mine] {
        if (clicks_ == mine)
            return false;
        // The pointer is the default one at the end of an activation, however it ends.
        if (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
        return true;
    };
    if (panel::caption(shell_, "Command4") != kDeactivate) {
        log::notice("cycle.activate");
        // The baseline after an activation saves every remote file whole.
        st.addressBaseline = false;
        // Timer1 runs from step 2 on; a tick while the activation detects and checks would run
        // a second detection inside this one, so ticks are dropped until it ends.
        struct Hold {
            bool& flag;
            bool before;
            ~Hold() { flag = before; }
        } hold{inTimer_, inTimer_};
        inTimer_ = true;
        panel::setText(shell_, "Label28", QStringLiteral("Active,  Offline"));
        st.isOnline = false;
        shell_.updateTitle();
        emptyStatusValues();
        shell_.doEvents();
        if (superseded())
            return;
        closeHiddenForms();
        shell_.showFrame("Frame5");
        shell_.doEvents();
        if (superseded())
            return;

        panel::setCaption(shell_, "Command4", kDeactivate);
        panel::armTimer1(shell_);
        panel::setCaption(shell_, "Command1", QStringLiteral("Minimize"));
        shell_.doEvents();
        if (superseded())
            return;
        requestClockSync();

        st.isOnline = false;
        shell_.detectAddress();
        shell_.doEvents();
        if (superseded())
            return;
        closeHiddenForms();
        if (st.isOnline) {
            st.lastIP = st.currentIP;
            shell_.doEvents();
            if (superseded())
                return;
            st.isOnline = true;
            shell_.updateTitle();
            if (QTimer* t = panel::timer1(shell_); t && !t->isActive())
                t->start();
            writeAddressFile();
            requestClockSync();
            auto* combo = shell_.control<QComboBox>("Combo3");
            if (!combo || combo->currentIndex() != 1)
                shell_.syncClock();
        } else {
            shell_.doEvents();
            closeHiddenForms();
        }
        if (superseded())
            return;
        panel::setText(shell_, "Label29", st.currentIP);
        if (!st.currentIP.isEmpty())
            panel::setText(shell_, "Label36", st.currentHost);
        for (const char* label : {"Label30", "Label31", "Label32", "Label33", "Label34"})
            panel::setText(shell_, label, QString());
        shell_.showFrame("Frame5");
        shell_.doEvents();
        if (superseded())
            return;
        if (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
        checkIP();
        return;
    }
    // Deactivate; nothing here can fail in a way that matters.
    log::notice("cycle.deactivate");
    shell_.doEvents();
    closeHiddenForms();
    panel::setCaption(shell_, "Command4", kActivate);
    st.isOnline = false;
    shell_.updateTitle();
    panel::setCaption(shell_, "Command1", QStringLiteral("Manage"));
    if (auto* frame = shell_.control<QWidget>("Frame5"))
        frame->hide();
}

void Cycle::timer1Timer() {
    if (!shell_.isActive() || inTimer_)
        return;
    // A tick that arrives while a cycle waits inside (events run there) must not start another.
    inTimer_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{inTimer_};
    // One login per account for the whole tick: the page check, its retries and the change
    // monitor's uploads go over the same sessions, closed when the tick ends.
    net::KeepConnections keep;

    ProgramState& st = shell_.state();
    shell_.doEvents();
    if (st.form2Loaded)
        closeHiddenForms();
    shell_.doEvents();

    st.isOnline = false;
    shell_.detectAddress();
    const bool online = st.isOnline;
    if (!online) {
        shell_.doEvents();
        closeHiddenForms();
        panel::setText(shell_, "Label29", QString());
        panel::setText(shell_, "Label36", QString());
        panel::setText(shell_, "Label28", QStringLiteral("Active, Offline"));
        log::info("cycle.offline");
        st.isOnline = false;
        shell_.updateTitle();
    }
    if (!shell_.isActive())
        return;

    // Only an address found on line is taken over: an off-line detection may leave an empty
    // or loopback address behind, which must never be written to the address file or into
    // published pages.
    bool changed = online && st.currentIP != st.lastIP;
    if (changed) {
        st.isOnline = false;
        shell_.detectAddress();
        changed = st.isOnline && st.currentIP != st.lastIP;
    }
    if (changed) {
        panel::setText(shell_, "Label30", changeStampText(QDateTime::currentDateTime()));
        panel::setText(shell_, "Label29", st.currentIP);
        panel::setText(shell_, "Label36", st.currentHost);
        panel::setText(shell_, "Label28", QStringLiteral("Active,  Online"));
        log::notice("address.changed", {{"address", st.currentIP.toStdString()},
                                        {"previous", st.lastIP.toStdString()}});
        st.lastIP = st.currentIP;
        shell_.doEvents();
        closeHiddenForms();
        writeAddressFile();
        // A baseline still due from a start or an activation stays a full one.
        if (!st.firstPass)
            st.addressBaseline = true;
        requestClockSync();
        checkIP();
    }

    // Pages whose last check led to an upload (or was never confirmed) are checked again at
    // once; every retry is a full cycle, which also refreshes this list.
    for (std::size_t i = 0; i < lastPages_.size() && shell_.isActive(); ++i) {
        auto it = st.pageCurrent.find(lastPages_[i]);
        if (it == st.pageCurrent.end() || !it->second)
            checkIP();
    }

    if (!shell_.isActive())
        return;
    shell_.checkTextFiles();
    shell_.doEvents();
}

void Cycle::dialer1Status(std::int16_t& state) {
    if (panel::checked(shell_, "Check5") || panel::caption(shell_, "Command4") != kDeactivate)
        return;
    panel::showNow(shell_);
    ProgramState& st = shell_.state();
    if (state == -1) {
        panel::setText(shell_, "Label28", QStringLiteral("Active,  Offline"));
        st.isOnline = false;
        shell_.updateTitle();
        emptyStatusValues();
        panel::clearList(shell_, 0);
        panel::clearList(shell_, 1);
        st.lineDropped = true;
    } else if ((state == 3 || state == 8192) && st.lineDropped) {
        st.lineDropped = false;
        panel::setCaption(shell_, "Command4", kActivate);
        command4Click();
    }
}

void Cycle::checkIP() {
    ProgramState& st = shell_.state();
    // An off-line detection can leave an address behind (loopback, or one of the computer's
    // own network that the outside world does not know): only an address found on line is
    // ever written into the published pages.
    if (st.currentIP.isEmpty() || !st.isOnline || !shell_.isActive() || !panel::connected(shell_))
        return;

    // A cycle started while this one waits (the dialer's re-activation after a dropped line)
    // checks every page against the newer address: this one then stops at its next step
    // instead of comparing the remaining pages with the address it started with, which would
    // upload each of them once more and count them twice.
    const std::uint64_t mine = ++cycles_;
    const auto superseded = [this, mine] { return cycles_ != mine; };
    panel::setEnabled(shell_, "Command4", false);
    struct Rearm {
        Cycle& self;
        ~Rearm() {
            panel::armTimer1(self.shell_);
            panel::setEnabled(self.shell_, "Command4", true);
        }
    } rearm{*this};
    // Consecutive uploads to the same account share one session and fetches from the same web
    // server one connection; the status values show at a bounded rate (both end with the pass).
    net::KeepConnections keep;
    panel::Batch batch(shell_);

    dao::Database& db = shell_.catalogue();
    auto mainSet =
        db.openRecordset("Select * from Main order by FileID", dao::RecordsetType::Snapshot);
    if (QTimer* t = panel::timer1(shell_))
        t->stop();
    if (!mainSet)
        return;

    std::vector<PageRow> rows;
    for (auto& rs = *mainSet.value(); !rs.eof(); (void)rs.moveNext()) {
        shell_.doEvents();
        if (superseded())
            return;
        PageRow row;
        row.fileName = fields::text(rs, "FileName");
        row.webSite = fields::text(rs, "WebSite");
        row.fileId = fields::number(rs, "FileID");
        row.kind = fields::number(rs, "WithLinks");
        if (row.kind == 0) {
            auto links = db.openRecordset(
                "Select * from FileInfos where FileID = " + std::to_string(row.fileId) +
                    " Order by LinkStart ASC",
                dao::RecordsetType::Snapshot);
            if (links && !links.value()->eof())
                row.linkStart = fields::number(*links.value(), "LinkStart");
            if (links)
                (void)links.value()->close();
        }
        rows.push_back(std::move(row));
    }
    (void)mainSet.value()->close();

    panel::setText(shell_, "Label33", QString());
    panel::clearList(shell_, 0);
    bool firstUpdate = true;
    lastPages_.clear();

    const std::string host = publishedHost().toStdString();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const PageRow& row = rows[r];
        if (row.kind != 0)
            continue;
        if (row.webSite.empty()) {
            st.pageCurrent[row.fileId] = true;
            continue;
        }
        lastPages_.push_back(row.fileId);
        panel::setText(shell_, "Label31",
                       QStringLiteral("Checking  ") + fields::shown(row.fileName) + QStringLiteral(" . . ."));
        const std::optional<AddressParts> parts = splitAddress(row.webSite);
        std::string page;
        bool ok = false;
        // The server answered, but not with the page (404 for a page not uploaded yet): the
        // published page is not current, as an error page without the link would show.
        bool notPage = false;
        if (parts) {
            closeForm6();
            shell_.doEvents();
            const std::optional<PageAnswer> fetched =
                services_.fetchPage
                    ? services_.fetchPage(row.webSite, pageCheckBound(row.linkStart), page)
                    : std::nullopt;
            ok = fetched
                     ? *fetched == PageAnswer::Page
                     : services_.readRemote && services_.readRemote(parts->host, parts->path, page);
            notPage = fetched == PageAnswer::NotPage;
            shell_.doEvents();
            if (superseded())
                return;
        }
        if (!notPage && fetchFailed(ok, page)) {
            log::warning("page.check_failed", {{"file", row.fileName}, {"address", row.webSite}});
            // Not fetched: neither updated nor counted in this cycle.
            shell_.doEvents();
            continue;
        }
        const std::string shows = notPage ? std::string() : shownHost(page, row.linkStart);
        const bool current = !notPage && shows == host;
        log::info("page.checked", {{"file", row.fileName},
                                   {"shows", notPage ? "(not the page)" : shows},
                                   {"current", current ? "yes" : "no"}});
        if (current) {
            st.pageCurrent[row.fileId] = true;
        } else {
            st.pageCurrent[row.fileId] = false;
            const QString before = panel::text(shell_, "Label32");
            panel::setText(shell_, "Label32",
                           QStringLiteral("Updating  ") + fields::shown(row.fileName) +
                               QStringLiteral(" . . ."));
            if (!panel::connected(shell_) || panel::checked(shell_, "Check5"))
                panel::setText(shell_, "Label32", QString());
            const Status uploaded = updatePage1(row.fileId, static_cast<int>(r));
            if (superseded()) {
                // This upload may have ended after the newer cycle's: the page is checked again.
                st.pageCurrent[row.fileId] = false;
                return;
            }
            if (uploaded)
                log::notice("page.republished", {{"file", row.fileName}, {"address", host}});
            else
                log::warning("page.not_republished",
                             {{"file", row.fileName}, {"reason", uploaded.error().text}});
            if (uploaded) {
                panel::setText(shell_, "Label32",
                               stampText(QDateTime::currentDateTime(), st.clockCorrection));
                if (firstUpdate) {
                    firstUpdate = false;
                    panel::setText(shell_, "Label34", QStringLiteral("1"));
                    panel::clearList(shell_, 1);
                } else {
                    panel::bumpCounter(shell_, "Label34");
                }
                panel::addToList(shell_, 1, fields::shown(row.webSite));
            } else {
                // Nothing reached the server: "Last Update:" keeps what it said, the page stays
                // not current and is tried again.
                panel::setText(shell_, "Label32", before);
            }
        }
        panel::setText(shell_, "Label31",
                       stampText(QDateTime::currentDateTime(), st.clockCorrection));
        panel::bumpCounter(shell_, "Label33");
        panel::addToList(shell_, 0, fields::shown(row.webSite));
    }
}

Status Cycle::updatePage1(std::int64_t fileId, int number) {
    if (!panel::connected(shell_))
        return fail("The computer is not connected.");
    dao::Database& db = shell_.catalogue();
    const std::string key = std::to_string(fileId);
    auto mainSet =
        db.openRecordset("Select * from Main where FileID = " + key, dao::RecordsetType::Snapshot);
    if (!mainSet)
        return mainSet.error();
    dao::Recordset& row = *mainSet.value();
    if (row.eof()) {
        (void)row.close();
        return fail("The catalogue has no file " + key + ".");
    }
    const std::string ftpSite = fields::text(row, "FTPsite");
    if (ftpSite.empty()) {
        (void)row.close();
        return fail("The file has no FTP server.");
    }
    const std::string user = fields::text(row, "UsName");
    const std::string password = fields::text(row, "Password");
    const std::string filePart = fields::text(row, "FilePart");
    const std::string webSite = fields::text(row, "WebSite");
    const std::string subfolder = fields::text(row, "FTPsubdir");
    const std::int64_t kind = fields::number(row, "WithLinks");
    (void)row.close();
    const std::string remoteName = remoteFileName(webSite);

    UploadFile temp;
    std::string localPath;
    if (kind == 1) {
        localPath = filePart;
    } else if (kind == 0) {
        std::vector<MarkedLink> links;
        auto linkSet = db.openRecordset("Select * from FileInfos where FileID = " + key +
                                            " Order by LinkStart ASC",
                                        dao::RecordsetType::Snapshot);
        if (!linkSet)
            return linkSet.error();
        for (auto& rs = *linkSet.value(); !rs.eof(); (void)rs.moveNext())
            links.push_back(MarkedLink{fields::number(rs, "LinkStart"), fields::number(rs, "LinkEnd"),
                                       fields::text(rs, "MyLink")});
        (void)linkSet.value()->close();
        const std::string host = publishedHost().toStdString();
        if (host.empty())
            return fail("There is no address to publish.");
        Result<std::string> page = rewritePage(filePart, links, host);
        if (!page)
            return page.error();
        if (Status made = temp.create(shell_.state().tempFolder.toStdString(), number, *page);
            !made)
            return made;
        localPath = temp.path();
    } else {
        return fail("Files of this kind are not uploaded.");
    }

    shell_.doEvents();
    const std::shared_ptr<hosted::FtpClient> client =
        services_.ftpClient ? services_.ftpClient() : nullptr;
    if (!client)
        return fail("No FTP client.");
    hosted::FtpClient& ftp = *client;
    ftp.setMode(true);
    ftp.setHostName(ftpSite);
    ftp.setUserName(user);
    ftp.setPassword(password);
    QElapsedTimer took;
    took.start();
    Status result = ftp.login();
    if (result) {
        result = ftp.storeFile(uploadPath(ftp.startDirectory(), subfolder, remoteName), localPath);
        if (result)
            log::info(
                "file.uploaded",
                {{"file", remoteName},
                 {"server", ftpSite},
                 {"bytes", std::to_string(QFileInfo(QString::fromStdString(localPath)).size())},
                 {"ms", std::to_string(took.elapsed())}});
        // The file is on the server once the store succeeded; a failed logout changes nothing.
        (void)ftp.logout();
    }
    if (!result)
        log::warning("upload.failed",
                     {{"file", remoteName}, {"server", ftpSite}, {"reason", result.error().text}});
    shell_.doEvents();
    shell_.doEvents();
    return result;
}

} // namespace vt::publish
