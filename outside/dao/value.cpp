// Field values and the file header.
#include "outside/dao/dao.h"
#include "outside/dao/file_header.h"

namespace vt::dao {

// A number value is returned as stored. Text becomes the signed run of digits after any leading
// spaces or tabs, and anything else gives 0. For example " -12ab" gives -12, while "abc" and ""
// give 0.
std::int64_t Value::number() const {
    if (isNumber())
        return std::get<1>(v);
    if (!isText())
        return 0;
    const std::string& s = std::get<2>(v);
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        negative = s[i++] == '-';
    // Saturates at the largest number rather than wrapping around.
    std::int64_t value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const int digit = s[i] - '0';
        // The check runs before the multiply, so the value can never overflow. For example, with
        // value 922337203685477580 and digit 8, the bound (INT64_MAX - 8) / 10 is
        // 922337203685477579, so the result sticks at INT64_MAX. A negative number then ends at
        // -INT64_MAX.
        if (value > (INT64_MAX - digit) / 10) {
            value = INT64_MAX;
            break;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

std::string fileHeader() {
    static const unsigned char codes[] = {0,  1,  0,  0,   86, 97, 110, 116, 111, 114, 97,
                                          32, 67, 97, 116, 32, 68, 66,  49,  0,   0,   0,
                                          0,  0,  86, 84,  1,  0,  13,  10,  26,  10};
    static_assert(sizeof codes == kFileHeaderSize);
    std::string header;
    // Pushing each byte keeps the zero bytes in the table, which building from a C string would
    // cut off. The static_assert above ties the table's length to kFileHeaderSize.
    for (unsigned char c : codes)
        header.push_back(static_cast<char>(c));
    return header;
}

} // namespace vt::dao
