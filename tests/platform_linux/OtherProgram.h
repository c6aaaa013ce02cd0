// Another program: a child process that opens the card as told and holds it until the
// test lets it go (Stop(), or the end of the object).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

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

}  // namespace tarsa::test
