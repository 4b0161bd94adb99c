// The link engine: finding the links of a page text and composing the destinations that point a
// link at this computer. Pure functions over bytes, no Qt, no catalogue: the window parts in
// links/ui/ and the page rewrite use them alike. Positions count bytes of the page text as
// stored, 1-based, as the catalogue keeps them in FileInfos.LinkStart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vt::links {

// The host placeholder that the publisher replaces by the current address.
inline constexpr std::string_view kPlaceholder = "MY_COMPUTER";

enum class LinkKind { Anchor, Frame, Image };

// One link found in a page text.
struct Link {
    std::int64_t start = 0;  // 1-based byte position of the address's first byte
    std::int64_t length = 0; // bytes of the address (at least 1)
    LinkKind kind = LinkKind::Anchor;
    std::string url;         // the address exactly as written, without its quotes
    std::string description; // " < FRAME >", " < IMAGE > " + image address, or the link text
    friend bool operator==(const Link&, const Link&) = default;
};

// Finds the links of a page: each "<a href=" (else "<frame src=") found from the resume
// position on, case-insensitively for the tag; the address runs from the byte after the
// opening quote to the next double quote; the search resumes after the next "</". Ends for
// every input in time linear in the page's size: a missing closing quote ends the scan, a
// missing "</" makes that link the last one (its text runs to the end of the page), and a "</"
// right after the closing quote gives an empty description.
std::vector<Link> scanLinks(std::string_view page);

// Whether a destination points at this computer: it begins with "http://MY_COMPUTER" or with
// "ftp://MY_COMPUTER" (exact, case-sensitive).
bool isMarked(std::string_view destination);

// What the edit panel's boxes hold when its "OK" is pressed.
struct DestinationBoxes {
    bool http = true;   // link type HTTP selected (else FTP)
    std::string port;   // Text9
    std::string subdir; // Text6
    std::string file;   // Text7
};

// The marked destination and the box texts after composing it (an empty port box becomes
// "80"; the subdirectory gains a trailing "/" when a file follows it).
struct Destination {
    std::string text;
    DestinationBoxes boxes;
};

// Composes scheme, "MY_COMPUTER", ":", port and the optional path from the panel's boxes,
// e.g. http://MY_COMPUTER:8080/pages/index.html or ftp://MY_COMPUTER:21.
Destination buildDestination(DestinationBoxes boxes);

// The saved destinations of one page, keyed by LinkStart (the first row of a start wins).
using SavedLinks = std::unordered_map<std::int64_t, std::string>;

// The destination shown for each link: the saved one when a row has the link's start, else
// the address in the page.
std::vector<std::string> shownDestinations(const std::vector<Link>& links, const SavedLinks& saved);

// One link as the link list holds it when the marks are saved.
struct ListedLink {
    std::int64_t start = 0;
    std::int64_t length = 0;
    std::string destination; // the destination list's line
};

// A step of saving the marks of one page.
struct SaveStep {
    enum Kind { Add, Edit, Delete } kind = Add;
    std::int64_t start = 0;
    std::int64_t length = 0;
    std::string myLink;           // for Add and Edit
    bool failuresIgnored = false; // at or after the first unmarked link
    friend bool operator==(const SaveStep&, const SaveStep&) = default;
};

// Plans the saving of the marks, in list order: a marked link adds a row (none saved at its
// start) or edits the saved one; an unmarked link with a saved row deletes it; unmarked links
// without a row and saved rows at no listed start are left alone. savedStarts holds the
// LinkStart of each saved row of the page.
std::vector<SaveStep> planSave(const std::vector<ListedLink>& list,
                               const std::vector<std::int64_t>& savedStarts);

// Whether bytes are well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool isValidUtf8(std::string_view bytes);

} // namespace vt::links
