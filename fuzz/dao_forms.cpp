// The engine's statement and criteria reader and the password of a connect text. What a
// statement is read into is written in the plain form and read back the same; every name read
// is a plain identifier (letters, digits, "_", a letter first), so that no outside text can
// reach a statement; a password found is the text after "pwd=" in one ";" part.
#include "fuzz/check.h"
#include "outside/dao/forms.h"

#include <string>

using namespace vt::dao::detail;

namespace {

bool plainIdentifier(const std::string& s) {
    if (s.empty() || !((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')))
        return false;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    return true;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto q = parseQuery(text)) {
        VT_FUZZ_CHECK(plainIdentifier(q->table));
        std::string plain = "Select * from " + q->table;
        if (q->whereColumn) {
            VT_FUZZ_CHECK(plainIdentifier(*q->whereColumn));
            plain += " where " + *q->whereColumn + " = " + std::to_string(q->whereValue);
        }
        if (q->orderColumn) {
            VT_FUZZ_CHECK(plainIdentifier(*q->orderColumn));
            plain += " order by " + *q->orderColumn + (q->descending ? " DESC" : " ASC");
        } else {
            VT_FUZZ_CHECK(!q->descending);
        }
        const auto back = parseQuery(plain);
        VT_FUZZ_CHECK(back && back->table == q->table && back->whereColumn == q->whereColumn &&
                      back->whereValue == q->whereValue && back->orderColumn == q->orderColumn &&
                      back->descending == q->descending);
        // Keywords are read in any letter case: the upper-case form reads the same.
        std::string upper = plain;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        const auto shouted = parseQuery(upper);
        VT_FUZZ_CHECK(shouted && lower(shouted->table) == lower(q->table));
    }

    if (const auto conditions = parseCriteria(text)) {
        VT_FUZZ_CHECK(!conditions->empty());
        std::string plain;
        for (const auto& c : *conditions) {
            VT_FUZZ_CHECK(plainIdentifier(c.column));
            plain += (plain.empty() ? "" : " AND ") + c.column + "=" + std::to_string(c.value);
        }
        const auto back = parseCriteria(plain);
        VT_FUZZ_CHECK(back && back->size() == conditions->size());
        for (std::size_t i = 0; i < back->size(); ++i)
            VT_FUZZ_CHECK((*back)[i].column == (*conditions)[i].column &&
                          (*back)[i].value == (*conditions)[i].value);
    }

    if (const auto password = passwordIn(text)) {
        VT_FUZZ_CHECK(password->find(';') == std::string::npos);
        const std::string pwd = "pwd=" + *password;
        VT_FUZZ_CHECK(lower(std::string(text)).find(lower(pwd)) != std::string::npos);
        VT_FUZZ_CHECK(passwordOf(text) == *password);
    } else {
        VT_FUZZ_CHECK(passwordOf(text).empty());
    }
    return 0;
}
