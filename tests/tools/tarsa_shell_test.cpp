// tarsa shell on a pseudo-terminal, as a person types at it: Ctrl-C drops the line,
// Tab completes commands and sub-commands, help COMMAND and a group alone tell what
// there is, and the history file holds each command as soon as it runs. Every wait for
// the shell's output is bounded.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "ToolRunner.h"

namespace {

constexpr auto kWait = std::chrono::seconds(10);

class PtyShell {
  public:
    explicit PtyShell(const std::string& home) {
        winsize size{};
        size.ws_row = 40;
        size.ws_col = 120;
        pid_ = forkpty(&fd_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            setenv("HOME", home.c_str(), 1);
            setenv("TERM", "xterm", 1);
            unsetenv("TARSA300_SYSFS_ROOT");
            execl(TARSA_TOOL_PATH, "tarsa", "shell", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~PtyShell() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    PtyShell(const PtyShell&) = delete;
    PtyShell& operator=(const PtyShell&) = delete;

    bool started() const { return pid_ > 0; }
    void Type(const std::string& keys) {
        ASSERT_EQ(write(fd_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Reads until `text` has appeared since the last mark; false after kWait.
    bool WaitFor(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (output_.find(text, mark_) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) return false;  // the shell has ended
            output_.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    // The output since the last mark; a new mark after it.
    std::string Take() {
        std::string since = output_.substr(mark_);
        mark_ = output_.size();
        return since;
    }
    // Types the line and waits for the next prompt after it; returns what came between.
    std::string Run(const std::string& keys) {
        Take();
        Type(keys);
        EXPECT_TRUE(WaitFor("\ntarsa> ")) << keys << output_;
        return Take();
    }
    // The exit status, once the shell has ended by itself within kWait; -1 otherwise.
    int Exit() {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            // Keep the terminal drained so that the shell never blocks on its output.
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buffer[4096];
                if (read(fd_, buffer, sizeof buffer) > 0) continue;
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }

  private:
    int fd_ = -1;
    pid_t pid_ = -1;
    std::string output_;
    size_t mark_ = 0;
};

std::string HistoryIn(const std::string& home) {
    std::ifstream in(home + "/.tarsa_history");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ShellOnTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
#ifndef TARSA_TOOL_EDITLINE
        GTEST_SKIP() << "tarsa built without libedit: no line editing";
#endif
        shell = std::make_unique<PtyShell>(home.path());
        ASSERT_TRUE(shell->started());
        ASSERT_TRUE(shell->WaitFor("tarsa> "));
        shell->Take();
    }
    std::string History() const {
        return HistoryIn(home.path());
    }
    // libedit's history file writes a space as \\040.
    static bool Holds(const std::string& history, const std::string& line) {
        std::string escaped;
        for (const char c : line) escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
        return history.find("\n" + escaped + "\n") != std::string::npos;
    }
    TempDir home;
    std::unique_ptr<PtyShell> shell;
};

TEST_F(ShellOnTerminal, CtrlCDropsTheLineAndNeverEndsTheShell) {
    // Half a line, in the line editor (echoed), then Ctrl-C: nothing runs and a new
    // prompt comes.
    shell->Type("codes 7 frob");
    ASSERT_TRUE(shell->WaitFor("frob"));
    const std::string dropped = shell->Run("\x03");
    EXPECT_EQ(dropped.find("TARSA_OK"), std::string::npos) << dropped;
    EXPECT_EQ(dropped.find("tarsa: "), std::string::npos) << dropped;  // no usage error
    // At an empty prompt as well.
    shell->Run("\x03");
    // The next line starts empty: had "codes 7 frob" stayed, this would not run.
    const std::string codes = shell->Run("codes\r");
    EXPECT_NE(codes.find("TARSA_ERR_TIMEOUT"), std::string::npos) << codes;
    EXPECT_EQ(History().find("frob"), std::string::npos) << History();
    shell->Type("quit\r");
    EXPECT_EQ(shell->Exit(), 0);
}

TEST_F(ShellOnTerminal, TabCompletesCommandsAndSubCommands) {
    // cod<Tab> is codes; io wa<Tab> is io watch; after help the same.
    EXPECT_NE(shell->Run("cod\t\r").find("TARSA_ERR_TIMEOUT"), std::string::npos);
    EXPECT_NE(shell->Run("io wa\t--help\r").find("Usage: tarsa io watch"), std::string::npos);
    EXPECT_NE(shell->Run("help mod\tbu\t\r").find("Usage: tarsa modules build"), std::string::npos);
    // Two Tabs on an empty line list the commands.
    shell->Take();
    shell->Type("\t\t");
    // The list comes in rows, column by column: each name may be in the last row.
    const char* commands[] = {"bind", "codes", "check", "io", "modules", "quit", "stations"};
    for (const char* command : commands) EXPECT_TRUE(shell->WaitFor(command)) << command;
    const std::string listed = shell->Take();
    for (const char* command : commands)
        EXPECT_NE(listed.find(command), std::string::npos) << command << "\n" << listed;
    shell->Run("\x03");
    shell->Type("quit\r");
    EXPECT_EQ(shell->Exit(), 0);
}

TEST_F(ShellOnTerminal, HelpOfACommandAndAGroupAlone) {
    const std::string help = shell->Run("help io\r");
    EXPECT_NE(help.find("Usage: tarsa io"), std::string::npos) << help;
    // A group alone lists its sub-commands, as its help does.
    const std::string group = shell->Run("io\r");
    for (const char* sub : {"get", "set", "bit", "ai", "ao", "watch"})
        EXPECT_NE(group.find("  " + std::string(sub) + " "), std::string::npos) << sub << group;
    EXPECT_EQ(group.find("tarsa: "), std::string::npos) << group;  // no usage error
    // help alone is the tool's help.
    EXPECT_NE(shell->Run("help\r").find("Subcommands:"), std::string::npos);
    shell->Type("exit\r");
    EXPECT_EQ(shell->Exit(), 0);
}

TEST_F(ShellOnTerminal, HistoryIsSavedAsEachCommandRuns) {
    shell->Run("codes\r");
    // While the shell still runs, the history file holds the command, without the
    // space completion may leave.
    EXPECT_TRUE(Holds(History(), "codes")) << History();
    shell->Run("modules ty\t\r");
    EXPECT_TRUE(Holds(History(), "modules types")) << History();
    shell.reset();  // killed, as a session that ends abruptly
    // The next session has it: Up, Up, Enter runs codes again.
    PtyShell next(home.path());
    ASSERT_TRUE(next.WaitFor("tarsa> "));
    next.Take();
    next.Type("\x1b[A\x1b[A\r");
    EXPECT_TRUE(next.WaitFor("TARSA_ERR_TIMEOUT"));
    next.Type("quit\r");
    EXPECT_EQ(next.Exit(), 0);
}

TEST(ToolCommandLine, AGroupAloneListsItsCommandsAndIsAUsageError) {
    const auto r = RunTool({"io"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("watch"), std::string::npos) << r.out;
    const auto json = RunTool({"--json", "io"});
    EXPECT_EQ(json.status, 2);
    EXPECT_TRUE(json.Json().contains("usage_error")) << json.out;
}

}  // namespace
