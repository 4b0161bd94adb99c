// Destinations and the saving plan of the marked links.
#include "links/links.h"

#include <unordered_set>

namespace vt::links {

Destination buildDestination(DestinationBoxes boxes) {
    if (boxes.port.empty())
        boxes.port = "80"; // also for FTP: the box is only set to 21 by choosing FTP
    if (!boxes.file.empty() && !boxes.subdir.empty() && !boxes.subdir.ends_with('/'))
        boxes.subdir += '/';
    std::string text = boxes.http ? "http://" : "ftp://";
    text += kPlaceholder;
    text += ':';
    text += boxes.port;
    if (!boxes.subdir.empty() || !boxes.file.empty())
        text += '/';
    text += boxes.subdir;
    text += boxes.file;
    return {std::move(text), std::move(boxes)};
}

std::vector<std::string> shownDestinations(const std::vector<Link>& links,
                                           const SavedLinks& saved) {
    std::vector<std::string> shown;
    shown.reserve(links.size());
    for (const Link& link : links) {
        // Lookup is by start alone; the link's length is not compared.
        const auto it = saved.find(link.start);
        shown.push_back(it != saved.end() ? it->second : link.url);
    }
    return shown;
}

std::vector<SaveStep> planSave(const std::vector<ListedLink>& list,
                               const std::vector<std::int64_t>& savedStarts) {
    // Duplicate saved starts collapse into one.
    const std::unordered_set<std::int64_t> saved(savedStarts.begin(), savedStarts.end());
    std::vector<SaveStep> steps;
    steps.reserve(list.size());
    // Once set, ignoring stays set: marked links after the first unmarked link carry
    // failuresIgnored, and each Delete carries it as well.
    bool ignoring = false;
    for (const ListedLink& link : list) {
        const bool has = saved.contains(link.start);
        if (isMarked(link.destination)) {
            steps.push_back({has ? SaveStep::Edit : SaveStep::Add, link.start, link.length,
                             link.destination, ignoring});
        } else {
            ignoring = true; // from the first unmarked link on, failures are ignored
            if (has)
                steps.push_back({SaveStep::Delete, link.start, link.length, {}, true});
        }
    }
    return steps;
}

bool isValidUtf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        // lo and hi narrow only the second byte: E0 needs A0..BF, ED needs 80..9F, F0 needs
        // 90..BF, F4 needs 80..8F.
        unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0; // no overlongs
            if (c == 0xED)
                hi = 0x9F; // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            if (c == 0xF4)
                hi = 0x8F;
        } else {
            // Lead bytes C0, C1 and F5..FF, and a continuation byte with no lead byte before it,
            // are rejected.
            return false;
        }
        // The length is checked before any continuation byte is read, so a sequence cut off at the
        // end fails without reading past n.
        if (i + len > n || s[i + 1] < lo || s[i + 1] > hi)
            return false;
        // Each byte after the second must have the form 10xxxxxx.
        for (std::size_t k = 2; k < len; ++k)
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
        i += len;
    }
    return true;
}

} // namespace vt::links
