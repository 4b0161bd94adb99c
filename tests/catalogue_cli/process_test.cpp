// The installed vantora-catalogue as a process on a copy of the shipped empty catalogue, in a
// temporary home: a table of commands with their exact output and exit status, malformed
// imports that leave the catalogue byte for byte as it was, and the refusals while vantora
// (or its lock, or anything holding the catalogue) runs, and vantora's while the tool holds it.
#include "catalogue/store/store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

struct Ran {
    int exitCode = -1;
    std::string out, err;
};

std::string prefix() {
    const char* p = std::getenv("VT_PREFIX");
    return p ? p : "";
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

std::string bytesOf(const std::string& path) {
    auto b = vt::catalogue::readFile(path);
    return b ? b.value() : std::string("<missing>");
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Whether process pid holds a flock on the file at path (read from /proc/locks, which takes
// no lock itself, so the holder is never disturbed).
bool holdsLock(qint64 pid, const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    std::ifstream locks("/proc/locks");
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string n, kind, mode, access, owner;
        words >> n >> kind >> mode >> access >> owner;
        if (kind == "FLOCK" && owner == std::to_string(pid) &&
            line.find(inode) != std::string::npos)
            return true;
    }
    return false;
}

template <class F> bool waitFor(F done, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

class CatalogueCli : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (prefix().empty() || !QFileInfo::exists(QString::fromStdString(tool())))
            return;
        home_ = new QTemporaryDir;
        const QString h = home_->path();
        QDir().mkpath(h + "/start/dl");
        QDir().mkpath(h + "/runtime");
        QFile::setPermissions(h + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner);
        // The test's own environment is the tools' one: its locks are found where theirs are.
        const std::pair<const char*, QString> env[] = {
            {"HOME", h},
            {"XDG_CONFIG_HOME", h + "/config"},
            {"XDG_DATA_HOME", h + "/share"},
            {"XDG_RUNTIME_DIR", h + "/runtime"},
            {"TMPDIR", h},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"VT_VTENC_WAIT_MS", "300"},
        };
        for (const auto& [name, value] : env)
            ::setenv(name, value.toLocal8Bit().constData(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        QProcess reg;
        reg.start(QString::fromStdString(prefix() + "/lib/vantora/regsvr32"),
                  {"-s", QString::fromStdString(prefix() + "/lib/vantora/libvtdao.so")});
        reg.waitForFinished(20000);
        registered_ = reg.exitCode() == 0;
        QFile::copy(QString::fromStdString(prefix() + "/share/vantora/VT.dat"),
                    h + "/start/VT.dat");
        QFile::setPermissions(h + "/start/VT.dat",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    static void TearDownTestSuite() {
        delete home_;
        home_ = nullptr;
    }
    void SetUp() override {
        if (!home_)
            GTEST_SKIP() << "the installed tool is not there (scripts/build installs it)";
        ASSERT_TRUE(registered_);
    }

    static std::string tool() { return prefix() + "/bin/vantora-catalogue"; }
    static std::string dir() { return home_->path().toStdString() + "/start"; }
    static std::string catalogue() { return dir() + "/VT.dat"; }
    static std::string settings() { return home_->path().toStdString() + "/config/vantora"; }

    static void start(QProcess& p, const std::string& program,
                      const std::vector<std::string>& args) {
        QStringList list;
        for (const auto& a : args)
            list << QString::fromStdString(a);
        p.setWorkingDirectory(QString::fromStdString(dir()));
        p.start(QString::fromStdString(program), list);
    }

    static Ran run(const std::vector<std::string>& args, const std::string& input = {}) {
        QProcess p;
        start(p, tool(), args);
        Ran r;
        if (!p.waitForStarted(10000))
            return r;
        p.write(input.data(), static_cast<qint64>(input.size()));
        p.closeWriteChannel();
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput().toStdString();
        r.err = p.readAllStandardError().toStdString();
        return r;
    }

    static inline QTemporaryDir* home_ = nullptr;
    static inline bool registered_ = false;
};

struct Step {
    std::vector<std::string> args;
    std::string input;
    int exitCode;
    const char* out; // exact, "{dir}" standing for the catalogue's folder; nullptr: not checked
    const char* err; // a part of the error text; "" : nothing on stderr
};

void check(const Step& s, const Ran& r, const std::string& folder) {
    std::string line;
    for (const auto& a : s.args)
        line += a + " ";
    EXPECT_EQ(r.exitCode, s.exitCode) << line << "\n" << r.out << r.err;
    if (s.out) {
        EXPECT_EQ(r.out, replaceAll(s.out, "{dir}", folder)) << line;
    }
    if (*s.err) {
        EXPECT_EQ(r.err.rfind("vantora-catalogue: ", 0), 0u) << line << "\n" << r.err;
        EXPECT_NE(r.err.find(s.err), std::string::npos) << line << "\n" << r.err;
    } else {
        EXPECT_EQ(r.err, "") << line;
    }
}

} // namespace

TEST_F(CatalogueCli, CommandsAndTheirOutput) {
    writeFile(
        dir() + "/page.html",
        "<p><A HREF=\"http://old.example/\">Home</a> <a href=\"docs/x.html\" id=1>Docs</a></p>");
    writeFile(dir() + "/esc.html", "<a href=\"x\">\x1b[31mRed</a>");
    writeFile(dir() + "/up.txt", "upload me");
    const std::string page =
        "ID: 1\nKind: page\nFile name: page.html\nPage text: 81 bytes\n"
        "Published as: http://host.example/dir/page.html\nFTP server: ftp.example.net\n"
        "User name: bob\nPassword: set\nFTP folder: www\n"
        "Links: 2, 1 pointing to this computer\n"
        "Action: The links that you specify in this file, will be updated with your current IP "
        "address and then the file will be published to the URL indicated above. These links "
        "will always point to your computer.\n";
    const Step steps[] = {
        {{"--version"}, "", 0, "vantora-catalogue 1.0\n", ""},
        {{}, "", 2, "", "no command given"},
        {{"frobnicate"}, "", 2, "", "unknown command 'frobnicate'"},
        {{"show"}, "", 2, "", "'show' needs ID"},
        {{"show", "x1"}, "", 2, "", "ID must be a whole number"},
        {{"list", "extra"}, "", 2, "", "'list' takes no arguments"},
        {{"mark", "1", "1"}, "", 2, "", "needs the option '--port'"},
        {{"set", "1", "--server", "s", "--user", "u", "--address", "a", "--password", "p"},
         "",
         2,
         "",
         "never taken from the command line"},
        {{"add-download", "ftp://h/x", "dl/x"}, "", 2, "", "must begin with http://"},
        {{"list", "--catalogue", "nothing/VT.dat"},
         "",
         1,
         "",
         "there is no catalogue 'nothing/VT.dat'"},
        {{"list"}, "", 0, "", ""},
        {{"show", "1"}, "", 1, "", "there is no file with the ID 1"},
        {{"add-page", "page.html"}, "", 0, "1\n", ""},
        {{"add-upload", "up.txt"}, "", 0, "2\n", ""},
        {{"add-download", "http://remote.example/data.txt", "dl/data.txt"}, "", 0, "3\n", ""},
        {{"add-page", "missing.html"}, "", 1, "", "missing.html does not exist"},
        {{"add-upload", "dl"}, "", 1, "", "is a folder, not a file"},
        {{"add-page", "esc.html"}, "", 0, "4\n", ""},
        {{"list"},
         "",
         0,
         "1\tpage\tpage.html\t-\t-\n2\tupload\t{dir}/up.txt\t-\t-\n"
         "3\tdownload\t{dir}/dl/data.txt\thttp://remote.example/data.txt\t-\n"
         "4\tpage\tesc.html\t-\t-\n",
         ""},
        {{"links", "1"}, "", 0, "1\t13\tHome\thttp://old.example/\n2\t52\tDocs\tdocs/x.html\n", ""},
        {{"links", "4"}, "", 0, "1\t10\t\\x1B[31mRed\tx\n", ""},
        {{"links", "2"}, "", 1, "", "file 2 is not a page with links (it is an upload file)"},
        {{"mark", "1", "2", "--port", "8080", "--folder", "pages", "--file", "index.html"},
         "",
         0,
         "http://MY_COMPUTER:8080/pages/index.html\n",
         ""},
        {{"mark", "1", "1", "--port", "21", "--ftp"}, "", 0, "ftp://MY_COMPUTER:21\n", ""},
        {{"mark", "1", "3", "--port", "80"}, "", 1, "", "page 1 has 2 links: there is no link 3"},
        {{"links", "1"},
         "",
         0,
         "1\t13\tHome\tftp://MY_COMPUTER:21\n2\t52\tDocs\thttp://MY_COMPUTER:8080/pages/"
         "index.html\n",
         ""},
        {{"unmark", "1", "1"}, "", 0, "http://old.example/\n", ""},
        {{"mark", "4", "1", "--port", "80", "--folder", "dir"},
         "",
         0,
         "http://MY_COMPUTER:80/dir\n",
         ""},
        {{"links", "1"},
         "",
         0,
         "1\t13\tHome\thttp://old.example/\n2\t52\tDocs\thttp://MY_COMPUTER:8080/pages/"
         "index.html\n",
         ""},
        {{"set", "1", "--server", "ftp.example.net", "--user", "bob", "--folder", "www",
          "--address", "http://host.example/dir"},
         "",
         1,
         "",
         "no password on standard input"},
        {{"set", "1", "--server", "ftp.example.net", "--user", "bob", "--folder", "www",
          "--address", "http://host.example/dir"},
         "s3cret\n",
         0,
         "http://host.example/dir/page.html\n",
         ""},
        {{"set", "2", "--server", "ftp.example.net", "--user", "bob", "--address",
          "http://host.example/up/"},
         "\n",
         0,
         "http://host.example/up/up.txt\n",
         ""},
        {{"set", "9", "--server", "s", "--user", "u", "--address", "http://h/"},
         "pw\n",
         1,
         "",
         "there is no file with the ID 9"},
        // A download's address with a user name is refused, as the window refuses it.
        {{"set", "3", "--server", "s", "--user", "u", "--address",
          "http://me:s3cret@remote.example/data.txt"},
         "\n",
         1,
         "",
         "without spaces or a user name"},
        {{"add-download", "http://me:s3cret@remote.example/x.txt", "dl/x.txt"},
         "",
         2,
         "",
         "or a user name: 'http://remote.example/x.txt'"},
        {{"show", "1"}, "", 0, page.c_str(), ""},
        {{"remove", "4"}, "", 0, "", ""},
        {{"remove", "4"}, "", 1, "", "there is no file with the ID 4"},
        {{"list"},
         "",
         0,
         "1\tpage\tpage.html\thttp://host.example/dir/page.html\tftp.example.net\n"
         "2\tupload\t{dir}/up.txt\thttp://host.example/up/up.txt\tftp.example.net\n"
         "3\tdownload\t{dir}/dl/data.txt\thttp://remote.example/data.txt\t-\n",
         ""},
    };
    for (const Step& s : steps)
        check(s, run(s.args, s.input), dir());
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(dir() + "/dl/data.txt")));

    // Export leaves the passwords out unless asked for them.
    Ran plain = run({"export"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.out.find("s3cret"), std::string::npos);
    EXPECT_EQ(plain.out.find("Password"), std::string::npos);
    Ran full = run({"export", "--with-passwords"});
    ASSERT_EQ(full.exitCode, 0) << full.err;
    EXPECT_NE(full.out.find("\"Password\": \"s3cret\""), std::string::npos);

    // Malformed imports: refused, and the catalogue stays byte for byte as it was.
    const std::string before = bytesOf(catalogue());
    const auto folderBefore =
        QDir(QString::fromStdString(dir())).entryList(QDir::AllEntries | QDir::Hidden);
    std::string badLink = replaceAll(full.out, "\"LinkStart\": 52", "\"LinkStart\": 53");
    std::string truncated = full.out.substr(0, full.out.size() / 2);
    const std::pair<std::string, const char*> bad[] = {
        {truncated, "the import is not valid JSON"},
        {"", "the import is not valid JSON"},
        {badLink, "the page has no link at position 53"},
        {replaceAll(full.out, "\"WithLinks\": 1", "\"WithLinks\": 7"), "WithLinks: must be 0"},
        {replaceAll(full.out, "http://MY_COMPUTER:8080", "http://elsewhere:8080"),
         "MyLink: must begin with http://MY_COMPUTER"},
        {replaceAll(full.out, "vantora-catalogue", "something-else"), "not a catalogue export"},
    };
    for (const auto& [json, says] : bad) {
        for (bool replace : {false, true}) {
            std::vector<std::string> args = {"import"};
            if (replace)
                args.push_back("--replace");
            check({args, json, 1, "", says}, run(args, json), dir());
            EXPECT_EQ(bytesOf(catalogue()), before) << says;
        }
    }
    EXPECT_EQ(QDir(QString::fromStdString(dir())).entryList(QDir::AllEntries | QDir::Hidden),
              folderBefore);

    // A good import adds the files under new keys; --replace puts them instead of all others.
    writeFile(dir() + "/export.json", full.out);
    check({{"import", "export.json"}, "", 0, "5\n6\n7\n", ""}, run({"import", "export.json"}),
          dir());
    check({{"import", "--replace"}, full.out, 0, "8\n9\n10\n", ""},
          run({"import", "--replace"}, full.out), dir());
    Ran again = run({"export", "--with-passwords"});
    ASSERT_EQ(again.exitCode, 0);
    EXPECT_EQ(replaceAll(replaceAll(replaceAll(again.out, "\"FileID\": 8", "\"FileID\": 1"),
                                    "\"FileID\": 9", "\"FileID\": 2"),
                         "\"FileID\": 10", "\"FileID\": 3"),
              full.out);
}

TEST_F(CatalogueCli, RefusesWhileAnotherHoldsTheCatalogue) {
    ASSERT_EQ(run({"list"}).exitCode, 0);
    const std::string before = bytesOf(catalogue());

    // vantora's single-instance lock, held by a live process (this one).
    {
        QDir().mkpath(QString::fromStdString(settings()));
        QLockFile lock(QString::fromStdString(settings() + "/vantora.lock"));
        ASSERT_TRUE(lock.tryLock(0));
        check({{"list"}, "", 1, "", "vantora is running"}, run({"list"}), dir());
        check({{"add-upload", "up.txt"}, "", 1, "", "vantora is running"},
              run({"add-upload", "up.txt"}), dir());
    }
    // vtenc's lock while it compacts after vantora.
    {
        QLockFile lock(QString::fromStdString(settings() + "/vtenc.lock"));
        ASSERT_TRUE(lock.tryLock(0));
        check({{"list"}, "", 1, "", "vtenc is compacting the catalogue"}, run({"list"}), dir());
    }
    // A lock left by a process that ended is no hindrance.
    writeFile(settings() + "/vantora.lock", "999999\nvantora\nnohost\n");
    EXPECT_EQ(run({"list"}).exitCode, 0);
    QFile::remove(QString::fromStdString(settings() + "/vantora.lock"));

    // The catalogue itself held exclusively (as the compactor or another tool would hold it).
    {
        const int fd = ::open(catalogue().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        check({{"list"}, "", 1, "", "is in use by another program"}, run({"list"}), dir());
        ::close(fd);
    }
    EXPECT_EQ(bytesOf(catalogue()), before);
    EXPECT_EQ(run({"list"}).exitCode, 0);
}

TEST_F(CatalogueCli, AndVantoraAndTheToolKeepEachOtherOut) {
    const std::string vantora = prefix() + "/bin/vantora";
    if (!QFileInfo::exists(QString::fromStdString(vantora)))
        GTEST_SKIP() << "vantora is not installed";
    writeFile(dir() + "/up2.txt", "x");
    Ran added = run({"add-upload", "up2.txt"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    const std::string id = added.out.substr(0, added.out.size() - 1);
    const std::string listed = run({"list"}).out;

    // While vantora runs, the tool refuses and changes nothing.
    {
        const QString ini = QString::fromStdString(settings() + "/vantora.ini");
        QFile::remove(ini);
        QProcess p;
        start(p, vantora, {});
        ASSERT_TRUE(p.waitForStarted(10000));
        ASSERT_TRUE(waitFor([&] { return holdsLock(p.processId(), catalogue()); }))
            << p.readAllStandardError().toStdString();
        // Its window has loaded (the settings are written then) and it ends on SIGTERM.
        ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(ini); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string held = bytesOf(catalogue());
        check({{"list"}, "", 1, "", "vantora is running"}, run({"list"}), dir());
        check({{"remove", id}, "", 1, "", "vantora is running"}, run({"remove", id}), dir());
        EXPECT_EQ(bytesOf(catalogue()), held);
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitCode(), 0);
        // The compactor runs after it and leaves the catalogue at rest.
        ASSERT_TRUE(waitFor(
            [&] { return !QFileInfo::exists(QString::fromStdString(settings() + "/vt.tem")); },
            30000));
        ASSERT_TRUE(waitFor([&] {
            return !QFileInfo::exists(QString::fromStdString(settings() + "/vtenc.lock"));
        }));
    }
    EXPECT_EQ(run({"list"}).out, listed);

    // While the tool holds the catalogue (here waiting for a password), vantora does not start.
    QProcess cli;
    start(cli, tool(), {"set", id, "--server", "ftp.h", "--user", "u", "--address", "http://h/"});
    ASSERT_TRUE(cli.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return holdsLock(cli.processId(), catalogue()); }))
        << cli.readAllStandardError().toStdString();
    QProcess p;
    start(p, vantora, {});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_NE(p.readAllStandardError().toStdString().find("is locked: another process has it open"),
              std::string::npos);
    cli.write("pw\n");
    cli.closeWriteChannel();
    ASSERT_TRUE(cli.waitForFinished(20000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    EXPECT_EQ(cli.readAllStandardOutput().toStdString(), "http://h/up2.txt\n");
}

// An import larger than the stated limit is refused before it is read whole (a file by its
// size, standard input once past the limit), and the catalogue is not touched.
TEST_F(CatalogueCli, ImportsOverTheLimitAreRefused) {
    const std::string before = bytesOf(catalogue());
    const std::string big = dir() + "/big.json";
    std::ofstream(big).close();
    ASSERT_EQ(::truncate(big.c_str(), 64 * 1024 * 1024 + 1), 0); // sparse: nothing is written
    check({{"import", "big.json"}, "", 1, "", "larger than 64 MiB"}, run({"import", "big.json"}),
          dir());
    const std::string input(64 * 1024 * 1024 + 1, ' ');
    check({{"import"}, "", 1, "", "larger than 64 MiB"}, run({"import"}, input), dir());
    EXPECT_EQ(bytesOf(catalogue()), before);
    ::unlink(big.c_str());
}
