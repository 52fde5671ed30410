// Every program answers --version with its name and the version CMake gave it, without a
// display and without doing anything else.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "generated/Version.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

struct Program {
  const char* name;
  std::string path;
};

TEST(VersionTest, EveryProgramPrintsItsNameAndVersionWithoutADisplay) {
  const Program programs[] = {
      {"veilmark", VEILMARK_EXE},
      {"veilmark-cli", VEILMARK_CLI},
      {"veilmark-upload", VEILMARK_UPLOAD},
  };
  // "1.0.0", then the commit when built from a checkout: "1.0.0 (git 0123456789ab)".
  const std::regex shape(std::string(veilmark::kVersion) + R"(( \(git [0-9a-f]{7,40}(-dirty)?\))?)");
  EXPECT_EQ(veilmark::kVersion, std::string(PROJECT_VERSION)) << "the version comes from project()";
  for (const auto& program : programs) {
    SCOPED_TRACE(program.name);
    TempDir tmp;  // the window unpacks its page here when it starts; --version must not start it
    const std::string out = Capture("cd " + tmp.path() + " && env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR=" +
                                    tmp.path() + " timeout 20 " + program.path + " --version; echo \"#$?\"");
    const auto hash = out.rfind('#');
    ASSERT_NE(hash, std::string::npos);
    EXPECT_EQ(out.substr(hash + 1), "0") << out;
    EXPECT_EQ(out.substr(0, hash), program.name + std::string(" ") + veilmark::kVersionText + "\n");
    EXPECT_TRUE(std::regex_match(std::string(veilmark::kVersionText), shape)) << veilmark::kVersionText;
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "--version did more than print";
  }
}

}  // namespace
