// SPDX-License-Identifier: MIT
// A folder of a test's own under /tmp, removed with its contents at the end.
// As the user's configuration folder ($XDG_CONFIG_HOME, while the object
// lives), it is where our manager library and yav_sfsynth find a device
// file that the test writes; the system's ($XDG_CONFIG_DIRS) is an empty
// folder of its own, so that a file installed in /etc/xdg is not read.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace yav::test {

class TempFolder {
public:
    explicit TempFolder(const std::string& prefix) {
        std::string pattern = "/tmp/" + prefix + "_XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempFolder() {
        if (config_) {
            unsetenv("XDG_CONFIG_HOME");
            unsetenv("XDG_CONFIG_DIRS");
        }
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool Made() const { return !path_.empty(); }
    const std::filesystem::path& Path() const { return path_; }

    // Writes the file in the folder and returns its full path.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::filesystem::path file = path_ / name;
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }
    // Writes yav/sfman32.conf and makes the folder the configuration folder.
    void WriteDeviceFile(const std::string& text) {
        std::filesystem::create_directories(path_ / "yav");
        std::ofstream(path_ / "yav" / "sfman32.conf") << text;
        setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (path_ / "system").c_str(), 1);
        config_ = true;
    }

private:
    std::filesystem::path path_;
    bool config_ = false;
};

}  // namespace yav::test
