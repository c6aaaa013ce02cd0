// Aligned text tables for people: a header line and rows, columns padded to their
// widest cell; numbers right-aligned.
#pragma once

#include <string>
#include <vector>

namespace tarsa::tool {

class Table {
  public:
    explicit Table(std::vector<std::string> header) : header_(std::move(header)) {}
    void Row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
    bool empty() const { return rows_.empty(); }
    std::string Render() const;

  private:
    std::vector<std::string> header_;
    std::vector<std::vector<std::string>> rows_;
};

}  // namespace tarsa::tool
