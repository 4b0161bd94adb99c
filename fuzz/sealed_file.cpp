// The sealed-file open: the salt and the opening of a database file under a known key. A file
// sealed under that key opens to its image exactly when not one byte of it was changed; a file
// taken from outside (any bytes) opens only if it carries the key's check and tag, and the
// error then names the file. Key derivation is slow by design, so one key serves every run.
#include "outside/dao/sealed_file.h"
#include "fuzz/check.h"
#include "fuzz/input.h"
#include "outside/dao/file_header.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace vt::dao::detail;

namespace {

const Key& fixedKey() {
    static const Key key = [] {
        unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        auto k = deriveKey("fuzz", salt);
        VT_FUZZ_CHECK(k.ok());
        return *k;
    }();
    return key;
}

// Opens file under the fixed key; the image, or nothing when the open fails.
std::optional<std::string> openUnderKey(std::string_view file) {
    const std::string path = "/fuzz/VT.dat";
    const auto salt = saltOf(file, path);
    if (!salt) {
        VT_FUZZ_CHECK(salt.error().text.find(path) != std::string::npos);
        return std::nullopt;
    }
    VT_FUZZ_CHECK(file.size() >= kCipherOffset + kTagSize);
    std::vector<unsigned char> out(imageSize(file) + 1);
    const vt::Status st = unsealInto(file, fixedKey(), path, out.data());
    if (!st) {
        VT_FUZZ_CHECK(st.error().text.find(path) != std::string::npos);
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(out.data()), imageSize(file));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)fixedKey();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vt::fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte();
    if (mode % 2 == 0) {
        // Any bytes as a file; with the header put in front half of the time, so the salt
        // and the checks behind it are reached.
        std::string file = mode % 4 == 0 ? vt::dao::fileHeader() : std::string();
        file += in.rest();
        (void)openUnderKey(file);
        return 0;
    }
    // A file sealed under the key, then changed at the places the input names.
    const std::string image(in.piece());
    std::string file = seal(fixedKey(), image);
    const std::string original = file;
    const std::uint8_t edits = in.byte() % 4;
    for (int i = 0; i < edits; ++i) {
        const std::size_t at = in.u64() % (file.size() + 1);
        const std::uint8_t op = in.byte();
        if (op % 3 == 0 && at < file.size())
            file[at] = static_cast<char>(file[at] ^ (in.byte() | 1));
        else if (op % 3 == 1)
            file.resize(at);
        else
            file.insert(at, 1, static_cast<char>(in.byte()));
    }
    const auto opened = openUnderKey(file);
    VT_FUZZ_CHECK(opened.has_value() == (file == original));
    if (opened)
        VT_FUZZ_CHECK(*opened == image);
    return 0;
}
