/*
 * Turns the arguments after the program name into one Command, refusing anything wrong with a
 * usage error of code 2. A first pass splits the arguments into plain words and options, checking
 * each option against kOptions and refusing unknown names, password options, a missing or unwanted
 * value and repeats. The first word then picks a row of the verb table, whose allowed and required
 * options and operand names drive the remaining checks. Operands are matched to their names by
 * position, and checks for single verbs (adopt, add-*, add-download, mark) run last.
 */
#include "tools/catalogue/command.h"

#include "catalogue/files/file_rules.h"
#include "outside/log/log.h"
#include "tools/catalogue/names_command.h"

#include <algorithm>
#include <cstring>
#include <optional>

#ifndef VT_VERSION
// Fallback when the build defines no version; only versionText uses it.
#define VT_VERSION "0"
#endif

namespace vt::catcli {
namespace {

// One value per option, used both to look an option up by name and to record which options were
// given.
enum class Opt {
    Catalogue,
    Port,
    Folder,
    File,
    Ftp,
    Server,
    User,
    Address,
    WithPasswords,
    Replace
};

struct OptionInfo {
    const char* name;
    Opt opt;
    // True: the value is the text after '=' or else the next argument. False: any '=' is refused.
    bool takesValue;
};

// Names are matched exactly, and each name and Opt appears once, so both the lookup by name and
// the reverse lookup from Opt to name find a single row.
constexpr OptionInfo kOptions[] = {
    {"--catalogue", Opt::Catalogue, true},
    {"--port", Opt::Port, true},
    {"--folder", Opt::Folder, true},
    {"--file", Opt::File, true},
    {"--ftp", Opt::Ftp, false},
    {"--server", Opt::Server, true},
    {"--user", Opt::User, true},
    {"--address", Opt::Address, true},
    {"--with-passwords", Opt::WithPasswords, false},
    {"--replace", Opt::Replace, false},
};

// Operand names beginning with '[' are optional and do not count towards the minimum. --catalogue
// is accepted by every verb without being listed in allowed. A required option must also be in
// allowed, or the verb can never pass: giving it is refused as not allowed, and leaving it out is
// refused as missing.
struct VerbInfo {
    const char* name;
    Verb verb;
    std::vector<const char*> operands; // names shown in errors; "[FILE]" is optional
    std::vector<Opt> allowed;
    std::vector<Opt> required;
};

const std::vector<VerbInfo>& verbs() {
    // Built once, on the first call.
    static const std::vector<VerbInfo> table = {
        {"list", Verb::List, {}, {}, {}},
        {"show", Verb::Show, {"ID"}, {}, {}},
        {"add-page", Verb::AddPage, {"FILE"}, {}, {}},
        {"add-upload", Verb::AddUpload, {"FILE"}, {}, {}},
        {"add-download", Verb::AddDownload, {"URL", "FILE"}, {}, {}},
        {"remove", Verb::Remove, {"ID"}, {}, {}},
        {"links", Verb::Links, {"ID"}, {}, {}},
        {"mark",
         Verb::Mark,
         {"ID", "INDEX"},
         {Opt::Port, Opt::Folder, Opt::File, Opt::Ftp},
         {Opt::Port}},
        {"unmark", Verb::Unmark, {"ID", "INDEX"}, {}, {}},
        {"set",
         Verb::Set,
         {"ID"},
         {Opt::Server, Opt::User, Opt::Folder, Opt::Address},
         {Opt::Server, Opt::User, Opt::Address}},
        {"export", Verb::Export, {}, {Opt::WithPasswords}, {}},
        {"import", Verb::Import, {"[FILE]"}, {Opt::Replace}, {}},
        {"adopt", Verb::Adopt, {"[FILE]"}, {}, {}},
    };
    return table;
}

Error usage(const std::string& text) {
    return fail(text, 2);
}

// Returns a pointer into kOptions, or null for a name that is not there.
const OptionInfo* findOption(std::string_view name) {
    for (const OptionInfo& o : kOptions)
        if (name == o.name)
            return &o;
    return nullptr;
}

// A positive decimal number without sign or blanks, at most 18 digits.
std::optional<std::int64_t> positive(const std::string& text) {
    // The 18-digit cap keeps the number below the int64 maximum, so stoll cannot throw. Digits
    // only means there is no sign, and "000" passes this test but is refused below as 0.
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const std::int64_t n = std::stoll(text);
    if (n <= 0)
        return std::nullopt;
    return n;
}

} // namespace

// Options may come before or after the command word, since they are checked against the verb only
// after the whole list has been read.
Result<Command> parseArguments(const std::vector<std::string>& args) {
    Command cmd;
    std::vector<std::string> words;
    std::vector<std::pair<Opt, std::string>> given;
    bool help = false, version = false, optionsEnd = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Each of these is a word: everything after "--", a one-character argument, anything not
        // starting with '-', and "-" itself (standard input for import). So "-5" is treated as an
        // option and refused as unknown.
        if (optionsEnd || a.size() < 2 || a[0] != '-' || a == "-") {
            words.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnd = true;
            continue;
        }
        // Help and version are only noted, so the rest of the options are still checked: "--help
        // --bogus" fails as an unknown option.
        if (a == "--help" || a == "-h") {
            help = true;
            continue;
        }
        if (a == "--version") {
            version = true;
            continue;
        }
        // With no '=', eq is npos and name is the whole argument. "--port=80" gives name "--port"
        // and value "80", and "--port=" gives an empty value.
        const std::size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        // Checked before the table lookup, so any of these names, with or without '=', gets this
        // explanation rather than "unknown option".
        if (name == "--password" || name == "--pass" || name == "-p")
            return usage("the password is never taken from the command line: 'set' reads it "
                         "from standard input or asks for it");
        const OptionInfo* o = findOption(name);
        if (!o)
            return usage("unknown option '" + name + "'");
        std::string value;
        if (o->takesValue) {
            if (eq != std::string::npos) {
                value = a.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                // The next argument is taken whatever it looks like: "--folder --ftp" sets the
                // folder to "--ftp".
                value = args[++i];
            } else {
                return usage("option '" + name + "' needs a value");
            }
        } else if (eq != std::string::npos) {
            return usage("option '" + name + "' takes no value");
        }
        // Repeats are found by Opt, so "--port 1 --port=2" is refused.
        for (const auto& [seen, v] : given)
            if (seen == o->opt)
                return usage("option '" + name + "' is given twice");
        given.emplace_back(o->opt, std::move(value));
    }
    // Help wins over version. Both return before the command word is checked, so no command is
    // needed and an unknown one goes unreported.
    if (help || version) {
        cmd.verb = help ? Verb::Help : Verb::Version;
        return cmd;
    }
    if (words.empty())
        return usage("no command given");
    const auto& table = verbs();
    const auto info = std::find_if(table.begin(), table.end(),
                                   [&](const VerbInfo& v) { return words[0] == v.name; });
    if (info == table.end())
        return usage("unknown command '" + words[0] + "'");
    cmd.verb = info->verb;
    const std::string verbName = info->name;

    for (const auto& [opt, value] : given) {
        // The option's name as typed in the table, used only for the error message.
        const char* name = "";
        for (const OptionInfo& o : kOptions)
            if (o.opt == opt)
                name = o.name;
        if (opt != Opt::Catalogue &&
            std::find(info->allowed.begin(), info->allowed.end(), opt) == info->allowed.end())
            return usage("'" + verbName + "' has no option '" + name + "'");
        switch (opt) {
        case Opt::Catalogue:
            // Refused because an empty catalogue in Command means the default VT.dat.
            if (value.empty())
                return usage("option '--catalogue' needs a file name");
            cmd.catalogue = value;
            break;
        case Opt::Port:
            cmd.port = value;
            break;
        case Opt::Folder:
            cmd.folder = value;
            break;
        case Opt::File:
            cmd.fileName = value;
            break;
        case Opt::Ftp:
            cmd.ftp = true;
            break;
        case Opt::Server:
            cmd.server = value;
            break;
        case Opt::User:
            cmd.user = value;
            break;
        case Opt::Address:
            cmd.address = value;
            break;
        case Opt::WithPasswords:
            cmd.withPasswords = true;
            break;
        case Opt::Replace:
            cmd.replace = true;
            break;
        }
    }
    // Only whether the option was given is checked, not its value. "--port=" passes here and is
    // refused by mark's port check below, while an empty --server value is kept.
    for (Opt need : info->required) {
        const bool present = std::any_of(given.begin(), given.end(),
                                         [need](const auto& g) { return g.first == need; });
        if (!present) {
            for (const OptionInfo& o : kOptions)
                if (o.opt == need)
                    return usage("'" + verbName + "' needs the option '" + o.name + "'");
        }
    }

    const std::vector<std::string> operands(words.begin() + 1, words.end());
    std::size_t least = 0;
    // The minimum number of operands. For example add-download has 2, and import and adopt have 0.
    for (const char* name : info->operands)
        if (name[0] != '[')
            ++least;
    if (operands.size() < least) {
        std::string names;
        // Names every operand from the first missing one on. For example "mark 3" gives "'mark'
        // needs INDEX".
        for (std::size_t k = operands.size(); k < info->operands.size(); ++k)
            if (info->operands[k][0] != '[')
                names += std::string(names.empty() ? "" : " ") + info->operands[k];
        return usage("'" + verbName + "' needs " + names);
    }
    // For example "show 3 4" gives "'show' takes 1 argument, not '4'".
    if (operands.size() > info->operands.size())
        return usage("'" + verbName + "' takes " +
                     (info->operands.empty() ? std::string("no arguments")
                                             : std::to_string(info->operands.size()) + " argument" +
                                                   (info->operands.size() > 1 ? "s" : "")) +
                     ", not '" + operands[info->operands.size()] + "'");

    // Operands fill their names in order. The optional "[FILE]" ends up in the final branch, as
    // cmd.file.
    for (std::size_t k = 0; k < operands.size(); ++k) {
        const std::string name = info->operands[k];
        const std::string& value = operands[k];
        if (name == "ID" || name == "INDEX") {
            const auto n = positive(value);
            if (!n)
                return usage(name + " must be a whole number from 1 on, not '" + value + "'");
            (name == "ID" ? cmd.fileId : cmd.index) = *n;
        } else if (name == "URL") {
            cmd.url = value;
        } else {
            cmd.file = value;
        }
    }
    // adopt's FILE names the catalogue to seal, so it is moved into cmd.catalogue and cmd.file is
    // left empty.
    if (cmd.verb == Verb::Adopt && !cmd.file.empty()) {
        if (!cmd.catalogue.empty())
            return usage("'adopt' takes the catalogue once: FILE or --catalogue, not both");
        cmd.catalogue = cmd.file;
        cmd.file.clear();
    }
    // An empty string counts as an operand, so "add-page ''" gets past the count and is refused
    // here.
    if ((cmd.verb == Verb::AddPage || cmd.verb == Verb::AddUpload ||
         cmd.verb == Verb::AddDownload) &&
        cmd.file.empty())
        return usage("FILE must not be empty");
    if (cmd.verb == Verb::AddDownload) {
        // The same check as the window's question for the remote address.
        switch (files::checkRemoteAddress(cmd.url)) {
        case files::AddressVerdict::Nothing:
            return usage("URL must be the remote file's address, e.g. http://host/page.html");
        case files::AddressVerdict::Invalid:
            return usage("the address of the remote file must begin with http:// and a host "
                         "name, without spaces or a user name: '" +
                         log::withoutUserInfo(cmd.url) + "'");
        case files::AddressVerdict::Ok:
            break;
        }
    }
    if (cmd.verb == Verb::Mark) {
        // The port goes into the link as typed: it must be one a link can carry.
        const auto p = positive(cmd.port);
        if (!p || *p > 65535)
            return usage("--port must be a port number from 1 to 65535, not '" + cmd.port + "'");
    }
    return cmd;
}

std::string helpText() {
    // The help for the names commands is appended after this text.
    return std::string("Usage: ") + kProgram + R"( [--catalogue FILE] COMMAND [ARGUMENTS]

Sets up Vantora's catalogue without its window: the files it manages, the links of a page
that point to this computer, and where each file is published. Works on VT.dat in the
current folder (the folder vantora starts in) unless --catalogue names another file.
Refuses to work while vantora runs: stop it first.

Commands:
  list                     one line per file: ID, kind (page, upload, download), name or
                           local path, address, FTP server ("-" where empty)
  show ID                  everything about one file (the password is never shown)
  add-page FILE            adds an HTML page whose marked links follow this computer
  add-upload FILE          adds a file uploaded whenever it changes on this computer
  add-download URL FILE    adds a remote file saved at FILE whenever it changes on the server
  remove ID                removes a file and its marked links
  links ID                 the links of a page: index, position, text, destination
  mark ID INDEX --port P [--folder D] [--file F] [--ftp]
                           points link INDEX at this computer, e.g. --port 8080 --folder
                           pages --file index.html gives http://MY_COMPUTER:8080/pages/index.html
  unmark ID INDEX          gives link INDEX back its address in the page
  set ID --server S --user U [--folder D] --address URL
                           the FTP account and the address the file is published at; the
                           password is read from standard input, or asked for on a terminal
  export [--with-passwords]
                           writes the catalogue as JSON to standard output, without the FTP
                           passwords unless asked
  import [--replace] [FILE]
                           adds the files of a JSON export (from FILE or standard input), all
                           or nothing (at most 64 MiB); --replace first removes every file
                           of the catalogue
  adopt [FILE]             seals a catalogue that still opens with the built-in password (the
                           shipped one, or one from before your key) with your catalogue key,
                           making the key first when you have none; vantora and this tool
                           refuse such a catalogue once you have a key, as one that someone
                           else put in your folder would look the same

Options:
  --catalogue FILE         the catalogue to work on (default: ./VT.dat)
  -h, --help               shows this help
  --version                shows the version

Exit status: 0 done, 1 failed (the reason is on standard error), 2 wrong command line.
)" + namesHelpText();
}

std::string versionText() {
    // One line, for example "vantora-catalogue 0" followed by a newline when the build defines no
    // version.
    return std::string(kProgram) + " " + VT_VERSION + "\n";
}

} // namespace vt::catcli
