// The main of the test executables that host GTK and WebKitGTK windows in their own process:
// GTK first, then GoogleTest (which takes its own options from what GTK leaves).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/PosixSystem.h"

int main(int argc, char** argv) {
  platform::SetCommandLine(argc, argv);  // a packed test executable reads its blocks as the program does
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
