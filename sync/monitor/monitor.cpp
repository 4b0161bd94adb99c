#include "sync/monitor/monitor.h"
#include "outside/log/log.h"

#include "publish/cycle/fields.h"
#include "publish/cycle/panel.h"
#include "publish/cycle/rules.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>

#include <set>
#include <vector>

namespace vt::sync {

namespace {

// One catalogue row for the length of a pass.
struct Slot {
    std::string fileName, webSite, localPath, text;
    std::int64_t fileId = 0;
    std::int64_t kind = 0;
    bool fetched = false;
};

// The whole file as bytes; empty when it cannot be read.
std::string readLocal(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace

Action passAction(std::int64_t kind, bool fetched, const std::optional<std::string>& last,
                  const std::string& text, bool firstPass) {
    const bool changed = firstPass || last.value_or(std::string()) != text;
    if (kind == 1)
        return changed ? Action::Upload : Action::None;
    if (kind == 2 && fetched)
        return changed ? Action::Save : Action::None;
    return Action::None;
}

Status saveCopy(const QString& path, const std::string& bytes) {
    QSaveFile file(path);
    // A folder that only lets the file itself be written still gets the copy, in place.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        return fail("Cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size()) ||
        !file.commit())
        return fail("Cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    return okStatus();
}

Monitor::Monitor(Shell& shell, MonitorServices services)
    : shell_(shell), services_(std::move(services)) {}

void Monitor::checkTextFiles() {
    ProgramState& st = shell_.state();
    if (st.currentIP.isEmpty() || !shell_.isActive() || !panel::connected(shell_))
        return;

    dao::Database& db = shell_.catalogue();
    auto mainSet =
        db.openRecordset("Select * from Main order by FileID", dao::RecordsetType::Snapshot);
    if (!mainSet)
        return;
    panel::setEnabled(shell_, "Command4", false);
    if (QTimer* t = panel::timer1(shell_))
        t->stop();

    panel::setText(shell_, "Label33", QString());
    panel::clearList(shell_, 0);

    std::vector<Slot> entries;
    for (auto& rs = *mainSet.value(); !rs.eof(); (void)rs.moveNext()) {
        shell_.doEvents();
        Slot slot;
        slot.fileName = fields::text(rs, "FileName");
        slot.webSite = fields::text(rs, "WebSite");
        slot.fileId = fields::number(rs, "FileID");
        slot.kind = fields::number(rs, "WithLinks");
        slot.localPath = fields::text(rs, "FilePart");
        if (slot.kind == 1) {
            // A file that cannot be read yields an empty text for this pass.
            slot.text = readLocal(slot.localPath);
        } else if (slot.kind == 2) {
            const auto parts = publish::splitAddress(slot.webSite);
            if (!parts) {
                // An address that cannot be split is not fetched in this pass.
                entries.push_back(std::move(slot));
                continue;
            }
            const std::string shown = publish::remoteFileName(parts->path);
            panel::setText(shell_, "Label31",
                           QStringLiteral("Checking  ") + fields::shown(shown) + QStringLiteral(" . . ."));
            if (services_.closeForm6)
                services_.closeForm6();
            shell_.doEvents();
            if (!panel::connected(shell_))
                panel::setText(shell_, "Label31", QString());
            std::string text;
            const bool ok =
                services_.readRemote && services_.readRemote(parts->host, parts->path, text);
            shell_.doEvents();
            if (publish::fetchFailed(ok, text)) {
                log::warning("download.failed", {{"file", shown}, {"address", slot.webSite}});
                // Not fetched: not compared, saved, notified or counted in this pass.
                shell_.doEvents();
                entries.push_back(std::move(slot));
                continue;
            }
            panel::setText(shell_, "Label31",
                           publish::stampText(QDateTime::currentDateTime(), st.clockCorrection));
            panel::bumpCounter(shell_, "Label33");
            panel::addToList(shell_, 0, fields::shown(slot.webSite));
            log::info("file.checked", {{"file", shown}, {"bytes", std::to_string(text.size())}});
            slot.text = std::move(text);
            slot.fetched = true;
        }
        entries.push_back(std::move(slot));
    }
    (void)mainSet.value()->close();

    // What was seen last follows the row; rows that are gone drop out.
    std::set<std::int64_t> present;
    for (const Slot& s : entries)
        present.insert(s.fileId);
    for (auto it = st.lastContent.begin(); it != st.lastContent.end();)
        it = present.count(it->first) ? std::next(it) : st.lastContent.erase(it);

    bool firstUpdate = true;
    for (std::size_t j = 0; j < entries.size(); ++j) {
        const Slot& s = entries[j];
        if (s.webSite.empty())
            continue;
        std::optional<std::string> last;
        if (auto it = st.lastContent.find(s.fileId); it != st.lastContent.end())
            last = it->second;
        switch (passAction(s.kind, s.fetched, last, s.text, st.firstPass)) {
        case Action::None:
            break;
        case Action::Upload: {
            const QString before = panel::text(shell_, "Label32");
            panel::setText(shell_, "Label32",
                           QStringLiteral("Updating  ") + fields::shown(s.fileName) +
                               QStringLiteral(" . . ."));
            const Status uploaded = services_.updatePage1
                                        ? services_.updatePage1(s.fileId, static_cast<int>(j))
                                        : Status(fail("No uploader."));
            if (!uploaded) {
                log::warning("file.not_uploaded",
                             {{"file", s.fileName}, {"reason", uploaded.error().text}});
                // Nothing reached the server: the text is not taken as seen, so the next pass
                // tries again, and "Last Update:" keeps what it said.
                panel::setText(shell_, "Label32", before);
                break;
            }
            st.lastContent[s.fileId] = s.text;
            panel::setText(shell_, "Label32",
                           publish::stampText(QDateTime::currentDateTime(), st.clockCorrection));
            if (!panel::connected(shell_))
                panel::setText(shell_, "Label32", QString());
            if (firstUpdate) {
                firstUpdate = false;
                panel::setText(shell_, "Label34", QString());
                panel::clearList(shell_, 1);
            }
            panel::bumpCounter(shell_, "Label34");
            panel::addToList(shell_, 1, fields::shown(s.webSite));
            break;
        }
        case Action::Save: {
            const QString path = fields::shown(s.localPath);
            const Status saved = saveCopy(path, s.text);
            log::write(saved ? log::Level::Notice : log::Level::Warning,
                       saved ? "file.downloaded" : "file.not_saved",
                       {{"file", path.toStdString()},
                        {"bytes", std::to_string(s.text.size())},
                        {"address", s.webSite}});
            if (!saved) {
                // The copy was not written: nothing is announced and the next pass tries again.
                break;
            }
            if (panel::checked(shell_, "Check3") && !st.firstPass && services_.notify)
                services_.notify(
                    publish::longStampText(QDateTime::currentDateTime(), st.clockCorrection),
                    fields::shown(s.webSite), path);
            st.lastContent[s.fileId] = s.text;
            break;
        }
        }
    }

    st.firstPass = false;
    panel::armTimer1(shell_);
    panel::setEnabled(shell_, "Command4", true);
}

} // namespace vt::sync
