/*
 * Carries out the catalogue's file commands on an open database and writes each result as text
 * into io.out. run dispatches on the verb. The reading commands go through helpers that open a
 * read-only snapshot of Main or FileInfos, read the rows and close the set. add, remove, mark,
 * unmark and set leave the writing to the files and links modules. Import alone keeps two writable
 * sets open through all its changes and closes them once at the end, so it stores everything or
 * nothing.
 */
#include "tools/catalogue/run.h"

#include "catalogue/files/file_rules.h"
#include "catalogue/files/rows.h"
#include "links/links.h"
#include "links/store.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace vt::catcli {
namespace {

using files::MainRow;

// Any kind value outside the three known ones prints as "unknown".
const char* kindWord(int kind) {
    switch (kind) {
    case files::PageWithLinks:
        return "page";
    case files::Upload:
        return "upload";
    case files::Download:
        return "download";
    default:
        return "unknown";
    }
}

// An empty field prints as "-", so a list line never has an empty column.
std::string orDash(const std::string& text) {
    return text.empty() ? std::string("-") : printable(text);
}

// The key is formatted from an integer, so the query needs no quoting.
std::string byKey(std::int64_t fileId) {
    return "Select * from Main where FileID = " + std::to_string(fileId);
}

// The Main row with the key, or a failure that says there is none.
Result<MainRow> findFile(dao::Database& catalogue, std::int64_t fileId) {
    auto rs = catalogue.openRecordset(byKey(fileId), dao::RecordsetType::Snapshot);
    if (!rs)
        return rs.error();
    auto& set = *rs.value();
    // An empty result set means no row has this key. Otherwise the current row is read.
    Result<MainRow> row =
        set.eof() ? Result<MainRow>(fail("there is no file with the ID " + std::to_string(fileId) +
                                         " (see '" + kProgram + " list')"))
                  : files::readMainRow(set);
    (void)set.close(); // a read-only set has nothing to store
    return row;
}

Result<MainRow> findPage(dao::Database& catalogue, std::int64_t fileId) {
    auto row = findFile(catalogue, fileId);
    // A failed lookup passes through unchanged. A found row of another kind is refused, and the
    // message names its kind.
    if (row && row->kind != files::PageWithLinks)
        return fail("file " + std::to_string(fileId) + " is not a page with links (it is an " +
                    kindWord(row->kind) + " file)");
    return row;
}

// Every Main row, in key order.
Result<std::vector<MainRow>> allFiles(dao::Database& catalogue) {
    // An unreadable row or a failed move ends the whole read with that error, so callers get every
    // row or none.
    auto rs =
        catalogue.openRecordset("Select * from Main order by FileID", dao::RecordsetType::Snapshot);
    if (!rs)
        return rs.error();
    std::vector<MainRow> rows;
    auto& set = *rs.value();
    while (!set.eof()) {
        auto row = files::readMainRow(set);
        if (!row)
            return row.error();
        rows.push_back(std::move(row.value()));
        if (Status s = set.moveNext(); !s)
            return s.error();
    }
    (void)set.close(); // a read-only set has nothing to store
    return rows;
}

// The marked links of a page as its rows hold them, in text order.
Result<std::vector<links::ListedLink>> marksOf(dao::Database& catalogue, std::int64_t fileId) {
    auto rs =
        catalogue.openRecordset("Select * from FileInfos where FileID = " + std::to_string(fileId) +
                                    " Order by LinkStart ASC",
                                dao::RecordsetType::Snapshot);
    if (!rs)
        return rs.error();
    std::vector<links::ListedLink> marks;
    auto& set = *rs.value();
    while (!set.eof()) {
        auto start = set.field("LinkStart");
        // The LinkEnd column is read as the mark's length, the same way import writes it.
        auto length = set.field("LinkEnd");
        auto link = set.field("MyLink");
        // Returns the error of the first missing field, in the order start, length, link.
        if (!start || !length || !link)
            return !start ? start.error() : !length ? length.error() : link.error();
        marks.push_back({files::numberOf(*start), files::numberOf(*length), link->text()});
        if (Status s = set.moveNext(); !s)
            return s.error();
    }
    (void)set.close();
    return marks;
}

// A page's links as the link editor lists them: the scan and the destination of each.
struct Listed {
    std::vector<links::Link> links;
    std::vector<std::string> destinations;
};
// The links come from scanning the page text in filePart. shownDestinations pairs them with the
// saved destinations, and linksOf and markOrUnmark index both lists by the same position.
Result<Listed> listLinks(dao::Database& catalogue, const MainRow& page) {
    links::SavedLinks saved;
    if (Status s = links::readSavedLinks(catalogue, page.fileId, saved); !s)
        return s.error();
    Listed l;
    l.links = links::scanLinks(page.filePart);
    l.destinations = links::shownDestinations(l.links, saved);
    return l;
}

Status list(dao::Database& catalogue, Io& io) {
    auto rows = allFiles(catalogue);
    if (!rows)
        return rows.error();
    for (const MainRow& r : rows.value()) {
        // Pages are listed by their file name, and uploads and downloads by their local path.
        const std::string& name = r.kind == files::PageWithLinks ? r.fileName : r.filePart;
        io.out += std::to_string(r.fileId) + "\t" + kindWord(r.kind) + "\t" + orDash(name) + "\t" +
                  orDash(r.webSite) + "\t" + orDash(r.ftpSite) + "\n";
    }
    return okStatus();
}

Status show(dao::Database& catalogue, std::int64_t fileId, Io& io) {
    auto row = findFile(catalogue, fileId);
    if (!row)
        return row.error();
    const MainRow& r = row.value();
    std::string& o = io.out;
    o += "ID: " + std::to_string(r.fileId) + "\n";
    o += std::string("Kind: ") + kindWord(r.kind) + "\n";
    o += "File name: " + printable(r.fileName) + "\n";
    // For a page, filePart is its text, so only its size is printed.
    if (r.kind == files::PageWithLinks)
        o += "Page text: " + std::to_string(r.filePart.size()) + " bytes\n";
    else
        o += "Local file: " + printable(r.filePart) + "\n";
    // A download's address is where the file comes from; for the other kinds it is where the file
    // is published.
    o += std::string(r.kind == files::Download ? "Remote address: " : "Published as: ") +
         printable(r.webSite) + "\n";
    o += "FTP server: " + printable(r.ftpSite) + "\n";
    o += "User name: " + printable(r.usName) + "\n";
    o += std::string("Password: ") + (r.password.empty() ? "none" : "set") + "\n";
    o += "FTP folder: " + printable(r.ftpSubdir) + "\n";
    if (r.kind == files::PageWithLinks) {
        auto l = listLinks(catalogue, r);
        if (!l)
            return l.error();
        // Counts the destinations that links::isMarked accepts, giving for example "Links: 5, 2
        // pointing to this computer".
        const auto marked = std::count_if(l->destinations.begin(), l->destinations.end(),
                                          [](const std::string& d) { return links::isMarked(d); });
        o += "Links: " + std::to_string(l->links.size()) + ", " + std::to_string(marked) +
             " pointing to this computer\n";
    }
    o += "Action: " + std::string(files::actionText(r.kind)) + "\n";
    return okStatus();
}

Status add(dao::Database& catalogue, const Command& cmd, Io& io) {
    const int kind = cmd.verb == Verb::AddPage     ? files::PageWithLinks
                     : cmd.verb == Verb::AddUpload ? files::Upload
                                                   : files::Download;
    // The full path and the name without folder, as the file dialog gives them.
    const QString path =
        QDir::cleanPath(QFileInfo(QString::fromUtf8(cmd.file.c_str())).absoluteFilePath());
    // A relative path is made absolute against the working directory and cleaned, so
    // "./a/../b.html" ends in "/b.html". Both texts are UTF-8.
    const std::string fullPath = path.toUtf8().toStdString();
    const std::string fileName = QFileInfo(path).fileName().toUtf8().toStdString();
    auto content = files::readChosenFile(kind, fullPath);
    if (!content)
        return content.error();
    const files::Added added = files::addFileRow(
        catalogue, files::addedRow(kind, fullPath, fileName, content.value(), cmd.url));
    // added.stored tells apart a row that was written but whose ID was lost from a failure that
    // stored nothing.
    if (!added.status) {
        if (added.stored)
            return fail("the file was added, but its ID could not be read back (see '" +
                        std::string(kProgram) + " list'): " + added.status.error().text);
        return added.status;
    }
    io.out += std::to_string(added.fileId) + "\n"; // the new ID, for scripts
    return okStatus();
}

Status remove(dao::Database& catalogue, std::int64_t fileId) {
    // Looking the row up first gives a missing ID the same message as show.
    auto row = findFile(catalogue, fileId);
    if (!row)
        return row.error();
    return files::removeFileRows(catalogue, fileId);
}

Status linksOf(dao::Database& catalogue, std::int64_t fileId, Io& io) {
    auto page = findPage(catalogue, fileId);
    if (!page)
        return page.error();
    auto l = listLinks(catalogue, page.value());
    if (!l)
        return l.error();
    // Links are numbered from 1, the numbering mark and unmark take. Each line has the number, the
    // start in the text, the description and the destination.
    for (std::size_t i = 0; i < l->links.size(); ++i)
        io.out += std::to_string(i + 1) + "\t" + std::to_string(l->links[i].start) + "\t" +
                  printable(l->links[i].description) + "\t" + printable(l->destinations[i]) + "\n";
    return okStatus();
}

// mark and unmark: one line of the destination list changed, then saved as the link editor's
// "OK" saves the whole list.
Status markOrUnmark(dao::Database& catalogue, const Command& cmd, Io& io) {
    auto page = findPage(catalogue, cmd.fileId);
    if (!page)
        return page.error();
    auto l = listLinks(catalogue, page.value());
    if (!l)
        return l.error();
    const std::size_t n = l->links.size();
    // cmd.index counts from 1. On a page with 3 links, both 0 and 4 are refused with a message
    // that gives the count.
    if (cmd.index < 1 || static_cast<std::size_t>(cmd.index) > n)
        return fail("page " + std::to_string(cmd.fileId) + " has " + std::to_string(n) +
                    (n == 1 ? " link" : " links") + ": there is no link " +
                    std::to_string(cmd.index) + " (see '" + kProgram + " links " +
                    std::to_string(cmd.fileId) + "')");
    const auto k = static_cast<std::size_t>(cmd.index - 1);
    std::string& line = l->destinations[k];
    // Mark builds a destination from the command's values, with the ftp flag inverted. Unmark puts
    // back the link's own URL.
    if (cmd.verb == Verb::Mark)
        line = links::buildDestination({!cmd.ftp, cmd.port, cmd.folder, cmd.fileName}).text;
    else
        line = l->links[k].url; // the page's own address
    // The whole list, including the changed line, is rebuilt from each link's start and length and
    // saved in one call.
    std::vector<links::ListedLink> listed;
    listed.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        listed.push_back({l->links[i].start, l->links[i].length, l->destinations[i]});
    if (Status s = links::saveMarks(catalogue, cmd.fileId, listed); !s)
        return s;
    io.out += printable(line) + "\n";
    return okStatus();
}

Status set(dao::Database& catalogue, const Command& cmd, Io& io) {
    // The file is found before the password is asked for.
    auto row = findFile(catalogue, cmd.fileId);
    if (!row)
        return row.error();
    // Without a password callback the stored password is empty. A failing callback ends the
    // command before anything is saved.
    auto password = io.password ? io.password() : Result<std::string>(std::string());
    if (!password)
        return password.error();
    files::Publishing typed;
    typed.ftpSite = cmd.server;
    typed.address = cmd.address;
    typed.usName = cmd.user;
    typed.password = password.value();
    typed.ftpSubdir = cmd.folder;
    auto saved = files::savePublishing(catalogue, cmd.fileId, typed);
    if (!saved)
        return saved.error();
    io.out += printable(saved->webSite) + "\n"; // the address as stored
    return okStatus();
}

Status exportAll(dao::Database& catalogue, const Command& cmd, Io& io) {
    auto rows = allFiles(catalogue);
    if (!rows)
        return rows.error();
    std::vector<FileEntry> entries;
    for (MainRow& r : rows.value()) {
        FileEntry e;
        if (r.kind == files::PageWithLinks) {
            // Only pages have marks. They are read by r.fileId before r is moved into the entry.
            auto marks = marksOf(catalogue, r.fileId);
            if (!marks)
                return marks.error();
            e.marks = std::move(marks.value());
        }
        e.row = std::move(r);
        entries.push_back(std::move(e));
    }
    // Passwords go into the output only when the command asks for them.
    io.out += exportJson(entries, cmd.withPasswords, io.names);
    return okStatus();
}

// All or nothing: every change is made in memory through two sets that stay open; the file is
// written once, when they close. On a failure after the first change the sets are left open
// and io.abandon tells the caller to end without storing anything.
Status importAll(dao::Database& catalogue, const Command& cmd, Io& io) {
    // Both writable sets are opened before any change, so a failure while opening stores nothing.
    auto mainSet = catalogue.openRecordset("Select * from Main", dao::RecordsetType::Dynaset);
    if (!mainSet)
        return mainSet.error();
    auto infoSet = catalogue.openRecordset("Select * from FileInfos", dao::RecordsetType::Dynaset);
    if (!infoSet)
        return infoSet.error();
    std::unique_ptr<dao::Recordset> main = std::move(mainSet.value());
    std::unique_ptr<dao::Recordset> infos = std::move(infoSet.value());
    auto abandon = [&](const Error& e) -> Status {
        // Closing or destroying a writable set would store what was changed so far.
        (void)main.release();
        (void)infos.release();
        io.abandon = true;
        return fail("nothing was imported: " + e.text);
    };
    // With replace, every FileInfos row is deleted before every Main row. Each delete is followed
    // by a move, so the loop reaches the end of the set.
    if (cmd.replace) {
        for (dao::Recordset* set : {infos.get(), main.get()})
            while (!set->eof()) {
                Status s = set->deleteCurrent();
                if (s)
                    s = set->moveNext();
                if (!s)
                    return abandon(s.error());
            }
    }
    std::vector<std::int64_t> ids;
    for (const FileEntry& e : io.import) {
        bool stored = false;
        // appendMainRow returns the key the row got, and the row's marks are stored under that
        // key.
        auto id = files::appendMainRow(*main, e.row, stored);
        if (!id)
            return abandon(id.error());
        ids.push_back(id.value());
        std::vector<links::ListedLink> marks = e.marks;
        // Marks are added in text order, the same order marksOf reads them back.
        std::sort(marks.begin(), marks.end(),
                  [](const auto& a, const auto& b) { return a.start < b.start; });
        for (const links::ListedLink& m : marks) {
            Status s = infos->addNew();
            const std::pair<const char*, dao::Value> fields[] = {
                {"FileID", dao::Value(id.value())},
                {"LinkStart", dao::Value(m.start)},
                {"LinkEnd", dao::Value(m.length)},
                {"MyLink", dao::Value(m.destination)},
            };
            // Fields are set one at a time and stop at the first failure, which also skips the
            // update.
            for (const auto& [name, value] : fields)
                if (s)
                    s = infos->setField(name, value);
            if (s)
                s = infos->update();
            if (!s)
                return abandon(s.error());
        }
    }
    // The one write: a failure leaves the file as it was (a new file renamed over the old).
    Status s = infos->close();
    if (s)
        s = main->close();
    if (!s)
        return abandon(s.error());
    // The keys are printed one per line, in the order of the imported entries.
    for (std::int64_t id : ids)
        io.out += std::to_string(id) + "\n";
    return okStatus();
}

} // namespace

// Tab, newline, CR and backslash get named escapes. Other control bytes and DEL become \xHH, so
// byte 0x01 prints as \x01. Bytes from 0x80 up pass through unchanged, which keeps UTF-8 text
// intact.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                // Five bytes hold the four characters of \xHH and the terminating zero.
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

// Help, Version and Adopt do no work here and end in the "nothing to do" failure, as any value
// outside the enum would.
Status run(const Command& cmd, dao::Database& catalogue, Io& io) {
    switch (cmd.verb) {
    case Verb::List:
        return list(catalogue, io);
    case Verb::Show:
        return show(catalogue, cmd.fileId, io);
    case Verb::AddPage:
    case Verb::AddUpload:
    case Verb::AddDownload:
        return add(catalogue, cmd, io);
    case Verb::Remove:
        return remove(catalogue, cmd.fileId);
    case Verb::Links:
        return linksOf(catalogue, cmd.fileId, io);
    case Verb::Mark:
    case Verb::Unmark:
        return markOrUnmark(catalogue, cmd, io);
    case Verb::Set:
        return set(catalogue, cmd, io);
    case Verb::Export:
        return exportAll(catalogue, cmd, io);
    case Verb::Import:
        return importAll(catalogue, cmd, io);
    case Verb::Help:
    case Verb::Version:
    case Verb::Adopt: // done by the opening itself
        break;
    }
    return fail("nothing to do");
}

} // namespace vt::catcli
