// The servers extension's data rules and local-file handling, without a network: the bare
// answer's status line, the settings section, digests, local files that are not files, and the
// download part file with its link rule.
#include "outside/http/fetch.h"
#include "outside/http/server_settings.h"
#include "sync/monitor/fingerprint.h"
#include "sync/monitor/part_file.h"
#include "sync/remote/fetch_address.h"
#include "sync/remote/remote.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vt;

namespace {

// Reads a whole file as bytes. A missing file gives an empty string, because a failed stream
// yields an empty range.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is flushed and closed at the end of the statement, so the bytes are on disk
// when the call returns.
void spit(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A unique folder under /tmp for one test, removed with everything in it when the test ends.
struct Dir {
    Dir() {
        char name[] = "/tmp/vt-servers-XXXXXX";
        // mkdtemp replaces the XXXXXX in the local array, so the name is copied into `path` before
        // the array goes out of scope.
        path = ::mkdtemp(name);
    }
    // Uses rm -rf so FIFOs, folders and links left by the test go too.
    ~Dir() { (void)std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const std::string& n) const { return path + "/" + n; }
    std::string path;
};

// bareAnswerStatus returns the status code when the head starts with a well-formed "HTTP/d.d nnn"
// line. It returns -1 while more bytes could still make one. It returns 0 when the head cannot be
// a status line or ended too early. For example, "HTTP/1.1 50" is -1 while more may come but 0
// once the answer is complete.
TEST(BareAnswer, StatusLineDecidesOnlyWhenItIsOne) {
    struct Case {
        std::string head;
        bool complete;
        int want;
    };
    const Case cases[] = {
        {"HTTP/1.1 301 Moved Permanently\r\n", false, 301},
        {"HTTP/1.0 200 OK\r\n", false, 200},
        {"HTTP/1.1 404", false, 404},
        {"HTTP/1.1 50", false, -1}, // not enough yet
        {"HTTP/1.1 50", true, 0},   // ended: a short document
        {"HTTP/", false, -1},
        {"", false, -1},
        {"", true, 0},
        {"<html>HTTP/1.1 301", false, 0},
        {"HTTP/x.1 301 ", false, 0},
        {"http/1.1 301 ", false, 0},
        {"HTTP/1.1 3O1 ", false, 0},
        {"H", true, 0},
    };
    // Streaming c.head into the expectation names the failing case in the output.
    for (const auto& c : cases)
        EXPECT_EQ(remote::bareAnswerStatus(c.head, c.complete), c.want) << c.head;
}

TEST(ServerSettings, DefaultsKeepThePlainBehaviourAndValuesRoundTrip) {
    const servers::Settings none = servers::read(conf::Settings{});
    EXPECT_FALSE(none.http11ForHttp);
    EXPECT_EQ(none.stall, std::chrono::seconds(60));
    EXPECT_EQ(none.ceilingBytes, std::uint64_t(2) << 30);
    EXPECT_FALSE(none.requireTls);
    EXPECT_TRUE(none.sshKeyFile.empty());
    EXPECT_FALSE(none.sshAgent);

    servers::Settings s;
    s.http11ForHttp = true;
    s.stall = std::chrono::seconds(2);
    s.ceilingBytes = 12345;
    s.requireTls = true;
    s.sshKeyFile = "/home/u/.ssh/id_ed25519";
    s.sshAgent = true;
    conf::Settings c;
    servers::write(s, c);
    // Round trip through text: write into a section, render with text(), parse again, and every
    // field must come back equal.
    EXPECT_EQ(servers::read(conf::Settings::parse(c.text())), s);

    // Out of range or malformed values fall back to the defaults.
    const auto bad = servers::read(
        conf::Settings::parse("[servers]\nstallSeconds=0\nceilingBytes=-5\nhttp11ForHttp=maybe\n"));
    EXPECT_EQ(bad.stall, std::chrono::seconds(60));
    EXPECT_EQ(bad.ceilingBytes, std::uint64_t(2) << 30);
    EXPECT_FALSE(bad.http11ForHttp);
}

TEST(ServerSettings, WhichAddressesTakeTheCheckedFetch) {
    servers::Settings plain, http11;
    http11.http11ForHttp = true;
    EXPECT_TRUE(remote::usesCheckedFetch("https://h/a", plain));
    EXPECT_TRUE(remote::usesCheckedFetch("HTTPS://h/a", plain));
    EXPECT_FALSE(remote::usesCheckedFetch("http://h/a", plain));
    EXPECT_TRUE(remote::usesCheckedFetch("http://h/a", http11));
    EXPECT_FALSE(remote::usesCheckedFetch("ftp://h/a", http11));
}

TEST(ShownUrl, UserInformationNeverShows) {
    // Everything between the scheme and the first @ before the host is dropped. An @ later in the
    // path stays, as "p@x" shows.
    EXPECT_EQ(http::shownUrl("https://u:secret@h/p@x"), "https://h/p@x");
    EXPECT_EQ(http::shownUrl("http://h/a"), "http://h/a");
    // ... and such an address is not fetched at all.
    const auto reply = http::fetch({"https://u:secret@h/x"}, [](std::string_view) { return true; });
    EXPECT_EQ(reply.outcome, http::Outcome::Failed);
    EXPECT_EQ(reply.error.find("secret"), std::string::npos);
}

// Feeding "ab", "" and "c" piece by piece must match the digest of "abc". The size takes part in
// the comparison, so an empty input and one NUL byte differ.
TEST(Fingerprint, StreamedEqualsWholeAndSizeCounts) {
    sync::Digest d;
    d.update("ab");
    d.update("");
    d.update("c");
    const auto streamed = d.finish();
    EXPECT_TRUE(sync::sameBytes(streamed, sync::fingerprint("abc")));
    EXPECT_EQ(streamed.size, 3u);
    EXPECT_FALSE(sync::sameBytes(streamed, sync::fingerprint("abd")));
    EXPECT_FALSE(sync::sameBytes(sync::fingerprint(""), sync::fingerprint(std::string(1, '\0'))));
}

// Ceiling of 50 bytes for each case. Only a regular file at or under the ceiling is read; other
// kinds report an outcome without blocking.
TEST(LocalFile, ThingsThatAreNotFilesAreNeverOpened) {
    Dir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ::mkdir(dir.file("folder").c_str(), 0700);
    // 100 bytes is over the 50-byte ceiling, so this file must come back TooBig; "content" (7
    // bytes) is read.
    spit(dir.file("big"), std::string(100, 'x'));
    spit(dir.file("ok"), "content");
    struct Case {
        std::string path;
        sync::LocalRead want;
    };
    const Case cases[] = {
        {dir.file("fifo"), sync::LocalRead::NotFile}, // a read would wait for a writer forever
        {"/dev/zero", sync::LocalRead::NotFile},      // a read would never end
        {"/dev/null", sync::LocalRead::NotFile},
        {dir.file("folder"), sync::LocalRead::NotFile},
        {dir.file("missing"), sync::LocalRead::Missing},
        {dir.file("big"), sync::LocalRead::TooBig},
        {dir.file("ok"), sync::LocalRead::Read},
    };
    for (const auto& c : cases) {
        // Each case is timed: a FIFO or /dev/zero that was actually read would block or never
        // finish, and would break the 2-second bound.
        const auto start = std::chrono::steady_clock::now();
        const auto r = sync::readLocalFile(c.path, 50);
        EXPECT_EQ(r.outcome, c.want) << c.path;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.path;
        // Every refusal other than a missing file must carry a reason for the user.
        if (c.want != sync::LocalRead::Read && c.want != sync::LocalRead::Missing)
            EXPECT_FALSE(r.reason.empty()) << c.path;
    }
    EXPECT_TRUE(sync::sameBytes(sync::readLocalFile(dir.file("ok"), 50).print,
                                sync::fingerprint("content")));
    // A file read in pieces with the caller's events between them.
    spit(dir.file("long"), std::string(200000, 'y'));
    int between = 0;
    // With a 1 MiB ceiling the 200000-byte file is read whole. The callback must run at least
    // three times, so the file is read in several pieces.
    const auto r = sync::readLocalFile(dir.file("long"), 1 << 20, [&] { ++between; });
    EXPECT_TRUE(sync::sameBytes(r.print, sync::fingerprint(std::string(200000, 'y'))));
    EXPECT_GE(between, 3);
}

// A part file collects a download beside its destination and replaces the destination only on
// commit. A part file dropped before commit must leave the old copy and no stray file.
TEST(PartFile, ReplacesOnlyWhenCommittedAndLeavesNothingBehind) {
    Dir dir;
    const std::string dest = dir.file("copy.bin");
    spit(dest, "old");
    ::chmod(dest.c_str(), 0640);
    {
        // The second argument is the folder for the part file; using the destination's own folder
        // lets the final count see any leftover.
        auto part = sync::PartFile::create(dest, dir.path);
        ASSERT_TRUE(part.ok()) << part.error().text;
        ASSERT_TRUE((*part)->write("half"));
        // Dropped before commit: a download that failed half-way.
    }
    EXPECT_EQ(slurp(dest), "old");
    {
        auto part = sync::PartFile::create(dest, dir.path);
        ASSERT_TRUE(part.ok());
        ASSERT_TRUE((*part)->write("new "));
        ASSERT_TRUE((*part)->write("bytes"));
        EXPECT_EQ(slurp(dest), "old"); // nothing changes until the whole download is there
        ASSERT_TRUE((*part)->commit().ok());
    }
    EXPECT_EQ(slurp(dest), "new bytes");
    struct stat st {};
    ::stat(dest.c_str(), &st);
    // The replacement keeps the old copy's 0640 mode instead of taking the part file's mode.
    EXPECT_EQ(st.st_mode & 0777, 0640u); // the old copy's mode is kept
    // Exactly one entry remains in the folder, the destination, so neither the dropped part file
    // nor the committed one is left behind.
    EXPECT_EQ(std::system(("test $(ls -A '" + dir.path + "' | wc -l) -eq 1").c_str()), 0);
}

// The download location may be a link the user made; anyone else's link is not followed.
TEST(PartFile, FollowsOnlyTheUsersOwnLinks) {
    // Making links and folders owned by another uid needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make links owned by another user";
    Dir dir;
    const std::string real = dir.file("real.txt");
    spit(real, "old");
    ::symlink(real.c_str(), dir.file("mine").c_str());
    ::symlink(real.c_str(), dir.file("theirs").c_str());
    ASSERT_EQ(::lchown(dir.file("theirs").c_str(), 4242, 4242), 0);
    ::mkdir(dir.file("other").c_str(), 0777);
    // A folder owned by another user holding root's own link: the link's owner alone is not enough
    // when the folder belongs to someone else.
    ASSERT_EQ(::chown(dir.file("other").c_str(), 4242, 4242), 0);
    ::symlink(real.c_str(), dir.file("other/mine").c_str()); // root's link, another's folder
    // A chain: the user's link to another's link.
    ::symlink(dir.file("theirs").c_str(), dir.file("chain").c_str());

    // The user's own link resolves to its target, and that path is where the download will be
    // written.
    auto followed = sync::downloadTarget(dir.file("mine"));
    ASSERT_TRUE(followed.ok());
    EXPECT_EQ(*followed, real);
    // Another's link, a link in another's folder, and a chain through another's link are each
    // refused, both when resolving and when creating a part file.
    for (const char* refused : {"theirs", "other/mine", "chain"}) {
        auto target = sync::downloadTarget(dir.file(refused));
        EXPECT_FALSE(target.ok()) << refused;
        EXPECT_FALSE(sync::PartFile::create(dir.file(refused), dir.path).ok()) << refused;
    }
    auto part = sync::PartFile::create(dir.file("mine"), dir.path);
    ASSERT_TRUE(part.ok());
    ASSERT_TRUE((*part)->write("through the link"));
    ASSERT_TRUE((*part)->commit().ok());
    EXPECT_EQ(slurp(real), "through the link");
    struct stat st {};
    // lstat, not stat, so the check sees the link itself rather than its target.
    ASSERT_EQ(::lstat(dir.file("mine").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)); // the link stays a link
    // "theirs" points at the same target, so reading through it shows the committed bytes too.
    EXPECT_EQ(slurp(dir.file("theirs")), "through the link");
}

} // namespace
