// The claim of a card and find_cards on the Linux platform, on small fake sysfs trees:
// a writing open holds an exclusive flock on the resource file it maps, another
// program's writing open gives 40 naming it, a read-only open maps the file read-only
// beside it, the C open leaves a held card alone and says who holds it (and maps it with
// TARSA300_FORCE=1, saying so), and a forked child holds no claim.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "CardState.h"
#include "OtherProgram.h"
#include "Tarsa300.h"
#include "Tarsa300.hpp"
#include "platform/linux/SysfsPci.h"

namespace fs = std::filesystem;
using tarsa::test::OtherProgram;
using tarsa300::Card;

namespace {

class ClaimTree : public ::testing::Test {
  protected:
    ClaimTree() {
        char pattern[] = "/tmp/tarsa-claim-XXXXXX";
        root_ = mkdtemp(pattern);
        fs::create_directories(root_ / "devices");
        platform::sysfs::SetRoot(root_.string());
        setenv("TARSA300_DEBUG", "stderr", 1);
    }
    ~ClaimTree() override {
        platform::sysfs::ClearRoot();
        fs::remove_all(root_);
    }

    // A function whose BAR 2 is a 16 KB window file; its first byte tags it.
    fs::path AddCard(const std::string& name, uint32_t device, uint8_t tag = 0) {
        const fs::path dir = root_ / "devices" / name;
        fs::create_directories(dir);
        std::ofstream(dir / "vendor") << "0x11d4\n";
        std::ofstream(dir / "device") << "0x" << std::hex << device << "\n";
        std::ofstream(dir / "resource")
            << "0x000000000000e000 0x000000000000e0ff 0x0000000000040101\n"
               "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
               "0x00000000fe000000 0x00000000fe003fff 0x0000000000040200\n";
        std::ofstream(dir / "resource2").close();
        fs::resize_file(dir / "resource2", 16384);
        std::fstream(dir / "resource2", std::ios::in | std::ios::out | std::ios::binary)
            .put(static_cast<char>(tag));
        return dir;
    }

    static uint8_t FirstByte(const fs::path& function) {
        std::ifstream file(function / "resource2", std::ios::binary);
        return static_cast<uint8_t>(file.get());
    }

    // What `call` throws: its code, and its text in `what`.
    static int Thrown(const std::function<void()>& call, std::string* what = nullptr) {
        try {
            call();
        } catch (const std::system_error& e) {
            EXPECT_EQ(&e.code().category(), &tarsa300::result_category());
            if (what != nullptr) *what = e.what();
            return e.code().value();
        }
        ADD_FAILURE() << "nothing thrown";
        return 0;
    }

    fs::path root_;
};

// Standard error while `call` runs.
std::string StderrOf(const std::function<void()>& call) {
    fflush(stderr);
    char name[] = "/tmp/tarsa-stderr-XXXXXX";
    const int capture = mkstemp(name);
    const int saved = dup(2);
    dup2(capture, 2);
    call();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::ifstream file(name);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    close(capture);
    unlink(name);
    return text;
}

// The command name the kernel keeps of this test program (and of its children).
std::string OwnCommandName() {
    std::ifstream file("/proc/self/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

TEST_F(ClaimTree, AnotherProgramsWritingOpenGives40NamingIt) {
    const fs::path card = AddCard("0000:03:00.0", 0x1535, 0x03);
    std::string what;
    {
        OtherProgram other({.pci_address = "0000:03:00.0", .bring_up = false});
        const std::string holder =
            "process " + std::to_string(other.pid()) + " (" + OwnCommandName() + ")";
        EXPECT_EQ(Thrown([] { Card::open({.bring_up = false}); }, &what), TARSA_ERR_CARD_HELD);
        EXPECT_EQ(what.rfind("open: 0000:03:00.0 is held by " + holder + ": ", 0), 0u) << what;
        EXPECT_EQ(Thrown([] { Card::open({.pci_address = "0000:03:00.0", .bring_up = false}); }),
                  TARSA_ERR_CARD_HELD);

        // find_cards names the holder.
        const auto cards = tarsa300::find_cards();
        ASSERT_EQ(cards.size(), 1u);
        ASSERT_TRUE(cards[0].held_by.has_value());
        EXPECT_EQ(*cards[0].held_by, other.pid());
        EXPECT_TRUE(cards[0].usable);

        // A read-only open maps it beside the writer, and reads it.
        Card reader = Card::open({.read_only = true});
        uint8_t tag = 0;
        reader.read(0, std::span<uint8_t>(&tag, 1));
        EXPECT_EQ(tag, 0x03);
        // Its writes are refused before any access: the mapping is read-only and a
        // store would fault.
        const uint8_t byte[] = {0x77};
        EXPECT_EQ(Thrown([&] { reader.write(0, byte); }), TARSA_ERR_READ_ONLY);
        EXPECT_EQ(Thrown([&] { reader.set_output_word(1, 0, 1); }), TARSA_ERR_READ_ONLY);
        EXPECT_EQ(FirstByte(card), 0x03);

        // The C open maps nothing and says who holds the card, by default; a C++ open's
        // refusal is its exception alone.
        std::string out = StderrOf([] {
            EXPECT_EQ(KQMT_Open_TS(TARSA_OPEN_DISCOVER, TARSA_BUS_TYPE_301, 0),
                      TARSA_ERR_NO_WINDOW);
        });
        EXPECT_EQ(out, "tarsa300: 0000:03:00.0 is held by " + holder +
                           ": not opened (TARSA300_FORCE=1 opens it all the same, and both "
                           "programs then write the card)\n");
        EXPECT_EQ(KQ_CloseExtMdl(), TARSA_OK);
        out = StderrOf([] { EXPECT_THROW(Card::open({.bring_up = false}), std::system_error); });
        EXPECT_EQ(out, "");

        // TARSA300_FORCE=1 maps it unclaimed, saying so; only "1" forces.
        setenv("TARSA300_FORCE", "yes", 1);
        EXPECT_EQ(KQMT_Open_TS(TARSA_OPEN_DISCOVER, TARSA_BUS_TYPE_301, 0), TARSA_ERR_NO_WINDOW);
        setenv("TARSA300_FORCE", "1", 1);
        out = StderrOf(
            [] { EXPECT_EQ(KQMT_Open_TS(TARSA_OPEN_DISCOVER, TARSA_BUS_TYPE_301, 0), TARSA_OK); });
        unsetenv("TARSA300_FORCE");
        EXPECT_EQ(out, "tarsa300: 0000:03:00.0 opened with TARSA300_FORCE=1 although " + holder +
                           " holds it: both programs write the card\n");
        EXPECT_EQ(KQ_CloseExtMdl(), TARSA_OK);

        // force opens it unclaimed too, with a warning as well.
        out = StderrOf([] {
            Card forced = Card::open({.bring_up = false, .force = true});
            EXPECT_TRUE(forced.is_open());
        });
        EXPECT_EQ(out,
                  "tarsa300: 0000:03:00.0 is held by " + holder + "; opened without the claim\n");
    }
    // The other program ended: its claim went with it.
    EXPECT_FALSE(tarsa300::find_cards().at(0).held_by.has_value());
    Card card2 = Card::open({.bring_up = false});
    EXPECT_EQ(card2.pci_address(), "0000:03:00.0");
}

TEST_F(ClaimTree, TheClaimLastsAsLongAsTheMappingAndAReadOnlyOpenTakesNone) {
    AddCard("0000:03:00.0", 0x1535);
    const std::string resource = (root_ / "devices/0000:03:00.0/resource2").string();
    // Whether a writing open elsewhere could claim the card now.
    auto claimable = [&resource] {
        const int fd = open(resource.c_str(), O_RDWR | O_CLOEXEC);
        const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
        close(fd);
        return free;
    };
    {
        Card reader = Card::open({.read_only = true});
        EXPECT_TRUE(claimable());
    }
    {
        Card writer = Card::open({.bring_up = false});
        EXPECT_FALSE(claimable());
        // A second writing open in the same program is refused too, naming this one.
        std::string what;
        EXPECT_EQ(Thrown([] { Card::open({.bring_up = false}); }, &what), TARSA_ERR_CARD_HELD);
        EXPECT_NE(what.find("process " + std::to_string(getpid())), std::string::npos) << what;
        Card moved = std::move(writer);
        EXPECT_FALSE(claimable());
        moved.close();
        EXPECT_TRUE(claimable());
    }
    // The C open claims a free card, and its close gives the claim up.
    EXPECT_EQ(KQMT_Open_TS(TARSA_OPEN_DISCOVER, TARSA_BUS_TYPE_301, 0), TARSA_OK);
    EXPECT_FALSE(claimable());
    EXPECT_EQ(tarsa300::find_cards().at(0).held_by, getpid());
    EXPECT_EQ(KQ_CloseExtMdl(), TARSA_OK);
    EXPECT_TRUE(claimable());
}

// The descriptor this process holds open on `path`, -1 when none.
int DescriptorOf(const fs::path& path) {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == path)
            return std::stoi(entry.path().filename().string());
    }
    return -1;
}

// A child of fork() inherits the Card, but no use of it: its first call gives -6 saying
// why; it has no copy of the window, and its copy of the claim's descriptor was closed at
// the fork, so that the claim goes with the parent's close (a third open then takes it,
// the child still alive). The child's close does not close a descriptor number it reused
// since.
TEST_F(ClaimTree, AForkedChildHasNoUseOfTheCardAndHoldsNoClaim) {
    AddCard("0000:03:00.0", 0x1535);
    const fs::path resource = root_ / "devices/0000:03:00.0/resource2";
    Card card = Card::open({.bring_up = false});
    const int claimFd = DescriptorOf(resource);
    ASSERT_GE(claimFd, 0);
    tarsa::test::RunForkedChild(
        [&] {
            if (fcntl(claimFd, F_GETFD) != -1 || errno != EBADF) return 1;
            try {
                (void)card.input_word(1, 0);
                return 2;
            } catch (const std::system_error& e) {
                if (e.code().value() != TARSA_ERR_NO_WINDOW ||
                    std::string(e.what()).find("forked child") == std::string::npos)
                    return 3;
            }
            if (card.is_open()) return 4;
            // Nor has the child the window: a mapping would keep the claim's file alive.
            std::ifstream maps("/proc/self/maps");
            for (std::string line; std::getline(maps, line);)
                if (line.find(resource.string()) != std::string::npos) return 7;
            return 0;
        },
        [&] {
            EXPECT_TRUE(card.is_open());  // the parent's Card is untouched
            card.close();
        },
        [&] {
            // The parent has closed: the claim is free, though this child still lives.
            const int fd = open(resource.c_str(), O_RDWR | O_CLOEXEC);
            if (flock(fd, LOCK_EX | LOCK_NB) != 0) return 5;
            close(fd);
            // A number the child reuses is not the card's any more: the close leaves it.
            const int reused = open("/dev/null", O_RDONLY | O_CLOEXEC);
            card.close();
            if (reused == claimFd && fcntl(reused, F_GETFD) == -1) return 6;
            return 0;
        });
}

TEST_F(ClaimTree, OpenByAddressAndTheOrderTheCOpenChooses) {
    AddCard("0000:05:00.0", 0x1536, 0x05);
    AddCard("0000:04:00.0", 0x1535, 0x04);
    AddCard("0000:03:00.0", 0x1536, 0x13);
    {
        Card first = Card::open({.bring_up = false});
        EXPECT_EQ(first.pci_address(), "0000:04:00.0");  // a 0x1535 card before any 0x1536
        Card other = Card::open({.pci_address = "0000:05:00.0", .bring_up = false});
        uint8_t tag = 0;
        other.read(0, std::span<uint8_t>(&tag, 1));
        EXPECT_EQ(tag, 0x05);
        EXPECT_EQ(Thrown([] { Card::open({.pci_address = "0000:06:00.0", .bring_up = false}); }),
                  TARSA_ERR_NO_WINDOW);
    }
    const auto cards = tarsa300::find_cards();
    ASSERT_EQ(cards.size(), 3u);
    const char* order[] = {"0000:04:00.0", "0000:03:00.0", "0000:05:00.0"};
    const uint16_t ids[] = {0x1535, 0x1536, 0x1536};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(cards[i].pci_address, order[i]) << i;
        EXPECT_EQ(cards[i].vendor_id, 0x11D4) << i;
        EXPECT_EQ(cards[i].device_id, ids[i]) << i;
        EXPECT_EQ(cards[i].window_size, 16384u) << i;
        EXPECT_TRUE(cards[i].usable) << i;
        EXPECT_EQ(cards[i].reason, "") << i;
        EXPECT_EQ(cards[i].driver, "") << i;
        EXPECT_FALSE(cards[i].held_by.has_value()) << i;
    }
}

TEST_F(ClaimTree, FindCardsSaysWhyACardCannotBeUsed) {
    const fs::path small = AddCard("0000:03:00.0", 0x1535);
    fs::resize_file(small / "resource2", 4096);
    const fs::path bound = AddCard("0000:04:00.0", 0x1536);
    fs::create_directories(root_ / "drivers/uio_pci_generic");
    fs::create_directory_symlink(root_ / "drivers/uio_pci_generic", bound / "driver");
    const auto cards = tarsa300::find_cards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_FALSE(cards[0].usable);
    EXPECT_EQ(cards[0].reason,
              (small / "resource2").string() + " is 4096 bytes, not the 16384 bytes of BAR 2");
    EXPECT_TRUE(cards[1].usable);
    EXPECT_EQ(cards[1].driver, "uio_pci_generic");
    // The C open's choice is the first card, which cannot be mapped: the open fails as
    // KQ_OpenExtMdl does; the other card opens by its address.
    EXPECT_EQ(Thrown([] { Card::open({.bring_up = false}); }), TARSA_ERR_NO_WINDOW);
    Card card = Card::open({.pci_address = "0000:04:00.0", .bring_up = false});
    EXPECT_TRUE(card.is_open());

    fs::remove_all(root_ / "devices");
    std::string what;
    EXPECT_EQ(Thrown([] { tarsa300::find_cards(); }, &what), TARSA_ERR_NO_WINDOW);
    EXPECT_NE(what.find((root_ / "devices").string()), std::string::npos) << what;
}

// The eHMI window is the function's next memory BAR of 16 KB after the window's (BAR 3
// here); map_ehmi maps its resource file, without a claim of its own.
TEST_F(ClaimTree, MapEhmiMapsTheSecondWindowBar) {
    const fs::path card = AddCard("0000:03:00.0", 0x1535);
    std::ofstream(card / "resource", std::ios::app)
        << "0x00000000fe004000 0x00000000fe007fff 0x0000000000040200\n";
    std::ofstream(card / "resource3").close();
    fs::resize_file(card / "resource3", 16384);
    {
        Card c = Card::open({.bring_up = false});
        c.map_ehmi();
        const uint8_t bytes[] = {0x42};
        c.write_ehmi(0x10, bytes);
        std::ifstream ehmi(card / "resource3", std::ios::binary);
        ehmi.seekg(0x10);
        EXPECT_EQ(ehmi.get(), 0x42);
        std::ifstream window(card / "resource2", std::ios::binary);
        window.seekg(0x10);
        EXPECT_EQ(window.get(), 0);
        const int fd = open((card / "resource3").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);  // no claim on the eHMI BAR
        close(fd);
    }
    fs::remove(card / "resource3");  // the table still names BAR 3: its file is gone
    Card c = Card::open({.bring_up = false});
    EXPECT_EQ(Thrown([&] { c.map_ehmi(); }), TARSA_ERR_NO_WINDOW);
}

TEST_F(ClaimTree, AnEmptyTreeHasNoCards) {
    EXPECT_TRUE(tarsa300::find_cards().empty());
    EXPECT_EQ(Thrown([] { Card::open({.bring_up = false}); }), TARSA_ERR_NO_WINDOW);
}

}  // namespace
