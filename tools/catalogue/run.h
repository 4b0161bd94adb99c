// Carrying out one command of vantora-catalogue on the open catalogue, through the same
// catalogue work as the windows (catalogue/files/rows.h, links/store.h) and their rules.
#pragma once

#include "outside/dao/dao.h"
#include "outside/result.h"
#include "tools/catalogue/command.h"
#include "tools/catalogue/transfer.h"

#include <functional>
#include <string>
#include <vector>

namespace vt::catcli {

struct Io {
    std::string out;                               // what goes to standard output
    std::function<Result<std::string>()> password; // asked for by 'set' once the file is found
    std::vector<FileEntry> import;                 // 'import': the checked input
    std::vector<names::Name> names;                // 'export': the names to carry along
    // Set when the catalogue holds changes in memory that must not be stored: the caller then
    // ends without closing it, which leaves its file as it was.
    bool abandon = false;
};

// Carries out cmd (not Help or Version) on the catalogue.
Status run(const Command& cmd, dao::Database& catalogue, Io& io);

// A catalogue text as one field of a line: control bytes and "\" are written as escapes
// (\t, \n, \r, \\, \xNN), so a page can put nothing on a terminal but plain text.
std::string printable(std::string_view text);

} // namespace vt::catcli
