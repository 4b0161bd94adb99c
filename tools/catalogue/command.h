// vantora-catalogue's command line: the words and options of each command, read into one
// Command, and the help text. Pure: no catalogue, no files.
#pragma once

#include "outside/result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vt::catcli {

inline constexpr const char* kProgram = "vantora-catalogue";

enum class Verb {
    Help,
    Version,
    List,
    Show,
    AddPage,
    AddUpload,
    AddDownload,
    Remove,
    Links,
    Mark,
    Unmark,
    Set,
    Export,
    Import,
    Adopt,
};

// The largest import taken: a JSON export holds page texts, and every byte is held in memory
// several times over while it is read and checked.
inline constexpr std::size_t kImportLimit = 64 * 1024 * 1024;

struct Command {
    Verb verb = Verb::Help;
    std::string catalogue;   // --catalogue; empty: VT.dat in the current folder
    std::int64_t fileId = 0; // show, remove, links, mark, unmark, set
    std::int64_t index = 0;  // mark, unmark: 1-based link number
    std::string file;        // add-*: the local file; import: the input ("-" or empty: stdin)
                             // (adopt: its FILE goes into catalogue)
    std::string url;         // add-download
    // mark
    std::string port, folder, fileName;
    bool ftp = false;
    // set
    std::string server, user, address;
    // export, import
    bool withPasswords = false;
    bool replace = false;
};

// Reads the arguments after the program name. A usage error has code 2 and a text that says
// what is wrong.
Result<Command> parseArguments(const std::vector<std::string>& args);

// The --help text.
std::string helpText();
// The --version line.
std::string versionText();

} // namespace vt::catcli
