// Reading and saving a page's marks in FileInfos.
#include "links/store.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace vt::links {
namespace {

std::string criteriaKey(std::int64_t fileId) {
    return std::to_string(fileId);
}

// A number field's value (a text reads as its leading decimal number).
std::int64_t number(const dao::Value& v) {
    if (v.isNumber())
        return std::get<1>(v.v);
    return std::strtoll(v.text().c_str(), nullptr, 10);
}

} // namespace

Status readSavedLinks(dao::Database& catalogue, std::int64_t fileId, SavedLinks& saved) {
    // The page's rows are read once into a map by LinkStart, not searched once per link.
    auto rs =
        catalogue.openRecordset("Select * from FileInfos where FileID = " + criteriaKey(fileId),
                                dao::RecordsetType::Snapshot);
    if (!rs)
        return rs.error();
    Status status = okStatus();
    auto& set = *rs.value();
    while (!set.eof()) {
        auto start = set.field("LinkStart");
        auto link = set.field("MyLink");
        if (!start || !link) {
            status = !start ? start.error() : link.error();
            break;
        }
        saved.emplace(number(*start), link->text());
        if (Status s = set.moveNext(); !s) {
            status = s;
            break;
        }
    }
    (void)set.close(); // a read-only set has nothing to store
    return status;
}

Status saveMarks(dao::Database& catalogue, std::int64_t fileId, const std::vector<ListedLink>& list,
                 const std::function<void()>& yield) {
    const std::string sql =
        "Select * from FileInfos where FileID = " + criteriaKey(fileId) + " Order by LinkStart ASC";
    // The saved starts, read once; the plan says, link by link, what to add, edit or delete.
    std::vector<std::int64_t> savedStarts;
    {
        auto read = catalogue.openRecordset(sql, dao::RecordsetType::Snapshot);
        if (!read)
            return read.error();
        for (auto& r = *read.value(); !r.eof();) {
            auto start = r.field("LinkStart");
            if (!start)
                return start.error();
            savedStarts.push_back(number(*start));
            if (Status s = r.moveNext(); !s)
                return s;
        }
        (void)read.value()->close(); // a read-only set has nothing to store
    }
    const std::vector<SaveStep> steps = planSave(list, savedStarts);

    // The steps run in list order. The page's rows, in LinkStart order, are walked once beside
    // the links (whose starts ascend), so each edit or delete finds its row without a search;
    // new rows go through a second set, which leaves the walk where it stands.
    auto rows = catalogue.openRecordset(sql, dao::RecordsetType::Dynaset);
    if (!rows)
        return rows.error();
    auto& walk = *rows.value();
    std::unique_ptr<dao::Recordset> adds;
    auto writeRow = [](dao::Recordset& set, const SaveStep& step) -> Status {
        if (Status s = set.setField("LinkStart", dao::Value(step.start)); !s)
            return s;
        if (Status s = set.setField("LinkEnd", dao::Value(step.length)); !s)
            return s;
        if (Status s = set.setField("MyLink", dao::Value(step.myLink)); !s)
            return s;
        return set.update();
    };
    // Moves the walk onto the first row at or after start; whether that row has the start.
    auto seek = [&walk](std::int64_t start) -> Result<bool> {
        while (!walk.eof()) {
            auto at = walk.field("LinkStart");
            if (!at)
                return at.error();
            if (number(*at) >= start)
                return number(*at) == start;
            if (Status s = walk.moveNext(); !s)
                return s.error();
        }
        return false;
    };
    auto run = [&](const SaveStep& step) -> Status {
        if (step.kind == SaveStep::Add) {
            if (!adds) {
                auto set =
                    catalogue.openRecordset("Select * from FileInfos", dao::RecordsetType::Dynaset);
                if (!set)
                    return set.error();
                adds = std::move(set.value());
            }
            Status s = adds->addNew();
            if (s)
                s = adds->setField("FileID", dao::Value(fileId));
            return s ? writeRow(*adds, step) : s;
        }
        auto found = seek(step.start);
        if (!found)
            return found.error();
        if (!found.value())
            return okStatus(); // the plan saw a row here; none is left: nothing to do
        if (step.kind == SaveStep::Delete) {
            Status s = walk.deleteCurrent();
            return s ? walk.moveNext() : s;
        }
        Status s = walk.edit();
        return s ? writeRow(walk, step) : s;
    };

    Status failure = okStatus();
    std::size_t done = 0;
    for (const SaveStep& step : steps) {
        if (++done % 2048 == 0 && yield)
            yield();
        Status s = run(step);
        // From the first unmarked link on, a failing step is skipped and the next one runs.
        if (!s && !step.failuresIgnored) {
            failure = s;
            break;
        }
    }
    Status closed = walk.close();
    if (adds) {
        Status c = adds->close();
        if (closed && !c)
            closed = c;
    }
    if (!failure)
        return failure;
    return closed;
}

} // namespace vt::links
