/*
 * Checks that the tray notice is given when there is no tray host and is then remembered in the
 * settings file, by looking at both the answer of take_tray_notice() and the file on disk.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "core/windows/tray_notice.h"
#include "support/temp_dir.h"

namespace vornel {
namespace {

TEST(TrayNotice, WithoutATrayHostItIsSaidOnceAndRemembered) {
    test::TempDir dir;
    // Nothing in this test creates `data` itself, so the folder must come into being on the way to
    // storing the flag.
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
    EXPECT_FALSE(std::filesystem::exists(settings));
}

TEST(TrayNotice, OtherSettingsStayAndADamagedFileIsReplaced) {
    struct Case {
        const char* name;
        const char* before;
        const char* kept_key;  // nullptr: nothing to keep
    };
    // A stored false counts as not yet said, so the notice is due in all three cases. The other
    // two texts hold no object whose keys could be kept.
    const Case cases[] = {
        {"other keys", R"({"theme": "dark", "trayNoticeShown": false})", "theme"},
        {"not json", "{{{", nullptr},
        {"not an object", "[1, 2]", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto settings = settings_file(dir.path());
        test::write_file(settings, c.before);
        EXPECT_TRUE(take_tray_notice(settings, TrayHost::Absent).has_value());
        const Json after = parse_json(test::read_file(settings)).value();
        EXPECT_EQ(after["trayNoticeShown"], true);
        if (c.kept_key) {
            EXPECT_EQ(after[c.kept_key], "dark");
        }
        // The second answer shows that the rewritten file can be read back, even where the old
        // content was damaged.
        EXPECT_EQ(take_tray_notice(settings, TrayHost::Absent), std::nullopt);
    }
}

TEST(TrayNotice, AnUnwritableFolderStillGivesTheNotice) {
    test::TempDir dir;
    // A plain file where the data folder should be: the settings cannot be written.
    test::write_file(dir / "data", "");
    const auto settings = settings_file(dir / "data");
    EXPECT_TRUE(take_tray_notice(settings, TrayHost::Absent).has_value());
    // The first call could not store the flag, so the notice comes again: a failed write costs a
    // repeat, not a lost notice.
    EXPECT_TRUE(take_tray_notice(settings, TrayHost::Absent).has_value());
}

}  // namespace
}  // namespace vornel
