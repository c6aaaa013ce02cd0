// Another program: a child process that opens the card as told and holds it until the
// test lets it go (Stop(), or the end of the object); and a forked child that checks
// what it inherited of the test's own card (RunForkedChild).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "Tarsa300.hpp"

namespace tarsa::test {

class OtherProgram {
  public:
    explicit OtherProgram(const tarsa300::OpenOptions& options) {
        int ready[2], release[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(release), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            char answer = 'x';
            try {
                tarsa300::Card card = tarsa300::Card::open(options);
                answer = 'o';
                (void)!write(ready[1], &answer, 1);
                char go;
                (void)!read(release[0], &go, 1);
            } catch (...) {
                (void)!write(ready[1], &answer, 1);
            }
            std::_Exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char answer = 0;
        EXPECT_EQ(read(ready[0], &answer, 1), 1);
        EXPECT_EQ(answer, 'o') << "the other program could not open the card "
                               << options.pci_address;
        close(ready[0]);
    }
    ~OtherProgram() { Stop(); }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    void Stop() {
        if (pid_ <= 0) return;
        const char go = 'g';
        (void)!write(release_, &go, 1);
        close(release_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
};

// A child of fork() checks what it inherited: `inChild` runs there first and gives the
// number of the first check that failed (0: all held); the child then waits while the
// parent runs `inParent` (which closes the card, say), runs `afterParent` and exits with
// its number. The test fails unless the child reached the wait and exited with 0.
inline void RunForkedChild(const std::function<int()>& inChild,
                           const std::function<void()>& inParent,
                           const std::function<int()>& afterParent) {
    int checked[2], closed[2];
    ASSERT_EQ(pipe(checked), 0);
    ASSERT_EQ(pipe(closed), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(checked[0]);
        close(closed[1]);
        if (const int failed = inChild()) std::_Exit(failed);
        (void)!write(checked[1], "c", 1);
        char go = 0;
        (void)!read(closed[0], &go, 1);
        std::_Exit(afterParent());
    }
    close(checked[1]);  // the child's end alone: its exit ends the read
    close(closed[0]);
    char ok = 0;
    const bool stoppedEarly = read(checked[0], &ok, 1) != 1;
    inParent();
    // A child that stopped early has closed its end: no SIGPIPE for the test.
    const auto previous = signal(SIGPIPE, SIG_IGN);
    (void)!write(closed[1], "c", 1);
    signal(SIGPIPE, previous);
    close(closed[1]);
    close(checked[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's check that failed";
    EXPECT_FALSE(stoppedEarly);
}

}  // namespace tarsa::test
