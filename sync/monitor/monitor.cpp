#include "sync/monitor/monitor.h"

#include "outside/http/server_settings.h"
#include "outside/log/log.h"
#include "outside/socket/kept_connections.h"
#include "publish/cycle/fields.h"
#include "publish/cycle/panel.h"
#include "publish/cycle/rules.h"
#include "sync/monitor/part_file.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>

#include <memory>
#include <set>
#include <vector>

namespace vt::sync {

namespace {

// One catalogue row for the length of a pass.
struct Slot {
    std::string fileName, webSite, localPath;
    std::int64_t fileId = 0;
    std::int64_t kind = 0;
    bool fetched = false;
    bool skipped = false;           // a local file that is not read in this pass
    bool kept = false;              // the copy on disk is the one the server confirmed (a 304)
    Fingerprint print;              // of the bytes seen in this pass
    http::Validators validators;    // of the fetched remote file
    std::unique_ptr<PartFile> part; // the download, until it replaces the old copy
    std::string partError;          // why no part file could be made
};

const char* localReadName(LocalRead r) {
    switch (r) {
    case LocalRead::NotFile:
        return "not a regular file";
    case LocalRead::TooBig:
        return "over the size ceiling";
    case LocalRead::Failed:
        return "read error";
    default:
        return "";
    }
}

} // namespace

Action passAction(std::int64_t kind, bool fetched, const std::optional<std::string>& last,
                  const std::string& text, bool firstPass) {
    const std::optional<Fingerprint> seen =
        last ? std::optional<Fingerprint>(fingerprint(*last)) : std::nullopt;
    return passAction(kind, fetched, seen, fingerprint(text), firstPass);
}

Action passAction(std::int64_t kind, bool fetched, const std::optional<Fingerprint>& last,
                  const Fingerprint& now, bool firstPass) {
    const bool changed = firstPass || !sameBytes(last.value_or(fingerprint({})), now);
    if (kind == 1)
        return changed ? Action::Upload : Action::None;
    if (kind == 2 && fetched)
        return changed ? Action::Save : Action::None;
    return Action::None;
}

bool copyIsLastSeen(const std::string& destination, const Fingerprint& last, std::uint64_t ceiling,
                    const std::function<void()>& between) {
    const Result<std::string> target = downloadTarget(destination);
    if (!target)
        return false;
    const LocalFile copy = readLocalFile(target.value(), ceiling, between);
    return copy.outcome == LocalRead::Read && sameBytes(copy.print, last);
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

void removeLeftoverDownloads(dao::Database& catalogue) {
    auto rows =
        catalogue.openRecordset("Select * from Main order by FileID", dao::RecordsetType::Snapshot);
    if (!rows)
        return;
    for (auto& rs = *rows.value(); !rs.eof(); (void)rs.moveNext())
        if (fields::number(rs, "WithLinks") == 2)
            for (const std::string& path : removeLeftoverParts(fields::text(rs, "FilePart")))
                log::notice("download.leftover_removed", {{"path", path}});
    (void)rows.value()->close();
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
    // Timer1 and Command4 come back at the end, once the status values are shown.
    struct Rearm {
        Shell& shell;
        ~Rearm() {
            panel::armTimer1(shell);
            panel::setEnabled(shell, "Command4", true);
        }
    } rearm{shell_};
    // Requests to the same web server share a connection and uploads to the same account a
    // session; the status values show at a bounded rate (all until the pass ends).
    net::KeepConnections keep;
    panel::Batch batch(shell_);

    panel::setText(shell_, "Label33", QString());
    panel::clearList(shell_, 0);

    const std::uint64_t ceiling =
        services_.ceiling ? services_.ceiling : servers::current().ceilingBytes;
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
            // A file that cannot be opened reads as no bytes for this pass; one that is not a
            // regular file (or is over the ceiling) is skipped and never opened.
            const LocalFile local =
                readLocalFile(slot.localPath, ceiling, [this] { shell_.doEvents(); });
            if (local.outcome == LocalRead::Read || local.outcome == LocalRead::Missing) {
                slot.print = local.print;
            } else {
                slot.skipped = true;
                log::warning("monitor.local_skipped", {{"file", slot.fileName},
                                                       {"path", slot.localPath},
                                                       {"why", localReadName(local.outcome)},
                                                       {"detail", local.reason}});
            }
        } else if (slot.kind == 2) {
            const auto parts = publish::splitAddress(slot.webSite);
            if (!parts) {
                // An address that cannot be split is not fetched in this pass.
                entries.push_back(std::move(slot));
                continue;
            }
            const std::string shown = publish::remoteFileName(parts->path);
            panel::setText(shell_, "Label31",
                           QStringLiteral("Checking  ") + fields::shown(shown) +
                               QStringLiteral(" . . ."));
            if (services_.closeForm6)
                services_.closeForm6();
            shell_.doEvents();
            if (!panel::connected(shell_))
                panel::setText(shell_, "Label31", QString());
            // A conditional request only when a digest stands for what the server last named.
            // A baseline pass saves whatever arrives; the one after an address change alone
            // asks too when the copy on disk still has the digest last fetched: a 304 then
            // means writing the same bytes again, and the copy is kept as it is.
            http::Validators conditional;
            std::optional<Fingerprint> last;
            bool keepOnNotModified = false;
            if (auto it = st.lastContent.find(slot.fileId); it != st.lastContent.end()) {
                const ProgramState::SeenFile& seen = it->second;
                const bool named = !seen.etag.empty() || !seen.lastModified.empty();
                if (!st.firstPass || (st.addressBaseline && named &&
                                      copyIsLastSeen(slot.localPath, seen, ceiling,
                                                     [this] { shell_.doEvents(); }))) {
                    conditional = {seen.etag, seen.lastModified};
                    last = seen;
                    keepOnNotModified = st.firstPass;
                }
            }
            Digest digest;
            // The part file is made at the first byte (a 304 or a failed fetch makes none, and
            // making files is most of what a pass over unchanged files would cost); it refuses
            // a piece only when the disk does: the fetch then fails.
            const std::string tempFolder = st.tempFolder.toStdString();
            const http::Sink sink = [&digest, &slot, &tempFolder](std::string_view piece) {
                digest.update(piece);
                if (!slot.part && slot.partError.empty()) {
                    if (auto part = PartFile::create(slot.localPath, tempFolder))
                        slot.part = std::move(part.value());
                    else
                        slot.partError = part.error().text;
                }
                return !slot.part || slot.part->write(piece);
            };
            bool ok = false, notModified = false;
            std::uint64_t bytes = 0;
            if (services_.fetchRemote) {
                const http::Reply reply = services_.fetchRemote(slot.webSite, conditional, sink);
                notModified = reply.outcome == http::Outcome::NotModified && last;
                ok = reply.outcome == http::Outcome::Fetched || notModified;
                bytes = reply.bytes;
                slot.validators = reply.validators;
            } else if (services_.readRemote) {
                std::string text;
                ok = services_.readRemote(parts->host, parts->path, text);
                if (ok && text.size() > ceiling)
                    ok = false;
                if (ok && !sink(text))
                    ok = false;
                bytes = text.size();
                if (ok && publish::fetchFailed(ok, text))
                    ok = false;
            }
            shell_.doEvents();
            const Fingerprint got = notModified ? *last : digest.finish();
            // Not fetched: not compared, saved, notified or counted in this pass (a document of
            // no bytes, or a lone CR or LF, counts as not fetched).
            const bool empty = bytes == 0 || (bytes == 1 && (sameBytes(got, fingerprint("\r")) ||
                                                             sameBytes(got, fingerprint("\n"))));
            if (!ok || (!notModified && empty)) {
                slot.part.reset();
                log::warning("download.failed", {{"file", shown}, {"address", slot.webSite}});
                shell_.doEvents();
                entries.push_back(std::move(slot));
                continue;
            }
            panel::setText(shell_, "Label31",
                           publish::stampText(QDateTime::currentDateTime(), st.clockCorrection));
            panel::bumpCounter(shell_, "Label33");
            panel::addToList(shell_, 0, fields::shown(slot.webSite));
            // On a 304 the server says the file is what the digest stands for.
            slot.print = got;
            if (slot.part && !slot.part->close())
                slot.partError = "the disk refused the download";
            if (notModified) {
                slot.validators = conditional;
                slot.part.reset();
                slot.kept = keepOnNotModified;
            }
            log::info("file.checked", {{"file", shown}, {"bytes", std::to_string(got.size)}});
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
        Slot& s = entries[j];
        if (s.webSite.empty() || s.skipped)
            continue;
        std::optional<Fingerprint> last;
        if (auto it = st.lastContent.find(s.fileId); it != st.lastContent.end())
            last = it->second;
        ProgramState::SeenFile seen = s.print;
        seen.etag = s.validators.etag;
        seen.lastModified = s.validators.lastModified;
        switch (passAction(s.kind, s.fetched, last, s.print, st.firstPass)) {
        case Action::None:
            // The same bytes under a version name the server may have changed.
            if (s.kind == 2 && s.fetched && last)
                st.lastContent[s.fileId] = seen;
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
            st.lastContent[s.fileId] = seen;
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
            if (s.kept) {
                // The server says the file is unchanged and the copy on disk has its bytes.
                log::info("file.kept", {{"file", path.toStdString()},
                                        {"bytes", std::to_string(s.print.size)},
                                        {"address", s.webSite}});
                st.lastContent[s.fileId] = seen;
                break;
            }
            const Status saved =
                s.part ? s.part->commit()
                       : Status(fail(s.partError.empty() ? "no download" : s.partError));
            s.part.reset();
            log::write(saved ? log::Level::Notice : log::Level::Warning,
                       saved ? "file.downloaded" : "file.not_saved",
                       {{"file", path.toStdString()},
                        {"bytes", std::to_string(s.print.size)},
                        {"address", s.webSite}});
            if (!saved) {
                // The copy was not written: nothing is announced and the next pass tries again.
                log::warning(
                    "monitor.save_failed",
                    {{"file", s.fileName}, {"path", s.localPath}, {"reason", saved.error().text}});
                break;
            }
            if (panel::checked(shell_, "Check3") && !st.firstPass && services_.notify)
                services_.notify(
                    publish::longStampText(QDateTime::currentDateTime(), st.clockCorrection),
                    fields::shown(s.webSite), path);
            st.lastContent[s.fileId] = seen;
            break;
        }
        }
    }

    st.firstPass = false;
    st.addressBaseline = false;
}

} // namespace vt::sync
