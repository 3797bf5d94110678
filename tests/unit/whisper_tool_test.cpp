#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/captions/whisper_tool.h"
#include "support/temp_dir.h"

namespace vornel {
namespace {

// The search's places, each a folder of the test's own that may or may not hold a tool.
class WhisperLookup : public ::testing::Test {
protected:
    fs::path tool(const std::string& folder, const std::string& name = kWhisperToolName) {
        const fs::path path = m_dir / folder / name;
        test::write_file(path, "#!/bin/sh\n");
        return path;
    }
    fs::path folder(const std::string& name) {
        fs::create_directories(m_dir / name);
        return m_dir / name;
    }
    test::TempDir m_dir;
};

TEST_F(WhisperLookup, TakesTheFirstPlaceInOrder) {
    const fs::path sidecar = tool("exe", kWhisperSidecar);
    const fs::path in_folder = tool("whisper");
    const fs::path on_path = tool("bin");
    const std::string path_var = (m_dir / "empty").string() + "::" + (m_dir / "bin").string();
    // The sidecar wins over everything; a missing first candidate is skipped.
    EXPECT_EQ(find_whisper_cli_in({{m_dir / "exe" / "missing", sidecar}, in_folder.parent_path().string(), path_var}), sidecar);
    // WHISPER_CPP_PATH as a folder holding the tool, or the tool itself.
    EXPECT_EQ(find_whisper_cli_in({{}, in_folder.parent_path().string(), path_var}), in_folder);
    EXPECT_EQ(find_whisper_cli_in({{}, on_path.string(), std::nullopt}), on_path);
    // A missing WHISPER_CPP_PATH goes on with PATH.
    EXPECT_EQ(find_whisper_cli_in({{}, (m_dir / "gone").string(), path_var}), on_path);
}

TEST_F(WhisperLookup, SkipsFoldersNamedLikeTheToolAndFollowsLinks) {
    fs::create_directories(folder("exe") / kWhisperSidecar);  // a folder in the sidecar's place
    fs::create_directories(folder("a") / kWhisperToolName);
    const fs::path real = tool("real", "whisper-build");
    fs::create_directories(m_dir / "b");
    fs::create_symlink(real, m_dir / "b" / kWhisperToolName);
    const auto found = find_whisper_cli_in(
        {{m_dir / "exe" / kWhisperSidecar}, std::nullopt, (m_dir / "a").string() + ":" + (m_dir / "b").string()});
    EXPECT_EQ(found, m_dir / "b" / kWhisperToolName);
    // Nothing anywhere (assuming no whisper-cli in /usr/local/bin on a test machine).
    if (!fs::exists("/usr/local/bin/whisper-cli") && !fs::exists("/opt/homebrew/bin/whisper-cli")) {
        EXPECT_EQ(find_whisper_cli_in({{}, std::nullopt, (m_dir / "a").string()}), std::nullopt);
    }
}

}  // namespace
}  // namespace vornel
