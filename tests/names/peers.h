// What the names tests and benchmarks share about the servers of with-servers.sh: where they
// keep their files, the zone as BIND answers it, and names that go to each server. Header-only.
#pragma once

#include "names/rules.h"
#include "names/store.h"
#include "tests/peers/peers.h"

#include <QProcess>
#include <QStringList>

#include <cstdlib>
#include <fstream>
#include <string>

namespace vt::namestest {

// The folder with-servers.sh gave the servers ("" when not run through it).
inline std::string peersDir() {
    const char* d = std::getenv("VT_NAMES_PEERS");
    return d ? d : "";
}

inline std::string firstLineOf(const std::string& path) {
    std::string s = peers::readFile(path);
    return s.substr(0, s.find('\n'));
}

// What BIND answers now: dig @192.0.2.53 +short NAME TYPE, one line per record.
inline std::string dig(const std::string& name, const std::string& type = "A") {
    QProcess p;
    p.start("dig", {"@192.0.2.53", "+time=1", "+tries=1", "+short", QString::fromStdString(name),
                    QString::fromStdString(type)});
    if (!p.waitForFinished(5000))
        return "(dig did not end)";
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toStdString();
}

// Lines of a file that hold part.
inline int linesWith(const std::string& path, const std::string& part) {
    int n = 0;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        n += line.find(part) != std::string::npos;
    return n;
}

// The updates BIND carried out so far (its update log names each added record).
inline int dnsUpdates() {
    return linesWith(peersDir() + "/dns/updates.log", "adding an RR");
}

// A name under example.test updated through BIND with the key of the given file stem (tsig,
// sha512, sha1, wrong).
inline names::Name dnsName(const std::string& host, const std::string& key = "tsig",
                           const std::string& algorithm = "hmac-sha256") {
    names::Name n;
    n.id = names::newId();
    n.revision = names::newId();
    n.host = host;
    n.server = "192.0.2.53";
    n.keyName = firstLineOf(peersDir() + "/dns/" + key + ".name");
    n.secret = firstLineOf(peersDir() + "/dns/" + key + ".secret");
    n.algorithm = algorithm;
    return n;
}

// A name updated through the HTTP update protocol's server behind nginx.
inline names::Name httpName(const std::string& host) {
    names::Name n;
    n.id = names::newId();
    n.revision = names::newId();
    n.host = host;
    n.method = names::Method::Http;
    n.url = "https://dyn.example.test";
    n.user = "vtuser";
    n.secret = "vt pass&1";
    return n;
}

// Adds a remote file to the catalogue in startFolder (through the installed vantora-catalogue,
// before vantora starts) that the change monitor asks the page server for at every cycle: the
// web server's log then counts the cycles. www is the web server's root.
inline bool addCycleCounter(const std::string& prefix, const std::string& startFolder,
                            const std::string& www) {
    if (!peers::writeFile(www + "/tick.txt", "tick\n"))
        return false;
    QProcess p;
    p.setWorkingDirectory(QString::fromStdString(startFolder));
    p.start(QString::fromStdString(prefix + "/bin/vantora-catalogue"),
            {"add-download", "http://www.example.test/tick.txt",
             QString::fromStdString(startFolder + "/tick.txt")});
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace vt::namestest
