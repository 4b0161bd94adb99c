// The engine's pure parsers: the statements and find criteria it accepts, and the password in
// a connect text. Private to the engine and its tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::dao::detail {

// "Select * from TABLE [where COLUMN = N] [order by COLUMN [asc|desc]]", keywords in any
// letter case, blanks free. Identifiers are checked against the schema by the caller.
struct Query {
    std::string table;
    std::optional<std::string> whereColumn;
    std::int64_t whereValue = 0;
    std::optional<std::string> orderColumn;
    bool descending = false;
};
std::optional<Query> parseQuery(std::string_view sql);

// "COLUMN = N [AND COLUMN = N]...".
struct Condition {
    std::string column;
    std::int64_t value = 0;
};
std::optional<std::vector<Condition>> parseCriteria(std::string_view criteria);

// The password of a connect text such as "; pwd=secret" or ";pwd=secret" ("" when none).
std::string passwordOf(std::string_view connect);
// The same, nullopt when the text has no "pwd=" part at all.
std::optional<std::string> passwordIn(std::string_view connect);

} // namespace vt::dao::detail
