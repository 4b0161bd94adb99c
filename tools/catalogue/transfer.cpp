/*
 * Turns catalogue file rows and their marked links into the export JSON, and reads an import back
 * into file entries, checking all of it before returning anything. exportJson writes each text
 * through textValue, which falls back to a base64 object. parseImport walks the document with one
 * Reader that keeps the first fault together with its place, going through readFile and then
 * readLink for each file. parseImportNames reads the "names" list from the same text on its own.
 * The format tag and version that export writes are the ones that import demands.
 */
#include "tools/catalogue/transfer.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cmath>
#include <optional>
#include <set>

namespace vt::catcli {
namespace {

// Written on export and required exactly on import.
constexpr const char* kFormat = "vantora-catalogue";
// Import compares this as a double, so a version written as 1.0 also matches.
constexpr int kVersion = 1;

// Example: the Latin-1 bytes "caf\xE9" are not UTF-8, so they go out as {"base64": "Y2Fm6Q=="},
// and Reader::text turns that back into the same four bytes.
QJsonValue textValue(const std::string& bytes) {
    // Texts are bytes: a text that JSON cannot carry as it is (not UTF-8, or starting with a
    // byte-order mark that a reader might drop) goes as base64.
    const bool plain = links::isValidUtf8(bytes) && !bytes.starts_with("\xEF\xBB\xBF");
    // The explicit size keeps embedded NUL bytes in the text.
    const QByteArray b(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (plain)
        return QString::fromUtf8(b);
    return QJsonObject{{QStringLiteral("base64"), QString::fromLatin1(b.toBase64())}};
}

// Reading with the place of each value kept for the error texts.
struct Reader {
    // Holds only the first fault, as "where: what"; later failures leave it unchanged.
    std::string error;

    // Always returns false, so a check can fail and record its reason in one return statement.
    bool failed(const std::string& where, const std::string& what) {
        if (error.empty())
            error = where + ": " + what;
        return false;
    }

    // A JSON string is taken as its UTF-8 bytes. An object is accepted only if "base64" is its
    // single key, holding a string that decodes strictly. Anything else fails, including an object
    // with extra keys.
    bool text(const QJsonValue& v, const std::string& where, std::string& out) {
        if (v.isString()) {
            out = v.toString().toUtf8().toStdString();
            return true;
        }
        if (v.isObject()) {
            const QJsonObject o = v.toObject();
            if (o.size() == 1 && o.value(QStringLiteral("base64")).isString()) {
                // Aborting on decoding errors makes stray characters fail instead of being
                // skipped.
                auto decoded = QByteArray::fromBase64Encoding(
                    o.value(QStringLiteral("base64")).toString().toLatin1(),
                    QByteArray::AbortOnBase64DecodingErrors);
                if (decoded) {
                    out = decoded.decoded.toStdString();
                    return true;
                }
                return failed(where, "the base64 text is not valid base64");
            }
        }
        return failed(where, "must be a text (or {\"base64\": \"...\"})");
    }

    // JSON numbers arrive as doubles. Only whole values within ±2^53 pass, the range in which
    // every integer is exact, so the cast below loses nothing. Example: 3 and 3.0 pass, 3.5 fails,
    // and the string "3" fails because it is not a number.
    bool integer(const QJsonValue& v, const std::string& where, std::int64_t& out) {
        const double d = v.toDouble();
        if (!v.isDouble() || std::floor(d) != d || std::fabs(d) > 9007199254740992.0)
            return failed(where, "must be a whole number");
        out = static_cast<std::int64_t>(d);
        return true;
    }

    // Rejects the first key that is not listed; the comparison is case-sensitive.
    bool onlyKeys(const QJsonObject& o, const std::string& where,
                  std::initializer_list<const char*> keys) {
        for (auto it = o.begin(); it != o.end(); ++it) {
            bool known = false;
            for (const char* k : keys)
                known = known || it.key() == QLatin1String(k);
            if (!known)
                return failed(where, "unknown field '" + it.key().toStdString() + "'");
        }
        return true;
    }
};

// All three keys are required. "LinkEnd" is read into the link's length, matching what exportJson
// writes from l.length.
bool readLink(Reader& r, const QJsonValue& v, const std::string& where, links::ListedLink& link) {
    if (!v.isObject())
        return r.failed(where, "must be an object");
    const QJsonObject o = v.toObject();
    if (!r.onlyKeys(o, where, {"LinkStart", "LinkEnd", "MyLink"}))
        return false;
    for (const char* k : {"LinkStart", "LinkEnd", "MyLink"})
        if (!o.contains(QLatin1String(k)))
            return r.failed(where, std::string("has no '") + k + "'");
    // The && chain stops at the first bad field, so only that field is reported; the caller drops
    // the partly filled link.
    return r.integer(o.value(QStringLiteral("LinkStart")), where + ".LinkStart", link.start) &&
           r.integer(o.value(QStringLiteral("LinkEnd")), where + ".LinkEnd", link.length) &&
           r.text(o.value(QStringLiteral("MyLink")), where + ".MyLink", link.destination);
}

// FileName, WithLinks and FilePart are required. The other texts are optional and keep the row's
// defaults when absent.
bool readFile(Reader& r, const QJsonValue& v, const std::string& where, FileEntry& entry) {
    if (!v.isObject())
        return r.failed(where, "must be an object");
    const QJsonObject o = v.toObject();
    if (!r.onlyKeys(o, where,
                    {"FileID", "FileName", "WithLinks", "FilePart", "WebSite", "FTPsite", "UsName",
                     "Password", "FTPsubdir", "links"}))
        return false;
    files::MainRow& row = entry.row;
    for (const char* k : {"FileName", "WithLinks", "FilePart"})
        if (!o.contains(QLatin1String(k)))
            return r.failed(where, std::string("has no '") + k + "'");
    // FileID is only checked to be a whole number. The same variable is then reused for WithLinks,
    // so the imported key is never stored.
    std::int64_t number = 0;
    if (o.contains(QStringLiteral("FileID")) &&
        !r.integer(o.value(QStringLiteral("FileID")), where + ".FileID", number))
        return false;
    if (!r.integer(o.value(QStringLiteral("WithLinks")), where + ".WithLinks", number))
        return false;
    // The range runs from files::PageWithLinks to files::Download; the message gives these as 0 to
    // 2.
    if (number < files::PageWithLinks || number > files::Download)
        return r.failed(where + ".WithLinks", "must be 0 (page), 1 (upload) or 2 (download)");
    row.kind = static_cast<int>(number);
    // The table of member pointers lets one loop read all seven optional texts, with row.*field
    // writing directly into the row.
    const std::pair<const char*, std::string files::MainRow::*> texts[] = {
        {"FileName", &files::MainRow::fileName},   {"FilePart", &files::MainRow::filePart},
        {"WebSite", &files::MainRow::webSite},     {"FTPsite", &files::MainRow::ftpSite},
        {"UsName", &files::MainRow::usName},       {"Password", &files::MainRow::password},
        {"FTPsubdir", &files::MainRow::ftpSubdir},
    };
    for (const auto& [name, field] : texts)
        if (o.contains(QLatin1String(name)) &&
            !r.text(o.value(QLatin1String(name)), where + "." + name, row.*field))
            return false;
    // A FileName given as "" passes the presence check above but fails here.
    if (row.fileName.empty())
        return r.failed(where + ".FileName", "must not be empty");
    // A page needs no local file name; for a page, FilePart is the text scanned for links below.
    if (row.kind != files::PageWithLinks && row.filePart.empty())
        return r.failed(where + ".FilePart", "must name the local file");

    // A file without "links" gets no marks.
    if (!o.contains(QStringLiteral("links")))
        return true;
    const QJsonValue list = o.value(QStringLiteral("links"));
    if (!list.isArray())
        return r.failed(where + ".links", "must be a list");
    const QJsonArray array = list.toArray();
    // A non-page may carry an empty list, which matches what exportJson writes only for pages.
    if (row.kind != files::PageWithLinks && !array.isEmpty())
        return r.failed(where + ".links", "only a page (WithLinks 0) has marked links");
    // A mark is kept only where the page's own scan finds a link of that position and length:
    // publishing rewrites exactly those bytes.
    std::set<std::pair<std::int64_t, std::int64_t>> found;
    // The page's own scan is the reference, keyed by (start, length).
    for (const links::Link& l : links::scanLinks(row.filePart))
        found.emplace(l.start, l.length);
    // A second mark at the same start is rejected, whatever its length.
    std::set<std::int64_t> starts;
    for (qsizetype i = 0; i < array.size(); ++i) {
        const std::string at = where + ".links[" + std::to_string(i) + "]";
        links::ListedLink link;
        if (!readLink(r, array.at(i), at, link))
            return false;
        if (!links::isMarked(link.destination))
            return r.failed(at + ".MyLink",
                            "must begin with http://MY_COMPUTER or ftp://MY_COMPUTER");
        // Example: the header's mark {LinkStart 11, LinkEnd 15} passes only if the scan reports a
        // link starting at 11 with length 15.
        if (!found.contains({link.start, link.length}))
            return r.failed(at, "the page has no link at position " + std::to_string(link.start) +
                                    " with length " + std::to_string(link.length));
        if (!starts.insert(link.start).second)
            return r.failed(at, "the link at position " + std::to_string(link.start) +
                                    " is marked twice");
        entry.marks.push_back(std::move(link));
    }
    return true;
}

} // namespace

// FileID and the link numbers are written as doubles, as JSON numbers are. Password is included
// only with withPasswords. Pages always get a "links" list, even an empty one. "names" appears
// only when names are given.
std::string exportJson(const std::vector<FileEntry>& files, bool withPasswords,
                       const std::vector<names::Name>& names) {
    QJsonArray list;
    for (const FileEntry& f : files) {
        const files::MainRow& row = f.row;
        QJsonObject o{
            {QStringLiteral("FileID"), static_cast<double>(row.fileId)},
            {QStringLiteral("FileName"), textValue(row.fileName)},
            {QStringLiteral("WithLinks"), row.kind},
            {QStringLiteral("FilePart"), textValue(row.filePart)},
            {QStringLiteral("WebSite"), textValue(row.webSite)},
            {QStringLiteral("FTPsite"), textValue(row.ftpSite)},
            {QStringLiteral("UsName"), textValue(row.usName)},
            {QStringLiteral("FTPsubdir"), textValue(row.ftpSubdir)},
        };
        if (withPasswords)
            o.insert(QStringLiteral("Password"), textValue(row.password));
        if (row.kind == files::PageWithLinks) {
            QJsonArray marks;
            for (const links::ListedLink& l : f.marks)
                marks.append(QJsonObject{
                    {QStringLiteral("LinkStart"), static_cast<double>(l.start)},
                    {QStringLiteral("LinkEnd"), static_cast<double>(l.length)},
                    {QStringLiteral("MyLink"), textValue(l.destination)},
                });
            o.insert(QStringLiteral("links"), marks);
        }
        list.append(o);
    }
    QJsonObject doc{
        {QStringLiteral("format"), QLatin1String(kFormat)},
        {QStringLiteral("version"), kVersion},
        {QStringLiteral("files"), list},
    };
    if (!names.empty())
        doc.insert(QStringLiteral("names"), names::toJsonArray(names, withPasswords));
    // The indented form ends with a line end.
    return QJsonDocument(doc).toJson(QJsonDocument::Indented).toStdString();
}

// The checks run in order: valid JSON, an object, known keys, format, version, a "files" list,
// then each file. The first failure returns, so a partly read import is never returned. A missing
// "format" reads as an empty string and fails the comparison. "names" is allowed here but read by
// parseImportNames.
Result<std::vector<FileEntry>> parseImport(std::string_view json) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(
        QByteArray(json.data(), static_cast<qsizetype>(json.size())), &parseError);
    // The offset is a byte position in the given text.
    if (doc.isNull())
        return fail("the import is not valid JSON: " + parseError.errorString().toStdString() +
                    " at byte " + std::to_string(parseError.offset));
    if (!doc.isObject())
        return fail("the import must be a JSON object with \"format\", \"version\" and \"files\"");
    const QJsonObject top = doc.object();
    // One Reader for all files, so the reported fault is the first one in the whole import.
    Reader r;
    if (!r.onlyKeys(top, "the import", {"format", "version", "files", "names"}))
        return fail(r.error);
    if (top.value(QStringLiteral("format")).toString() != QLatin1String(kFormat))
        return fail(std::string("the import is not a catalogue export (\"format\" must be \"") +
                    kFormat + "\")");
    if (top.value(QStringLiteral("version")).toDouble() != kVersion)
        return fail("the import's \"version\" must be " + std::to_string(kVersion));
    if (!top.value(QStringLiteral("files")).isArray())
        return fail("the import's \"files\" must be a list");
    const QJsonArray array = top.value(QStringLiteral("files")).toArray();
    std::vector<FileEntry> files;
    files.reserve(static_cast<std::size_t>(array.size()));
    for (qsizetype i = 0; i < array.size(); ++i) {
        FileEntry entry;
        if (!readFile(r, array.at(i), "files[" + std::to_string(i) + "]", entry))
            return fail(r.error);
        files.push_back(std::move(entry));
    }
    return files;
}

// Text that does not parse as a JSON object gives an empty object here, so the result is then no
// names rather than an error.
Result<std::vector<names::Name>> parseImportNames(std::string_view json,
                                                  const std::function<std::string()>& makeId) {
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size())));
    const QJsonValue list = doc.object().value(QStringLiteral("names"));
    if (list.isUndefined())
        return std::vector<names::Name>{};
    if (!list.isArray())
        return fail("the import's \"names\" must be a list");
    auto names = names::fromJsonArray(list.toArray(), makeId);
    // The names reader's own text follows "the import's ".
    if (!names)
        return fail("the import's " + names.error().text);
    return names;
}

} // namespace vt::catcli
