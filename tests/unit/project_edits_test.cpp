/*
 * Checks how a project's edits.json is saved, loaded and set aside, against real folders. A save
 * validates the text, waits for the folder's lock and replaces the file whole; a load returns the
 * edits with a revision, or moves a file it cannot use to a dated name and reports the problem.
 * That revision is what a caller hands back to set a file aside later, so that a newer save is not
 * moved by mistake. Several tests list the folder afterwards, because a leftover temporary file or
 * a lost original would show only there.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "core/projects/project_edits.h"
#include "core/projects/project_store.h"
#include "support/temp_dir.h"

namespace vornel {
namespace {

using test::names_in;
using test::read_file;
using test::write_file;

// Each test gets its own projects root with one empty project named p.
class ProjectEditsTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    fs::path root = tmp / "projects";
    fs::path dir = root / "p";
    fs::path edits = dir / "edits.json";

    // The project folder has to exist beforehand, since saving and loading refuse an id without a
    // folder.
    void SetUp() override { fs::create_directories(dir); }

    // A failed load is recorded and yields empty edits, so the calling test goes on to its own
    // checks. ASSERT_TRUE cannot be used here because it only works in functions that return void.
    LoadedEdits load() {
        auto loaded = load_project_edits(root, "p");
        EXPECT_TRUE(loaded) << loaded.error();
        return loaded ? std::move(loaded).value() : LoadedEdits{};
    }
};

TEST_F(ProjectEditsTest, WhatIsSavedLoadsBackWholeWithItsUnknownMembers) {
    // A project that was never edited is no error: there are no edits, nothing was set aside and
    // the reply holds nulls.
    const LoadedEdits none = load();
    EXPECT_FALSE(none.edits);
    EXPECT_FALSE(none.set_aside);
    EXPECT_EQ(to_compact_json(loaded_edits_json(none)), R"({"edits":null,"revision":null,"setAside":null,"problem":null})");

    const std::string text =
        R"({"schemaVersion":1,"segments":[{"id":"zf-1","start":0.5,"end":4.25}],"look":{"padding":0.1},)"
        R"("cuts":[{"start":1,"end":2}],"标题":"中文"})";
    ASSERT_TRUE(save_project_edits(root, "p", text));
    const LoadedEdits loaded = load();
    ASSERT_TRUE(loaded.edits);
    // Parsed values are compared and not the bytes, because the file is written with indents while
    // the text is compact. Members unknown to the format, such as the one with the Chinese name,
    // must survive too.
    EXPECT_EQ(*loaded.edits, *parse_json(text));
    EXPECT_EQ(loaded.revision.size(), 16u);
    // Written for people too, and with no temporary file left beside it.
    EXPECT_NE(read_file(edits).find("\n  \"segments\": ["), std::string::npos);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"edits.json"});

    // A later save replaces the whole file.
    ASSERT_TRUE(save_project_edits(root, "p", R"({"schemaVersion":1})"));
    EXPECT_EQ(to_compact_json(*load().edits), R"({"schemaVersion":1})");
}

TEST_F(ProjectEditsTest, SavesThatCouldNotBeReadBackAreRefusedAndTheFileStays) {
    ASSERT_TRUE(save_project_edits(root, "p", R"({"schemaVersion":1,"keep":true})"));
    const std::string before = read_file(edits);
    // Compact it fits; written with indents it would not.
    std::string wide = R"({"schemaVersion":1,"n":[0)";
    for (int i = 0; i < 400000; ++i) wide += ",0";
    wide += "]}";
    ASSERT_LT(wide.size(), kMaxEditsBytes);
    const std::string too_large = "编辑内容过大（超过 1 MiB），未保存";
    // The expected error is a prefix, because a JSON error goes on with the parser's own details.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {R"({"schemaVersion":1,"pad":")" + std::string(kMaxEditsBytes, 'x') + R"("})", too_large},
        {wide, too_large},
        {"{ not json", "编辑内容不是有效的 JSON，未保存: "},
        {std::string(300, '[') + std::string(300, ']'), "编辑内容不是有效的 JSON，未保存: JSON 嵌套超过 256 层"},
        {"[1]", "编辑内容的格式版本不是 1，未保存"},
        {"{}", "编辑内容的格式版本不是 1，未保存"},
        {R"({"schemaVersion":"1"})", "编辑内容的格式版本不是 1，未保存"},
        {R"({"schemaVersion":2})", "编辑内容的格式版本不是 1，未保存"},
        {R"({"schemaVersion":1.5})", "编辑内容的格式版本不是 1，未保存"},
    };
    // The version must be the number 1 itself: a string, a fraction, a missing member or another
    // number is refused and not converted.
    for (const auto& c : cases) {
        const Status saved = save_project_edits(root, "p", c.text);
        ASSERT_FALSE(saved) << c.text.substr(0, 60);
        EXPECT_EQ(saved.error().substr(0, c.error.size()), c.error) << c.text.substr(0, 60);
    }
    // A refused save must leave the earlier file byte for byte as it was, with nothing beside it.
    EXPECT_EQ(read_file(edits), before);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"edits.json"});

    // An empty id, an unknown one, one that climbs out of the root and one with a trailing slash
    // get the same answer, so the message does not tell these cases apart.
    for (const char* id : {"", "q", "../p", "p/"}) {
        EXPECT_EQ(save_project_edits(root, id, R"({"schemaVersion":1})").error(), "项目不存在") << id;
        EXPECT_EQ(load_project_edits(root, id).error(), "项目不存在") << id;
    }
}

TEST_F(ProjectEditsTest, AnUnreadableFileIsKeptAsideAndTheDefaultsOpen) {
    // Target of the link case. It holds valid edits, so following the link would wrongly load
    // them.
    const fs::path outside = tmp / "outside.json";
    write_file(outside, R"({"schemaVersion":1})");
    // problem is the reason given to the page and prefix the start of the new file name. They are
    // separate because a file that is too large is reported as tooLarge but named as damaged; only
    // a version above 1 gets the newer name, while version 0 counts as damage.
    const struct {
        const char* name;
        std::function<void()> make;
        const char* problem;
        const char* prefix;
    } cases[] = {
        {"not json", [&] { write_file(edits, "{ \"schemaVersion\": 1, "); }, "damaged", "edits.json.damaged-"},
        {"empty", [&] { write_file(edits, ""); }, "damaged", "edits.json.damaged-"},
        {"no object", [&] { write_file(edits, "[1, 2]"); }, "damaged", "edits.json.damaged-"},
        {"no version", [&] { write_file(edits, R"({"segments":[]})"); }, "damaged", "edits.json.damaged-"},
        {"text version", [&] { write_file(edits, R"({"schemaVersion":"1"})"); }, "damaged", "edits.json.damaged-"},
        {"version 0", [&] { write_file(edits, R"({"schemaVersion":0})"); }, "damaged", "edits.json.damaged-"},
        {"no UTF-8", [&] { write_file(edits, "{\"schemaVersion\":1,\"t\":\"\xff\"}"); }, "damaged", "edits.json.damaged-"},
        {"newer", [&] { write_file(edits, R"({"schemaVersion":2,"future":{}})"); }, "newerVersion", "edits.json.newer-"},
        {"huge",
         [&] { write_file(edits, R"({"schemaVersion":1,"pad":")" + std::string(kMaxEditsBytes, ' ') + "\"}"); },
         "tooLarge", "edits.json.damaged-"},
        {"folder", [&] { fs::create_directories(edits / "inside"); }, "damaged", "edits.json.damaged-"},
        {"link", [&] { fs::create_symlink(outside, edits); }, "damaged", "edits.json.damaged-"},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(edits.c_str(), 0644), 0); }, "damaged", "edits.json.damaged-"},
    };
    const std::regex stamp(R"(\d{8}-\d{6})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case in an empty folder, so that the listing below can expect exactly one
        // name and the dated name cannot collide with an earlier one.
        fs::remove_all(dir);
        fs::create_directories(dir);
        c.make();
        struct stat before {};
        // lstat looks at the entry itself, so in the link case the link is remembered and not its
        // target.
        ASSERT_EQ(::lstat(edits.c_str(), &before), 0);

        // In the fifo case nobody has the other end open, so an ordinary blocking open for reading
        // would hang here.
        const LoadedEdits loaded = load();
        EXPECT_FALSE(loaded.edits);
        const Json reply = loaded_edits_json(loaded);
        EXPECT_EQ(reply["problem"], c.problem);
        ASSERT_TRUE(loaded.set_aside);
        const std::string& name = *loaded.set_aside;
        EXPECT_EQ(name.rfind(c.prefix, 0), 0u) << name;
        EXPECT_TRUE(std::regex_match(name.substr(std::string(c.prefix).size()), stamp)) << name;
        // The very thing that was there, under its new name, and nothing in its old place.
        struct stat after {};
        ASSERT_EQ(::lstat((dir / name).c_str(), &after), 0);
        // The same file under a new name means it was renamed and not copied, so nothing of its
        // content can have been lost.
        EXPECT_TRUE(same_file(before, after));
        EXPECT_EQ(names_in(dir), std::vector<std::string>{name});
        // With the file moved away, the next load finds none and has nothing more to set aside.
        EXPECT_FALSE(load().set_aside);
    }
    EXPECT_EQ(read_file(outside), R"({"schemaVersion":1})");
}

// The dated names are only exact to the second, and a rename replaces an existing target. Three
// files set aside in quick succession would therefore overwrite each other unless a taken name is
// avoided.
TEST_F(ProjectEditsTest, FilesKeptAsideInTheSameSecondAllStay) {
    for (int i = 0; i < 3; ++i) {
        write_file(edits, "damaged " + std::to_string(i));
        ASSERT_TRUE(load().set_aside);
    }
    std::vector<std::string> kept;
    for (const std::string& name : names_in(dir)) kept.push_back(read_file(dir / name));
    std::sort(kept.begin(), kept.end());
    // Three different seconds or one with suffixes: three files either way.
    EXPECT_EQ(kept, (std::vector<std::string>{"damaged 0", "damaged 1", "damaged 2"}));
}

TEST_F(ProjectEditsTest, ThePagesSetAsideOnlyTheFileTheyRead) {
    // Loading checks that the text is an object of version 1 but not what its members hold. These
    // segments load well, and it is the page that finds them unusable.
    write_file(edits, R"({"schemaVersion":1,"segments":"not a list"})");
    const LoadedEdits read = load();
    ASSERT_TRUE(read.edits);

    // A save from another window came first: the file is no longer the one the page refused.
    ASSERT_TRUE(save_project_edits(root, "p", R"({"schemaVersion":1,"segments":[]})"));
    // The revision belongs to the content before the save, so nothing is moved. That counts as
    // success with an empty result, not as an error.
    auto stale = set_aside_project_edits(root, "p", read.revision);
    ASSERT_TRUE(stale) << stale.error();
    EXPECT_FALSE(*stale);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"edits.json"});

    const LoadedEdits again = load();
    auto kept = set_aside_project_edits(root, "p", again.revision);
    ASSERT_TRUE(kept) << kept.error();
    ASSERT_TRUE(*kept);
    // The first star opens the result and the second the optional name inside it.
    EXPECT_EQ(names_in(dir), std::vector<std::string>{**kept});
    EXPECT_EQ(*parse_json(read_file(dir / **kept)), *parse_json(R"({"schemaVersion":1,"segments":[]})"));
    // Nothing left to set aside.
    EXPECT_FALSE(*set_aside_project_edits(root, "p", again.revision));
}

// Two threads save different contents 100 times each while a third loads 200 times. If a save
// wrote in place, a load could meet half a file, take it for damaged and move it away.
TEST_F(ProjectEditsTest, ConcurrentSavesAndLoadsSeeOnlyWholeFiles) {
    // Big enough that a write takes several system calls.
    const auto edits_of = [](int writer) {
        Json object = Json::object();
        object["schemaVersion"] = 1;
        object["writer"] = writer;
        object["pad"] = std::string(200000, static_cast<char>('a' + writer));
        return object;
    };
    std::vector<std::thread> threads;
    for (int writer = 0; writer < 2; ++writer) {
        threads.emplace_back([&, writer] {
            const std::string text = to_compact_json(edits_of(writer));
            for (int i = 0; i < 100; ++i) EXPECT_TRUE(save_project_edits(root, "p", text));
        });
    }
    std::atomic<int> problems = 0;
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
            auto loaded = load_project_edits(root, "p");
            // A set-aside file counts as a problem just like a failed load, since it means a
            // reader saw something incomplete.
            if (!loaded || loaded->set_aside) ++problems;
        }
    });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(problems, 0);
    const Json last = *load().edits;
    // The file left at the end must equal what one of the two writers saved, with the padding
    // letter matching the writer's number and no mixture of both.
    EXPECT_EQ(last, edits_of(last["writer"].get<int>()));
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"edits.json"});
}

TEST_F(ProjectEditsTest, ASaveWaitsForTheFoldersOtherWriter) {
    // The test plays the other writer by holding the folder's lock itself.
    auto held = lock_project_folder(dir);
    ASSERT_TRUE(held) << held.error();
    std::atomic<bool> done = false;
    std::thread saver([&] {
        EXPECT_TRUE(save_project_edits(root, "p", R"({"schemaVersion":1})"));
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // 200 ms is ample for a save that does not wait. These are EXPECT and not ASSERT checks
    // because returning early would destroy a thread that is still joinable, which ends the
    // program.
    EXPECT_FALSE(done) << "the save did not wait for the lock";
    EXPECT_FALSE(fs::exists(edits));
    { auto released = std::move(held); }
    // The lock was moved into a variable that died at its closing brace, which lets the save go
    // on; joining before that would never return.
    saver.join();
    EXPECT_TRUE(fs::exists(edits));
}

TEST_F(ProjectEditsTest, NothingIsWrittenThroughALinkInThePlaceOfTheFolder) {
    const fs::path outside = tmp / "outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, root / "linked");
    // The link leads to a real folder, so the id resolves, and the refusal has to come from
    // looking at the entry itself.
    EXPECT_EQ(save_project_edits(root, "linked", R"({"schemaVersion":1})").error(), "项目文件夹是符号链接，不能修改");
    EXPECT_TRUE(fs::is_empty(outside));
}

}  // namespace
}  // namespace vornel
