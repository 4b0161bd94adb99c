// Scans every kept fuzz input again: the scan ends, agrees with the literal form and keeps
// every address inside the page.
#include "links/links.h"
#include "tests/links/reference_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {
std::string corpusDir;
}

TEST(Corpus, EveryKeptInput) {
    ASSERT_TRUE(std::filesystem::is_directory(corpusDir)) << corpusDir;
    for (const auto& entry : std::filesystem::directory_iterator(corpusDir)) {
        if (!entry.is_regular_file() || entry.path().filename() == "README")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string page = ss.str();
        SCOPED_TRACE(entry.path().string());
        const auto links = vt::links::scanLinks(page);
        for (const auto& link : links)
            EXPECT_EQ(page.substr(link.start - 1, link.length), link.url);
        EXPECT_EQ(links, vt::links::reference::scan(page));
    }
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc > 1)
        corpusDir = argv[1];
    return RUN_ALL_TESTS();
}
