/*
 * Parses the names command line into a NamesCommand and carries it out on the sealed names list.
 * isNamesCommand decides whether the arguments belong here. parseNamesArguments checks each option
 * against the option table and against the chosen method, and for add it builds the entry and
 * checks everything in it except the secret. runNames opens the list with the catalogue's key,
 * then prints it or changes it and passes the whole list to writeList. Secrets never pass through
 * the parser: add and secret ask io.secret with the prompt from secretPrompt, and then check the
 * complete entry again.
 */
#include "tools/catalogue/names_command.h"

#include "names/store.h"
#include "tools/catalogue/command.h"
#include "tools/catalogue/run.h"

#include <QDateTime>

#include <algorithm>
#include <optional>

namespace vt::catcli {
namespace {

using names::Method;
using names::Name;

// Every parse error goes through here, so each one carries exit code 2, the code the header gives
// usage errors.
Error usage(const std::string& text) {
    return fail(text, 2);
}

// One accepted option: takesValue says whether a value follows it, either after '=' or as the next
// argument, and methods limits which update methods it goes with.
struct Option {
    const char* name;
    bool takesValue;
    std::vector<Method> methods; // empty: any method
};

// Built once on first use. parseNamesArguments looks names up in it twice: first to learn whether
// a value follows, then to check the method.
const std::vector<Option>& options() {
    static const std::vector<Option> table = {
        {"--catalogue", true, {}},
        {"--dns", true, {}},
        {"--http", true, {}},
        {"--template", true, {}},
        {"--port", true, {Method::Dns}},
        {"--zone", true, {Method::Dns}},
        {"--key-name", true, {Method::Dns}},
        {"--algorithm", true, {Method::Dns}},
        {"--user", true, {Method::Http, Method::Template}},
        {"--post", true, {Method::Template}},
        {"--success-text", true, {Method::Template}},
        {"--success-status", true, {Method::Template}},
        {"--ttl", true, {}},
        {"--ipv4", false, {}},
        {"--ipv6", false, {}},
        {"--replace", false, {}},
    };
    return table;
}

// Accepts only plain decimal digits, at most 9 of them, so std::stoi can neither overflow an int
// nor throw. Signs, spaces and empty text all fail. For example "0443" in 1..65535 gives 443, and
// "70000" gives nullopt.
std::optional<int> number(const std::string& text, int low, int high) {
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int n = std::stoi(text);
    if (n < low || n > high)
        return std::nullopt;
    return n;
}

std::string families(const Name& n) {
    // With both flags set this gives "IPv4,IPv6", with ipv4 alone "IPv4", and otherwise "IPv6".
    return n.ipv4 && n.ipv6 ? "IPv4,IPv6" : n.ipv4 ? "IPv4" : "IPv6";
}

std::string where(const Name& n) {
    if (n.method == Method::Dns)
        return n.server + ":" + std::to_string(n.port);
    return n.url.substr(0, n.url.find('?')); // a template's query may hold a password
}

std::string timeText(std::int64_t t) {
    return QDateTime::fromSecsSinceEpoch(t).toString(Qt::ISODate).toStdString();
}

// Hosts match without regard to case through QString's comparison, so "Home.Net" finds "home.net".
// It returns the first match or list.end().
std::vector<Name>::iterator find(std::vector<Name>& list, const std::string& host) {
    return std::find_if(list.begin(), list.end(), [&](const Name& n) {
        return QString::fromStdString(n.host).compare(QString::fromStdString(host),
                                                      Qt::CaseInsensitive) == 0;
    });
}

Error notListed(const std::string& host) {
    return fail("there is no name " + host + " (see '" + std::string(kProgram) + " names list')");
}

} // namespace

// Only the first word that is not an option decides, and the value of --catalogue is skipped along
// with it. So ["--catalogue", "a.cat", "names", "list"] is a names command.
bool isNamesCommand(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--catalogue") {
            ++i;
            continue;
        }
        if (!args[i].empty() && args[i][0] == '-')
            continue;
        return args[i] == "names";
    }
    return false;
}

// Works in two passes. The first splits the arguments into words and options and refuses secret
// options, unknown names, missing or unwanted values, and repeats. The second pass runs once the
// action and host are known and applies the options to the entry.
Result<NamesCommand> parseNamesArguments(const std::vector<std::string>& args) {
    NamesCommand cmd;
    std::vector<std::string> words;
    std::vector<std::pair<std::string, std::string>> given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" or any text that does not start with '-' is a word: "names", the action, or
        // the host.
        if (a.size() < 2 || a[0] != '-') {
            words.push_back(a);
            continue;
        }
        // The name ends at the first '=', so "--ttl=60" gives the name "--ttl" and the value "60".
        const std::size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        // These are checked before the table lookup, so "--password x" and "--password=x" are both
        // refused with the reason instead of as unknown options.
        if (name == "--password" || name == "--secret" || name == "-p")
            return usage("secrets are never taken from the command line: 'names add' and "
                         "'names secret' read them from standard input or ask for them");
        const auto o = std::find_if(options().begin(), options().end(),
                                    [&](const Option& x) { return name == x.name; });
        if (o == options().end())
            return usage("unknown option '" + name + "'");
        std::string value;
        // Without '=' the value takes the next argument, even one that starts with '-'. "--zone="
        // gives an empty value.
        if (o->takesValue) {
            if (eq != std::string::npos)
                value = a.substr(eq + 1);
            else if (i + 1 < args.size())
                value = args[++i];
            else
                return usage("option '" + name + "' needs a value");
        } else if (eq != std::string::npos) {
            return usage("option '" + name + "' takes no value");
        }
        // A repeated option is refused rather than letting the later one win.
        for (const auto& [seen, v] : given)
            if (seen == name)
                return usage("option '" + name + "' is given twice");
        given.emplace_back(name, value);
    }
    if (words.empty() || words[0] != "names")
        return usage("no names command given");
    if (words.size() < 2)
        return usage("'names' needs one of list, show, add, remove, secret");
    const std::string action = words[1];
    const std::vector<std::pair<const char*, NamesCommand::Action>> actions = {
        {"list", NamesCommand::Action::List},
        {"show", NamesCommand::Action::Show},
        {"add", NamesCommand::Action::Add},
        {"remove", NamesCommand::Action::Remove},
        {"secret", NamesCommand::Action::Secret}};
    const auto a = std::find_if(actions.begin(), actions.end(),
                                [&](const auto& x) { return action == x.first; });
    if (a == actions.end())
        return usage("unknown names command '" + action + "'");
    cmd.action = a->second;
    // list takes no host and every other action takes exactly one. words.size() is at least 2
    // here, so the subtraction cannot wrap. For "names show" it gives 0 < 1 and asks for HOST; for
    // "names list x" it gives 1 > 0 and names "x".
    const std::size_t operands = cmd.action == NamesCommand::Action::List ? 0 : 1;
    if (words.size() - 2 < operands)
        return usage("'names " + action + "' needs HOST");
    if (words.size() - 2 > operands)
        return usage("'names " + action + "' takes " +
                     (operands ? std::string("one host name") : std::string("no arguments")) +
                     ", not '" + words[2 + operands] + "'");
    if (operands)
        cmd.host = words[2];

    // Which method the options choose.
    std::optional<Method> method;
    // The method is settled before any option is applied, so checking an option against the method
    // does not depend on argument order.
    for (const auto& [name, value] : given) {
        const std::optional<Method> m = name == "--dns"        ? std::optional(Method::Dns)
                                        : name == "--http"     ? std::optional(Method::Http)
                                        : name == "--template" ? std::optional(Method::Template)
                                                               : std::nullopt;
        if (m && method)
            return usage("give one of --dns, --http and --template");
        if (m)
            method = m;
    }
    Name& n = cmd.name;
    n.host = cmd.host;
    // Trailing dots are dropped only from the entry's host, so "a.b." is stored as "a.b" while
    // cmd.host keeps what was typed.
    while (!n.host.empty() && n.host.back() == '.')
        n.host.pop_back();
    // Cleared so that only --ipv4 and --ipv6 decide the families. add turns IPv4 back on when
    // neither is given.
    n.ipv4 = false;
    for (const auto& [name, value] : given) {
        if (name == "--catalogue") {
            if (value.empty())
                return usage("option '--catalogue' needs a file name");
            cmd.catalogue = value;
            continue;
        }
        // Apart from --catalogue, every option belongs to add, so the other actions refuse them.
        if (cmd.action != NamesCommand::Action::Add)
            return usage("'names " + action + "' has no option '" + name + "'");
        const auto o = std::find_if(options().begin(), options().end(),
                                    [&](const Option& x) { return name == x.name; });
        // An option limited to some methods is checked against the chosen method, or against DNS
        // when no method option was given. So --post with --dns fails, and so does --user with no
        // method at all.
        if (!o->methods.empty() && std::find(o->methods.begin(), o->methods.end(),
                                             method.value_or(Method::Dns)) == o->methods.end())
            return usage("option '" + name + "' does not go with " +
                         (method ? "--" + names::methodKey(*method) : std::string("--dns")));
        if (name == "--dns") {
            n.method = Method::Dns;
            n.server = value;
        } else if (name == "--http" || name == "--template") {
            n.method = name == "--http" ? Method::Http : Method::Template;
            n.url = value;
        } else if (name == "--port") {
            const auto p = number(value, 1, 65535);
            if (!p)
                return usage("--port must be a port number from 1 to 65535, not '" + value + "'");
            n.port = *p;
        } else if (name == "--zone") {
            n.zone = value;
        } else if (name == "--key-name") {
            n.keyName = value;
        } else if (name == "--algorithm") {
            n.algorithm = value;
        } else if (name == "--user") {
            n.user = value;
        } else if (name == "--post") {
            n.post = true;
            n.body = value;
        } else if (name == "--success-text") {
            n.successText = value;
        } else if (name == "--success-status") {
            const auto s = number(value, 100, 599);
            if (!s)
                return usage("--success-status must be an HTTP status, not '" + value + "'");
            n.successStatus = *s;
        } else if (name == "--ttl") {
            const auto t = number(value, 1, 86400);
            if (!t)
                return usage("--ttl must be 1 to 86400 seconds, not '" + value + "'");
            n.ttl = *t;
        } else if (name == "--ipv4") {
            n.ipv4 = true;
        } else if (name == "--ipv6") {
            n.ipv6 = true;
        } else if (name == "--replace") {
            cmd.replace = true;
        }
    }
    // Only add uses the entry, and it needs a method.
    if (cmd.action == NamesCommand::Action::Add) {
        if (!method)
            return usage("'names add' needs one of --dns SERVER, --http URL, --template URL");
        if (!n.ipv4 && !n.ipv6)
            n.ipv4 = true; // IPv4 unless told
        // Everything but the secret, which is read later, is checked now.
        Name probe = n;
        probe.secret = "c2VjcmV0";
        if (Status s = names::check(probe); !s)
            return usage(s.error().text);
    }
    return cmd;
}

// An empty prompt means the entry sends no secret. DNS and HTTP always ask. A template asks only
// when it has a user, or a {password} placeholder in its URL or body.
std::string secretPrompt(const Name& n) {
    switch (n.method) {
    case Method::Dns:
        return "TSIG secret (base64) of the key " + n.keyName + ": ";
    case Method::Http:
        return "Password of " + n.user + " at " + n.url + ": ";
    case Method::Template:
        if (!n.user.empty() || n.url.find("{password}") != std::string::npos ||
            n.body.find("{password}") != std::string::npos)
            return "Password for " + n.host + ": ";
        return {};
    }
    // Reached only by a method value outside the enum, which is treated as needing no secret.
    return {};
}

// The names file is opened with the catalogue's key before any action, so every action fails the
// same way when that read fails.
Status runNames(const NamesCommand& cmd, NamesIo& io) {
    const std::string path = names::listPath(io.folder);
    auto read = names::readList(path, io.password);
    if (!read)
        return read.error();
    std::vector<Name> list = std::move(read.value());
    using A = NamesCommand::Action;
    switch (cmd.action) {
    case A::List: {
        // The state file holds what each server last accepted and any stop. Each family column
        // shows the address and its time, or "-" when nothing has been accepted yet.
        const conf::Settings state = names::readState(names::statePath(io.folder));
        for (const Name& n : list) {
            // Columns are tab-separated and escaped by printable, so a tab or newline inside a
            // host or URL cannot break a line.
            io.out += printable(n.host) + "\t" + families(n) + "\t" + names::methodKey(n.method) +
                      "\t" + printable(where(n)) + "\t" + std::to_string(n.ttl);
            for (names::Family f : {names::Family::V4, names::Family::V6}) {
                if (!n.carries(f))
                    continue;
                const names::Fact fact = names::factOf(state, n, f);
                io.out += "\t" + names::familyText(f) + " " +
                          (fact.address.empty()
                               ? std::string("-")
                               : printable(fact.address) + " " + timeText(fact.acceptedAt));
            }
            const names::Stop stop = names::stopOf(state, n);
            if (stop.stopped(n))
                io.out += "\tstopped: " + printable(stop.reason);
            io.out += "\n";
        }
        return okStatus();
    }
    case A::Show: {
        const auto it = find(list, cmd.host);
        if (it == list.end())
            return notListed(cmd.host);
        const Name& n = *it;
        // Each row is key, tab, value. The secret is shown only as set or not.
        std::vector<std::pair<std::string, std::string>> rows = {
            {"host", n.host},
            {"families", families(n)},
            {"ttl", std::to_string(n.ttl)},
            {"method", names::methodKey(n.method)}};
        if (n.method == Method::Dns) {
            rows.insert(rows.end(), {{"server", n.server},
                                     {"port", std::to_string(n.port)},
                                     {"zone", n.zone.empty() ? "(from the server)" : n.zone},
                                     {"key-name", n.keyName},
                                     {"algorithm", n.algorithm}});
        } else {
            rows.insert(rows.end(), {{"url", n.url}, {"user", n.user}});
        }
        if (n.method == Method::Template)
            rows.insert(rows.end(), {{"request", n.post ? "POST" : "GET"},
                                     {"body", n.body},
                                     {"success-text", n.successText},
                                     {"success-status", std::to_string(n.successStatus)}});
        rows.emplace_back("secret", n.secret.empty() ? "(none)" : "(set)");
        for (const auto& [k, v] : rows)
            io.out += k + "\t" + printable(v) + "\n";
        return okStatus();
    }
    case A::Add: {
        // The lookup uses the host with its trailing dots removed, so "a.b." finds an entry for
        // "a.b".
        const auto it = find(list, cmd.name.host);
        if (it != list.end() && !cmd.replace)
            return fail(cmd.name.host + " is listed already (add --replace to change it)");
        Name n = cmd.name;
        // The secret is asked only after the duplicate test, so a refused add never prompts.
        if (const std::string prompt = secretPrompt(n); !prompt.empty()) {
            auto secret = io.secret(prompt);
            if (!secret)
                return secret.error();
            n.secret = secret.value();
        }
        // The entry is checked again now that the secret is in place.
        if (Status s = names::check(n); !s)
            return s;
        // A replaced entry keeps its place in the list and is rebuilt by names::edited from the
        // old entry. A new one is built from an empty Name and goes last.
        if (it != list.end())
            *it = names::edited(*it, n, names::newId(), names::newId());
        else
            list.push_back(names::edited(Name{}, n, names::newId(), names::newId()));
        return names::writeList(path, list, io.password);
    }
    case A::Remove: {
        const auto it = find(list, cmd.host);
        if (it == list.end())
            return notListed(cmd.host);
        list.erase(it);
        return names::writeList(path, list, io.password);
    }
    case A::Secret: {
        const auto it = find(list, cmd.host);
        if (it == list.end())
            return notListed(cmd.host);
        std::string prompt = secretPrompt(*it);
        // A name whose method sends no secret is refused before anything is asked.
        if (prompt.empty())
            return fail(cmd.host + " sends no secret");
        auto secret = io.secret(prompt);
        if (!secret)
            return secret.error();
        Name n = *it;
        n.secret = secret.value();
        if (Status s = names::check(n); !s)
            return s;
        *it = names::edited(*it, n, names::newId(), names::newId());
        return names::writeList(path, list, io.password);
    }
    }
    // Reached only when the action holds a value outside the enum.
    return fail("nothing to do");
}

std::string namesHelpText() {
    return R"(
Names that follow this computer's address (kept sealed in names.dat beside the catalogue):
  names list               one line per name: host, families, method, server, TTL, the
                           address each server last accepted
  names show HOST          everything about one name (the secret is never shown)
  names add HOST --dns SERVER [--port N] [--zone Z] --key-name K [--algorithm A]
                           a signed DNS update (RFC 2136, TSIG hmac-sha256, -sha512 or
                           -sha1) to the zone's primary server; the zone is asked from the
                           server when not given; the secret (base64) is read
  names add HOST --http URL --user U
                           the HTTP update protocol (URL/nic/update?hostname=&myip=, basic
                           authentication over https); the password is read
  names add HOST --template URL [--post BODY] [--user U] [--success-text T]
                           [--success-status N]
                           the provider's own URL with {name}, {address}, {user} and
                           {password}; the password is read when the URL, the body or
                           --user needs one
      with --ipv4 and/or --ipv6 (IPv4 alone when neither), --ttl SECONDS (60), and
      --replace to change a name already listed
  names remove HOST        forgets a name
  names secret HOST        reads a new secret (after an import without them)
Secrets are read from standard input (one line), or asked for without echo on a terminal.
)";
}

} // namespace vt::catcli
