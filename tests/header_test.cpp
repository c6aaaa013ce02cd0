// The public header as users include it.
#include <gtest/gtest.h>

#include <string>

#include "Tarsa300.h"

#ifdef TARSA300_STATIC_ASSERT
#error "the header's static-assert helper must not leak into the includer"
#endif

// Joins the three numeric macros with dots, so 1, 2 and 3 would give "1.2.3";
// TARSA_PROJECT_VERSION must be a string of exactly that form.
TEST(PublicHeader, VersionMacrosFollowTheProjectVersion) {
    const std::string version = std::to_string(TARSA300_VERSION_MAJOR) + "." +
                                std::to_string(TARSA300_VERSION_MINOR) + "." +
                                std::to_string(TARSA300_VERSION_PATCH);
    EXPECT_EQ(version, TARSA_PROJECT_VERSION);
}
