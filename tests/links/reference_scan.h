// A slow, literal form of the link scan for checking the fast one: it searches a lower-case
// copy of the page with std::string::find, exactly step by step, with the same endings for
// the inputs that the matching rules do not cover.
#pragma once

#include "links/links.h"

#include <algorithm>
#include <string>

namespace vt::links::reference {

inline std::vector<Link> scan(std::string_view pageView) {
    const std::string page(pageView);
    std::string low = page;
    std::transform(low.begin(), low.end(), low.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; });
    const auto npos = std::string::npos;
    std::vector<Link> links;
    std::size_t r = 0; // 1-based position of the last "</", 0 at first
    for (;;) {
        std::string tag = "<a href=";
        std::size_t n = low.find(tag, r); // at or after R + 1 (1-based) = index r
        if (n == npos) {
            tag = "<frame src=";
            n = low.find(tag, r);
            if (n == npos)
                break;
        }
        const std::size_t s = n + tag.size() + 1;
        const std::size_t p = s + 1 <= low.size() ? low.find('"', s + 1) : npos;
        if (p == npos)
            break;
        Link link;
        link.start = std::int64_t(s) + 1;
        link.length = std::int64_t(p - s);
        link.url = page.substr(s, p - s);
        link.kind = tag == "<a href=" ? LinkKind::Anchor : LinkKind::Frame;
        std::size_t close = low.find("</", p);
        const bool last = close == npos;
        if (last)
            close = page.size();
        if (link.kind == LinkKind::Frame) {
            link.description = " < FRAME >";
        } else if (close >= p + 2) {
            const std::string t = page.substr(p + 2, close - p - 2);
            std::string tl = low.substr(p + 2, close - p - 2);
            const std::size_t m = tl.find("src=");
            if (m != npos) {
                link.kind = LinkKind::Image;
                link.description = " < IMAGE > ";
                if (m + 5 < t.size()) {
                    const std::size_t q = t.find('"', m + 5);
                    link.description += t.substr(m + 5, q == npos ? npos : q - m - 5);
                }
            } else {
                std::string d = t;
                const std::size_t gt = d.rfind('>');
                if (gt != npos)
                    d.erase(0, gt + 1);
                for (std::size_t cr; (cr = d.find('\r')) != npos;)
                    d.replace(cr, 2, " ");
                link.description = d;
            }
        }
        links.push_back(link);
        if (last)
            break;
        r = close + 1;
    }
    return links;
}

} // namespace vt::links::reference
