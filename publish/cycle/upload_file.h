// The temporary file that carries a rewritten page to the FTP client: created exclusively
// (never opened through a name that already exists) and removed when the holder goes away.
#pragma once

#include "outside/result.h"

#include <string>
#include <string_view>

namespace vt::publish {

class UploadFile {
  public:
    UploadFile() = default;
    UploadFile(const UploadFile&) = delete;
    UploadFile& operator=(const UploadFile&) = delete;
    // Removes the file if this holder created it.
    ~UploadFile();

    // Creates folder + "vtupdt." + number (mode 0600) and writes exactly bytes to it; when that
    // name is taken, a fresh name "vtupdt.<number>.XXXXXX" is made instead.
    [[nodiscard]] Status create(const std::string& folder, int number, std::string_view bytes);
    // The file's path; empty before a successful create.
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

} // namespace vt::publish
