/*
 * Tests the one-time tray notice against real files in a fresh temporary folder per scenario.
 * take_tray_notice gets a settings path and whether a tray host exists, and returns the text to
 * show or nullopt. Its memory is the trayNoticeShown flag in the settings file, so most tests call
 * it, inspect the disk, then call again to see whether the flag held. The later tests cover
 * settings that are damaged or cannot be written, where the notice must still come out.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/json.h"
#include "core/windows/tray_notice.h"
#include "support/temp_dir.h"

namespace vornel {
namespace {

namespace fs = std::filesystem;

TEST(TrayNotice, WithoutATrayHostItIsSaidOnceAndRemembered) {
    test::TempDir dir;
    // Nothing here creates the data folder, so the first call has to make it for the flag to be
    // stored.
    const auto settings = settings_file(dir / "data");
    EXPECT_EQ(take_tray_notice(settings, TrayHost::Absent), std::string(kTrayNotice));
    EXPECT_EQ(take_tray_notice(settings, TrayHost::Absent), std::nullopt);
    // A later start reads the file, not this process's memory.
    EXPECT_EQ(parse_json(test::read_file(settings)).value()["trayNoticeShown"], true);
}

TEST(TrayNotice, WithATrayHostItIsNeverSaidNorWritten) {
    test::TempDir dir;
    const auto settings = settings_file(dir.path());
    EXPECT_EQ(take_tray_notice(settings, TrayHost::Present), std::nullopt);
    // Checking the return value alone would miss a flag written too early, which would silence the
    // notice on a later start without a tray host.
    EXPECT_FALSE(std::filesystem::exists(settings));
}

TEST(TrayNotice, OtherSettingsStay) {
    test::TempDir dir;
    const auto settings = settings_file(dir.path());
    // The flag is present but false, which must count as not yet shown.
    test::write_file(settings, R"({"theme": "dark", "trayNoticeShown": false})");
    EXPECT_TRUE(take_tray_notice(settings, TrayHost::Absent).has_value());
    const Json after = parse_json(test::read_file(settings)).value();
    EXPECT_EQ(after["trayNoticeShown"], true);
    EXPECT_EQ(after["theme"], "dark");
    EXPECT_EQ(take_tray_notice(settings, TrayHost::Absent), std::nullopt);
}

// A file the program cannot use may still be the user's: it is kept under another name, never
// overwritten, and the next start finds the new file good.
TEST(TrayNotice, ADamagedFileIsKeptAsideAndANewOneWritten) {
    // make gets a path where nothing exists yet and puts the unusable thing there; the name labels
    // failures through SCOPED_TRACE.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"not json", [](const fs::path& p) { test::write_file(p, "{{{"); }},
        {"not an object", [](const fs::path& p) { test::write_file(p, "[1, 2]"); }},
        {"nested too deep", [](const fs::path& p) { test::write_file(p, std::string(5000, '[')); }},
        // Sparse: 200 MB on paper, no disk; read as far as its size and refused.
        {"200 MB", [](const fs::path& p) {
             test::write_file(p, R"({"theme": "dark"})");
             fs::resize_file(p, 200'000'000);
         }},
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto settings = settings_file(dir.path());
        c.make(settings);
        const auto kept = dir / "settings.json.damaged";
        // Taken before the call, which moves the file away. The 200 MB file and the folder give
        // false, so their content is never loaded for comparison.
        const bool small = fs::is_regular_file(settings) && fs::file_size(settings) < 65536;
        const auto before = small ? test::read_file(settings) : std::string();
        const auto size = fs::is_regular_file(settings) ? fs::file_size(settings) : 0;
        EXPECT_TRUE(take_tray_notice(settings, TrayHost::Absent).has_value());
        // Fatal, unlike the other checks, because the reads below need the kept copy.
        ASSERT_TRUE(fs::exists(kept));
        if (small) EXPECT_EQ(test::read_file(kept), before);
        if (fs::is_regular_file(kept)) EXPECT_EQ(fs::file_size(kept), size);
        EXPECT_EQ(parse_json(test::read_file(settings)).value()["trayNoticeShown"], true);
        EXPECT_EQ(take_tray_notice(settings, TrayHost::Absent), std::nullopt);
    }
}

TEST(TrayNotice, AnEarlierKeptCopyIsNeverOverwritten) {
    test::TempDir dir;
    const auto settings = settings_file(dir.path());
    test::write_file(dir / "settings.json.damaged", "first");
    test::write_file(settings, "second");
    EXPECT_TRUE(take_tray_notice(settings, TrayHost::Absent).has_value());
    EXPECT_EQ(test::read_file(dir / "settings.json.damaged"), "first");
    // The bare name counts as the first copy, so numbering starts at 2.
    EXPECT_EQ(test::read_file(dir / "settings.json.damaged-2"), "second");
}

TEST(TrayNotice, ADamagedFileThatCannotBeKeptAsideIsLeftAsItIs) {
    test::TempDir dir;
    const auto settings = settings_file(dir.path());
    test::write_file(settings, "damaged");
    // Takes the bare name and -2 through -100, leaving no name to move the damaged file to.
    for (int n = 1; n <= 100; ++n)
        test::write_file(dir / (n == 1 ? "settings.json.damaged" : "settings.json.damaged-" + std::to_string(n)), "");
    EXPECT_TRUE(take_tray_notice(settings, TrayHost::Absent).has_value());
    EXPECT_EQ(test::read_file(settings), "damaged");
    // Unremembered, so said again.
    EXPECT_TRUE(take_tray_notice(settings, TrayHost::Absent).has_value());
}

TEST(TrayNotice, AnUnwritableFolderStillGivesTheNotice) {
    test::TempDir dir;
    // A plain file where the data folder should be: the settings cannot be written.
    test::write_file(dir / "data", "");
    const auto settings = settings_file(dir / "data");
    EXPECT_TRUE(take_tray_notice(settings, TrayHost::Absent).has_value());
    // The flag could not be stored, so the second call repeats the notice.
    EXPECT_TRUE(take_tray_notice(settings, TrayHost::Absent).has_value());
}

}  // namespace
}  // namespace vornel
