/*
 * Checks the recordings library against real folders: listing, renaming, deleting, saving a copy
 * of a video, showing it in the file manager and handing a project to the library page. The tests
 * call the library functions directly with a projects root in a temporary folder, and look at the
 * disk afterwards as well as at the answer. Later fixtures build on the first one: LibraryOpenTest
 * adds fake windows and records the events sent, and LibraryCommandTest adds a dispatcher and goes
 * through the commands by name. Refusals are compared by their exact text, which also shows the
 * order of the checks.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "core/app.h"
#include "core/bridge/command_table.h"
#include "core/bridge/dispatcher.h"
#include "base/file_io.h"
#include "core/projects/file_names.h"
#include "core/projects/library.h"
#include "core/projects/library_commands.h"
#include "core/projects/open_handoff.h"
#include "core/projects/project_video.h"
#include "base/paths.h"
#include "platform/headless.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace vornel {
namespace {

using test::names_in;
using test::read_file;
using test::write_file;

const std::string kInsideLibrary = "请选择媒体库之外的位置，避免覆盖原始录制";
const std::string kInvalidName = "请选择有效的 MP4 文件名";
const std::string kNoFolder = "另存为文件夹不存在";
const std::string kNotAFile = "所选位置不是视频文件，请更换文件名";

// Builds the expected text through the same io_error_text, so the tests do not depend on how the
// system words an error.
std::string errno_text(int err) { return io_error_text(std::error_code(err, std::generic_category())); }

// Bytes that differ from position to position and do not fill whole copy chunks.
std::string sample_video_bytes() {
    std::string bytes(3 * 8192 + 1234, '\0');
    // The pattern repeats after 1792 bytes, and 8192 is no multiple of that, so a chunk of 8192
    // bytes that is lost, doubled or out of place changes the content. Byte 7, for example, is 917
    // + 1 = 918, which leaves 150 in its low eight bits.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return bytes;
}

// A projects root in a temporary folder, with hand-made project folders.
class LibraryTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    // Both paths are built from tmp, so tmp has to be declared before them.
    fs::path root = tmp / "projects";
    fs::path outside = tmp / "outside";

    void SetUp() override {
        fs::create_directories(root);
        fs::create_directories(outside);
    }

    static ProjectManifest manifest(const std::string& id, const std::string& title, const std::string& created_at) {
        ProjectManifest m;
        m.id = id;
        m.title = title;
        m.created_at = created_at;
        // By position: rate, width, height, seconds, frames encoded, frames dropped and three
        // flags. The summary test finds the size and the 10 seconds again.
        m.capture = CaptureInfo{30, 1280, 720, 10.0, 300, 2, true, false, true};
        return m;
    }

    // A project folder named `folder` whose manifest carries `id`; with a screen video unless told.
    fs::path make_project(const std::string& folder, const std::string& title = "录制 2025-03-07 14:05",
                          const std::string& created_at = "2025-03-07T14:05:00+08:00",
                          std::optional<std::string> id = std::nullopt) {
        // The folder's name and the manifest's id agree unless a test gives an id, which shows
        // which of the two the library goes by.
        const fs::path dir = root / folder;
        fs::create_directories(dir);
        EXPECT_TRUE(write_manifest(dir / "project.json", manifest(id.value_or(folder), title, created_at)));
        write_file(dir / "screen.mp4", sample_video_bytes());
        return dir;
    }

    std::vector<std::string> listed_ids() {
        std::vector<std::string> ids;
        for (const auto& m : list_project_manifests(root)) ids.push_back(m.id);
        return ids;
    }
};

// ---- listing ----------------------------------------------------------------------------------

TEST_F(LibraryTest, ListingOfAMissingOrEmptyRootIsEmpty) {
    EXPECT_EQ(to_compact_json(list_projects_json(root)), "[]");
    // A root that was never made counts as a library without recordings and not as an error.
    EXPECT_EQ(to_compact_json(list_projects_json(tmp / "no-such-root")), "[]");
}

TEST_F(LibraryTest, ListingSkipsWhatIsNotAProjectAndSortsNewestFirst) {
    make_project("p-old", "old", "2025-01-01T09:00:00+08:00");
    // The text .5 sorts after the whole second because the dot is a greater byte than the plus
    // sign that stands there in p-mid.
    make_project("p-new", "new", "2025-03-07T14:05:00.5+08:00");
    make_project("p-mid", "mid", "2025-03-07T14:05:00+08:00");
    // Compared as raw bytes: a non-ASCII text is greater than any date.
    make_project("p-odd", "odd", "é");

    fs::create_directories(root / "no-manifest");
    write_file(root / "broken" / "project.json", "{ not json");
    // Only the title is missing here. Its date of 2030 would put it before the other dated
    // projects if it were listed by mistake.
    write_file(root / "no-title" / "project.json",
               R"({"schemaVersion":1,"id":"no-title","createdAt":"2030-01-01T00:00:00Z","capture":{"fps":30,"width":1,"height":1,"durationSecs":1,"framesEncoded":30,"framesDropped":0,"hasCursorTrack":false}})");
    fs::create_directories(root / "manifest-is-folder" / "project.json");
    write_file(root / "stray-file", "x");
    // A link to a project folder kept elsewhere is followed.
    const fs::path elsewhere = tmp / "elsewhere";
    fs::create_directories(elsewhere);
    ASSERT_TRUE(write_manifest(elsewhere / "project.json", manifest("linked", "linked", "2025-02-01T00:00:00+08:00")));
    fs::create_directory_symlink(elsewhere, root / "linked");
    fs::create_directory_symlink(tmp / "dangling", root / "dangling");

    // The two links part ways: the one with a manifest behind it takes its place by date, and the
    // dangling one is passed over without spoiling the list.
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"p-odd", "p-new", "p-mid", "linked", "p-old"}));
}

TEST_F(LibraryTest, AFifoOrAFolderInPlaceOfTheManifestIsSkippedWithoutWaiting) {
    make_project("good");
    fs::create_directories(root / "fifo");
    // Opening a fifo to read normally waits until someone opens it to write. Nobody does here, so
    // a listing that opened it that way would hang.
    ASSERT_EQ(::mkfifo((root / "fifo" / "project.json").c_str(), 0644), 0);
    fs::create_directories(root / "folder" / "project.json");
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"good"});
    EXPECT_EQ(rename_project(root, "fifo", "t").error(), "不是普通文件");
    EXPECT_EQ(rename_project(root, "folder", "t").error(), "不是普通文件");
}

TEST_F(LibraryTest, ConcurrentRenamesLeaveAWholeManifest) {
    make_project("p");
    std::vector<std::thread> renamers;
    for (int t = 0; t < 2; ++t) {
        // Each thread renames the same project 200 times. With a shared temporary file and no
        // lock, one could move the other's half-written text into place.
        renamers.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i) (void)rename_project(root, "p", "标题 " + std::to_string(t) + "-" + std::to_string(i));
        });
    }
    for (auto& renamer : renamers) renamer.join();
    const auto manifest = read_manifest(root / "p" / "project.json");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_TRUE(manifest->title.starts_with("标题 "));
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"p"});
    // A leftover temporary file would mean that one of the 400 renames did not finish its
    // replacement.
    for (const auto& entry : fs::directory_iterator(root / "p"))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

TEST_F(LibraryTest, ARenameRacingADeleteLeavesNothingHalfDone) {
    for (int round = 0; round < 200; ++round) {
        const std::string id = "race-" + std::to_string(round);
        make_project(id);
        std::vector<std::string> rename_errors;
        // The renamer may win, lose or land in the middle of the delete, and 200 rounds give each
        // a chance. Its errors are read only after join, so the vector needs no lock.
        std::thread renamer([&] {
            for (int i = 0; i < 10; ++i) {
                const Status renamed = rename_project(root, id, "标题 " + std::to_string(i));
                if (!renamed) rename_errors.push_back(renamed.error());
            }
        });
        const Status deleted = delete_project(root, id);
        renamer.join();
        EXPECT_TRUE(deleted) << deleted.error();
        EXPECT_FALSE(fs::exists(root / id)) << "round " << round;
        // A rename that comes too late may only say that the project does not exist; a raw system
        // error would show that it had met a folder in the middle of being removed.
        for (const std::string& error : rename_errors) EXPECT_EQ(error, "项目不存在");
    }
    EXPECT_TRUE(listed_ids().empty());
    // An empty root shows more than an empty list: no late rename has made the folder again, and
    // the delete has left nothing behind under another name.
    EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(LibraryTest, ARenameWaitsForTheFoldersOtherWriter) {
    make_project("p", "old");
    // Holds the lock that a rename has to take, so the thread below cannot finish until it is
    // released.
    auto held = lock_project_folder(root / "p");
    ASSERT_TRUE(held) << held.error();
    std::atomic<bool> done = false;
    std::thread renamer([&] {
        EXPECT_TRUE(rename_project(root, "p", "new"));
        done = true;
    });
    // The wait gives the renamer time to finish if it ignores the lock. The lock has to be given
    // up before join, or the two threads would wait for each other for ever.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done) << "the rename did not wait for the lock";
    { auto released = std::move(held); }
    renamer.join();
    EXPECT_EQ(read_manifest(root / "p" / "project.json")->title, "new");
}

TEST_F(LibraryTest, ARenameThatWaitedWhileTheFolderWasTakenAwayWritesNothing) {
    make_project("p", "old");
    // The optional lets the lock be dropped by reset at a chosen moment instead of at the end of
    // the test.
    std::optional<ProjectLock> held;
    held.emplace(std::move(lock_project_folder(root / "p")).value());
    Status renamed;
    std::thread renamer([&] { renamed = rename_project(root, "p", "new"); });
    // Gives the renamer time to reach the lock. Should it start late, it finds the folder gone and
    // has to give the same answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // What a delete does while it holds the lock.
    fs::rename(root / "p", root / ".taken");
    held.reset();
    renamer.join();
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error(), "项目不存在");
    // The lock the renamer waited for belongs to a folder that now has another name. It must look
    // at the path again after getting the lock, or it would write into the folder being deleted.
    EXPECT_EQ(read_manifest(root / ".taken" / "project.json")->title, "old");
}

TEST_F(LibraryTest, NothingIsWrittenThroughALinkInThePlaceOfAProjectFolder) {
    ASSERT_TRUE(write_manifest(outside / "project.json", manifest("linked", "old", "2025-02-01T00:00:00+08:00")));
    const std::string before = read_file(outside / "project.json");
    fs::create_directory_symlink(outside, root / "linked");
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"linked"});  // still listed and readable

    // Reading through a link is allowed and writing is not: a rename here would change a file
    // outside the projects root.
    const Status renamed = rename_project(root, "linked", "new");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error(), "项目文件夹是符号链接，不能修改");
    EXPECT_EQ(read_file(outside / "project.json"), before);
    // Beyond the manifest's bytes, the folder must also hold no lock or temporary file that a
    // refused rename had made on its way.
    EXPECT_EQ(names_in(outside), std::vector<std::string>{"project.json"});
}

TEST_F(LibraryTest, ALinkPlantedAsATemporaryNameIsNeitherWrittenNorKept) {
    make_project("p", "old");
    write_file(outside / "victim", "keep");
    // A writer that opened this name as it stands would follow the link and overwrite victim, and
    // one that moved the link into place would leave a link as the manifest.
    fs::create_symlink(outside / "victim", root / "p" / "project.json.tmp");
    ASSERT_TRUE(rename_project(root, "p", "new"));
    EXPECT_EQ(read_file(outside / "victim"), "keep");
    // symlink_status looks at the entry itself. The plain status would follow a link and report a
    // regular file either way.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / "p" / "project.json")));
    EXPECT_EQ(read_manifest(root / "p" / "project.json")->title, "new");
}

TEST_F(LibraryTest, AManifestPastItsSizeLimitIsNoProject) {
    make_project("good");
    make_project("huge");
    std::string padded = read_file(root / "huge" / "project.json");
    // The spaces go in before the last character, where JSON allows them. The manifest stays
    // valid, so its size alone can be the reason for the refusal.
    padded.insert(padded.size() - 1, std::string(kMaxManifestBytes, ' '));
    write_file(root / "huge" / "project.json", padded);
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"good"});
    EXPECT_EQ(rename_project(root, "huge", "t").error(), "文件过大（超过 1 MiB）");
}

TEST_F(LibraryTest, TitlesThatAreNoTextOrHugeAreListedRepairedAndCut) {
    const auto write_titled = [&](const std::string& folder, const std::string& title_json) {
        write_file(root / folder / "project.json",
                   R"({"schemaVersion":1,"id":")" + folder + R"(","title":")" + title_json +
                       R"(","createdAt":"2025-03-07T14:05:00+08:00","capture":{"fps":30,"width":2,"height":2,)"
                       R"("durationSecs":1.0,"framesEncoded":30,"framesDropped":0,"hasCursorTrack":true}})");
    };
    // The raw string keeps the backslash, so the file holds a JSON escape for half of a surrogate
    // pair. No UTF-8 text can hold that, and the listing shows U+FFFD, the bytes EF BF BD, in its
    // place.
    write_titled("lone", R"(录制\ud800)");
    const Json listed = list_projects_json(root);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["title"], "录制\xEF\xBF\xBD");

    // Manifests of about 1 MiB, each title cut to what a rename would keep (how fast a library
    // of such listings is: bench/library_bench.py --title-bytes).
    const std::string huge(kMaxManifestBytes - 400, 'x');
    for (int i = 0; i < 10; ++i) write_titled("big-" + std::to_string(i), huge);
    const std::vector<ProjectManifest> manifests = list_project_manifests(root);
    ASSERT_EQ(manifests.size(), 11u);
    for (const ProjectManifest& m : manifests) {
        if (m.id != "lone") {
            EXPECT_EQ(m.title, std::string(kMaxTitleChars, 'x')) << m.id;
        }
    }

    // A new title of 1 MiB is cut before it is written. Kept whole, it would make a manifest past
    // the size limit, and the project would vanish from the list.
    ASSERT_TRUE(rename_project(root, "big-7", std::string(1 << 20, 'y')));
    EXPECT_EQ(read_manifest(root / "big-7" / "project.json")->title, std::string(kMaxTitleChars, 'y'));
    // A damaged title does not stop a rename, which is the way to get rid of it.
    ASSERT_TRUE(rename_project(root, "lone", "新"));
    EXPECT_EQ(read_manifest(root / "lone" / "project.json")->title, "新");
}

TEST_F(LibraryTest, ACopiedFolderNeverPassesForTheOriginal) {
    make_project("p");
    fs::copy(root / "p", root / "p 副本", fs::copy_options::recursive);
    fs::copy(root / "p", root / "p-copy", fs::copy_options::recursive);
    // Both copies still carry the id p in their manifests. The copy whose folder name can serve as
    // an id is listed under that name, and the one with a space and Chinese characters is left
    // out.
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"p", "p-copy"}));
    ASSERT_TRUE(delete_project(root, "p"));
    // Deleting by the id in the manifest could have hit the copy; going by the folder removes just
    // the one that was named.
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"p-copy"});
    EXPECT_TRUE(rename_project(root, "p-copy", "副本"));
    EXPECT_TRUE(delete_project(root, "p-copy"));
    EXPECT_TRUE(fs::exists(root / "p 副本"));  // not a project, and not touched
}

TEST_F(LibraryTest, SummaryShowsTheFolderIdAndNineMembersInOrder) {
    make_project("folder-name", "标题 \"引号\"", "2025-03-07T14:05:00+08:00", "manifest-id");
    // The whole text is compared, so the order of the members counts, and so does the form of the
    // numbers: 10 seconds are written as 10.0. The manifest's own id does not appear.
    EXPECT_EQ(to_compact_json(list_projects_json(root)),
              R"([{"id":"folder-name","title":"标题 \"引号\"","createdAt":"2025-03-07T14:05:00+08:00",)"
              R"("durationSecs":10.0,"width":1280,"height":720,"hasCursorTrack":true,"hasAudio":false,"hasCamera":true}])");
}

// The pages' type of the summary is declared by hand in the command table: it must name exactly
// the members the summary has, in their order.
TEST_F(LibraryTest, TheBridgeDeclaresTheSummaryMembersItSends) {
    make_project("p");
    const Json summary = list_projects_json(root).at(0);
    std::string declared;
    for (const auto& [member, value] : summary.items()) {
        const char* type = value.is_string() ? "string" : value.is_boolean() ? "boolean" : "number";
        // Builds the declaration text piece by piece, as in { id: string; title: string. A value
        // that is neither text nor boolean counts as a number.
        declared += (declared.empty() ? "{ " : "; ") + member + ": " + type;
    }
    EXPECT_EQ(find_command("list_projects")->result_type, declared + " }[]");
}

TEST_F(LibraryTest, EqualDatesKeepTheFolderListingOrder) {
    // With 40 equal dates a sort that does not keep the order of equals is likely to mix them; a
    // handful could come out right by luck.
    for (int i = 0; i < 40; ++i) make_project("same-" + std::to_string(i), "t", "2025-03-07T14:05:00+08:00");
    make_project("newest", "t", "2025-03-08T00:00:00+08:00");
    make_project("oldest", "t", "2025-03-06T00:00:00+08:00");

    std::vector<std::string> expected{"newest"};
    // Nothing changes the folder between this walk and the listing, so both see the same order.
    // The two other dates have to go to the ends.
    for (const auto& entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("same-")) expected.push_back(name);
    }
    expected.push_back("oldest");
    EXPECT_EQ(listed_ids(), expected);
}

// ---- rename -----------------------------------------------------------------------------------

TEST_F(LibraryTest, RenameTrimsAndCutsTheTitle) {
    struct Case {
        std::string title;
        std::string stored;  // empty: refused as empty
    };
    std::string hundred;
    std::string first_eighty;
    // One-byte and three-byte characters take turns, so the first 80 characters are 160 bytes. A
    // cut by bytes would end elsewhere or inside a character.
    for (int i = 0; i < 100; ++i) {
        const std::string ch = i % 2 ? "字" : "a";
        hundred += ch;
        if (i < 80) first_eighty += ch;
    }
    // Trimming covers the wide spaces too, such as U+3000, U+00A0 and U+2003, while spaces inside
    // the title stay. A title of nothing but spaces counts as empty.
    const std::vector<Case> cases = {
        {"  新标题  ", "新标题"},
        {"\u3000\t标题 内部 空格\n\u00a0", "标题 内部 空格"},
        {hundred, first_eighty},
        {"   ", ""},
        {"", ""},
        {"\u2003\u3000\r\n", ""},
    };
    make_project("p1", "old");
    for (const auto& c : cases) {
        const Status renamed = rename_project(root, "p1", c.title);
        // Read back after each case, also the refused ones, to see that the manifest is still
        // whole.
        const auto back = read_manifest(root / "p1" / "project.json");
        ASSERT_TRUE(back) << back.error();
        if (c.stored.empty()) {
            ASSERT_FALSE(renamed) << c.title;
            EXPECT_EQ(renamed.error(), "标题不能为空");
        } else {
            ASSERT_TRUE(renamed) << renamed.error();
            EXPECT_EQ(back->title, c.stored);
        }
    }
}

TEST_F(LibraryTest, RenameRewritesOnlyTheKnownMembers) {
    write_file(root / "p1" / "project.json",
               R"({"schemaVersion":1,"extra":[1,2],"id":"p1","title":"old","createdAt":"c",)"
               R"("capture":{"fps":30,"width":2,"height":2,"durationSecs":1,"framesEncoded":30,"framesDropped":0,"hasCursorTrack":false,"more":{}}})");
    ASSERT_TRUE(rename_project(root, "p1", "new"));
    ProjectManifest expected = manifest("p1", "new", "c");
    // The members extra and more are gone after the rename, and the flags that the old file did
    // not have are written as false.
    expected.capture = CaptureInfo{30, 2, 2, 1.0, 30, 0, false, false, false};
    EXPECT_EQ(read_file(root / "p1" / "project.json"), serialize_manifest(expected));
    EXPECT_EQ(names_in(root / "p1"), std::vector<std::string>{"project.json"});
}

TEST_F(LibraryTest, RenameReportsMissingProjectsAndBareReadAndParseErrors) {
    EXPECT_EQ(rename_project(root, "missing", "t").error(), "项目不存在");
    // Joined to the root, ../projects leads back to the root itself, which exists. The refusal
    // therefore comes from the form of the id and not from a missing folder.
    EXPECT_EQ(rename_project(root, "../projects", "t").error(), "项目不存在");

    fs::create_directories(root / "no-manifest");
    // The folder exists but its manifest does not, so the system's own error is passed on without
    // a text in front.
    EXPECT_EQ(rename_project(root, "no-manifest", "t").error(), errno_text(ENOENT));

    const std::string broken = "{\"schemaVersion\": 1,\n  \"id\": }";
    write_file(root / "broken" / "project.json", broken);
    EXPECT_EQ(rename_project(root, "broken", "t").error(), parse_manifest(broken).error());
    // A manifest that cannot be read is left as it is, so its content can still be looked at.
    EXPECT_EQ(read_file(root / "broken" / "project.json"), broken);

    // The id is checked before the title.
    EXPECT_EQ(rename_project(root, "missing", " ").error(), "项目不存在");
}

// ---- delete -----------------------------------------------------------------------------------

TEST_F(LibraryTest, DeleteRemovesTheWholeFolder) {
    const fs::path dir = make_project("p1");
    write_file(dir / "captions" / "deep" / "file", "x");
    make_project("p2");
    ASSERT_TRUE(delete_project(root, "p1"));
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(fs::exists(root / "p2" / "screen.mp4"));
}

TEST_F(LibraryTest, DeleteWithABadIdRemovesNothing) {
    make_project("a");
    fs::create_directories(root / "a" / "b");
    write_file(tmp / "victim" / "keep", "x");
    // a/b and ../victim name folders that exist, and the empty id would stand for the root itself.
    // All of these get the same answer as a project that is missing.
    for (const std::string& id : std::vector<std::string>{"a/b", "..", "../victim", "", "a b", "missing", std::string(65, 'a')}) {
        const Status deleted = delete_project(root, id);
        ASSERT_FALSE(deleted) << id;
        EXPECT_EQ(deleted.error(), "项目不存在") << id;
    }
    EXPECT_TRUE(fs::exists(root / "a" / "b"));
    EXPECT_TRUE(fs::exists(root / "a" / "screen.mp4"));
    EXPECT_TRUE(fs::exists(tmp / "victim" / "keep"));
}

TEST_F(LibraryTest, DeleteRemovesALinkInThePlaceOfAFolderButNotItsTarget) {
    write_file(tmp / "target" / "keep.mp4", "x");
    fs::create_directory_symlink(tmp / "target", root / "linked");
    // Unlike a rename, a delete is allowed on a link, because it takes away only the entry in the
    // root.
    ASSERT_TRUE(delete_project(root, "linked"));
    // symlink_status is asked so that a link left in place would still be seen.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "linked")));
    EXPECT_EQ(read_file(tmp / "target" / "keep.mp4"), "x");
}

// ---- the project's video ----------------------------------------------------------------------

TEST_F(LibraryTest, ResolvesTheFoldersOwnVideoCanonically) {
    make_project("p1");
    const auto video = resolve_project_video(root, root / "p1");
    ASSERT_TRUE(video) << video.error();
    EXPECT_EQ(*video, fs::canonical(root / "p1" / "screen.mp4"));

    // A root reached through a link is the same root once canonical.
    fs::create_directory_symlink(root, tmp / "root-link");
    // The folder check compares canonical paths. Comparing the texts as given would make the
    // result depend on which way the root was reached.
    const auto through_link = resolve_project_video(tmp / "root-link", tmp / "root-link" / "p1");
    ASSERT_TRUE(through_link) << through_link.error();
    EXPECT_EQ(*through_link, *video);
}

TEST_F(LibraryTest, RefusesVideosThatAreMissingOrNotTheFoldersOwn) {
    fs::create_directories(root / "no-video");
    make_project("video-link");
    // The screen video is replaced in turn by a link and by a folder, while the project around it
    // stays as make_project left it.
    fs::remove(root / "video-link" / "screen.mp4");
    write_file(outside / "elsewhere.mp4", "x");
    fs::create_symlink(outside / "elsewhere.mp4", root / "video-link" / "screen.mp4");
    make_project("video-dir");
    fs::remove(root / "video-dir" / "screen.mp4");
    fs::create_directories(root / "video-dir" / "screen.mp4");
    write_file(outside / "foreign" / "screen.mp4", "x");
    fs::create_directory_symlink(outside / "foreign", root / "foreign-link");

    struct Case {
        fs::path folder;
        std::string error;
    };
    // A missing video has a text of its own, and one that is a link or a folder is called an
    // invalid path. A project folder that leads out of the root is refused for itself, although a
    // screen.mp4 lies in it.
    const std::vector<Case> cases = {
        {root / "no-video", "原视频文件不存在，可能已被移动或删除"},
        {root / "video-link", "原视频文件路径无效"},
        {root / "video-dir", "原视频文件路径无效"},
        {root / "foreign-link", "项目路径无效"},
        {outside / "foreign", "项目路径无效"},
        {root / "missing", "项目不存在"},
    };
    for (const auto& c : cases) {
        const auto video = resolve_project_video(root, c.folder);
        ASSERT_FALSE(video) << c.folder;
        EXPECT_EQ(video.error(), c.error) << c.folder;
    }
    // Without a root there is nothing to compare the folder with, so the system's error comes
    // back.
    EXPECT_EQ(resolve_project_video(tmp / "no-root", root / "no-video").error(), errno_text(ENOENT));
}

// ---- names and destinations -------------------------------------------------------------------

TEST(LibraryFileName, SuggestsSafeNames) {
    struct Case {
        std::string title;
        OutputFormat format;
        std::string name;
    };
    std::string long_title;
    std::string first_eighty;
    for (int i = 0; i < 200; ++i) {
        long_title += "录";
        if (i < 80) first_eighty += "录";
    }
    // The order of the steps shows in the results. The title is cut to 80 characters, then dots
    // and spaces are stripped from its ends, and only then are the Windows device names looked
    // for, so " .con" becomes _con. Such a name counts up to its first dot, as in LPT1.notes, and
    // COM0 and COM10 are not among them. A title with nothing left gets the word for a recording.
    const std::vector<Case> cases = {
        {"a/b: demo?", OutputFormat::Mp4, "a_b_ demo_.mp4"},
        {"<>:\"/\\|?*", OutputFormat::Mp4, "_________.mp4"},
        {"tab\there\x7f\u0085é", OutputFormat::Mp4, "tab_here__é.mp4"},
        {"con", OutputFormat::Mp4, "_con.mp4"},
        {"LPT1.notes", OutputFormat::Mp4, "_LPT1.notes.mp4"},
        {"nul.tar.gz", OutputFormat::Mp4, "_nul.tar.gz.mp4"},
        {"Com9", OutputFormat::Mp4, "_Com9.mp4"},
        {"COM10", OutputFormat::Mp4, "COM10.mp4"},
        {"COM0", OutputFormat::Mp4, "COM0.mp4"},
        {"console", OutputFormat::Mp4, "console.mp4"},
        {". . .", OutputFormat::Mp4, "录制.mp4"},
        {"", OutputFormat::Mp4, "录制.mp4"},
        {" .录制 2025-03-07 14:05. ", OutputFormat::Mp4, "录制 2025-03-07 14_05.mp4"},
        {" .con", OutputFormat::Mp4, "_con.mp4"},
        {long_title, OutputFormat::Mp4, first_eighty + ".mp4"},
        // The cut comes before the stripping: a space at position 80 goes too.
        {std::string(79, 'a') + " bbb", OutputFormat::Mp4, std::string(79, 'a') + ".mp4"},
        {"clip", OutputFormat::Webm, "clip.webm"},
        {"clip", OutputFormat::Gif, "clip.gif"},
    };
    for (const auto& c : cases) EXPECT_EQ(suggested_file_name(c.title, c.format), c.name) << c.title;
}

TEST_F(LibraryTest, ValidatesSaveTargets) {
    make_project("p1");
    write_file(outside / "existing.mp4", "old");
    write_file(outside / "file.txt", "x");
    fs::create_directories(outside / "folder.mp4");
    fs::create_directories(tmp / "projects-other");
    fs::create_directory_symlink(root, outside / "into-library");
    fs::create_symlink(root / "p1" / "screen.mp4", outside / "link-to-video.mp4");
    fs::create_symlink(outside / "nowhere", outside / "dangling.mp4");

    struct Case {
        fs::path path;
        std::string error;  // empty: accepted
    };
    // projects-other begins with the same letters as the root, so a comparison of plain text
    // prefixes would refuse it; whole path parts have to be compared. Links are followed for the
    // folder and for the file, and both then count as inside the library. The ending may be in
    // capitals, but something has to stand before it.
    const std::vector<Case> cases = {
        {outside / "copy.mp4", ""},
        {outside / "COPY.MP4", ""},
        {outside / "..mp4", ""},
        {outside / "existing.mp4", ""},
        {outside / "dangling.mp4", ""},
        {tmp / "projects-other" / "copy.mp4", ""},
        {"copy.mp4", kInvalidName},
        {outside / "copy.mov", kInvalidName},
        {outside / "copy.mp44", kInvalidName},
        {outside / ".mp4", kInvalidName},
        {outside / "mp4", kInvalidName},
        {outside / "..", kInvalidName},
        {fs::path(outside.string() + "/"), kInvalidName},
        {tmp / "missing" / "copy.mp4", kNoFolder},
        {outside / "file.txt" / "copy.mp4", kNoFolder},
        {root / "copy.mp4", kInsideLibrary},
        {root / "p1" / "copy.mp4", kInsideLibrary},
        {outside / "into-library" / "copy.mp4", kInsideLibrary},
        {outside / "link-to-video.mp4", kInsideLibrary},
        {outside / "folder.mp4", kNotAFile},
    };
    for (const auto& c : cases) {
        const Status valid = validate_save_target(c.path, root);
        if (c.error.empty()) {
            EXPECT_TRUE(valid) << c.path << ": " << valid.error();
        } else {
            ASSERT_FALSE(valid) << c.path;
            EXPECT_EQ(valid.error(), c.error) << c.path;
        }
    }
    // If the root cannot be resolved, the check fails instead of accepting a target it could not
    // compare.
    EXPECT_EQ(validate_save_target(outside / "copy.mp4", tmp / "no-root").error(), errno_text(ENOENT));
}

// ---- save as ----------------------------------------------------------------------------------

TEST_F(LibraryTest, SaveAsCancelledReturnsNothingAfterAskingWithTheProposedName) {
    make_project("p1", "a/b: demo?");
    test::FakeDialogs dialogs;
    // FakeDialogs cancels unless it is given an answer. A cancel comes back as a success without a
    // path, so a page can tell it from an error.
    const auto saved = save_project_video_as(dialogs, root, "p1");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_FALSE(saved->has_value());
    ASSERT_EQ(dialogs.save_requests.size(), 1u);
    const auto& request = dialogs.save_requests[0];
    EXPECT_EQ(request.owner_window, "library");
    EXPECT_EQ(request.title, "另存为原视频");
    EXPECT_EQ(request.filter_name, "MP4 视频");
    EXPECT_EQ(request.extension, "mp4");
    EXPECT_EQ(request.proposed_name, "a_b_ demo_.mp4");
    EXPECT_TRUE(dialogs.confirm_requests.empty());
}

TEST_F(LibraryTest, SaveAsCopiesTheVideoWholeAndLeavesNoTemporaryFile) {
    make_project("p1");
    test::FakeDialogs dialogs;
    dialogs.save_answer = std::optional(outside / "copy.mp4");
    const auto saved = save_project_video_as(dialogs, root, "p1");
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_TRUE(saved->has_value());
    EXPECT_EQ(**saved, outside / "copy.mp4");
    EXPECT_EQ(read_file(outside / "copy.mp4"), sample_video_bytes());
    // The only name in the folder is the chosen one, so the copy's temporary file has been moved
    // or removed. A free name also needs no replace question.
    EXPECT_EQ(names_in(outside), std::vector<std::string>{"copy.mp4"});
    EXPECT_TRUE(dialogs.confirm_requests.empty());
}

TEST_F(LibraryTest, SaveAsAsksBeforeReplacingAndKeepsTheFileWhenDeclined) {
    make_project("p1");
    write_file(outside / "copy.mp4", "old");
    test::FakeDialogs dialogs;
    dialogs.save_answer = std::optional(outside / "copy.mp4");

    // With no confirm answer set the fake declines, and the result looks like a cancelled dialog.
    const auto declined = save_project_video_as(dialogs, root, "p1");
    ASSERT_TRUE(declined) << declined.error();
    EXPECT_FALSE(declined->has_value());
    ASSERT_EQ(dialogs.confirm_requests.size(), 1u);
    EXPECT_EQ(dialogs.confirm_requests[0].owner_window, "library");
    EXPECT_EQ(dialogs.confirm_requests[0].title, "确认替换视频");
    EXPECT_EQ(dialogs.confirm_requests[0].message, (outside / "copy.mp4").string() + " 已存在，是否替换？");
    EXPECT_EQ(read_file(outside / "copy.mp4"), "old");

    // A question that could not be asked counts neither as a yes nor as a no: it is an error, and
    // the old file stays.
    dialogs.confirm_answer = make_error("no display");
    EXPECT_EQ(save_project_video_as(dialogs, root, "p1").error(), "确认替换失败：no display");
    EXPECT_EQ(read_file(outside / "copy.mp4"), "old");

    dialogs.confirm_answer = true;
    const auto replaced = save_project_video_as(dialogs, root, "p1");
    ASSERT_TRUE(replaced) << replaced.error();
    // The sample is longer than the old content and is compared whole, so nothing of either file
    // is mixed in.
    EXPECT_EQ(read_file(outside / "copy.mp4"), sample_video_bytes());
    EXPECT_EQ(names_in(outside), std::vector<std::string>{"copy.mp4"});
}

TEST_F(LibraryTest, SaveAsRefusesDestinationsInsideTheLibrary) {
    make_project("p1");
    fs::create_directory_symlink(root / "p1", outside / "into-project");
    test::FakeDialogs dialogs;
    // The second path only looks as if it lay outside: its folder is a link into p1.
    for (const fs::path& chosen : {root / "p1" / "copy.mp4", outside / "into-project" / "copy.mp4"}) {
        dialogs.save_answer = std::optional(chosen);
        const auto saved = save_project_video_as(dialogs, root, "p1");
        ASSERT_FALSE(saved) << chosen;
        EXPECT_EQ(saved.error(), kInsideLibrary);
    }
    // A listing of the project's folder would also show a temporary file written before the
    // refusal.
    EXPECT_EQ(names_in(root / "p1"), (std::vector<std::string>{"project.json", "screen.mp4"}));
    EXPECT_TRUE(dialogs.confirm_requests.empty());
}

TEST_F(LibraryTest, SaveAsFailsBeforeTheDialogWithoutAProjectVideoOrManifest) {
    make_project("no-video");
    fs::remove(root / "no-video" / "screen.mp4");
    make_project("bad-manifest");
    // This project still has its video, so the refusal comes from the manifest, from which the
    // proposed name is taken.
    write_file(root / "bad-manifest" / "project.json", "[]");
    test::FakeDialogs dialogs;
    EXPECT_EQ(save_project_video_as(dialogs, root, "missing").error(), "项目不存在");
    EXPECT_EQ(save_project_video_as(dialogs, root, "no-video").error(), "原视频文件不存在，可能已被移动或删除");
    EXPECT_EQ(save_project_video_as(dialogs, root, "bad-manifest").error(), parse_manifest("[]").error());
    EXPECT_TRUE(dialogs.save_requests.empty());

    make_project("p1");
    // From here on the project is whole, so the dialog is reached and its own error is the answer.
    dialogs.save_answer = make_error("命令行模式没有图形界面");
    EXPECT_EQ(save_project_video_as(dialogs, root, "p1").error(), "打开保存窗口失败：命令行模式没有图形界面");
}

TEST_F(LibraryTest, CopyFailuresCarryTheirPrefixAndLeaveNothingBehind) {
    // A source that cannot be opened has a text of its own. Later failures of the copy get the
    // general one for saving, as below.
    const auto unreadable = copy_project_video(tmp / "missing.mp4", outside / "copy.mp4", root);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), "读取原视频失败：" + errno_text(ENOENT));

    // A folder opens for reading but fails on the first read, after the temporary file exists.
    fs::create_directories(tmp / "folder-source");
    const auto failed = copy_project_video(tmp / "folder-source", outside / "copy.mp4", root);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "另存为失败：" + errno_text(EISDIR));
    EXPECT_TRUE(names_in(outside).empty());

    // The target is checked again before anything is written.
    const auto inside = copy_project_video(tmp / "missing.mp4", root / "copy.mp4", root);
    ASSERT_FALSE(inside);
    EXPECT_EQ(inside.error(), kInsideLibrary);
}

TEST_F(LibraryTest, CopiedFileHasTheUsualPermissions) {
    make_project("p1");
    // The mask is fixed so that the result does not depend on who runs the tests: 0666 without the
    // bits of 022 is 0644. It belongs to the whole process, so it is put back before the checks,
    // which may leave the test early.
    const mode_t old_mask = ::umask(022);
    const auto copied = copy_project_video(root / "p1" / "screen.mp4", outside / "copy.mp4", root);
    ::umask(old_mask);
    ASSERT_TRUE(copied) << copied.error();
    struct stat st {};
    ASSERT_EQ(::stat((outside / "copy.mp4").c_str(), &st), 0);
    // A temporary file is often made with 0600, readable by its owner alone, and the copy must not
    // keep such a mode.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// ---- reveal -----------------------------------------------------------------------------------

TEST_F(LibraryTest, RevealShowsTheCanonicalVideoOrSaysWhyNot) {
    make_project("p1");
    fs::create_directory_symlink(root, tmp / "root-link");
    test::FakeFileManager files;
    ASSERT_TRUE(reveal_project_video(files, tmp / "root-link", "p1"));
    // The file manager gets the real path and not the one through root-link.
    EXPECT_EQ(files.revealed, std::vector<fs::path>{fs::canonical(root / "p1" / "screen.mp4")});

    files.reveal_answer = make_error("no file manager");
    EXPECT_EQ(reveal_project_video(files, root, "p1").error(), "打开视频文件路径失败：no file manager");

    files.revealed.clear();
    EXPECT_EQ(reveal_project_video(files, root, "missing").error(), "项目不存在");
    fs::remove(root / "p1" / "screen.mp4");
    EXPECT_EQ(reveal_project_video(files, root, "p1").error(), "原视频文件不存在，可能已被移动或删除");
    // The list was cleared above, so an entry here would mean that the file manager was called for
    // a project or a video that is not there.
    EXPECT_TRUE(files.revealed.empty());
}

// ---- open hand-off ----------------------------------------------------------------------------

class LibraryOpenTest : public LibraryTest {
protected:
    UiState ui;
    EventBus events;
    test::FakeWindowHost windows;
    test::FakeDialogs dialogs;
    test::FakeFileManager files;
    test::FakeDisplays displays;
    // Built from the members above, so it has to stay below them.
    AppServices services{ui, events, windows, dialogs, files, displays};
    std::vector<std::pair<std::string, Json>> emitted;

    void SetUp() override {
        LibraryTest::SetUp();
        // Keeps a copy of the name and payload of each event, in the order they are sent, for the
        // tests to compare.
        events.subscribe([this](std::string_view name, const Json& payload) { emitted.emplace_back(name, payload); });
    }

    using Emitted = std::vector<std::pair<std::string, Json>>;
    static Emitted open_event(const std::string& id) { return {{"library://open-project", Json(id)}}; }
    // The three calls that bring the library window forward, in the order the tests expect them.
    static std::vector<std::string> forward_calls() { return {"show library", "unminimize library", "focus library"}; }
};

TEST_F(LibraryOpenTest, OpenLibraryWithoutTheWindowDoesNothing) {
    open_library(services, "p1");
    EXPECT_TRUE(windows.calls.empty());
    EXPECT_TRUE(emitted.empty());
}

TEST_F(LibraryOpenTest, OpenLibraryTriesEveryStepAndEmitsOnlyWithAnId) {
    windows.existing = {"library"};
    // Two of the three steps fail, and still the focus call and the event have to follow: a window
    // that will not show must not keep the page from getting its project.
    windows.failures = {{"show", "gone"}, {"unminimize", "gone"}};
    open_library(services, "p1");
    EXPECT_EQ(windows.calls, forward_calls());
    EXPECT_EQ(emitted, open_event("p1"));

    emitted.clear();
    windows.calls.clear();
    // Without an id the window only comes forward, and the page stays where it is.
    open_library(services, std::nullopt);
    EXPECT_EQ(windows.calls, forward_calls());
    EXPECT_TRUE(emitted.empty());
}

TEST_F(LibraryOpenTest, OpenProjectByIdEmitsEvenWithoutTheWindowOrTheProject) {
    // Here the event goes out although no window exists, where open_library above does nothing.
    // The id is not looked up either, so the page may receive one that has no project.
    open_project_by_id(services, "no-such-project");
    EXPECT_TRUE(windows.calls.empty());
    EXPECT_EQ(emitted, open_event("no-such-project"));

    emitted.clear();
    windows.existing = {"library"};
    windows.failures = {{"focus", "gone"}};
    open_project_by_id(services, "p1");
    EXPECT_EQ(windows.calls, forward_calls());
    EXPECT_EQ(emitted, open_event("p1"));
}

TEST_F(LibraryOpenTest, OpenLatestLeavesTheNewestIdForThePageToTakeOnce) {
    open_latest_project(services, root);
    // An empty library has no newest project, so there is neither an event nor an id to pick up.
    EXPECT_TRUE(emitted.empty());
    EXPECT_EQ(take_pending_open(services), std::nullopt);

    make_project("older", "t", "2025-03-07T14:05:00+08:00");
    // The id handed over is the folder's, which the page's commands can find.
    make_project("newest", "t", "2025-03-08T14:05:00+08:00", "copied-from-elsewhere");
    windows.existing = {"library"};
    open_latest_project(services, root);
    EXPECT_EQ(windows.calls, forward_calls());
    EXPECT_EQ(emitted, open_event("newest"));
    // The id goes out by event and is also left waiting, for a page that was not yet listening.
    // Taking it clears it, so a page that loads again does not open the project a second time.
    EXPECT_EQ(take_pending_open(services), "newest");
    EXPECT_EQ(take_pending_open(services), std::nullopt);
}

// ---- commands ---------------------------------------------------------------------------------

// The handlers, called as the pages call them, against a projects root under a private data folder.
class LibraryCommandTest : public LibraryOpenTest {
protected:
    // The variable has to be set before projects_root is called in SetUp, or the tests would work
    // on the user's own recordings.
    test::ScopedEnv data_home{"XDG_DATA_HOME", tmp.path().c_str()};
    WorkerPool pool{1, "test-async"};
    Dispatcher dispatcher{pool};

    void SetUp() override {
        LibraryOpenTest::SetUp();
        // Replaces the root of the base fixture after its SetUp has run. From here on make_project
        // and the commands work in the same folder.
        root = projects_root();
        register_library_commands(dispatcher, services);
    }

    // Calls come from the library window unless a test names another, since some commands answer
    // that window alone.
    Result<Json> call(std::string_view name, const Json& args, std::string window = "library") {
        return dispatcher.call(name, args, CallContext{std::move(window)});
    }
};

TEST_F(LibraryCommandTest, ProjectCommandsWorkOnTheProjectsRoot) {
    make_project("p1", "old");
    // Makes sure that the root lies under the temporary folder before anything is renamed or
    // deleted there.
    ASSERT_EQ(root, tmp / "app.vornel.Vornel" / "projects");

    auto renamed = call("rename_project", {{"id", "p1"}, {"title", " new "}});
    ASSERT_TRUE(renamed) << renamed.error();
    // A command with nothing to report answers with null, which is a success.
    EXPECT_TRUE(renamed->is_null());
    auto listed = call("list_projects", Json::object());
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0]["title"], "new");

    EXPECT_EQ(call("rename_project", {{"id", "p1"}, {"title", " "}}).error(), "标题不能为空");
    EXPECT_EQ(call("delete_project", {{"id", "p1/"}}).error(), "项目不存在");
    ASSERT_TRUE(call("delete_project", {{"id", "p1"}}));
    EXPECT_EQ(*call("list_projects", Json::object()), Json::array());

    EXPECT_EQ(*call("media_url", {{"id", "../x"}, {"file", "a b.mp4"}}), "media://localhost/../x/a b.mp4");
}

TEST_F(LibraryCommandTest, EditsCommandsCheckTheirArgumentsAndKeepTheFile) {
    make_project("p1");
    EXPECT_EQ(call("save_project_edits", {{"projectId", "p1"}}).error(), "命令 save_project_edits 缺少参数 edits");
    // The edits travel as text that holds JSON. An object in its place is refused by type before
    // the project is looked at.
    EXPECT_EQ(call("save_project_edits", {{"projectId", "p1"}, {"edits", {{"schemaVersion", 1}}}}).error(),
              "命令 save_project_edits 的参数 edits 类型错误，应为文本");
    EXPECT_EQ(call("load_project_edits", {{"projectId", "p9"}}).error(), "项目不存在");
    // Only the editor, in the library window, changes the kept work.
    for (const char* window : {"recorder", "camera", "annotation"}) {
        EXPECT_EQ(call("save_project_edits", {{"projectId", "p1"}, {"edits", R"({"schemaVersion":1})"}}, window).error(),
                  "请从编辑器保存编辑");
        EXPECT_EQ(call("set_aside_project_edits", {{"projectId", "p1"}, {"revision", "0"}}, window).error(),
                  "请从编辑器保存编辑");
    }
    // Nothing may have been written by the refused calls, not even an empty file.
    EXPECT_FALSE(fs::exists(root / "p1" / "edits.json"));

    ASSERT_TRUE(call("save_project_edits", {{"projectId", "p1"}, {"edits", R"({"schemaVersion":1,"look":{}})"}}));
    auto loaded = call("load_project_edits", {{"projectId", "p1"}});
    ASSERT_TRUE(loaded) << loaded.error();
    // Saved as text, the edits come back as a parsed value, so a page need not parse them again.
    EXPECT_EQ((*loaded)["edits"], (Json{{"schemaVersion", 1}, {"look", Json::object()}}));
    EXPECT_TRUE((*loaded)["setAside"].is_null());

    // A lone brace is not JSON, as a file cut short might be. The load still succeeds and names
    // the problem, so the editor can go on.
    write_file(root / "p1" / "edits.json", "{");
    loaded = call("load_project_edits", {{"projectId", "p1"}});
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ((*loaded)["problem"], "damaged");
    // The damaged bytes are kept in the project's folder under the name the answer gives, so a
    // later save cannot overwrite them.
    EXPECT_EQ(read_file(root / "p1" / (*loaded)["setAside"].get<std::string>()), "{");
    // The library still lists the project, and nothing of it is touched.
    EXPECT_EQ(call("list_projects", Json::object())->size(), 1u);
    EXPECT_TRUE(fs::exists(root / "p1" / "screen.mp4"));
}

TEST_F(LibraryCommandTest, SaveAndRevealAnswerOnlyTheLibraryWindow) {
    make_project("p1");
    dialogs.save_answer = std::optional(outside / "copy.mp4");
    EXPECT_EQ(call("save_project_video_as", {{"id", "p1"}}, "recorder").error(), "请从媒体库另存为视频");
    EXPECT_EQ(call("reveal_project_video", {{"id", "p1"}}, "recorder").error(), "请从媒体库定位视频文件");
    // The window is checked before anything else happens: no dialog was opened, and the answer
    // prepared above was not used.
    EXPECT_TRUE(dialogs.save_requests.empty());
    EXPECT_TRUE(files.revealed.empty());
    EXPECT_FALSE(fs::exists(outside / "copy.mp4"));

    EXPECT_EQ(*call("save_project_video_as", {{"id", "p1"}}), (outside / "copy.mp4").string());
    ASSERT_TRUE(call("reveal_project_video", {{"id", "p1"}}));
    EXPECT_EQ(files.revealed.size(), 1u);

    // A cancelled dialog reaches the page as null, where a saved copy gives the path as text.
    dialogs.save_answer = std::optional<fs::path>();
    EXPECT_TRUE(call("save_project_video_as", {{"id", "p1"}})->is_null());
}

TEST_F(LibraryCommandTest, OnTheCommandLineSaveAsHasNoDialog) {
    make_project("p1");
    // These dialogs have no screen to open on, so the command has to return their error instead of
    // waiting for an answer.
    platform::HeadlessDialogs headless;
    AppServices cli{ui, events, windows, headless, files, displays};
    // A second dispatcher holds the commands for these services, apart from the ones registered in
    // SetUp.
    Dispatcher cli_dispatcher{pool};
    register_library_commands(cli_dispatcher, cli);
    const auto saved = cli_dispatcher.call("save_project_video_as", {{"id", "p1"}}, CallContext{"library"});
    EXPECT_EQ(saved.error(), "打开保存窗口失败：命令行模式没有图形界面");
}

TEST_F(LibraryCommandTest, HandOffCommands) {
    make_project("p1");
    windows.existing = {"library"};
    // A null projectId means no project: the window comes forward and no event is sent.
    ASSERT_TRUE(call("open_library", {{"projectId", nullptr}}));
    EXPECT_TRUE(emitted.empty());
    ASSERT_TRUE(call("open_project_by_id", {{"projectId", "p9"}}));
    ASSERT_TRUE(call("open_latest_project", Json::object()));
    // p9 does not exist and is sent all the same. Only the id of the latest project is then
    // waiting to be taken, and only once.
    EXPECT_EQ(emitted, (Emitted{{"library://open-project", "p9"}, {"library://open-project", "p1"}}));
    EXPECT_EQ(*call("take_pending_open", Json::object()), "p1");
    EXPECT_TRUE(call("take_pending_open", Json::object())->is_null());
}

}  // namespace
}  // namespace vornel
