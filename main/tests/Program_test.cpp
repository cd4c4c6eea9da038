// The desktop program started as a user starts it from a terminal: what it answers without a
// window, and the exit status of a start that ends at once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Runs the built executables as child processes and checks their exit status, standard output and
// logged prompts. Each test gets a fixture that makes a folder tree and an environment pointing
// into it. The tests may add variables to that environment before handing it to RunProgram, which
// forks, executes the binary and collects the outcome. Since the child inherits nothing else from
// the caller's environment, a display or session variable of the developer cannot change a result.
const fs::path kBin = fs::path(TRIVAULT_BINARY_DIR) / "main";

struct Outcome {
    // Stays -1 when no pipe could be made, a value no finished child yields.
    int code = -1;
    std::string out;
};

// Runs `args` with exactly `env` as its environment (no display unless it names one) and
// returns its exit status and standard output.
Outcome RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    // The pointers borrow from `args` and `env`, and both arrays end in the null that execve
    // requires. They are built before the fork so that the child only makes system calls.
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    Outcome run;
    char buffer[4096];
    // Reading ends once every write end is closed, hence the parent's close above. Draining before
    // waitpid keeps a child with much output from blocking on a full pipe.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        run.out.append(buffer, size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by signal is reported as a shell does: SIGABRT (6) gives 134.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* sub : {"config", "data", "home", "extensions", "runtime"})
            fs::create_directories(dir / sub);
        fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        // Nothing of the start may reach the user's own folders.
        env = {"PATH=/usr/bin:/bin",
               "HOME=" + (dir / "home").string(),
               "XDG_CONFIG_HOME=" + (dir / "config").string(),
               "XDG_DATA_HOME=" + (dir / "data").string(),
               "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
               "TRIVAULT_NAUTILUS_EXTENSION_DIR=" + (dir / "extensions").string()};
    }

    testsupport::TempFolder temp{"program"};
    // Must follow `temp`, from which it is initialised.
    fs::path dir = temp.Path();
    std::vector<std::string> env;
};

TEST_F(ProgramTest, HelpAndVersionAreAnsweredWithoutADisplay) {
    const Outcome help = RunProgram({(kBin / "trivault").string(), "--help"}, env);
    EXPECT_EQ(help.code, 0);
    // Searching backwards from position 0 can match only there, so this tests a prefix.
    EXPECT_EQ(help.out.rfind("Usage: trivault [FILE.vnx | MESH...]\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("(.stl, .obj, .ply, .3mf)"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos);
    const Outcome version = RunProgram({(kBin / "trivault").string(), "a.vnx", "--version"}, env);
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "trivault 1.0.0.6\n");
}

TEST_F(ProgramTest, AnUnsupportedFileEndsTheProgramWithAFailure) {
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("TRIVAULT_PROMPT_LOG=" + (dir / "prompts.log").string());
    const Outcome run = RunProgram({(kBin / "tests/trivault-scripted").string(), "notes.txt"}, env);
    // An exception caught in the scripted main also gives 1; the log tells the two apart.
    EXPECT_EQ(run.code, 1);
    std::ifstream log(dir / "prompts.log");
    std::stringstream shown;
    shown << log.rdbuf();
    EXPECT_EQ(shown.str(), "inform Unsupported file type\\r\\nFile: notes.txt\n");
}

}  // namespace
