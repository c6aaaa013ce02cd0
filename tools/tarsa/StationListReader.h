// The tool's own reading of a station list file, with line numbers, following the
// library's reader to the letter: lines are read in pieces of at most 255 characters,
// the first section of a name wins, any line with "[" ends a section, a line without
// "=" is passed over, numbers are base 10 before base 16.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarsa::tool {

struct ListValue {
    std::string text;
    int line = 0;
};

class StationListReader {
  public:
    // False when the file cannot be read.
    bool Read(const std::string& path);
    std::optional<ListValue> Find(const std::string& section, const std::string& key) const;
    // Line of the first section line of that name; 0 when there is none.
    int SectionLine(const std::string& section) const;
    // Every section line: name and line, in file order.
    std::vector<ListValue> Sections() const;

    // The library's number reading: the whole text in base 10, else in base 16.
    static std::optional<int32_t> Integer(const std::string& text);

  private:
    struct Piece {
        std::string text;
        int line;
    };
    std::optional<std::string> SectionName(const Piece& piece) const;
    std::vector<Piece> pieces_;
};

}  // namespace tarsa::tool
