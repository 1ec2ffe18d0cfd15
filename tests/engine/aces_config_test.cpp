// test-labels: tools
// The shipped colour configuration works with the real OpenColorIO tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace velk {
namespace {

namespace fs = std::filesystem;
using velk::testing::kAcesConfig;
using velk::testing::quote;
using velk::testing::read_file;
using velk::testing::sh;
using velk::testing::TempFolder;

// The exit status alone does not settle it: the output must also say "passed" and list six colour
// space names that other code and tests rely on.
TEST(AcesConfig, OciocheckPasses) {
  VELK_REQUIRE_TOOL("ociocheck");
  TempFolder tmp;
  const fs::path log = tmp / "ociocheck.txt";
  EXPECT_EQ(sh("ociocheck --iconfig " + quote(kAcesConfig) + " >" + quote(log) + " 2>&1"), 0)
      << read_file(log);
  const std::string out = read_file(log);
  EXPECT_NE(out.find("passed"), std::string::npos) << out;
  for (const char* space : {"ACES - ACES2065-1", "ACES - ACEScg", "Output - Rec.709",
                            "Output - sRGB", "Utility - Linear - sRGB", "Utility - Raw"}) {
    // The newlines on both sides make the name match a whole line, so "Utility - Raw" is not found
    // inside a longer name or a sentence.
    EXPECT_NE(out.find(std::string("\n") + space + "\n"), std::string::npos) << space;
  }
}

// The average of the first channel printed by oiiotool --printstats; -1
// when there is none.
double average_of(const fs::path& image, const fs::path& log) {
  const std::vector<double> averages = velk::testing::oiiotool_averages(image, log);
  // -1 is far outside the tolerance of every expected value, so an image without statistics fails
  // the comparison below instead of reading the front of an empty vector.
  return averages.empty() ? -1 : averages.front();
}

TEST(AcesConfig, OiiotoolConvertsThroughIt) {
  VELK_REQUIRE_TOOL("oiiotool");
  TempFolder tmp;
  const fs::path grey = tmp / "grey.exr";
  const fs::path log = tmp / "log.txt";
  ASSERT_EQ(sh("oiiotool --pattern constant:color=0.18,0.18,0.18 4x4 3 -d float -o " + quote(grey) +
               " >" + quote(log) + " 2>&1"),
            0)
      << read_file(log);
  struct Case {
    const char* from;
    const char* to;
    double want;
  };
  // The last two rows expect no change: equal channels stay equal between the two linear spaces,
  // and Raw leaves the numbers alone.
  for (const Case& c : {Case{"ACES - ACEScg", "Output - sRGB", 0.356},
                        Case{"ACES - ACEScg", "Output - Rec.709", 0.3895},
                        Case{"Utility - Linear - sRGB", "ACES - ACEScg", 0.18},
                        Case{"ACES - ACEScg", "Utility - Raw", 0.18}}) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    const fs::path out = tmp / "out.exr";
    // Each case overwrites the same out.exr, so the exit status has to be asserted: after a failed
    // conversion the image of the previous case would be measured.
    ASSERT_EQ(
        sh("OCIO=" + quote(kAcesConfig) + " oiiotool " + quote(grey) + " --colorconvert " +
           quote(c.from) + " " + quote(c.to) + " -o " + quote(out) + " >" + quote(log) + " 2>&1"),
        0)
        << read_file(log);
    EXPECT_NEAR(average_of(out, log), c.want, 0.002) << read_file(log);
  }
}

}  // namespace
}  // namespace velk
