#pragma once
// Starting a run as a child process: the program and its arguments as an argument
// vector (never through a shell, so no frame name is ever read as a command), in its
// own working folder, with its standard output and error sent to files.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace pixelsalvager::batch {

struct ChildSpec {
    std::string program;                 ///< absolute path of the program
    std::vector<std::string> arguments;  ///< after the program's name
    std::filesystem::path work_dir;      ///< the child's working folder
    std::filesystem::path out_file;      ///< standard output (created or replaced)
    std::filesystem::path err_file;      ///< standard error (created or replaced)
    /// Where the run is asked (through its environment) to tell how it ended; an
    /// earlier file of that name is removed first. Empty: no outcome file is asked.
    std::filesystem::path outcome_file;
};

/// Starts the child and returns its process id. The child starts with no blocked
/// signals and default signal actions, whatever the batch blocks, and with standard
/// input from /dev/null. Throws std::runtime_error with the reason when the child
/// cannot be started (the files cannot be opened, the folder or program is missing).
pid_t start_child(const ChildSpec& child);

/// How a child ended, from its wait status.
struct ChildEnd {
    int exit_code = -1;  ///< the exit status, or 128 + signal (the shells' convention)
    int signal = 0;      ///< the signal that ended it, 0 when it exited
};
ChildEnd decode_wait_status(int status);

/// The program `name` for the batch to run: beside this executable first (a build
/// folder or an installation keeps the two together), then along PATH. Empty when
/// neither holds an executable file of that name.
std::string find_program(const std::string& name);

}  // namespace pixelsalvager::batch
