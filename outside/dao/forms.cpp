/*
 * Parses the two small grammars the engine accepts, the record-set statement and findFirst
 * criteria, and picks the password out of connect strings. A Tokens cursor skips blanks and
 * consumes keywords, identifiers and whole numbers. parseQuery and parseCriteria chain those steps
 * and require that nothing is left over, so any unsupported text gives nullopt rather than a
 * partial result.
 */
#include "outside/dao/forms.h"

#include <cctype>

namespace vt::dao::detail {

namespace {

// A cursor over a statement's words.
class Tokens {
  public:
    explicit Tokens(std::string_view s) : s_(s) {}
    void blanks() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_])))
            ++pos_;
    }
    bool atEnd() {
        blanks();
        return pos_ == s_.size();
    }
    // Consumes a keyword (any letter case) that is not followed by a word character.
    bool keyword(std::string_view word) {
        blanks();
        if (s_.size() - pos_ < word.size())
            return false;
        for (std::size_t i = 0; i < word.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(s_[pos_ + i])) != word[i])
                return false;
        std::size_t after = pos_ + word.size();
        if (after < s_.size() && isWordChar(s_[after]) && isWordChar(word.back()))
            return false;
        pos_ = after;
        return true;
    }
    // A name starts with a letter and goes on with letters, digits or underscores. "1abc" and "_x"
    // are not identifiers.
    std::optional<std::string> identifier() {
        blanks();
        std::size_t start = pos_;
        if (pos_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[pos_])))
            while (pos_ < s_.size() && isWordChar(s_[pos_]))
                ++pos_;
        if (pos_ == start)
            return std::nullopt;
        return std::string(s_.substr(start, pos_ - start));
    }
    // A leading '-' must touch the digits: "- 5" fails. A digit is refused once the value so far
    // exceeds 922337203685477579, so n * 10 + 9 never passes INT64_MAX. Digits followed by a word
    // character, such as "11a", fail too. On failure the cursor stays where it was.
    std::optional<std::int64_t> integer() {
        blanks();
        bool negative = pos_ < s_.size() && s_[pos_] == '-';
        std::size_t p = pos_ + (negative ? 1 : 0);
        std::size_t start = p;
        std::int64_t n = 0;
        for (; p < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p])); ++p) {
            if (n > (INT64_MAX - 9) / 10)
                return std::nullopt;
            n = n * 10 + (s_[p] - '0');
        }
        if (p == start || (p < s_.size() && isWordChar(s_[p])))
            return std::nullopt;
        pos_ = p;
        return negative ? -n : n;
    }

  private:
    static bool isWordChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    }
    std::string_view s_;
    std::size_t pos_ = 0;
};

// One "COLUMN = NUMBER" of a where clause or a criterion.
std::optional<Condition> parseCondition(Tokens& t) {
    auto column = t.identifier();
    if (!column || !t.keyword("="))
        return std::nullopt;
    auto value = t.integer();
    if (!value)
        return std::nullopt;
    return Condition{*column, *value};
}

} // namespace

// "SELECT * FROM Links WHERE FileID = 3 ORDER BY LinkStart DESC" gives table Links, where FileID =
// 3 and order LinkStart descending. WHERE must come before ORDER, and ASC is optional and the
// default.
std::optional<Query> parseQuery(std::string_view sql) {
    Tokens t(sql);
    Query q;
    if (!t.keyword("select") || !t.keyword("*") || !t.keyword("from"))
        return std::nullopt;
    auto table = t.identifier();
    if (!table)
        return std::nullopt;
    q.table = *table;
    if (t.keyword("where")) {
        auto condition = parseCondition(t);
        if (!condition)
            return std::nullopt;
        q.whereColumn = condition->column;
        q.whereValue = condition->value;
    }
    if (t.keyword("order")) {
        if (!t.keyword("by"))
            return std::nullopt;
        auto column = t.identifier();
        if (!column)
            return std::nullopt;
        q.orderColumn = *column;
        if (t.keyword("desc"))
            q.descending = true;
        else
            (void)t.keyword("asc");
    }
    if (!t.atEnd())
        return std::nullopt;
    return q;
}

// One or more conditions joined by AND: "LinkStart = 11 AND FileID = 3" gives two. OR is not
// accepted.
std::optional<std::vector<Condition>> parseCriteria(std::string_view criteria) {
    Tokens t(criteria);
    std::vector<Condition> out;
    do {
        auto condition = parseCondition(t);
        if (!condition)
            return std::nullopt;
        out.push_back(*condition);
    } while (t.keyword("and"));
    if (!t.atEnd())
        return std::nullopt;
    return out;
}

// No pwd part at all reads as an empty password.
std::string passwordOf(std::string_view connect) {
    return passwordIn(connect).value_or("");
}

// Parts are split at ';' and leading spaces are dropped. The first part that starts with "pwd" in
// any case directly followed by '=' wins. Its remainder is taken as it stands: "; pwd=abc" gives
// "abc", while "pwd =abc" does not match.
std::optional<std::string> passwordIn(std::string_view connect) {
    while (!connect.empty()) {
        auto semi = connect.find(';');
        std::string_view part = connect.substr(0, semi);
        connect = semi == std::string_view::npos ? std::string_view{} : connect.substr(semi + 1);
        while (!part.empty() && part.front() == ' ')
            part.remove_prefix(1);
        if (part.size() >= 4 && std::tolower(static_cast<unsigned char>(part[0])) == 'p' &&
            std::tolower(static_cast<unsigned char>(part[1])) == 'w' &&
            std::tolower(static_cast<unsigned char>(part[2])) == 'd' && part[3] == '=')
            return std::string(part.substr(4));
    }
    return std::nullopt;
}

} // namespace vt::dao::detail
