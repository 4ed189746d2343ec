/*
 * Checks that the last component of an executable's path gives way to "help", and that a bare name
 * without a slash gives an empty string.
 */
#include "help.h"

#include <gtest/gtest.h>

TEST(HelpFolder, IsTheFolderBesideTheExecutable) {
  EXPECT_EQ(fw::gimp::help_folder("/usr/lib/gimp/2.0/plug-ins/fenwire-gimp/fenwire-gimp"),
            "/usr/lib/gimp/2.0/plug-ins/fenwire-gimp/help");
  EXPECT_EQ(fw::gimp::help_folder("/fenwire-gimp3"), "/help");
  EXPECT_EQ(fw::gimp::help_folder("fenwire-gimp"), "");
}
