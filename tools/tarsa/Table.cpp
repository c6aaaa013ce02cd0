/*
 * Lays out a text table in two passes over the stored rows. Render first measures the columns and
 * decides which hold numbers, then writes the header and rows with those widths. The header fixes
 * the number of columns: extra cells in a row are dropped and absent ones print as blanks.
 */
#include "Table.h"

#include <algorithm>
#include <cctype>

namespace tarsa::tool {

namespace {

bool Numeric(const std::string& cell) {
    // Decimal numbers only ("12", "-3", "0.5"); hex and ranges keep the left edge.
    size_t at = !cell.empty() && cell[0] == '-' ? 1 : 0;
    // Asking for a digit at the end rejects the empty cell, "-" and "5.", while ".5" passes.
    // "1.2.3" fails later on its two dots.
    if (at >= cell.size() || !std::isdigit(static_cast<unsigned char>(cell.back()))) return false;
    int dots = 0;
    for (size_t i = at; i < cell.size(); ++i) {
        if (cell[i] == '.') {
            ++dots;
        } else if (!std::isdigit(static_cast<unsigned char>(cell[i]))) {
            return false;
        }
    }
    return dots <= 1;
}

}  // namespace

std::string Table::Render() const {
    std::vector<size_t> width(header_.size(), 0);
    auto measure = [&](const std::vector<std::string>& cells) {
        for (size_t i = 0; i < cells.size() && i < width.size(); ++i)
            width[i] = std::max(width[i], cells[i].size());
    };
    measure(header_);
    for (const auto& row : rows_) measure(row);
    // A column of decimal numbers (empty cells aside) is aligned on the right.
    std::vector<bool> right(header_.size(), true);
    for (const auto& row : rows_)
        for (size_t i = 0; i < row.size() && i < right.size(); ++i)
            if (!row[i].empty() && !Numeric(row[i])) right[i] = false;
    std::string out;
    auto line = [&](const std::vector<std::string>& cells, bool header) {
        std::string text;
        for (size_t i = 0; i < width.size(); ++i) {
            const std::string cell = i < cells.size() ? cells[i] : "";
            // The size is unsigned, so min keeps the subtraction from wrapping below zero.
            const std::string pad(width[i] - std::min(width[i], cell.size()), ' ');
            const bool last = i + 1 == width.size();
            // The header stays on the left even above right-aligned numbers. In a column 5 wide,
            // "12" gets three spaces before it.
            if (!header && right[i])
                text += pad + cell;
            else
                text += cell + (last ? "" : pad);
            if (!last) text += "  ";
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out += text + "\n";
    };
    line(header_, true);
    for (const auto& row : rows_) line(row, false);
    return out;
}

}  // namespace tarsa::tool
