// vantora-catalogue names ...: the names that follow the computer's address, kept sealed beside
// the catalogue (names/store.h). The command line is read here (pure); the commands work on the
// names file in the catalogue's folder with the catalogue's key. Secrets (TSIG secrets, provider
// passwords) come from standard input or a prompt without echo, never from the command line.
#pragma once

#include "names/rules.h"
#include "outside/result.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace vt::catcli {

struct NamesCommand {
    enum class Action { List, Show, Add, Remove, Secret } action = Action::List;
    std::string catalogue; // --catalogue
    std::string host;      // show, add, remove, secret
    names::Name name;      // add: the entry as the options say
    bool replace = false;  // add --replace: an entry of the same host is replaced
};

// Whether the arguments are a names command (their first word that is no option is "names").
bool isNamesCommand(const std::vector<std::string>& args);
// Reads "names ACTION [HOST] [OPTIONS]" (and --catalogue anywhere). A usage error has code 2.
Result<NamesCommand> parseNamesArguments(const std::vector<std::string>& args);
// The names part of --help.
std::string namesHelpText();

// What a names command needs from outside.
struct NamesIo {
    std::string folder;   // the catalogue's folder (the names files live there)
    std::string password; // the catalogue's key
    // Asks for a secret (prompt text given); called only when one is needed.
    std::function<Result<std::string>(const std::string& prompt)> secret;
    std::string out; // what goes to standard output
};

// Carries out the command on the names file.
Status runNames(const NamesCommand& cmd, NamesIo& io);

// Whether add needs a secret for this entry, and the prompt that asks for it ("" when none).
std::string secretPrompt(const names::Name& name);

} // namespace vt::catcli
