#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/config.hpp"
#include "test_support.hpp"

namespace {

// The version comes from CMake's project(); the npm package of the tests must name the same one.
TEST(Identity, PackageJsonCarriesTheBuildsVersion) {
    auto package = nlohmann::json::parse(tarsel::test::read_bytes(TARSEL_PACKAGE_JSON), nullptr, false);
    ASSERT_TRUE(package.is_object()) << TARSEL_PACKAGE_JSON;
    EXPECT_EQ(package.value("version", ""), tarsel::app::kVersion);
    EXPECT_TRUE(tarsel::app::kWindowTitle.starts_with(tarsel::app::kProductName));
}

}  // namespace
