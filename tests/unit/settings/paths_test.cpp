/*
 * Checks that the running program's folder is found, and which error comes back when a path cannot
 * be read or names no folder.
 */
#include "settings/paths.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

TEST(ExeDir, IsTheFolderOfTheRunningExecutable) {
    const auto folder = app::exe_dir();
    ASSERT_TRUE(folder) << folder.error().to_string();
    EXPECT_TRUE(std::filesystem::exists(*folder / "paths_test"));
}

TEST(ExeDir, AnUnreadablePathIsAnIoErrorWithTheSystemsTextAndNoFolderAConfigError) {
    TempDir folder;
    const auto unreadable = app::exe_dir_from(folder / "missing");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind(), AppError::Kind::Io);
    EXPECT_EQ(unreadable.error().message(), "No such file or directory");

    // The link's target has no folder part, so reading it works and the failure comes from taking
    // the folder.
    std::filesystem::create_symlink("velmora", folder / "bare");
    const auto bare = app::exe_dir_from(folder / "bare");
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().kind(), AppError::Kind::Config);
    EXPECT_EQ(bare.error().message(), "无法获取可执行文件目录");
}
