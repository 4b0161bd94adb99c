// vantora-catalogue's pure parts: the command line, the JSON transfer and the printable field.
#include "links/links.h"
#include "tools/catalogue/command.h"
#include "tools/catalogue/run.h"
#include "tools/catalogue/transfer.h"

#include <gtest/gtest.h>

using namespace vt;
using namespace vt::catcli;

namespace {

// Splits only on single spaces and never yields an empty word, so an empty argument cannot be
// written through it; tabs and quotes are kept as ordinary characters.
std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    std::string w;
    for (char c : line) {
        if (c == ' ') {
            // Runs of spaces, or a space at the start, leave w empty here, so they add no word.
            if (!w.empty())
                out.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    // The last word has no space after it, so it is pushed here; for an empty line the result is
    // an empty vector.
    if (!w.empty())
        out.push_back(w);
    return out;
}

} // namespace

// The same Command is reused for each line, so every check below reads the fields of the line
// parsed just before it.
TEST(CommandLine, ReadsEachCommand) {
    // Both option forms are covered: "--port 8080" takes the next word as its value,
    // "--file=index.html" takes the text after '='; "--ftp" is a flag that takes no value, and the
    // two numbers fill fileId and index in order.
    auto c = parseArguments(words("mark 3 2 --port 8080 --folder pages --file=index.html --ftp"));
    ASSERT_TRUE(c) << c.error().text;
    EXPECT_EQ(c->verb, Verb::Mark);
    EXPECT_EQ(c->fileId, 3);
    EXPECT_EQ(c->index, 2);
    EXPECT_EQ(c->port, "8080");
    EXPECT_EQ(c->folder, "pages");
    EXPECT_EQ(c->fileName, "index.html");
    EXPECT_TRUE(c->ftp);

    // --catalogue comes before the verb here, so options are read on both sides of the command
    // word.
    c = parseArguments(words("--catalogue /x/VT.dat set 7 --server ftp.h --user u --address "
                             "http://h/ --folder www"));
    ASSERT_TRUE(c) << c.error().text;
    EXPECT_EQ(c->verb, Verb::Set);
    EXPECT_EQ(c->catalogue, "/x/VT.dat");
    EXPECT_EQ(c->fileId, 7);
    EXPECT_EQ(c->server, "ftp.h");
    EXPECT_EQ(c->user, "u");
    EXPECT_EQ(c->address, "http://h/");
    EXPECT_EQ(c->folder, "www");

    // The "--" ends the options, so "-odd-name" is taken as FILE instead of failing as an unknown
    // option.
    c = parseArguments(words("add-download http://h/a.txt -- -odd-name"));
    ASSERT_TRUE(c) << c.error().text;
    EXPECT_EQ(c->url, "http://h/a.txt");
    EXPECT_EQ(c->file, "-odd-name");

    // A lone "-" is an argument, not an option, and lands in file as it is.
    c = parseArguments(words("import --replace -"));
    ASSERT_TRUE(c) << c.error().text;
    EXPECT_TRUE(c->replace);
    EXPECT_EQ(c->file, "-");

    // adopt's FILE is the catalogue it works on, as --catalogue names it.
    for (const char* line : {"adopt /x/VT.dat", "--catalogue /x/VT.dat adopt"}) {
        // FILE given after adopt ends up in catalogue, with file left empty, exactly as the
        // --catalogue form does.
        c = parseArguments(words(line));
        ASSERT_TRUE(c) << c.error().text;
        EXPECT_EQ(c->verb, Verb::Adopt);
        EXPECT_EQ(c->catalogue, "/x/VT.dat") << line;
        EXPECT_EQ(c->file, "") << line;
    }

    // --help after a verb turns the whole command into Help, whatever the verb was.
    c = parseArguments(words("list --help"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->verb, Verb::Help);
    c = parseArguments(words("--version"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->verb, Verb::Version);
}

// Each case pairs a command line with a piece of the expected message; only that piece has to
// appear, not the whole text.
TEST(CommandLine, UsageErrorsSayWhatIsWrong) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "no command given"},
        {"frobnicate", "unknown command 'frobnicate'"},
        {"show", "'show' needs ID"},
        {"add-download http://h/x", "'add-download' needs FILE"},
        {"show 0", "ID must be a whole number from 1 on, not '0'"},
        {"show -3", "unknown option '-3'"},
        {"show 1x", "ID must be a whole number"},
        {"show 99999999999999999999", "ID must be a whole number"},
        {"list extra", "'list' takes no arguments, not 'extra'"},
        {"show 1 2", "'show' takes 1 argument, not '2'"},
        {"list --ftp", "'list' has no option '--ftp'"},
        {"list --bogus", "unknown option '--bogus'"},
        {"mark 1 1", "'mark' needs the option '--port'"},
        {"mark 1 1 --port 0", "--port must be a port number from 1 to 65535"},
        {"mark 1 1 --port 65536", "--port must be a port number"},
        {"mark 1 1 --port 80x", "--port must be a port number"},
        {"mark 1 1 --port", "option '--port' needs a value"},
        {"mark 1 1 --port 1 --port 2", "given twice"},
        {"mark 1 1 --ftp=yes --port 1", "option '--ftp' takes no value"},
        {"set 1 --server s --user u", "'set' needs the option '--address'"},
        {"set 1 --server s --user u --address a --password p", "never taken from the command line"},
        {"set 1 --server s --user u --address a -p p", "never taken from the command line"},
        {"add-download ftp://h/x f", "must begin with http:// and a host name"},
        {"add-download http://www. f", "URL must be the remote file's address"},
        {"add-download http:///x f", "must begin with http:// and a host name"},
        {"add-download https://me:s3cret@h/x f", "without spaces or a user name: 'https://h/x'"},
        {"list --catalogue=", "'--catalogue' needs a file name"},
        {"--catalogue a adopt b", "FILE or --catalogue, not both"},
        {"adopt a b", "'adopt' takes 1 argument, not 'b'"},
    };
    // Every usage error must carry code 2, kept apart from the exit code 1 that the installed
    // programs give for refusals.
    for (auto [line, says] : cases) {
        auto c = parseArguments(words(line));
        ASSERT_FALSE(c) << line;
        EXPECT_EQ(c.error().code, 2) << line;
        // find against npos checks for a substring, so the longer cases can name only their
        // distinctive part, such as "given twice".
        EXPECT_NE(c.error().text.find(says), std::string::npos) << line << " -> " << c.error().text;
    }
    // An empty FILE is refused too.
    auto c = parseArguments({"add-page", ""});
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().code, 2);
}

// Control characters become visible escapes, with \t, \n and \r by name and others as \x plus two
// upper-case hex digits, so printing a field cannot steer the terminal.
TEST(Printable, EscapesWhatATerminalWouldObey) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain text", "plain text"},
        {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {"\x1b[31mred", "\\x1B[31mred"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"back\\slash", "back\\\\slash"},
        {"caf\xC3\xA9 \xE9", "caf\xC3\xA9 \xE9"}, // bytes at 0x80 and up go as they are
        {"\x7f", "\\x7F"},
    };
    // The backslash case shows that a literal backslash is doubled, so an escape in the output can
    // never be confused with text that only looks like one.
    for (const auto& [in, out] : cases)
        EXPECT_EQ(printable(in), out) << in;
}

namespace {

// Every FTP field is filled and the password is "secret", so the export test can search the JSON
// for that word to see whether passwords went out.
FileEntry page(std::string text, std::vector<links::ListedLink> marks) {
    FileEntry e;
    e.row.fileId = 4;
    e.row.fileName = "index.html";
    e.row.kind = files::PageWithLinks;
    e.row.filePart = std::move(text);
    e.row.webSite = "http://h/index.html";
    e.row.ftpSite = "ftp.h";
    e.row.usName = "bob";
    e.row.password = "secret";
    e.row.ftpSubdir = "www";
    e.marks = std::move(marks);
    return e;
}

const std::string kPage = "<p><A HREF=\"http://old.example/\">Home</a> <a href=\"docs/x.html\" "
                          "id=1>Docs</a></p>";

} // namespace

// The entries cover bytes that are not UTF-8 (0xE9 in text and file name), CRLF, a leading BOM, an
// upload with no marks, and an embedded NUL, all of which must come back unchanged.
TEST(Transfer, ExportReadsBackByteForByte) {
    FileEntry latin = page("<a href=\"x\">caf\xE9</a>\r\n", {{10, 1, "http://MY_COMPUTER:80"}});
    latin.row.fileName = "caf\xE9.html";
    FileEntry bom = page("\xEF\xBB\xBF<a href=\"y\">t</a>", {});
    FileEntry upload;
    upload.row.fileId = 9;
    upload.row.fileName = "up.txt";
    upload.row.kind = files::Upload;
    upload.row.filePart = "/home/u/up.txt";
    FileEntry nul = page(std::string("a\0b", 3), {});
    const std::vector<FileEntry> files = {
        page(kPage, {{13, 19, "ftp://MY_COMPUTER:21"}, {52, 11, "http://MY_COMPUTER:8080/p"}}),
        latin, bom, upload, nul};
    // Both export modes must read back the same; only the password differs between them.
    for (bool withPasswords : {false, true}) {
        const std::string json = exportJson(files, withPasswords);
        // "secret" occurs only as the password, so its presence in the JSON must match
        // withPasswords exactly.
        EXPECT_EQ(json.find("secret") != std::string::npos, withPasswords);
        auto back = parseImport(json);
        ASSERT_TRUE(back) << back.error().text << "\n" << json;
        ASSERT_EQ(back->size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            const auto& a = files[i].row;
            const auto& b = (*back)[i].row;
            EXPECT_EQ(b.fileName, a.fileName);
            EXPECT_EQ(b.kind, a.kind);
            EXPECT_EQ(b.filePart, a.filePart) << i;
            EXPECT_EQ(b.webSite, a.webSite);
            EXPECT_EQ(b.ftpSite, a.ftpSite);
            EXPECT_EQ(b.usName, a.usName);
            // An export without passwords reads back with an empty password, never with the
            // original.
            EXPECT_EQ(b.password, withPasswords ? a.password : std::string());
            EXPECT_EQ(b.ftpSubdir, a.ftpSubdir);
            ASSERT_EQ((*back)[i].marks.size(), files[i].marks.size());
            for (std::size_t k = 0; k < files[i].marks.size(); ++k) {
                EXPECT_EQ((*back)[i].marks[k].start, files[i].marks[k].start);
                EXPECT_EQ((*back)[i].marks[k].length, files[i].marks[k].length);
                EXPECT_EQ((*back)[i].marks[k].destination, files[i].marks[k].destination);
            }
        }
    }
}

// ok opens the files list, so each entry case appends one file and closes the brackets itself.
TEST(Transfer, MalformedImportsAreRefusedWithTheirPlace) {
    const std::string ok = R"({"format": "vantora-catalogue", "version": 1, "files": [)";
    const std::string pageText = R"("<a href=\"x.html\">X</a>")";
    // In pageText the link "x.html" starts at position 10 counting from 1 and has length 6, so
    // LinkStart 10 with LinkEnd 6 names it; 11 or 5 miss it, and LinkEnd is read as the length, as
    // the messages say.
    const std::pair<std::string, const char*> cases[] = {
        {"", "not valid JSON"},
        {"{\"format\": ", "not valid JSON"},
        {"[]", "must be a JSON object"},
        {R"({"format": "other", "version": 1, "files": []})", "not a catalogue export"},
        {R"({"format": "vantora-catalogue", "version": 2, "files": []})", "\"version\" must be 1"},
        {R"({"format": "vantora-catalogue", "version": 1, "files": {}})",
         "\"files\" must be a list"},
        {R"({"format": "vantora-catalogue", "version": 1, "files": [], "x": 1})",
         "unknown field 'x'"},
        {ok + "3]}", "files[0]: must be an object"},
        {ok + R"({"FileName": "a", "WithLinks": 0}]})", "files[0]: has no 'FilePart'"},
        {ok + R"({"FileName": "", "WithLinks": 0, "FilePart": ""}]})",
         "files[0].FileName: must not be empty"},
        {ok + R"({"FileName": "a", "WithLinks": 3, "FilePart": ""}]})",
         "files[0].WithLinks: must be 0 (page), 1 (upload) or 2 (download)"},
        {ok + R"({"FileName": "a", "WithLinks": 0.5, "FilePart": ""}]})",
         "files[0].WithLinks: must be a whole number"},
        {ok + R"({"FileName": "a", "WithLinks": 1, "FilePart": ""}]})",
         "files[0].FilePart: must name the local file"},
        {ok + R"({"FileName": 5, "WithLinks": 1, "FilePart": "/p"}]})",
         "files[0].FileName: must be a text"},
        {ok + R"({"FileName": {"base64": "!!"}, "WithLinks": 1, "FilePart": "/p"}]})",
         "files[0].FileName: the base64 text is not valid base64"},
        {ok + R"({"FileName": "a", "WithLinks": 1, "FilePart": "/p", "Pasword": "x"}]})",
         "files[0]: unknown field 'Pasword'"},
        {ok + R"({"FileName": "a", "WithLinks": 1, "FilePart": "/p", "links": [{}]}]})",
         "files[0].links: only a page (WithLinks 0) has marked links"},
        {ok + R"({"FileName": "a", "WithLinks": 0, "FilePart": )" + pageText +
             R"(, "links": [{"LinkStart": 10, "LinkEnd": 6, "MyLink": "x.html"}]}]})",
         "files[0].links[0].MyLink: must begin with http://MY_COMPUTER"},
        {ok + R"({"FileName": "a", "WithLinks": 0, "FilePart": )" + pageText +
             R"(, "links": [{"LinkStart": 11, "LinkEnd": 6, "MyLink": "http://MY_COMPUTER:80"}]}]})",
         "files[0].links[0]: the page has no link at position 11 with length 6"},
        {ok + R"({"FileName": "a", "WithLinks": 0, "FilePart": )" + pageText +
             R"(, "links": [{"LinkStart": 10, "LinkEnd": 5, "MyLink": "http://MY_COMPUTER:80"}]}]})",
         "files[0].links[0]: the page has no link at position 10 with length 5"},
        {ok + R"({"FileName": "a", "WithLinks": 0, "FilePart": )" + pageText +
             R"(, "links": [{"LinkStart": 10, "LinkEnd": 6, "MyLink": "http://MY_COMPUTER:80"},)" +
             R"({"LinkStart": 10, "LinkEnd": 6, "MyLink": "ftp://MY_COMPUTER:21"}]}]})",
         "files[0].links[1]: the link at position 10 is marked twice"},
        {ok + R"({"FileName": "a", "WithLinks": 0, "FilePart": "", "links": [{"LinkStart": 1}]}]})",
         "files[0].links[0]: has no 'LinkEnd'"},
    };
    // Any malformed input must fail, and the message must name the place, such as
    // files[0].links[1].
    for (const auto& [json, says] : cases) {
        auto r = parseImport(json);
        ASSERT_FALSE(r) << json;
        EXPECT_NE(r.error().text.find(says), std::string::npos)
            << json << "\n-> " << r.error().text;
    }
    // The well-formed neighbour of the link cases is taken.
    auto r = parseImport(
        ok + R"({"FileName": "a", "WithLinks": 0, "FilePart": )" + pageText +
        R"(, "links": [{"LinkStart": 10, "LinkEnd": 6, "MyLink": "http://MY_COMPUTER:80"}]}]})");
    ASSERT_TRUE(r) << r.error().text;
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].marks.size(), 1u);
}
