// SPDX-License-Identifier: MIT
// Where the device file is looked for, and which of several is read: the
// user's first, then the system's, then the one beside the library.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "device_file.h"
#include "temp_folder.h"

namespace fs = std::filesystem;
namespace sfman = yav::sfman;

namespace {

// Environment saves and restores by position in this array. A variable that a test sets but that
// is not listed here would keep its value for later tests.
constexpr const char* kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"};

// Sets the variables a case names (nullptr: unset) and puts the test's own
// back afterwards.
class Environment {
public:
    // The values are copied into strings, because a later setenv or unsetenv may invalidate what
    // getenv returned.
    Environment() {
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    // A variable that was unset before is unset again, not left empty.
    ~Environment() {
        for (size_t i = 0; i < saved_.size(); ++i) Set(kVariables[i], saved_[i]);
    }
    // Static, and remembers nothing itself: an Environment must already exist for the change to be
    // undone.
    static void Set(const char* name, const std::optional<std::string>& value) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }

private:
    std::vector<std::optional<std::string>> saved_;
};

// Keeps unset (nullptr) apart from set but empty (""), which the cases test separately.
std::optional<std::string> Value(const char* s) {
    return s ? std::optional<std::string>(s) : std::nullopt;
}

}  // namespace

// The whole list is compared, so order, number and duplicates all matter. The folders need not
// exist, as only names are built. "rel::/site:./local:" splits into five entries, of which only
// /site is absolute and stays; "/vendor/" loses its final slash before yav is added.
TEST(DeviceFilePlaces, FollowTheXdgRulesUserFirstThenSystemThenBesideTheLibrary) {
    const struct {
        const char* Name;
        const char *Home, *ConfigHome, *ConfigDirs;  // nullptr: unset
        std::vector<std::string> Folders;            // each holding sfman32.conf
    } cases[] = {
        {"unset: ~/.config and /etc/xdg",
         "/home/u",
         nullptr,
         nullptr,
         {"/home/u/.config/yav", "/etc/xdg/yav", "/opt/yav/lib/yav"}},
        {"set",
         "/home/u",
         "/cfg",
         "/site:/vendor/",
         {"/cfg/yav", "/site/yav", "/vendor/yav", "/opt/yav/lib/yav"}},
        {"empty is unset",
         "/home/u/",
         "",
         "",
         {"/home/u/.config/yav", "/etc/xdg/yav", "/opt/yav/lib/yav"}},
        {"relative and empty entries are ignored",
         "/home/u",
         "cfg",
         "rel::/site:./local:",
         {"/home/u/.config/yav", "/site/yav", "/opt/yav/lib/yav"}},
        {"only relative system entries: no system folder",
         "/home/u",
         nullptr,
         "etc/xdg",
         {"/home/u/.config/yav", "/opt/yav/lib/yav"}},
        {"no home", nullptr, nullptr, nullptr, {"/etc/xdg/yav", "/opt/yav/lib/yav"}},
        {"a relative home", "home/u", nullptr, nullptr, {"/etc/xdg/yav", "/opt/yav/lib/yav"}},
        {"a folder named twice is looked in once",
         "/home/u",
         "/etc/xdg",
         "/etc/xdg/:/etc/xdg",
         {"/etc/xdg/yav", "/opt/yav/lib/yav"}},
    };
    // Made before the first Set, so it holds the values from outside the test and puts them back
    // even if a case fails.
    Environment restore;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Environment::Set("HOME", Value(c.Home));
        Environment::Set("XDG_CONFIG_HOME", Value(c.ConfigHome));
        Environment::Set("XDG_CONFIG_DIRS", Value(c.ConfigDirs));
        std::vector<std::string> expected;
        for (const std::string& folder : c.Folders) expected.push_back(folder + "/sfman32.conf");
        EXPECT_EQ(sfman::DeviceFilePlaces("/opt/yav/lib/yav"), expected);
    }
}

namespace {

// In order of precedence. The first four index both kPlaceNames and the array in Folder, so the
// three must change together; kNone has no entry in either and stays last.
enum Place { kUser, kSystem1, kSystem2, kBeside, kNone };
constexpr const char* kPlaceNames[] = {"user", "system 1", "system 2", "beside"};

// Gives each test a home, two system folders and a library folder of its own under one temporary
// root.
class DeviceFileOrder : public ::testing::Test {
protected:
    // The variables were already saved, as restore_ is constructed before SetUp runs.
    // XDG_CONFIG_HOME is left unset so that the user's folder is derived from HOME, which gives
    // the home/.config/yav that Folder returns for kUser.
    void SetUp() override {
        ASSERT_TRUE(folder_.Made());
        Root = folder_.Path();
        Environment::Set("HOME", (Root / "home").string());
        Environment::Set("XDG_CONFIG_HOME", std::nullopt);
        Environment::Set("XDG_CONFIG_DIRS",
                         (Root / "site").string() + ":" + (Root / "vendor").string());
    }
    // p must not be kNone.
    fs::path Folder(Place p) const {
        const fs::path folders[] = {Root / "home/.config/yav", Root / "site/yav",
                                    Root / "vendor/yav", Root / "lib/yav"};
        return folders[p];
    }
    fs::path File(Place p) const { return Folder(p) / "sfman32.conf"; }

    yav::test::TempFolder folder_{"test_device_file_places"};
    fs::path Root;
    Environment restore_;
};

}  // namespace

// Each place's file names its place as its one device, so the device list
// says which was read.
TEST_F(DeviceFileOrder, TheFirstFileFoundIsReadAndAnUnreadableOneIsPassedOver) {
    const struct {
        const char* Name;
        std::vector<Place> Files;
        std::vector<Place> Unreadable;  // a folder where the file would be
        Place Read;
    } cases[] = {
        {"none: the default device", {}, {}, kNone},
        {"beside the library only", {kBeside}, {}, kBeside},
        {"the system's over the one beside the library", {kSystem2, kBeside}, {}, kSystem2},
        {"the system folders in their order", {kSystem1, kSystem2, kBeside}, {}, kSystem1},
        {"the user's over every other", {kUser, kSystem1, kSystem2, kBeside}, {}, kUser},
        {"the user's over the one beside the library", {kUser, kBeside}, {}, kUser},
        {"an unreadable user's file: the system's", {kSystem2, kBeside}, {kUser}, kSystem2},
        {"none readable: the default device", {}, {kUser, kSystem1, kBeside}, kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The cases share one root, so each starts by emptying all four folders; otherwise a file
        // from the case before could be the one found.
        for (Place p : {kUser, kSystem1, kSystem2, kBeside}) {
            fs::remove_all(Folder(p));
            fs::create_directories(Folder(p));
        }
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before FindDevices reads it.
        for (Place p : c.Files) std::ofstream(File(p)) << "device " << kPlaceNames[p] << "\n";
        std::vector<std::string> passedOver;
        for (Place p : c.Unreadable) {
            // A directory fails the regular-file test whoever runs it, while taking away read
            // permission would not stop root.
            fs::create_directory(File(p));
            passedOver.push_back(File(p).string() + ": not a regular file");
        }
        // Unreadable lists the places passed over, in lookup order: in the last case all three,
        // the user's, the first system one and the one beside the library.
        const sfman::DeviceSource found = sfman::FindDevices(Folder(kBeside).string());
        EXPECT_EQ(found.Unreadable, passedOver);
        // An ASSERT, because the checks below index the first device.
        ASSERT_EQ(found.Devices.size(), 1u);
        if (c.Read == kNone) {
            // With no file read, the path is empty and the one device is the default.
            EXPECT_EQ(found.Path, "");
            EXPECT_EQ(found.Devices[0].Name, sfman::kDefaultDeviceName);
        } else {
            EXPECT_EQ(found.Path, File(c.Read).string());
            EXPECT_EQ(found.Devices[0].Name, kPlaceNames[c.Read]);
        }
    }
}
