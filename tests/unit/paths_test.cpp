/*
 * Checks how the program picks its files and folders: where helper programs are looked for, which
 * candidate wins, and where projects and configuration live. The lookup tests compare pure path
 * lists first, then run the selection against real files in a temporary folder. The folder tests
 * override environment variables inside narrow scopes, so each case sees only its own settings.
 * Those variables and the working folder belong to the whole process, so cases that change them
 * depend on being run one after another.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "base/paths.h"
#include "support/temp_dir.h"

namespace vornel {
namespace {

TEST(Paths, SidecarCandidatesComeInTheirOrder) {
    const auto list = sidecar_candidates_for("/opt/pkg/target/debug/vornel", "vornel-ffmpeg");
    // A fatal check, because the indexing below would read past the end of a shorter list.
    ASSERT_GE(list.size(), 6u);
    EXPECT_EQ(list[0], "/opt/pkg/target/debug/vornel-ffmpeg");
    EXPECT_EQ(list[1], "/opt/pkg/target/debug/vornel-ffmpeg-x86_64-unknown-linux-gnu");
    // The libexec folder is a sibling of the executable's folder: debug is replaced by libexec
    // under /opt/pkg/target.
    EXPECT_EQ(list[2], "/opt/pkg/target/libexec/vornel/vornel-ffmpeg");
    EXPECT_EQ(list[3], "/opt/pkg/binaries/vornel-ffmpeg");
    EXPECT_EQ(list[4], "/opt/pkg/binaries/vornel-ffmpeg-x86_64-unknown-linux-gnu");
    EXPECT_EQ(list.back().filename(), "vornel-ffmpeg-x86_64-unknown-linux-gnu");
    EXPECT_EQ(list.back().parent_path().filename(), "binaries");

    // An executable at the top has no grandparent folder: only the folder's own candidates.
    const auto shallow = sidecar_candidates_for("/vornel", "vornel-ffmpeg");
    EXPECT_EQ(shallow[0], "/vornel-ffmpeg");
    // The parent of the root is the root itself, so the sibling libexec folder still resolves to a
    // valid path here.
    EXPECT_EQ(shallow[2], "/libexec/vornel/vornel-ffmpeg");
    EXPECT_EQ(shallow.size(), 4u);
}

TEST(Paths, ToolResolutionTakesTheFirstRegularFileEvenIfNotExecutable) {
    test::TempDir dir;
    fs::create_directories(dir / "a" / "vornel-ffmpeg");  // a folder named like the tool is skipped
    test::write_file(dir / "b" / "vornel-ffmpeg", "not a program");
    test::write_file(dir / "c" / "vornel-ffmpeg", "later");
    // The search must pass over a missing path and a folder before reaching b, and must stop there
    // although c also qualifies.
    const std::vector<fs::path> candidates{dir / "missing" / "vornel-ffmpeg", dir / "a" / "vornel-ffmpeg",
                                           dir / "b" / "vornel-ffmpeg", dir / "c" / "vornel-ffmpeg"};
    EXPECT_EQ(first_regular_file(candidates, "ffmpeg"), dir / "b" / "vornel-ffmpeg");
    EXPECT_EQ(first_regular_file({dir / "a" / "vornel-ffmpeg"}, "ffmpeg"), "ffmpeg");
    // Nothing shipped beside the test binary: the plain name goes through the search path.
    EXPECT_EQ(resolve_tool("vornel-no-such-tool", "ffmpeg"), "ffmpeg");
}

TEST(Paths, ProjectsRootFollowsXdgThenHomeThenCurrentFolder) {
    test::TempDir dir;
    {
        test::ScopedEnv xdg("XDG_DATA_HOME", (dir / "xdg").c_str());
        const fs::path root = projects_root();
        EXPECT_EQ(root, dir / "xdg" / "app.vornel.Vornel" / "projects");
        EXPECT_TRUE(fs::is_directory(root));
    }
    {
        // A relative value counts as unusable, so the lookup moves on to HOME.
        test::ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
        test::ScopedEnv home("HOME", (dir / "home").c_str());
        EXPECT_EQ(projects_root(), dir / "home" / ".local/share/app.vornel.Vornel/projects");
    }
    {
        test::ScopedEnv xdg("XDG_DATA_HOME", nullptr);
        test::ScopedEnv home("HOME", nullptr);
        // Saved so later tests start from the original folder; the checks in between are
        // non-fatal, so a failure still reaches the restore.
        const fs::path before = fs::current_path();
        fs::current_path(dir.path());
        // The result stays relative, so it is only meaningful while the working folder is
        // unchanged.
        EXPECT_EQ(projects_root(), "projects");
        EXPECT_TRUE(fs::is_directory(dir / "projects"));
        fs::current_path(before);
    }
}

TEST(Paths, ConfigFolderFollowsXdgThenHome) {
    const struct {
        // Null means the variable is unset, which is a separate case from an empty string.
        const char* xdg;
        const char* home;
        std::optional<fs::path> expected;
    } cases[] = {
        {"/cfg", "/home/u", fs::path("/cfg/vornel")},
        {"relative/ignored", "/home/u", fs::path("/home/u/.config/vornel")},
        {"", "/home/u", fs::path("/home/u/.config/vornel")},
        {nullptr, "/home/u", fs::path("/home/u/.config/vornel")},
        {nullptr, nullptr, std::nullopt},
        {"relative", "", std::nullopt},
    };
    for (const auto& c : cases) {
        test::ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        test::ScopedEnv home("HOME", c.home);
        EXPECT_EQ(app_config_dir(), c.expected) << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
    }
}

}  // namespace
}  // namespace vornel
