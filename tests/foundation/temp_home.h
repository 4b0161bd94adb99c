// Test helper: a fresh temporary folder, removed with its content when the helper goes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vt::test {

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vt-test-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Points XDG_DATA_HOME and XDG_CONFIG_HOME into a temporary folder for the test's life.
class TempHome {
  public:
    TempHome() {
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    }
    const TempDir& dir() const { return dir_; }

  private:
    TempDir dir_;
};

} // namespace vt::test
