// The simulated card's virtual PCI device as the Linux loader meets it: a BAR no one
// can truncate, a tree that says whether its server still runs, the trees of servers
// that ended, and a tree served to a group.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BoundedCall.h"
#include "CardState.h"
#include "VirtualPciDevice.h"
#include "board/CardDiscovery.h"
#include "platform/Platform.h"
#include "platform/linux/SysfsPci.h"

namespace fs = std::filesystem;
using tarsa::sim::VirtualPciDevice;
using tarsa::test::Literal;
using tarsa::test::WithinBounds;

namespace {

class VirtualDevice : public ::testing::Test {
  protected:
    static constexpr uint32_t kVendor = 0x11D4;
    static constexpr uint32_t kWindow = 16384;

    VirtualDevice() {
        char pattern[] = "/tmp/tarsa-devices-XXXXXX";
        parent_ = mkdtemp(pattern);
    }
    ~VirtualDevice() override {
        tarsa::board::ReleaseCard(tarsa::DefaultCard().windowBases, tarsa::DefaultCard().mapping);
        tarsa::DefaultCard() = tarsa::CardState{};
        platform::sysfs::ClearRoot();
        fs::remove_all(parent_);
    }

    platform::sysfs::FunctionListing List(const std::string& root) const {
        return platform::sysfs::ListFunctions(root, kVendor, {0x1535, 0x1536}, kWindow);
    }
    static uintptr_t Discover(const std::string& root) {
        platform::sysfs::SetRoot(root);
        tarsa::board::FindAndMapCard(tarsa::DefaultCard().windowBases,
                                     tarsa::DefaultCard().mapping);
        return tarsa::DefaultCard().windowBases.device;
    }

    // A server in a child process: it creates its device under the parent (or at the
    // root given), says its root, and runs until it is killed.
    std::string StartServer(const std::string& fixedRoot = {}) {
        int fds[2];
        if (pipe(fds) != 0) return "";
        server_ = fork();
        if (server_ == 0) {
            close(fds[0]);
            VirtualPciDevice device(tarsa::sim::TreePlace{parent_, fixedRoot},
                                    {tarsa::sim::VirtualCard{}});
            const std::string line = device.root() + "\n";
            if (!device.ok() || write(fds[1], line.data(), line.size()) < 0) std::_Exit(1);
            for (;;) pause();
        }
        close(fds[1]);
        std::string root;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') root += c;
        close(fds[0]);
        return root;
    }
    // SIGKILL: nothing of it can clean up.
    void KillServer() {
        kill(server_, SIGKILL);
        waitpid(server_, nullptr, 0);
    }

    std::string parent_;
    pid_t server_ = -1;
};

TEST_F(VirtualDevice, TheBarIsMemoryNoOneCanShrinkOrGrow) {
    VirtualPciDevice device(parent_, 0x1535, true);
    ASSERT_TRUE(device.ok()) << device.error();
    for (const std::string& bar : {device.resourcePath(), device.ehmiResourcePath()}) {
        // Reached through a link to this process's descriptor of a sealed memory file.
        EXPECT_EQ(
            fs::read_symlink(bar).string().rfind("/proc/" + std::to_string(getpid()) + "/fd/"), 0u);
        EXPECT_EQ(truncate(bar.c_str(), 0), -1);
        EXPECT_EQ(errno, EPERM);
        EXPECT_EQ(truncate(bar.c_str(), 2 * kWindow), -1);
        EXPECT_EQ(fs::file_size(bar), kWindow);
    }
    // A program that maps the window and then tries to shrink it under itself keeps a
    // whole window (a shrunk file would end it with SIGBUS at its next access).
    device.window()[kWindow - 1] = 0x5A;
    EXPECT_EXIT(
        {
            const int fd = open(device.resourcePath().c_str(), O_RDWR);
            auto* window = static_cast<volatile uint8_t*>(
                mmap(nullptr, kWindow, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
            if (fd < 0 || window == MAP_FAILED) std::_Exit(2);
            const bool refused = ftruncate(fd, 0) != 0;
            std::_Exit(refused && window[kWindow - 1] == 0x5A ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(List(device.root()).functions.at(0).usable);
}

// Several cards in one tree: one function each, on buses 3, 4, 5, each with its own
// BAR memory and lock, found by the library in its own order (0x1535 before 0x1536).
TEST_F(VirtualDevice, ATreeOfSeveralCards) {
    VirtualPciDevice device(parent_, {{0x1536}, {0x1535, true}, {0x1535}});
    ASSERT_TRUE(device.ok()) << device.error();
    ASSERT_EQ(device.cardCount(), 3u);
    EXPECT_EQ(device.resourcePath(1), device.root() + "/devices/0000:04:00.0/resource2");
    EXPECT_EQ(device.lockPath(2), device.root() + "/devices/0000:05:00.0/tarsa-sim.lock");
    EXPECT_EQ(device.ehmiWindow(0), nullptr);
    EXPECT_NE(device.ehmiWindow(1), nullptr);
    EXPECT_EQ(device.window(3), nullptr);  // no such card
    device.window(0)[0] = 0xA1;
    device.window(2)[0] = 0xA3;
    EXPECT_EQ(device.window(1)[0], 0);
    const auto listing = List(device.root());
    ASSERT_EQ(listing.functions.size(), 3u);
    const char* order[] = {"0000:04:00.0", "0000:05:00.0", "0000:03:00.0"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(listing.functions[i].pciAddress, order[i]);
        EXPECT_TRUE(listing.functions[i].usable) << listing.functions[i].reason;
    }
    // The C open takes the first 0x1535 card: bus 4.
    const auto* window = reinterpret_cast<const uint8_t*>(Discover(device.root()));
    ASSERT_NE(window, nullptr);
    device.window(1)[1] = 0x44;
    EXPECT_EQ(window[1], 0x44);
    tarsa::board::ReleaseCard(tarsa::DefaultCard().windowBases, tarsa::DefaultCard().mapping);
    device.Remove();
    EXPECT_TRUE(fs::is_empty(parent_));
}

TEST_F(VirtualDevice, ATreeHoldsOneTo253Cards) {
    for (const size_t count : {size_t{0}, VirtualPciDevice::kMaxCards + 1}) {
        VirtualPciDevice device(parent_, std::vector<tarsa::sim::VirtualCard>(count));
        EXPECT_FALSE(device.ok()) << count;
        EXPECT_NE(device.error().find("253"), std::string::npos) << device.error();
    }
    EXPECT_TRUE(fs::is_empty(parent_));
}

TEST_F(VirtualDevice, TheCardOfAServerThatWasKilledIsNoCard) {
    const std::string root = StartServer();
    ASSERT_FALSE(root.empty());
    const std::string function = root + "/devices/0000:03:00.0";
    // While the server runs, its card is found and mapped, and usable in the listing.
    ASSERT_NE(Discover(root), 0u);
    tarsa::board::ReleaseCard(tarsa::DefaultCard().windowBases, tarsa::DefaultCard().mapping);
    EXPECT_TRUE(List(root).functions.at(0).usable);

    KillServer();
    ASSERT_TRUE(fs::exists(function + "/vendor"));  // nothing removed it
    unsetenv("TARSA300_DEBUG");
    EXPECT_EXIT(WithinBounds([&] { return Discover(root) == 0; }), ::testing::ExitedWithCode(0),
                "^" +
                    Literal("tarsa300: no card: " + function +
                            " is a simulated card whose server is not running\n") +
                    "$");
    const auto listing = List(root);
    ASSERT_EQ(listing.functions.size(), 1u);
    EXPECT_FALSE(listing.functions[0].usable);
    EXPECT_EQ(listing.functions[0].reason, "a simulated card whose server is not running");
}

TEST_F(VirtualDevice, DeadTreesAreRemovedAndNothingElse) {
    const std::string dead = StartServer();
    ASSERT_FALSE(dead.empty());
    KillServer();
    VirtualPciDevice live(parent_, 0x1535);
    ASSERT_TRUE(live.ok());
    // Trees of the same shape that are not a dead server's: no lock file (a tree made
    // by hand, or one being made), and a directory of another name.
    const fs::path noLock = fs::path(parent_) / "tarsa-sim-abcdef" / "devices" / "0000:03:00.0";
    fs::create_directories(noLock);
    const fs::path other = fs::path(parent_) / "tarsa-sim-x";
    fs::create_directories(other);

    EXPECT_EQ(VirtualPciDevice::RemoveDeadTrees(parent_), std::vector<std::string>{dead});
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live.resourcePath()));
    EXPECT_TRUE(fs::exists(noLock));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(VirtualPciDevice::RemoveDeadTrees(parent_).empty());

    // A device that is removed as it should be takes its lock with it.
    const std::string root = live.root();
    live.Remove();
    EXPECT_FALSE(fs::exists(root));
}

// A tree at a root of the caller's: a second server is refused there while the first
// runs; once it was killed, the next one serves the same root afresh, and a program's
// mapping of the first card no longer leads to a card.
TEST_F(VirtualDevice, AFixedRootIsServedAgainWhereItWas) {
    const std::string root = parent_ + "/bench";
    ASSERT_EQ(StartServer(root), root);
    const pid_t first = server_;
    ASSERT_NE(Discover(root), 0u);
    const tarsa::CardState& card = tarsa::DefaultCard();
    const uint32_t location = platform::PackPciLocation(0, 3, 0, 0);
    EXPECT_TRUE(platform::SysPciCardPresent(location, card.mapping));
    {
        VirtualPciDevice second(tarsa::sim::TreePlace{{}, root}, {tarsa::sim::VirtualCard{}});
        EXPECT_FALSE(second.ok());
        EXPECT_NE(second.error().find(root + " is served by a running tarsa-sim (process " +
                                      std::to_string(first) + ")"),
                  std::string::npos)
            << second.error();
    }
    EXPECT_TRUE(fs::exists(root + "/devices/0000:03:00.0/resource2"));  // left alone

    KillServer();
    EXPECT_FALSE(platform::SysPciCardPresent(location, card.mapping));
    {
        VirtualPciDevice again(tarsa::sim::TreePlace{{}, root}, {tarsa::sim::VirtualCard{}});
        ASSERT_TRUE(again.ok()) << again.error();
        EXPECT_EQ(again.root(), root);
        // Served anew: the old mapping is of the first server's window, not this one's.
        EXPECT_FALSE(platform::SysPciCardPresent(location, card.mapping));
        tarsa::board::ReleaseCard(tarsa::DefaultCard().windowBases, tarsa::DefaultCard().mapping);
        ASSERT_NE(Discover(root), 0u);
        EXPECT_TRUE(platform::SysPciCardPresent(location, tarsa::DefaultCard().mapping));
        tarsa::board::ReleaseCard(tarsa::DefaultCard().windowBases, tarsa::DefaultCard().mapping);
    }
    EXPECT_FALSE(fs::exists(root));  // the tree went with its server, root and all

    // A directory that holds no tree of a server that ended is never taken over.
    fs::create_directories(root);
    std::ofstream(root + "/notes.txt") << "mine\n";
    VirtualPciDevice refused(tarsa::sim::TreePlace{{}, root}, {tarsa::sim::VirtualCard{}});
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find(root + " is there and is no tree of a tarsa-sim that ended"),
              std::string::npos)
        << refused.error();
    EXPECT_TRUE(fs::exists(root + "/notes.txt"));
}

// Served to a group, the tree and its BARs are the group's and the BARs regular files.
// Root passes every permission check: then a member of the group that is not the owner
// opens the card in a child.
TEST_F(VirtualDevice, ATreeServedToAGroup) {
    const gid_t group = geteuid() == 0 ? 65534 : getegid();
    fs::permissions(parent_, fs::perms::all);
    VirtualPciDevice device(parent_, 0x1535, true, group);
    ASSERT_TRUE(device.ok()) << device.error();
    EXPECT_FALSE(device.sealed());
    struct Expected {
        std::string path;
        mode_t mode;
    };
    for (const Expected& e :
         {Expected{device.root(), S_IFDIR | 0750}, Expected{device.resourcePath(), S_IFREG | 0660},
          Expected{device.ehmiResourcePath(), S_IFREG | 0660},
          Expected{device.lockPath(), S_IFREG | 0640}}) {
        struct stat info {};
        ASSERT_EQ(lstat(e.path.c_str(), &info), 0) << e.path;
        EXPECT_EQ(info.st_mode, e.mode) << e.path;
        EXPECT_EQ(info.st_gid, group) << e.path;
    }
    EXPECT_EQ(fs::file_size(device.resourcePath()), kWindow);
    if (geteuid() != 0) return;
    EXPECT_EXIT(
        {
            if (setgroups(1, &group) != 0 || setgid(65533) != 0 || setuid(65534) != 0)
                std::_Exit(3);
            const auto listing = List(device.root());
            std::_Exit(Discover(device.root()) != 0 && listing.functions.at(0).usable ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
