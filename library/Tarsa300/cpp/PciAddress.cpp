// PCI addresses as lspci and sysfs write them: the one reader of them, for the C++ open
// and for the programs that take an address from their users.
#include <cctype>

#include "Tarsa300.hpp"

namespace tarsa300 {
namespace {

// A field of 1..maxDigits hexadecimal digits at the front of `text`, taken off it.
bool TakeHex(std::string_view& text, std::size_t maxDigits, unsigned& value) {
    std::size_t n = 0;
    value = 0;
    while (n < text.size() && n < maxDigits &&
           std::isxdigit(static_cast<unsigned char>(text[n])) != 0) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[n])));
        value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
        ++n;
    }
    text.remove_prefix(n);
    return n > 0;
}

bool TakeChar(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

std::optional<PciAddress> parse_pci_address(std::string_view text) noexcept {
    // The domain is there when the text has two colons.
    const bool withDomain = text.find(':') != text.rfind(':');
    unsigned domain = 0, bus = 0, device = 0, function = 0;
    if (withDomain && !(TakeHex(text, 4, domain) && TakeChar(text, ':'))) return std::nullopt;
    if (!(TakeHex(text, 2, bus) && TakeChar(text, ':') && TakeHex(text, 2, device) &&
          TakeChar(text, '.') && TakeHex(text, 1, function) && text.empty()))
        return std::nullopt;
    if (device > 0x1F || function > 7) return std::nullopt;
    return PciAddress{static_cast<std::uint16_t>(domain), static_cast<std::uint8_t>(bus),
                      static_cast<std::uint8_t>(device), static_cast<std::uint8_t>(function)};
}

}  // namespace tarsa300
