// The link scan. Tag searches compare ASCII letters case-insensitively, which finds exactly what
// a search in a lower-case copy of the page finds, without copying a page of many megabytes;
// every text taken out comes from the page itself.
#include "links/links.h"

#include <cstring>

namespace vt::links {
namespace {

constexpr std::size_t npos = std::string_view::npos;

inline unsigned char lower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

// First occurrence at or after `from` of a lower-case pattern that starts with '<', letters
// compared without case.
std::size_t findTag(std::string_view page, std::size_t from, std::string_view pattern) {
    const std::size_t n = page.size(), m = pattern.size();
    const char* base = page.data();
    while (from + m <= n) {
        const void* hit = std::memchr(base + from, '<', n - m + 1 - from);
        if (!hit)
            return npos;
        const std::size_t at = static_cast<const char*>(hit) - base;
        std::size_t k = 1;
        while (k < m && lower(static_cast<unsigned char>(base[at + k])) ==
                            static_cast<unsigned char>(pattern[k]))
            ++k;
        if (k == m)
            return at;
        from = at + 1;
    }
    return npos;
}

std::size_t findByte(std::string_view text, std::size_t from, char c) {
    if (from >= text.size())
        return npos;
    const void* hit = std::memchr(text.data() + from, c, text.size() - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : npos;
}

// First "</" at or after `from`.
std::size_t findClose(std::string_view page, std::size_t from) {
    for (;;) {
        const std::size_t at = findByte(page, from, '<');
        if (at == npos || at + 1 >= page.size())
            return npos;
        if (page[at + 1] == '/')
            return at;
        from = at + 1;
    }
}

// First "src=" in text, the letters compared without case.
std::size_t findSrc(std::string_view text) {
    for (std::size_t eq = findByte(text, 3, '='); eq != npos; eq = findByte(text, eq + 1, '=')) {
        if (lower(text[eq - 3]) == 's' && lower(text[eq - 2]) == 'r' && lower(text[eq - 1]) == 'c')
            return eq - 3;
    }
    return npos;
}

// The description of an anchor whose link text (from the byte after the assumed '>' up to the
// closing "</") is t.
std::string anchorDescription(std::string_view t, LinkKind& kind) {
    if (const std::size_t m = findSrc(t); m != npos) {
        kind = LinkKind::Image;
        // The image address, assumed to stand in double quotes right after "src=".
        std::string d = " < IMAGE > ";
        const std::size_t from = m + 5;
        if (from < t.size()) {
            const std::size_t q = findByte(t, from, '"');
            d.append(t.substr(from, q == npos ? npos : q - from));
        }
        return d;
    }
    if (const std::size_t gt = t.rfind('>'); gt != npos)
        t.remove_prefix(gt + 1);
    // A carriage return and the byte after it become one blank (CR LF joins two lines).
    std::string d;
    d.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\r') {
            d.push_back(' ');
            ++i;
        } else {
            d.push_back(t[i]);
        }
    }
    return d;
}

} // namespace

std::vector<Link> scanLinks(std::string_view page) {
    static constexpr std::string_view kAnchor = "<a href=";
    static constexpr std::string_view kFrame = "<frame src=";
    std::vector<Link> links;
    std::size_t from = 0; // 0-based resume position (the byte after the last "</")
    bool anchorsLeft = true, framesLeft = true;
    std::size_t nextFrame = npos; // a frame found earlier stays the next one until passed
    for (;;) {
        std::size_t n = npos;
        std::string_view tag = kAnchor;
        if (anchorsLeft) {
            n = findTag(page, from, kAnchor);
            anchorsLeft = n != npos; // none from here means none from any later point
        }
        if (n == npos) {
            if (framesLeft && (nextFrame == npos || nextFrame < from)) {
                nextFrame = findTag(page, from, kFrame);
                framesLeft = nextFrame != npos;
            }
            if (!framesLeft)
                break;
            n = nextFrame;
            tag = kFrame;
        }
        const std::size_t s = n + tag.size() + 1; // the byte after the opening quote
        const std::size_t p = findByte(page, s + 1, '"');
        if (p == npos)
            break; // no closing quote: no later tag can have one either
        Link link;
        link.start = static_cast<std::int64_t>(s) + 1;
        link.length = static_cast<std::int64_t>(p - s);
        link.kind = tag == kFrame ? LinkKind::Frame : LinkKind::Anchor;
        link.url.assign(page.substr(s, p - s));
        std::size_t r = findClose(page, p);
        const bool last = r == npos; // no "</" after it: the text runs to the end of the page
        if (last)
            r = page.size();
        if (link.kind == LinkKind::Frame) {
            link.description = " < FRAME >";
        } else if (r >= p + 2) {
            link.description = anchorDescription(page.substr(p + 2, r - p - 2), link.kind);
        } // else "</" right after the closing quote: no link text
        links.push_back(std::move(link));
        if (last)
            break;
        from = r + 1;
    }
    return links;
}

bool isMarked(std::string_view destination) {
    return destination.starts_with("http://MY_COMPUTER") ||
           destination.starts_with("ftp://MY_COMPUTER");
}

} // namespace vt::links
