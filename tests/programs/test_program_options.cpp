// SPDX-License-Identifier: MIT
// Each program that takes options, run as a user runs it: --help prints the
// usage on standard output and ends with status 0; an option it does not
// know is refused with status 2 and the usage on standard error.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

struct Program {
    const char* Name;
    const char* Path;
};
const Program kPrograms[] = {YAV_PROGRAMS};

struct Outcome {
    int Status = -1;
    std::string Out, Err;
};

std::string Slurp(const fs::path& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

Outcome Start(const Program& program, const std::string& argument, const fs::path& folder) {
    const fs::path out = folder / "out", err = folder / "err";
    // No server is needed for any of these; none is looked for.
    const std::string command = "JACK_DEFAULT_SERVER=yav-no-such-server JACK_NO_START_SERVER=1 '" +
                                std::string(program.Path) + "' " + argument + " < /dev/null > '" +
                                out.string() + "' 2> '" + err.string() + "'";
    Outcome run;
    const int status = std::system(command.c_str());
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Out = Slurp(out);
    run.Err = Slurp(err);
    return run;
}

}  // namespace

TEST(ProgramOptions, HelpGoesToStandardOutputAndAWrongOptionIsRefused) {
    const yav::test::TempFolder temp("test_program_options");
    ASSERT_TRUE(temp.Made());
    const fs::path& folder = temp.Path();
    const struct {
        const char* Argument;
        int Status;
        bool UsageOnOut;  // else on standard error
    } cases[] = {
        {"--help", 0, true},
        {"-h", 0, true},
        {"--no-such-option", 2, false},
    };
    ASSERT_GT(std::size(kPrograms), 0u);
    for (const Program& program : kPrograms) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(program.Name) + " " + c.Argument);
            const Outcome run = Start(program, c.Argument, folder);
            EXPECT_EQ(run.Status, c.Status);
            const std::string usage = std::string("usage: ") + program.Name + " ";
            if (c.UsageOnOut) {
                EXPECT_EQ(run.Out.rfind(usage, 0), 0u) << run.Out;
                EXPECT_EQ(run.Err, "");
            } else {
                EXPECT_EQ(run.Out, "");
                EXPECT_NE(run.Err.find(usage), std::string::npos) << run.Err;
            }
        }
    }
}
