#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdio>

#include <future>
#include <mutex>
#include <thread>

#include "base/sha256.h"
#include "core/captions/caption_model.h"
#include "support/https_file_server.h"
#include "support/temp_dir.h"

namespace vornel {
namespace {

using test::read_file;
using test::write_file;

struct Report {
    std::string phase;
    double fraction;
};

// A small stand-in model (about 3 MiB, so that progress takes many steps) and a models folder,
// downloaded from the test's own HTTPS server that only this test trusts.
class CaptionModelDownload : public ::testing::Test {
protected:
    CaptionModelDownload() {
        std::string bytes(3 * 1024 * 1024 + 4321, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        write_file(m_served, bytes);
        m_bytes = bytes;
        Sha256 sha;
        sha.update(bytes);
        m_digest = sha.hex_digest();
        fs::create_directories(m_dir / "models");
    }

    CaptionModelSource source(const test::HttpsFileServer& server, std::string digest = {}) const {
        CaptionModelSource s{server.url(), m_bytes.size(), digest.empty() ? m_digest : digest, {}};
        s.https.ca_file = test::tls_fixture("cert.pem");
        s.https.io_timeout_secs = 60;
        return s;
    }
    Result<fs::path> ensure(const CaptionModelSource& s) {
        return ensure_caption_model(model(), s, [this](std::string_view phase, double fraction) {
            std::lock_guard lock(m_mutex);
            m_reports.push_back({std::string(phase), fraction});
            if (phase == "downloading" && fraction > 0 && on_first_bytes) std::exchange(on_first_bytes, nullptr)();
        });
    }
    fs::path model() const { return m_dir / "models" / "ggml-small.bin"; }
    fs::path partial() const { return m_dir / "models" / "ggml-small.bin.download"; }
    std::vector<Report> reports() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_reports, {});
    }

    test::TempDir m_dir;
    fs::path m_served = m_dir / "served.bin";
    std::string m_bytes;
    std::string m_digest;
    std::function<void()> on_first_bytes;
    std::mutex m_mutex;
    std::vector<Report> m_reports;
};

TEST_F(CaptionModelDownload, TheRightDigestInstallsTheModelWithProgressInTwoPercentSteps) {
    test::HttpsFileServer server(m_served, "ok");
    const auto installed = ensure(source(server));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, model());
    EXPECT_EQ(read_file(model()), m_bytes);
    EXPECT_FALSE(fs::exists(partial()));

    const auto seen = reports();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front().phase, "downloading");
    EXPECT_EQ(seen.front().fraction, 0.0);
    EXPECT_EQ(seen.back().phase, "verifying");
    EXPECT_EQ(seen.back().fraction, 1.0);
    // One report per 2 % at most, in order, never above 1.0; the body's end is reached.
    std::vector<double> downloading;
    for (size_t i = 1; i + 1 < seen.size(); ++i) {
        EXPECT_EQ(seen[i].phase, "downloading");
        downloading.push_back(seen[i].fraction);
    }
    ASSERT_FALSE(downloading.empty());
    EXPECT_LE(downloading.size(), 51u);
    for (size_t k = 0; k < downloading.size(); ++k) {
        EXPECT_GE(downloading[k], 0.02 * static_cast<double>(k) - 1e-12) << k;
        EXPECT_LE(downloading[k], 1.0);
        if (k > 0) {
            EXPECT_GT(downloading[k], downloading[k - 1]);
        }
    }
    EXPECT_GE(downloading.size(), 40u) << "64 KiB reads of 3 MiB pass most 2 % marks";
    EXPECT_EQ(downloading.back(), 1.0);

    // The next job only hashes what is there.
    ASSERT_TRUE(ensure(source(server)));
    const auto again = reports();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].phase, "verifying");
    EXPECT_EQ(again[0].fraction, 0.0);
}

TEST_F(CaptionModelDownload, AWrongDigestOrA404LeavesNoPartialFile) {
    test::HttpsFileServer ok(m_served, "ok");
    const auto wrong = ensure(source(ok, std::string(64, '0')));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "模型校验失败（SHA-256 不符），已清理下载");
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_FALSE(fs::exists(model()));

    // A body longer than the model is given up on before it ends.
    CaptionModelSource shorter = source(ok);
    shorter.size = m_bytes.size() / 3;
    const auto longer = ensure(shorter);
    ASSERT_FALSE(longer);
    EXPECT_EQ(longer.error(), "模型校验失败（SHA-256 不符），已清理下载");
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_LE(reports().back().fraction, 1.0);

    test::HttpsFileServer missing(m_served, "404");
    const auto absent = ensure(source(missing));
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), "模型下载失败: HTTP 404 Not Found");
    EXPECT_FALSE(fs::exists(partial()));

    // Without the test's certificate the server is not trusted. (A server of its own: the TLS
    // layer resumes a session it has verified before.)
    test::HttpsFileServer unknown(m_served, "ok");
    CaptionModelSource untrusted = source(unknown);
    untrusted.https.ca_file.clear();
    const auto refused = ensure(untrusted);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("模型下载失败: ")) << refused.error();
    EXPECT_FALSE(fs::exists(partial()));

    CaptionModelSource plain = source(ok);
    plain.url = "http://127.0.0.1:1/ggml-small.bin";
    const auto insecure = ensure(plain);
    ASSERT_FALSE(insecure);
    EXPECT_TRUE(insecure.error().starts_with("模型下载失败: 不是 HTTPS 地址")) << insecure.error();
}

TEST_F(CaptionModelDownload, CancelDuringAStalledDownloadRemovesThePartialFileAndTheNextStartsAfresh) {
    test::HttpsFileServer stalling(m_served, "stall");
    std::promise<void> first_bytes;
    on_first_bytes = [&] { first_bytes.set_value(); };
    auto job = std::async(std::launch::async, [&] { return ensure(source(stalling)); });
    first_bytes.get_future().wait();
    // The download now waits on a server that sends nothing more; the cancel must end that read.
    cancel_model_download();
    const auto cancelled = job.get();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "模型下载已取消");
    EXPECT_FALSE(fs::exists(partial()));
    reports();

    test::HttpsFileServer ok(m_served, "ok");
    const auto installed = ensure(source(ok));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(reports().front().fraction, 0.0);
    EXPECT_EQ(read_file(model()), m_bytes);
}

TEST_F(CaptionModelDownload, AServerThatStallsMidBodyEndsInAMessageAfterTheIoTimeout) {
    test::HttpsFileServer stalling(m_served, "stall");
    CaptionModelSource s = source(stalling);
    s.https.io_timeout_secs = 5;
    const auto stalled = ensure(s);
    ASSERT_FALSE(stalled);
    EXPECT_TRUE(stalled.error().starts_with("模型下载中断: ")) << stalled.error();
    EXPECT_FALSE(fs::exists(partial()));
}

TEST_F(CaptionModelDownload, ExistingFilesInTheModelsPlace) {
    test::HttpsFileServer ok(m_served, "ok");
    // Right size, wrong content: refused and kept for the user to remove.
    const std::string damaged(m_bytes.size(), 'x');
    write_file(model(), damaged);
    const auto refused = ensure(source(ok));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "现有字幕模型校验失败，请移除损坏模型后重新下载");
    EXPECT_EQ(read_file(model()), damaged);
    EXPECT_EQ(reports().front().phase, "verifying");

    // Another size: downloaded again and replaced.
    write_file(model(), "short");
    ASSERT_TRUE(ensure(source(ok)));
    EXPECT_EQ(read_file(model()), m_bytes);

    // A link to a verified model elsewhere is that model; a link planted as the partial file is
    // replaced, never written through.
    const fs::path elsewhere = m_dir / "shared-model.bin";
    fs::rename(model(), elsewhere);
    fs::create_symlink(elsewhere, model());
    ASSERT_TRUE(ensure(source(ok)));
    fs::remove(model());
    write_file(m_dir / "victim", "keep me");
    fs::create_symlink(m_dir / "victim", partial());
    ASSERT_TRUE(ensure(source(ok)));
    EXPECT_EQ(read_file(m_dir / "victim"), "keep me");
    EXPECT_FALSE(fs::is_symlink(model()));

    // A folder in the model's place is refused before any download.
    fs::remove(model());
    fs::create_directories(model());
    reports();
    const auto folder = ensure(source(ok));
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().starts_with("字幕模型的位置被一个文件夹占用")) << folder.error();
    EXPECT_TRUE(reports().empty());
    EXPECT_FALSE(fs::exists(partial()));

    // A folder in the partial file's place: a message, and the folder is left alone.
    fs::remove(model());
    fs::create_directories(partial());
    const auto blocked = ensure(source(ok));
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("创建模型临时文件失败: ")) << blocked.error();
    EXPECT_TRUE(fs::is_directory(partial()));
}

// A verified model is not hashed again for every job; a rewrite of the same size with its old
// time set back must still be caught.
TEST_F(CaptionModelDownload, AModelRewrittenAfterItWasVerifiedIsCheckedAgain) {
    test::HttpsFileServer ok(m_served, "ok");
    ASSERT_TRUE(ensure(source(ok)));
    ASSERT_TRUE(ensure(source(ok)));
    struct stat before {};
    ASSERT_EQ(::stat(model().c_str(), &before), 0);
    {
        std::FILE* file = std::fopen(model().c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        std::fseek(file, 1000, SEEK_SET);
        std::fputc(~m_bytes[1000], file);
        std::fclose(file);
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, model().c_str(), times, 0), 0);
    const auto refused = ensure(source(ok));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "现有字幕模型校验失败，请移除损坏模型后重新下载");
}

TEST(CaptionsEnv, ReportsAModelReadyByItsSizeAlone) {
    test::TempDir dir;
    const fs::path model = dir / "ggml-small.bin";
    EXPECT_EQ(to_compact_json(captions_env_json(true, model, 10)), R"({"whisperCli":true,"modelReady":false,"modelTotal":10})");
    write_file(model, std::string(9, 'x'));
    EXPECT_FALSE(captions_env_json(false, model, 10)["modelReady"]);
    write_file(model, std::string(10, 'x'));
    EXPECT_TRUE(captions_env_json(false, model, 10)["modelReady"]);
    EXPECT_EQ(captions_env_json(false, model, kCaptionModelSize)["modelTotal"], 487601967u);
}

}  // namespace
}  // namespace vornel
