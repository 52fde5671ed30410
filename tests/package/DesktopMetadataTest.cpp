// The desktop entry and the AppStream description pass the tools software centres and desktops
// check them with, and the description's release is this build's version.
#include <gtest/gtest.h>

#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace {

TEST(DesktopMetadataTest, DesktopEntryAndAppStreamDescriptionValidate) {
  const std::string entry = Capture("desktop-file-validate '" DESKTOP_ENTRY "' 2>&1; echo \"#$?\"");
  EXPECT_EQ(entry.substr(entry.rfind('#')), "#0") << entry;
  EXPECT_EQ(entry.find("error:"), std::string::npos) << entry;

  const std::string metainfo = Capture("appstreamcli validate --no-net --no-color '" METAINFO "' 2>&1; echo \"#$?\"");
  EXPECT_EQ(metainfo.substr(metainfo.rfind('#')), "#0") << metainfo;

  const std::string text = ReadFileBytes(METAINFO);
  EXPECT_NE(text.find("<release version=\"" PROJECT_VERSION "\""), std::string::npos) << "the release is not this version";
  EXPECT_NE(text.find("<launchable type=\"desktop-id\">veilmark.desktop</launchable>"), std::string::npos);
  EXPECT_NE(text.find("<content_rating type=\"oars-1.1\""), std::string::npos);
}

}  // namespace
