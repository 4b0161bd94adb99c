// vantora-catalogue names: the command line (secrets never from it), the commands on a names
// file, and the installed tool as a process: a secret read from standard input, sealed, never
// shown, exported only when asked for, and imported back.
#include "catalogue/store/store.h"
#include "names/store.h"
#include "tools/catalogue/names_command.h"
#include "tools/catalogue/transfer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vt;
using namespace vt::catcli;

namespace {

// Prepends the command word "names", so rows list only what follows it while parseNamesArguments
// gets the full list.
Result<NamesCommand> parse(std::vector<std::string> args) {
    args.insert(args.begin(), "names");
    return parseNamesArguments(args);
}

TEST(NamesCli, TheCommandLine) {
    struct Case {
        std::vector<std::string> args;
        const char* error; // "" when it reads
    } cases[] = {
        {{"list"}, ""},
        {{"add", "h.example.test", "--dns", "192.0.2.53", "--key-name", "k"}, ""},
        {{"add", "h.example.test", "--http", "https://dyn.example.test", "--user", "me", "--ipv6"},
         ""},
        {{"add", "h.example.test", "--template", "https://x.test/?ip={address}", "--post",
          "a={name}", "--success-status", "201"},
         ""},
        {{"add", "h.example.test", "--dns", "s", "--key-name", "k", "--password", "x"},
         "never taken from the command line"},
        {{"add", "h.example.test", "--dns", "s", "--key-name", "k", "--secret=x"},
         "never taken from the command line"},
        {{"add", "h.example.test"}, "needs one of --dns"},
        {{"add", "h.example.test", "--dns", "s", "--http", "https://x.test"}, "give one of"},
        {{"add", "h.example.test", "--http", "https://x.test", "--user", "u", "--zone", "z"},
         "does not go with --http"},
        {{"add", "h.example.test", "--http", "http://x.test", "--user", "u"}, "https://"},
        {{"add", "h.example.test", "--dns", "s", "--key-name", "k", "--ttl", "0"}, "--ttl"},
        {{"add", "nodot", "--dns", "s", "--key-name", "k"}, "host"},
        {{"show"}, "needs HOST"},
        {{"list", "extra"}, "takes no arguments"},
        {{"remove", "h.example.test", "--ipv4"}, "has no option"},
        {{"rename", "h.example.test"}, "unknown names command"},
    };
    for (const Case& c : cases) {
        auto r = parse(c.args);
        // The command and its first argument only, which is enough to tell rows apart in a failure
        // message.
        const std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        if (!*c.error) {
            EXPECT_TRUE(r.ok()) << what << ": " << r.error().text;
        } else {
            ASSERT_FALSE(r.ok()) << what;
            EXPECT_EQ(r.error().code, 2);
            EXPECT_NE(r.error().text.find(c.error), std::string::npos) << r.error().text;
        }
    }
    // A trailing dot on the host is dropped. Naming --ipv6 alone turns IPv4 off, so the families
    // given on the line replace the IPv4-only default seen in the list output below.
    auto both = parse({"add", "h.example.test.", "--dns", "s", "--key-name", "k", "--ipv6"});
    ASSERT_TRUE(both.ok());
    EXPECT_EQ(both.value().name.host, "h.example.test");
    EXPECT_FALSE(both.value().name.ipv4);
    EXPECT_TRUE(both.value().name.ipv6);
    // The names command is found after leading options such as --catalogue, but a bare subcommand
    // without "names" is not one.
    EXPECT_TRUE(isNamesCommand({"--catalogue", "x/VT.dat", "names", "list"}));
    EXPECT_FALSE(isNamesCommand({"list"}));
}

TEST(NamesCli, TheCommandsOnTheNamesFile) {
    QTemporaryDir dir;
    // The prompt below hands these secrets out in order: the first to add and the second to the
    // secret command. The template add and the duplicate add must take none.
    std::vector<std::string> secrets{"c2VjcmV0c2VjcmV0", "bmV3c2VjcmV0"};
    std::vector<std::string> prompts;
    // io carries the names folder, the key that seals the names file, the secret prompt, and out,
    // the text that commands write. out is cleared before each command whose output is checked.
    NamesIo io{dir.path().toStdString(),
               "catalogue key",
               [&](const std::string& prompt) -> Result<std::string> {
                   prompts.push_back(prompt);
                   std::string s = secrets.front();
                   secrets.erase(secrets.begin());
                   return s;
               },
               {}};
    auto cmd = [](std::vector<std::string> a) { return parse(std::move(a)).value(); };
    ASSERT_TRUE(runNames(cmd({"add", "home.example.test", "--dns", "192.0.2.53", "--key-name",
                              "home-key", "--ipv4", "--ipv6"}),
                         io)
                    .ok());
    EXPECT_EQ(prompts.at(0), "TSIG secret (base64) of the key home-key: ");
    // Adding a host that is already listed fails, even with another server and key, and asks for
    // no secret, as the prompt count of 1 below shows.
    const Status again =
        runNames(cmd({"add", "home.example.test", "--dns", "192.0.2.53", "--key-name", "k"}), io);
    EXPECT_NE(again.error().text.find("listed already"), std::string::npos);
    // A template that sends no password asks for none.
    ASSERT_TRUE(runNames(cmd({"add", "cam.example.test", "--template",
                              "https://dyn.example.test/set?h={name}&ip={address}"}),
                         io)
                    .ok());
    EXPECT_EQ(prompts.size(), 1u);
    io.out.clear();
    ASSERT_TRUE(runNames(cmd({"list"}), io).ok());
    // One tab-separated line per name: host, families, method, server (the DNS one with port 53
    // added, the template one as its address without the query), 60, then one field per family.
    EXPECT_EQ(io.out,
              "home.example.test\tIPv4,IPv6\tdns\t192.0.2.53:53\t60\tIPv4 -\tIPv6 -\n"
              "cam.example.test\tIPv4\ttemplate\thttps://dyn.example.test/set\t60\tIPv4 -\n");
    io.out.clear();
    // The host matches whatever its case, and show reports the secret only as "(set)".
    ASSERT_TRUE(runNames(cmd({"show", "HOME.example.test"}), io).ok());
    EXPECT_NE(io.out.find("secret\t(set)\n"), std::string::npos);
    EXPECT_EQ(io.out.find("c2VjcmV0"), std::string::npos);
    // The file is sealed: neither the secret nor the name in the clear.
    const std::string sealed = catalogue::readFile(names::listPath(io.folder)).value();
    EXPECT_EQ(sealed.find("c2VjcmV0"), std::string::npos);
    EXPECT_EQ(sealed.find("home.example.test"), std::string::npos);
    // A new secret gives the entry a new revision (a stopped entry runs again).
    const std::string revision =
        names::readList(names::listPath(io.folder), "catalogue key").value()[0].revision;
    ASSERT_TRUE(runNames(cmd({"secret", "home.example.test"}), io).ok());
    auto list = names::readList(names::listPath(io.folder), "catalogue key");
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(list.value()[0].secret, "bmV3c2VjcmV0");
    EXPECT_NE(list.value()[0].revision, revision);
    // The same file cannot be read with any other key.
    EXPECT_FALSE(names::readList(names::listPath(io.folder), "another key").ok());
    ASSERT_TRUE(runNames(cmd({"remove", "cam.example.test"}), io).ok());
    EXPECT_EQ(names::readList(names::listPath(io.folder), "catalogue key").value().size(), 1u);
    // Removing a name that is already gone fails.
    EXPECT_FALSE(runNames(cmd({"remove", "cam.example.test"}), io).ok());

    // Export leaves the secret out unless asked; an import reads the names back.
    const auto names = list.value();
    const std::string bare = exportJson({}, false, names);
    EXPECT_EQ(bare.find("bmV3c2VjcmV0"), std::string::npos);
    EXPECT_NE(exportJson({}, true, names).find("bmV3c2VjcmV0"), std::string::npos);
    // A round trip with secrets gives back equal names; names::newId is handed to the parser.
    auto back = parseImportNames(exportJson({}, true, names), names::newId);
    ASSERT_TRUE(back.ok()) << back.error().text;
    EXPECT_EQ(back.value(), names);
    // An export without secrets still reads as an import, and an export with no names gives an
    // empty list of names.
    ASSERT_TRUE(parseImport(bare).ok());
    EXPECT_TRUE(parseImportNames(exportJson({}, false, {}), names::newId).value().empty());
}

// The installed tool as a process.
TEST(NamesCli, TheInstalledTool) {
    // Skipped unless VT_PREFIX points at an installed vantora-catalogue.
    const char* prefix = std::getenv("VT_PREFIX");
    if (!prefix || !QFileInfo::exists(QString(prefix) + "/bin/vantora-catalogue"))
        GTEST_SKIP() << "the installed tool is not there (scripts/build installs it)";
    QTemporaryDir home;
    const QString h = home.path();
    QDir().mkpath(h + "/start");
    // The home, config, data and temporary folders all point into the temporary directory.
    // QProcess children inherit this environment, so the tool's files land there.
    for (const auto& [name, value] :
         std::vector<std::pair<const char*, QString>>{{"HOME", h},
                                                      {"XDG_CONFIG_HOME", h + "/config"},
                                                      {"XDG_DATA_HOME", h + "/share"},
                                                      {"TMPDIR", h}})
        ::setenv(name, value.toLocal8Bit().constData(), 1);
    QProcess reg;
    // regsvr32 -s registers libvtdao.so; a non-zero exit or a wait past 20 s fails the test.
    reg.start(QString(prefix) + "/lib/vantora/regsvr32",
              {"-s", QString(prefix) + "/lib/vantora/libvtdao.so"});
    ASSERT_TRUE(reg.waitForFinished(20000) && reg.exitCode() == 0);
    // The tool runs in start, next to a copy of the shipped VT.dat that its owner can read and
    // write.
    ASSERT_TRUE(QFile::copy(QString(prefix) + "/share/vantora/VT.dat", h + "/start/VT.dat"));
    QFile::setPermissions(h + "/start/VT.dat", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Writes input to standard input and closes it, so a tool reading a secret sees the end of
    // input, then returns the exit code. out, when given, receives standard output.
    auto run = [&](const QStringList& args, const QByteArray& input, QByteArray* out = nullptr) {
        QProcess p;
        p.setWorkingDirectory(h + "/start");
        p.start(QString(prefix) + "/bin/vantora-catalogue", args);
        p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(30000);
        if (out)
            *out = p.readAllStandardOutput();
        return p.exitCode();
    };
    // The secret arrives on standard input, ending with its newline.
    EXPECT_EQ(run({"names", "add", "home.example.test", "--dns", "192.0.2.53", "--key-name", "k"},
                  "c2VjcmV0c2VjcmV0\n"),
              0);
    // A secret on the command line is refused with exit code 2, with nothing on standard input.
    EXPECT_EQ(run({"names", "add", "x.example.test", "--dns", "s", "--key-name", "k", "--password",
                   "c2VjcmV0"},
                  ""),
              2);
    QByteArray out;
    EXPECT_EQ(run({"names", "list"}, {}, &out), 0);
    // No family was given, so the line lists IPv4 alone.
    EXPECT_TRUE(out.startsWith("home.example.test\tIPv4\tdns\t192.0.2.53:53\t60\tIPv4 -\n"))
        << out.toStdString();
    EXPECT_EQ(run({"export"}, {}, &out), 0);
    EXPECT_TRUE(out.contains("\"home.example.test\"") && !out.contains("c2VjcmV0c2VjcmV0"));
    QByteArray full;
    EXPECT_EQ(run({"export", "--with-passwords"}, {}, &full), 0);
    EXPECT_TRUE(full.contains("c2VjcmV0c2VjcmV0"));
    // Imported back: refused while the name is there, taken with --replace.
    EXPECT_EQ(run({"import"}, full), 1);
    EXPECT_EQ(run({"import", "--replace"}, full), 0);
    EXPECT_EQ(run({"names", "show", "home.example.test"}, {}, &out), 0);
    EXPECT_TRUE(out.contains("secret\t(set)\n"));
}

} // namespace
