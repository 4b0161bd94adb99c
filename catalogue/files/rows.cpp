/*
 * Reads and writes the catalogue's Main and FileInfos rows through dao recordsets on behalf of the
 * file manager. readMainRow maps a positioned row into a MainRow, readFileRow, savePublishing and
 * removeFileRows find a row by its FileID, and addFileRow appends a row built by addedRow from
 * content that readChosenFile has already read from disk. Each step runs only while the Status so
 * far holds, so the first failure is the one reported. Every recordset that opens is closed on all
 * later paths, and a close error is reported only when nothing before it failed.
 */
#include "catalogue/files/rows.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdlib>
#include <utility>

namespace vt::files {
namespace {

std::string byKey(std::int64_t fileId) {
    return "Select * from Main where FileID = " + std::to_string(fileId);
}

std::string bytes(const QString& text) {
    return text.toUtf8().toStdString();
}

} // namespace

// A numeric value is taken directly; any other value's text is parsed in base 10, so text that
// does not begin with digits gives 0.
std::int64_t numberOf(const dao::Value& v) {
    if (v.isNumber())
        return std::get<1>(v.v);
    return std::strtoll(v.text().c_str(), nullptr, 10);
}

Result<MainRow> readMainRow(const dao::Recordset& set) {
    MainRow row;
    struct Text {
        const char* name;
        std::string MainRow::*field;
    };
    // The member pointers let one loop copy every text field; the first missing field ends the
    // read with its error.
    static const Text texts[] = {
        {"FileName", &MainRow::fileName},   {"FilePart", &MainRow::filePart},
        {"WebSite", &MainRow::webSite},     {"FTPsite", &MainRow::ftpSite},
        {"UsName", &MainRow::usName},       {"Password", &MainRow::password},
        {"FTPsubdir", &MainRow::ftpSubdir},
    };
    for (const Text& t : texts) {
        auto v = set.field(t.name);
        if (!v)
            return v.error();
        row.*t.field = v->text();
    }
    auto id = set.field("FileID");
    if (!id)
        return id.error();
    row.fileId = numberOf(*id);
    auto kind = set.field("WithLinks");
    if (!kind)
        return kind.error();
    // WithLinks is narrowed to int without a range check, so an unknown number falls into the
    // default (page) branches of the rules.
    row.kind = static_cast<int>(numberOf(*kind));
    return row;
}

Result<MainRow> readFileRow(dao::Database& catalogue, std::int64_t fileId) {
    auto rs = catalogue.openRecordset(byKey(fileId), dao::RecordsetType::Snapshot);
    if (!rs)
        return rs.error();
    auto& set = *rs.value();
    if (set.eof()) {
        (void)set.close();
        return fail("The file is no longer in the catalogue.");
    }
    Result<MainRow> row = readMainRow(set);
    (void)set.close(); // a read-only set has nothing to store
    return row;
}

Result<std::string> readChosenFile(int kind, const std::string& fullPath) {
    // Read the file first: nothing reaches the catalogue unless it was read whole.
    const QString path = QString::fromUtf8(fullPath.c_str());
    const QFileInfo info(path);
    // A folder is refused before any open is tried.
    if (info.isDir())
        return fail(fullPath + " is a folder, not a file.");
    QFile file(path);
    // Opening read-write creates a missing download location as an empty file, so a new download
    // file may start with no content.
    if (kind == Download) {
        // A download location that does not exist yet becomes an empty file; it must be
        // writable, since changed content will be saved there.
        if (!file.open(QIODevice::ReadWrite))
            return fail("Cannot open " + fullPath + ": " + bytes(file.errorString()));
    } else if (!info.exists()) {
        return fail(fullPath + " does not exist (any more).");
    } else if (!file.open(QIODevice::ReadOnly)) {
        return fail("Cannot read " + fullPath + ": " + bytes(file.errorString()));
    }
    const QByteArray content = file.readAll();
    // readAll gives no error itself, so the device's error state decides whether the content is
    // whole.
    if (file.error() != QFileDevice::NoError)
        return fail("Cannot read " + fullPath + ": " + bytes(file.errorString()));
    return std::string(content.constData(), static_cast<std::size_t>(content.size()));
}

MainRow addedRow(int kind, const std::string& fullPath, const std::string& fileName,
                 const std::string& content, const std::string& remoteAddress) {
    MainRow row;
    row.fileName = fileName;
    row.kind = kind;
    // Only a page stores its content; upload and download files store their local path, and their
    // publishing fields start empty.
    row.filePart = kind == PageWithLinks ? content : fullPath;
    row.webSite = kind == Download ? remoteAddress : std::string();
    return row;
}

Result<std::int64_t> appendMainRow(dao::Recordset& set, const MainRow& row, bool& stored) {
    // stored is cleared first and set only once update succeeds, so a caller can tell that a row
    // exists even when reading its new FileID afterwards fails.
    stored = false;
    Status s = set.addNew();
    const std::pair<const char*, dao::Value> fields[] = {
        {"FileName", dao::Value(row.fileName)},
        {"FilePart", dao::Value(row.filePart)},
        {"WebSite", dao::Value(row.webSite)},
        {"WithLinks", dao::Value(row.kind)},
    };
    for (const auto& [name, value] : fields)
        if (s)
            s = set.setField(name, value);
    // The publishing fields of a new file keep their defaults unless a value is given.
    const std::pair<const char*, const std::string*> publishing[] = {
        {"FTPsite", &row.ftpSite},
        {"UsName", &row.usName},
        {"Password", &row.password},
        {"FTPsubdir", &row.ftpSubdir},
    };
    // Empty publishing texts are not written, so the table's defaults stay in place for them.
    for (const auto& [name, value] : publishing)
        if (s && !value->empty())
            s = set.setField(name, dao::Value(*value));
    if (s)
        s = set.update(); // a row that is not stored is not kept
    if (!s)
        return s.error();
    stored = true;
    // Moving to the last modified row positions the set on the row just added, whose FileID the
    // catalogue assigned.
    if (s = set.setBookmark(set.lastModified()); !s)
        return s.error();
    auto id = set.field("FileID");
    if (!id)
        return id.error();
    return numberOf(*id);
}

Added addFileRow(dao::Database& catalogue, const MainRow& row) {
    Added added;
    auto rs = catalogue.openRecordset("Select * from Main", dao::RecordsetType::Dynaset);
    if (!rs) {
        added.status = rs.error();
        return added;
    }
    auto& set = *rs.value();
    auto id = appendMainRow(set, row, added.stored);
    if (id)
        added.fileId = id.value();
    else
        added.status = id.error();
    // The set is closed even after a failed append; a close error replaces the status only when
    // the append succeeded.
    Status closed = set.close();
    if (added.status && !closed)
        added.status = closed;
    return added;
}

Result<MainRow> savePublishing(dao::Database& catalogue, std::int64_t fileId,
                               const Publishing& typed) {
    auto rs = catalogue.openRecordset(byKey(fileId), dao::RecordsetType::Dynaset);
    if (!rs)
        return rs.error();
    auto& set = *rs.value();
    // A missing row skips the read, the check and the edit, but the set is still closed below.
    Status status =
        set.eof() ? Status(fail("The file is no longer in the catalogue.")) : okStatus();
    Result<MainRow> row = status ? readMainRow(set) : Result<MainRow>(status.error());
    if (!row)
        status = row.error();
    // A download's address passes the same check as when the file was added.
    if (status && row->kind == Download && !typed.address.empty() &&
        checkRemoteAddress(typed.address) != AddressVerdict::Ok)
        status = fail("It was not saved: " + std::string(kBadRemoteAddress));
    if (status)
        status = set.edit();
    if (status) {
        MainRow& r = row.value();
        r.ftpSite = typed.ftpSite;
        // The stored address is derived from the typed one and the row's current one, using the
        // rules in webSiteToStore.
        r.webSite = webSiteToStore(typed.address, r.fileName, r.kind, r.webSite);
        r.usName = typed.usName;
        r.password = typed.password;
        r.ftpSubdir = typed.ftpSubdir;
        const std::pair<const char*, const std::string*> fields[] = {
            {"FTPsite", &r.ftpSite},   {"WebSite", &r.webSite},     {"UsName", &r.usName},
            {"Password", &r.password}, {"FTPsubdir", &r.ftpSubdir},
        };
        for (const auto& [name, value] : fields)
            if (status)
                status = set.setField(name, dao::Value(*value));
        // A download file's new location is kept too.
        if (status && r.kind == Download && !typed.location.empty()) {
            r.filePart = typed.location;
            status = set.setField("FilePart", dao::Value(r.filePart));
        }
        if (status)
            status = set.update();
    }
    Status closed = set.close();
    if (status && !closed)
        status = closed;
    if (!status)
        return status.error();
    // The returned row holds the values just written, for the caller to show.
    return row;
}

Status removeFileRows(dao::Database& catalogue, std::int64_t fileId) {
    // The page's marked links go first, so that no row of FileInfos is ever left without its
    // file.
    Status s = okStatus();
    auto links =
        catalogue.openRecordset("Select * from FileInfos where FileID = " + std::to_string(fileId),
                                dao::RecordsetType::Dynaset);
    if (!links) {
        s = links.error();
    } else {
        auto& set = *links.value();
        // Each link row is deleted and then the set steps past it, until the end or the first
        // failure.
        while (s && !set.eof()) {
            s = set.deleteCurrent();
            if (s)
                s = set.moveNext();
        }
        Status closed = set.close();
        if (s && !closed)
            s = closed;
    }
    // The Main row is deleted only when all of its link rows were removed; a Main row that is
    // already gone is not an error.
    if (s) {
        auto main = catalogue.openRecordset(byKey(fileId), dao::RecordsetType::Dynaset);
        if (!main) {
            s = main.error();
        } else {
            auto& set = *main.value();
            if (!set.eof())
                s = set.deleteCurrent();
            Status closed = set.close();
            if (s && !closed)
                s = closed;
        }
    }
    return s;
}

} // namespace vt::files
