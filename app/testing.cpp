/*
 * Test doubles for the window's dependencies and a fixture that wires them into a Form1.
 * FakeDialogs and FakeTasks record every call and answer from queues the test fills. FakeDatabase
 * keeps tables as rows of named values and gives each FakeRecordset a list of indices into one
 * table, so edits go straight into the shared table. Fixture makes the fakes, keeps plain pointers
 * to them, and hands their ownership to Form1 on the first form() call.
 */
#include "app/testing.h"

#include "shell/forms/offline.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>

namespace vt::testing {

// Each request is kept for the test to inspect; answers are used front first, and with none queued
// the result is empty.
std::optional<hosted::Dialogs::FileChoice> FakeDialogs::chooseFile(const FileRequest& request) {
    fileRequests.push_back(request);
    if (fileAnswers.empty())
        return std::nullopt;
    auto answer = fileAnswers.front();
    fileAnswers.pop_front();
    return answer;
}

// The prompt, title and proposed answer go into three lists; askYesNo also adds to asked and
// titles but not to proposed, so their indices line up only while inputBox alone is called.
std::optional<std::string> FakeDialogs::inputBox(const std::string& prompt,
                                                 const std::string& title,
                                                 const std::string& proposedAnswer) {
    asked.push_back(prompt);
    titles.push_back(title);
    proposed.push_back(proposedAnswer);
    if (inputAnswers.empty())
        return std::nullopt;
    auto answer = inputAnswers.front();
    inputAnswers.pop_front();
    return answer;
}

// An empty queue answers false.
bool FakeDialogs::askYesNo(const std::string& text, const std::string& title) {
    asked.push_back(text);
    titles.push_back(title);
    if (yesNoAnswers.empty())
        return false;
    const bool answer = yesNoAnswers.front();
    yesNoAnswers.pop_front();
    return answer;
}

void FakeDialogs::message(const std::string& text, const std::string& title) {
    messages.push_back(text);
    titles.push_back(title);
}

double FakeTasks::start(const QString& program, const QStringList& arguments) {
    starts.push_back({program, arguments});
    // Task numbers count from 1001 by the number of starts so far, so the second start returns
    // 1002; activate is true only for a number that start returned.
    const double task = 1000 + static_cast<double>(starts.size());
    running[task] = true;
    return task;
}

bool FakeTasks::activate(double task) {
    activated.push_back(task);
    auto it = running.find(task);
    return it != running.end() && it->second;
}

namespace {

// Keeps its position as an index into rows_, which holds indices into the shared table; the
// pending row of AddNew or Edit lives in editing_ until update writes it.
class FakeRecordset : public dao::Recordset {
  public:
    using Row = FakeDatabase::Row;
    FakeRecordset(std::vector<Row>& table, std::vector<std::size_t> rows, std::string key,
                  bool writable)
        : table_(table), rows_(std::move(rows)), key_(std::move(key)), writable_(writable) {}

    bool eof() const override { return pos_ >= rows_.size(); }
    Status moveNext() override {
        if (eof())
            return fail("No current record.", 3021);
        ++pos_;
        return okStatus();
    }
    long recordCount() const override { return static_cast<long>(rows_.size()); }
    // Only terms of the form word = integer count, and each must equal the row's field as a
    // number, so "FileID = 3 AND Pos = 2" needs both; criteria with no such term match the first
    // row, and without a match the position stays put.
    Status findFirst(std::string_view criteria) override {
        // "Field = N" joined by AND.
        std::vector<std::pair<std::string, std::int64_t>> terms;
        static const QRegularExpression term(QStringLiteral("(\\w+)\\s*=\\s*(-?\\d+)"));
        auto it = term.globalMatch(QString::fromUtf8(criteria.data(), criteria.size()));
        while (it.hasNext()) {
            auto m = it.next();
            terms.emplace_back(m.captured(1).toStdString(), m.captured(2).toLongLong());
        }
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const Row& row = table_[rows_[i]];
            if (std::all_of(terms.begin(), terms.end(), [&](const auto& t) {
                    auto f = row.find(t.first);
                    return f != row.end() && f->second.number() == t.second;
                })) {
                pos_ = i;
                noMatch_ = false;
                return okStatus();
            }
        }
        noMatch_ = true;
        return okStatus();
    }
    bool noMatch() const override { return noMatch_; }
    Status addNew() override {
        if (!writable_)
            return fail("Database or object is read-only.", 3027);
        // From here field reads this new empty row, not the current one.
        editing_ = Row{};
        adding_ = true;
        return okStatus();
    }
    Status edit() override {
        if (!writable_)
            return fail("Database or object is read-only.", 3027);
        if (eof())
            return fail("No current record.", 3021);
        editing_ = table_[rows_[pos_]];
        adding_ = false;
        return okStatus();
    }
    Status update() override {
        if (!editing_)
            return fail("Update without AddNew or Edit.", 3020);
        if (adding_) {
            // The new key is one more than the largest key in the whole table and at least 1,
            // overwriting any key the caller set: keys 2 and 5 give 6, an empty table gives 1.
            std::int64_t next = 1;
            for (const Row& r : table_)
                if (auto f = r.find(key_); f != r.end())
                    next = std::max(next, f->second.number() + 1);
            (*editing_)[key_] = dao::Value(next);
            table_.push_back(*editing_);
            rows_.push_back(table_.size() - 1);
            // The bookmark is the new row's place in this recordset, its last index.
            last_ = static_cast<dao::Bookmark>(rows_.size() - 1);
        } else {
            table_[rows_[pos_]] = *editing_;
            last_ = static_cast<dao::Bookmark>(pos_);
        }
        editing_.reset();
        return okStatus();
    }
    Status deleteCurrent() override {
        // A read-only recordset reports the same error as a missing record.
        if (!writable_ || eof())
            return fail("No current record.", 3021);
        const std::size_t index = rows_[pos_];
        table_.erase(table_.begin() + static_cast<long>(index));
        rows_.erase(rows_.begin() + static_cast<long>(pos_));
        // Table indices above the erased row move down by one; pos_ is left alone, so it now names
        // the following row or eof.
        for (auto& r : rows_)
            if (r > index)
                --r;
        return okStatus();
    }
    dao::Bookmark lastModified() const override { return last_; }
    Status setBookmark(dao::Bookmark b) override {
        // Bookmarks are positions within this recordset's rows, as lastModified hands them out.
        if (b < 0 || static_cast<std::size_t>(b) >= rows_.size())
            return fail("Not a valid bookmark.", 3159);
        pos_ = static_cast<std::size_t>(b);
        return okStatus();
    }
    Result<dao::Value> field(std::string_view name) const override {
        // While an edit is pending its row is read; a field the row lacks gives an empty Value,
        // not an error.
        const Row* row = editing_ ? &*editing_ : (eof() ? nullptr : &table_[rows_[pos_]]);
        if (!row)
            return fail("No current record.", 3021);
        auto f = row->find(std::string(name));
        return f == row->end() ? dao::Value() : f->second;
    }
    Status setField(std::string_view name, dao::Value value) override {
        if (!editing_)
            return fail("Update or CancelUpdate without AddNew or Edit.", 3020);
        (*editing_)[std::string(name)] = std::move(value);
        return okStatus();
    }
    Status close() override { return okStatus(); }

  private:
    std::vector<Row>& table_;
    std::vector<std::size_t> rows_;
    std::string key_;
    bool writable_;
    std::size_t pos_ = 0;
    bool noMatch_ = true;
    std::optional<Row> editing_;
    bool adding_ = false;
    dao::Bookmark last_ = -1;
};

} // namespace

// Accepts only Select * from one table, with an optional single where field = integer and an
// optional Order By on one field, in any letter case; an unknown table is created empty by
// tables_[name], and the recordset is writable only for a Dynaset.
Result<std::unique_ptr<dao::Recordset>> FakeDatabase::openRecordset(std::string_view sql,
                                                                    dao::RecordsetType type) {
    static const QRegularExpression statement(
        QStringLiteral("^\\s*Select \\* from (\\w+)(?:\\s+where\\s+(\\w+)\\s*=\\s*(-?\\d+))?"
                       "(?:\\s+Order By\\s+(\\w+)(?:\\s+ASC)?)?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = statement.match(QString::fromUtf8(sql.data(), sql.size()));
    if (!m.hasMatch())
        return fail("The statement is not one of the catalogue's: " + std::string(sql), 3129);
    const std::string name = m.captured(1).toStdString();
    auto& rows = tables_[name];
    std::vector<std::size_t> picked;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (m.captured(2).isEmpty())
            picked.push_back(i);
        else if (auto f = rows[i].find(m.captured(2).toStdString());
                 f != rows[i].end() && f->second.number() == m.captured(3).toLongLong())
            picked.push_back(i);
    }
    if (!m.captured(4).isEmpty()) {
        const std::string by = m.captured(4).toStdString();
        // The stable sort keeps table order among equal values; a missing field compares as an
        // empty Value, and a number against a text compares by text.
        std::stable_sort(picked.begin(), picked.end(), [&](std::size_t a, std::size_t b) {
            auto fa = rows[a].find(by), fb = rows[b].find(by);
            const dao::Value none;
            const dao::Value& va = fa == rows[a].end() ? none : fa->second;
            const dao::Value& vb = fb == rows[b].end() ? none : fb->second;
            // Keys and positions sort as numbers, names as texts, as the engine sorts them.
            if (va.isNumber() && vb.isNumber())
                return va.number() < vb.number();
            return va.text() < vb.text();
        });
    }
    const std::string key = name == "FileInfos" ? "LinkID" : "FileID";
    return std::unique_ptr<dao::Recordset>(std::make_unique<FakeRecordset>(
        rows, std::move(picked), key, type == dao::RecordsetType::Dynaset));
}

// Each fixture gets its own config, start and tmp folders under root; the lib folder is named but
// not made.
Fixture::Fixture() {
    const QString base = root.path();
    for (const char* dir : {"config", "start", "tmp"})
        QDir(base).mkpath(QString::fromLatin1(dir));
    folders.windowsFolder = base + QStringLiteral("/config");
    folders.startFolder = base + QStringLiteral("/start");
    folders.tempFolder = base + QStringLiteral("/tmp/");
    folders.systemFolder = base + QStringLiteral("/lib");
    auto db = std::make_unique<FakeDatabase>();
    auto dl = std::make_unique<FakeDialogs>();
    auto dr = std::make_unique<FakeDialer>();
    auto rg = std::make_unique<FakeRegistry>();
    auto tk = std::make_unique<FakeTasks>();
    // These pointers stay valid after ownership moves into Form1, for as long as the fixture and
    // its form live.
    catalogue = db.get();
    dialogs = dl.get();
    dialer = dr.get();
    registry = rg.get();
    tasks = tk.get();
    deps_.catalogue = std::move(db);
    deps_.dialogs = std::move(dl);
    deps_.dialer = std::move(dr);
    deps_.registry = std::move(rg);
    deps_.tasks = std::move(tk);
}

Fixture::~Fixture() = default;

void Fixture::writeSettings(const QByteArray& content) {
    QFile f(folders.windowsFolder + QStringLiteral("/vantora.ini"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
}

QByteArray Fixture::readSettings() const {
    QFile f(folders.windowsFolder + QStringLiteral("/vantora.ini"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The form is built once: folders, compactorPath and wire set after the first call no longer reach
// it, and endProgram only counts calls in endCount instead of ending the process.
Form1& Fixture::form() {
    if (!form_) {
        deps_.folders = folders;
        deps_.compactorPath = compactorPath;
        deps_.wire = wire;
        deps_.endProgram = [this] { ++endCount; };
        form_ = std::make_unique<Form1>(std::move(deps_));
        // The hidden forms' controls never reach the network or set the clock here; a test
        // of the network parts puts its own controls in.
        forms::hiddenForms(form_->state()).setFactories(forms::offlineFactories());
    }
    return *form_;
}

} // namespace vt::testing
