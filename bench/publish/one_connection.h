// The reference clients of the publishing benchmarks: the same files uploaded over one FTP
// connection by one curl process (passive mode) and by Python's ftplib. Header-only.
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vt::bench {

// Where the files go and as whom; the password is the benchmark's own fixture.
struct FtpAccount {
    std::string server, user, password;
    std::string folder; // under the login directory, "" for the login directory itself
};

// A transfer of a small file that takes longer than this stalled: curl 7.88 sometimes sits out
// a whole second before it opens a passive data connection.
inline constexpr double kStallSeconds = 0.5;

struct CurlRun {
    double seconds = 0;       // the whole run, process start included
    int stalls = 0;           // transfers that took longer than kStallSeconds
    double withoutStalls = 0; // the run less the stalled transfers' excess over a typical one
};

// One curl process uploading every file over one connection; nullopt when it failed.
inline std::optional<CurlRun> curlOneConnection(const FtpAccount& a,
                                                const std::vector<std::string>& files) {
    std::string list = "{";
    for (std::size_t i = 0; i < files.size(); ++i)
        list += (i ? "," : "") + files[i];
    list += "}";
    const std::string url = "ftp://" + a.server + "/" + (a.folder.empty() ? "" : a.folder + "/");
    QProcess curl;
    QElapsedTimer took;
    took.start();
    curl.start("curl", {"-s", "-S", "--ftp-pasv", "-u",
                        QString::fromStdString(a.user + ":" + a.password), "-w", "%{time_total}\\n",
                        "-T", QString::fromStdString(list), QString::fromStdString(url)});
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0)
        return std::nullopt;
    CurlRun run;
    run.seconds = static_cast<double>(took.nsecsElapsed()) / 1e9;
    std::vector<double> each;
    std::istringstream lines(curl.readAllStandardOutput().toStdString());
    for (double t; lines >> t;)
        each.push_back(t);
    std::vector<double> sorted = each;
    std::sort(sorted.begin(), sorted.end());
    const double typical = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    double excess = 0;
    for (double t : each) {
        if (t > kStallSeconds) {
            ++run.stalls;
            excess += t - typical;
        }
    }
    run.withoutStalls = run.seconds - excess;
    return run;
}

// Python's ftplib uploading every file over one connection (passive mode): the seconds the
// script measured from the connection to the server's goodbye (the interpreter's start is left
// out, to the reference's advantage); nullopt when it failed.
inline std::optional<double> ftplibOneConnection(const std::string& script, const FtpAccount& a,
                                                 const std::vector<std::string>& files) {
    QStringList args{QString::fromStdString(script), QString::fromStdString(a.server),
                     QString::fromStdString(a.user), QString::fromStdString(a.password),
                     QString::fromStdString(a.folder)};
    for (const std::string& f : files)
        args << QString::fromStdString(f);
    QProcess python;
    python.start("/usr/bin/python3", args);
    if (!python.waitForFinished(600000) || python.exitCode() != 0)
        return std::nullopt;
    bool ok = false;
    const double seconds = python.readAllStandardOutput().trimmed().toDouble(&ok);
    return ok ? std::optional<double>(seconds) : std::nullopt;
}

} // namespace vt::bench
