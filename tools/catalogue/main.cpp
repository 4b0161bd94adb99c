// vantora-catalogue: sets up the catalogue without a window. A thin entry: reads the command
// line, checks the places vantora checks and that vantora is not running, opens the catalogue
// as vantora does (the engine component, the catalogue key where vantora finds it,
// exclusively) and carries out one command; a failed command leaves the file as it was.
#include "catalogue/store/folders.h"
#include "catalogue/store/keyring.h"
#include "catalogue/store/store.h"
#include "names/store.h"
#include "outside/conf/conf.h"
#include "outside/log/log.h"
#include "outside/safefs/safefs.h"
#include "tools/catalogue/command.h"
#include "tools/catalogue/names_command.h"
#include "tools/catalogue/run.h"
#include "tools/catalogue/transfer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace vt;

int failed(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", catcli::kProgram, text.c_str());
    return 1;
}

// The single-instance lock file of program (vantora's or vtenc's).
std::string lockPath(const char* program) {
    return catalogue::settingsFolder() + "/" + program + ".lock";
}

// Whether a running program holds its single-instance lock (vantora's or vtenc's): the lock
// file names a live process of this host whose name is the one written in the lock (a lock
// left by a process that died, or a number taken over by another program, is stale). Read
// only: taking the lock, even for a moment, would make the program starting meanwhile end.
bool programRuns(const char* program, qint64& pid) {
    const QString path = QString::fromStdString(lockPath(program));
    if (!QFile::exists(path))
        return false;
    QLockFile lock(path);
    QString host, app;
    if (!lock.getLockInfo(&pid, &host, &app) || pid <= 0)
        return false;
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0 && !host.isEmpty() &&
        host != QString::fromLocal8Bit(name))
        return false; // another machine sharing the folder: its process is not ours to test
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    if (app.isEmpty())
        return true;
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return true;
    const QString running = QString::fromLocal8Bit(comm.readAll()).trimmed();
    return running == app.left(running.size()) && !running.isEmpty();
}

termios savedTerminal;
void restoreTerminal(int signal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    if (::write(STDERR_FILENO, "\n", 1) < 0) {
        // nothing more can be done inside a signal handler
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// The FTP password: asked for on a terminal without echo, else the first line of standard
// input. Never from the command line, where other users could read it.
Result<std::string> readPassword(const std::string& prompt) {
    std::string line;
    if (::isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "%s", prompt.c_str());
        std::fflush(stderr);
        const bool quiet = ::tcgetattr(STDIN_FILENO, &savedTerminal) == 0;
        if (quiet) {
            termios t = savedTerminal;
            t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            t.c_lflag |= ECHONL;
            std::signal(SIGINT, restoreTerminal);
            std::signal(SIGTERM, restoreTerminal);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &t);
        }
        const bool got = static_cast<bool>(std::getline(std::cin, line));
        if (quiet) {
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
            std::signal(SIGINT, SIG_DFL);
            std::signal(SIGTERM, SIG_DFL);
        }
        if (!got)
            return fail("no password was typed");
    } else {
        std::cin.clear();
        if (!std::getline(std::cin, line))
            return fail("no password on standard input (give an empty line for none)");
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// The import's input: standard input or the named file (a pipe too, as "<(...)" gives), at most
// kImportLimit bytes; a larger one is refused before it fills the memory.
Result<std::string> readInput(const std::string& file) {
    const bool standardInput = file.empty() || file == "-";
    const std::string name = standardInput ? std::string("standard input") : "'" + file + "'";
    const int fd = standardInput ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail("cannot read " + name + ": " + std::strerror(errno));
    const auto tooLarge = [&] {
        return fail("the import " + name + " is larger than " +
                    std::to_string(catcli::kImportLimit / (1024 * 1024)) +
                    " MiB, the most that is taken: import it in parts");
    };
    struct stat st {};
    Result<std::string> result = std::string();
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<unsigned long long>(st.st_size) > catcli::kImportLimit) {
        result = tooLarge();
    } else {
        std::string all;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                result = fail("cannot read " + name + ": " + std::strerror(errno));
                break;
            }
            if (n == 0) {
                result = std::move(all);
                break;
            }
            all.append(buf, static_cast<std::size_t>(n));
            if (all.size() > catcli::kImportLimit) {
                result = tooLarge();
                break;
            }
        }
    }
    if (!standardInput)
        ::close(fd);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const bool namesCommand =
        catcli::isNamesCommand(args) && std::find(args.begin(), args.end(), "--help") == args.end();
    Result<catcli::NamesCommand> namesCmd = catcli::NamesCommand{};
    if (namesCommand && !(namesCmd = catcli::parseNamesArguments(args))) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", catcli::kProgram,
                     namesCmd.error().text.c_str(), catcli::kProgram);
        return 2;
    }
    // A names command opens the catalogue as 'list' does (its lock keeps vantora out).
    catcli::Command opening;
    opening.verb = catcli::Verb::List;
    auto parsed = namesCommand ? Result<catcli::Command>(opening) : catcli::parseArguments(args);
    if (!parsed) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", catcli::kProgram,
                     parsed.error().text.c_str(), catcli::kProgram);
        return 2;
    }
    catcli::Command& cmd = parsed.value();
    if (namesCommand)
        cmd.catalogue = namesCmd.value().catalogue;
    if (cmd.verb == catcli::Verb::Help) {
        std::fputs(catcli::helpText().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (cmd.verb == catcli::Verb::Version) {
        std::fputs(catcli::versionText().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    // The keyring's answers come through an event loop.
    QCoreApplication app(argc, argv);
    catcli::Io io;
    std::vector<names::Name> importedNames;
    if (cmd.verb == catcli::Verb::Import && !namesCommand) {
        // The whole input is read and checked before the catalogue is touched.
        auto input = readInput(cmd.file);
        if (!input)
            return failed(input.error().text);
        auto files = catcli::parseImport(input.value());
        if (!files)
            return failed(files.error().text);
        io.import = std::move(files.value());
        auto namesIn = catcli::parseImportNames(input.value(), names::newId);
        if (!namesIn)
            return failed(namesIn.error().text);
        importedNames = std::move(namesIn.value());
    }
    if (cmd.verb == catcli::Verb::Set)
        io.password = [&cmd] {
            return readPassword("FTP password for " + cmd.user + " at " + cmd.server + ": ");
        };

    // The places vantora checks, checked alike: the settings folder (the key, the locks), the
    // data folder (the engine's registry), the catalogue's folder and the catalogue.
    auto settingsFolder = catalogue::ensureSettingsFolder();
    if (!settingsFolder)
        return failed(settingsFolder.error().text);
    if (auto data = catalogue::checkDataFolder(); !data)
        return failed(data.error().text);
    qint64 pid = 0;
    for (const char* program : {"vantora", "vtenc"})
        if (auto plain = safefs::checkPlainFile(lockPath(program), "lock file"); !plain)
            return failed(plain.error().text);
    if (programRuns("vantora", pid))
        return failed("vantora is running (process " + std::to_string(pid) +
                      ") and holds the catalogue: close it (or 'systemctl --user stop vantora') "
                      "and try again");
    if (programRuns("vtenc", pid))
        return failed("vtenc is compacting the catalogue after vantora ended (process " +
                      std::to_string(pid) + "): try again in a few seconds");

    const std::string path = cmd.catalogue.empty()
                                 ? catalogue::cataloguePath(QDir::currentPath().toStdString())
                                 : cmd.catalogue;
    if (auto trusted = catalogue::checkCatalogueFolder(path); !trusted)
        return failed(trusted.error().text);
    if (!QFileInfo::exists(QString::fromStdString(path)))
        return failed("there is no catalogue '" + path +
                      "': work in the folder vantora starts in (it holds VT.dat) or name the "
                      "file with --catalogue; a new one is a copy of " +
                      QDir::cleanPath(QString::fromStdString(
                                          catalogue::cataloguePath(catalogue::shippedDataFolder())))
                          .toStdString());
    // A re-sealing is logged where vantora logs.
    (void)log::open({log::defaultPath()});
    auto engine = catalogue::createEngine();
    if (!engine)
        return failed(engine.error().text);
    // The key where vantora finds it: the keyring when chosen, the key file, else built in. A
    // catalogue that opens only with the built-in password once there is a key is refused,
    // except by 'adopt', which is there to take it on purpose (and makes the key if need be).
    const bool adopt = cmd.verb == catcli::Verb::Adopt;
    std::string keptIn;
    bool adopted = false;
    catalogue::EngineForm form;
    catalogue::OpenChoices choices;
    choices.makeKey = adopt;
    choices.form = &form;
    if (adopt)
        choices.adopt = [&adopted](const std::string&, const std::string&) {
            return adopted = true;
        };
    choices.keyCreated = [&keptIn](const std::string& where) { keptIn = where; };
    const conf::Settings settings = conf::Settings::load(catalogue::extensionSettingsPath());
    auto db = catalogue::openUserCatalogue(*engine.value(), path,
                                           catalogue::keyring::placeFor(settings), choices);
    if (!db) {
        if (db.error().code == dao::kErrFileInUse)
            return failed("the catalogue '" + path +
                          "' is in use by another program (vantora, its compactor vtenc, or "
                          "another vantora-catalogue): try again when it has ended");
        return failed(db.error().text);
    }
    if (adopt) {
        Status closed = db.value()->close();
        if (!closed)
            return failed(closed.error().text);
        form.keep();
        if (!keptIn.empty())
            io.out = "made a catalogue key, kept in " + keptIn + ", and sealed '" + path +
                     "' with it: back up the key together with the catalogue\n";
        else if (adopted)
            io.out = "sealed '" + path + "' with your catalogue key\n";
        else
            io.out = "'" + path + "' is already sealed with your catalogue key\n";
        std::fwrite(io.out.data(), 1, io.out.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    // The names are sealed with the key the catalogue opened with.
    auto password = catalogue::keyring::cataloguePassword(settings);
    if (!password) {
        (void)db.value()->close(); // nothing of the catalogue changed
        return failed(password.error().text);
    }
    // The names live beside the catalogue, sealed with its key; the open catalogue's lock keeps
    // vantora and other runs of this tool away from them meanwhile.
    const std::string folder = QFileInfo(QString::fromStdString(path)).absolutePath().toStdString();
    if (namesCommand) {
        catcli::NamesIo namesIo{folder, password.value(), readPassword, {}};
        Status status = catcli::runNames(namesCmd.value(), namesIo);
        std::fwrite(namesIo.out.data(), 1, namesIo.out.size(), stdout);
        (void)db.value()->close(); // nothing of the catalogue changed
        if (std::fflush(stdout) != 0)
            return failed(std::string("cannot write the output: ") + std::strerror(errno));
        return status ? 0 : failed(status.error().text);
    }
    std::vector<names::Name> namesAfterImport;
    if (cmd.verb == catcli::Verb::Export ||
        (cmd.verb == catcli::Verb::Import && !importedNames.empty())) {
        auto kept = names::readList(names::listPath(folder), password.value());
        if (!kept) {
            (void)db.value()->close(); // nothing of the catalogue changed
            return failed(kept.error().text);
        }
        io.names = kept.value();
        namesAfterImport = cmd.replace ? std::vector<names::Name>{} : kept.value();
        namesAfterImport.insert(namesAfterImport.end(), importedNames.begin(), importedNames.end());
        if (std::string dup = names::duplicateHost(namesAfterImport); !dup.empty()) {
            (void)db.value()->close();
            return failed("nothing was imported: the name " + dup +
                          " is listed already (--replace replaces the names too)");
        }
    }

    Status status = catcli::run(cmd, *db.value(), io);
    if (io.abandon) {
        // The catalogue holds changes in memory that must not reach its file: it is left
        // unclosed, so nothing is written (the lock goes with the process), and the file goes
        // back to the form it had.
        form.undo();
        (void)db.value().release();
        return failed(status ? std::string("nothing was stored") : status.error().text);
    }
    Status closed = db.value()->close();
    if (status && !closed)
        status = closed;
    if (status && cmd.verb == catcli::Verb::Import && !importedNames.empty())
        if (Status s =
                names::writeList(names::listPath(folder), namesAfterImport, password.value());
            !s)
            status = fail("the files were imported, the names not: " + s.error().text);
    // A failed command leaves the file as it was (unless it stored something).
    if (status)
        form.keep();
    else
        form.undo();
    std::fwrite(io.out.data(), 1, io.out.size(), stdout);
    if (std::fflush(stdout) != 0)
        return failed(std::string("cannot write the output: ") + std::strerror(errno));
    if (!status)
        return failed(status.error().text);
    return 0;
}
