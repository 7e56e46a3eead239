// SPDX-License-Identifier: MIT
// The question-and-answer dialogue of yav_example_console, over any pair of
// streams so that it can run in-process as well as on the console.
#pragma once

#include <istream>
#include <memory>
#include <ostream>

#include "YAV_MIDIInput.h"
#include "YAV_MIDIOutput.h"
#include "YAV_SFManager.h"

namespace yav::console {

inline constexpr int kExitOk = 0;
inline constexpr int kExitBadInput = 1;
inline constexpr int kExitOutputFailed = 2;

// The toolkit objects of one run, each created at its step. The dialogue
// never destroys them; whoever holds this decides (the program lets the
// process end reclaim them).
struct ConsoleObjects {
    std::unique_ptr<TYAV_MIDIInput> input;
    std::unique_ptr<TYAV_MIDIOutput> output;
    std::unique_ptr<TYAV_SFManager> manager;
};

// Runs the whole dialogue once; returns the process's exit status. Error
// messages for bad input go to `out`; when `out` itself fails, to `err`.
int RunDialogue(std::istream& in, std::ostream& out, std::ostream& err, ConsoleObjects& objects);

}  // namespace yav::console
