// A program built against 1.1.0 goes on working with this library: its find_cards
// returned CardInfo without `access` and `vfio_group`, and a program compiled then calls
// find_cards@TARSA300_1.1 and reads elements of that size. This file is such a program:
// it declares 1.1.0's CardInfo itself (and so includes no header of the library) and binds
// its call to that version, as its link against the 1.1.0 library did.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tarsa300 {
struct CardInfo {
    std::string pci_address;
    std::uint16_t vendor_id = 0;
    std::uint16_t device_id = 0;
    std::size_t window_size = 0;
    bool usable = false;
    std::string reason;
    std::string driver;
    std::optional<pid_t> held_by;
};
std::vector<CardInfo> find_cards();
}  // namespace tarsa300

__asm__(".symver _ZN8tarsa30010find_cardsEv, _ZN8tarsa30010find_cardsEv@TARSA300_1.1");

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// A sysfs tree with the card at 0000:03:00.0 (16 KB window in BAR 2, bound to no driver)
// and one at 0000:04:00.0 whose BAR 2 is 4 KB and which a driver holds.
class Release110Program : public ::testing::Test {
  protected:
    Release110Program() {
        char pattern[] = "/tmp/tarsa-abi-XXXXXX";
        root_ = mkdtemp(pattern);
        AddFunction("0000:03:00.0", "0x1535", "0x00000000fe003fff", 16384);
        const fs::path second = AddFunction("0000:04:00.0", "0x1536", "0x00000000fe000fff", 4096);
        fs::create_directories(root_ / "drivers/uio_pci_generic");
        fs::create_directory_symlink(root_ / "drivers/uio_pci_generic", second / "driver");
        setenv("TARSA300_SYSFS_ROOT", root_.c_str(), 1);
        setenv("TARSA300_DEBUG", "off", 1);
    }
    ~Release110Program() override {
        unsetenv("TARSA300_SYSFS_ROOT");
        fs::remove_all(root_);
    }

    fs::path AddFunction(const std::string& name, const std::string& device,
                         const std::string& barEnd, std::uintmax_t length) {
        const fs::path dir = root_ / "devices" / name;
        fs::create_directories(dir);
        Write(dir / "vendor", "0x11d4\n");
        Write(dir / "device", device + "\n");
        Write(dir / "resource",
              "0x000000000000e000 0x000000000000e0ff 0x0000000000040101\n"
              "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
              "0x00000000fe000000 " +
                  barEnd + " 0x0000000000040200\n");
        std::ofstream(dir / "resource2").close();
        fs::resize_file(dir / "resource2", length);
        return dir;
    }

    fs::path root_;
};

TEST_F(Release110Program, ReadsEveryFieldOfItsCardInfo) {
    const std::vector<tarsa300::CardInfo> cards = tarsa300::find_cards();
    ASSERT_EQ(cards.size(), 2u);

    EXPECT_EQ(cards[0].pci_address, "0000:03:00.0");
    EXPECT_EQ(cards[0].vendor_id, 0x11D4);
    EXPECT_EQ(cards[0].device_id, 0x1535);
    EXPECT_EQ(cards[0].window_size, 16384u);
    EXPECT_TRUE(cards[0].usable) << cards[0].reason;
    EXPECT_EQ(cards[0].reason, "");
    EXPECT_EQ(cards[0].driver, "");
    EXPECT_FALSE(cards[0].held_by.has_value());

    EXPECT_EQ(cards[1].pci_address, "0000:04:00.0");
    EXPECT_EQ(cards[1].device_id, 0x1536);
    EXPECT_EQ(cards[1].window_size, 4096u);
    EXPECT_FALSE(cards[1].usable);
    EXPECT_EQ(cards[1].reason, "no memory BAR of 16 KB or more");
    EXPECT_EQ(cards[1].driver, "uio_pci_generic");
    EXPECT_FALSE(cards[1].held_by.has_value());
}

}  // namespace
