// Test helper: the installed programs (VT_PREFIX) run with the test's environment.
#pragma once

#include "catalogue/store/store.h"
#include "tests/foundation/temp_home.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <cstdlib>
#include <string>

namespace vt::test {

inline std::string prefix() {
    return std::getenv("VT_PREFIX") ? std::getenv("VT_PREFIX") : "";
}
inline std::string systemDir() {
    return prefix() + "/lib/vantora";
}
inline std::string engineLibrary() {
    return systemDir() + "/libvtdao.so";
}

struct Ran {
    int exitCode = -1;
    std::string out;
};

// Runs program with arguments in the current environment (plus extra), in folder when given,
// waiting at most 30 s.
inline Ran run(const std::string& program, const QStringList& arguments,
               const QProcessEnvironment& extra = {}, const std::string& folder = {}) {
    QProcess p;
    if (!folder.empty())
        p.setWorkingDirectory(QString::fromStdString(folder));
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(extra);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QString::fromStdString(program), arguments);
    Ran r;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAll().toStdString();
    return r;
}

inline bool registerEngine() {
    return run(systemDir() + "/regsvr32", {"-s", QString::fromStdString(engineLibrary())})
               .exitCode == 0;
}

} // namespace vt::test
