// The library's result codes as a std::error_category, worded by the same table as
// tarsa300_result_text.
#include <string>
#include <system_error>

#include "Tarsa300.hpp"

namespace tarsa300 {

namespace {

class ResultCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "tarsa300"; }
    std::string message(int code) const override {
        const char* name = tarsa300_result_name(code);
        const std::string text = tarsa300_result_text(code);
        return name ? text + " (" + name + ")" : text + " (" + std::to_string(code) + ")";
    }
};

}  // namespace

const std::error_category& result_category() noexcept {
    static const ResultCategory category;
    return category;
}

}  // namespace tarsa300
