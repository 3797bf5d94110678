/*
 * Runs media requests against real files in a temporary projects root and checks status, headers,
 * body and log line. Most cases go through get, which passes a path and an optional range to
 * handle_media_request and receives the body in memory; one test compares that with
 * open_media_request, which returns an open file, an offset and a length instead. The big fixture
 * is built once and shared, so tests that need other files or modes create their own directory.
 * Log settings are global: tests silence them with a scope object or redirect them, and put
 * defaults back afterwards.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <unistd.h>

#include "base/log.h"
#include "core/projects/media_protocol.h"
#include "support/temp_dir.h"

namespace vornel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Larger than both caps, so a whole-file answer is refused and an open range from 0 is cut. The
// tail from 16777214 is 3222786 bytes, which fits within the range cap and is served to the end.
constexpr uint64_t kBigSize = 20'000'000;
// Compared as an exact string, so the order of the names counts.
const std::string kExposeHeaders = "Content-Length, Content-Range, Accept-Ranges";

// A projects root with one project "p1", a sibling folder whose name merely starts with the
// root's, and a file outside both. Built once: the 20 MB file is sparse, with marks at the places
// where the size caps cut.
class Library {
public:
    Library() {
        root = dir / "projects";
        // The bytes run 7, 38, 69 and so on. As 31 is odd, the pattern repeats only after 256
        // bytes, so a body that starts a few bytes off does not match.
        for (int i = 0; i < 1000; ++i) data += static_cast<char>((i * 31 + 7) % 256);
        write_file(root / "p1" / "data.bin", data);
        write_file(root / "p1" / "empty.json", "");
        write_file(root / "p1" / "THUMBNAIL.JPG", "jpeg");
        write_file(root / "p1" / "captions.srt", "1\n");
        write_file(root / "p2" / "screen.mp4", "screen of p2");
        // 124 letters plus ".bin" make 128 characters, the longest name accepted; the mapping test
        // also asks for one of 129, which is refused.
        write_file(root / "p1" / (std::string(124, 'a') + ".bin"), "longest name");
        fs::create_directories(root / "p1" / "folder.mp4");
        fs::create_directories(root / "p1" / "sub");
        write_file(root / "p1" / "sub" / "data.bin", data);

        // These two files lie outside the root, and a request must not reach them through the
        // links made below.
        write_file(dir / "outside.bin", "secret");
        write_file(dir / "projects-old" / "p1" / "secret.bin", "old secret");
        // Four links with different outcomes: outside.mp4 and sibling.bin lead out of the root and
        // give 403, alias.mp4 leads to another project inside it and gives 200, and dangling.bin
        // has no target and gives 404. The sibling case would slip past a plain text comparison,
        // because "projects-old" begins with "projects".
        fs::create_symlink(dir / "outside.bin", root / "p1" / "outside.mp4");
        fs::create_symlink(dir / "projects-old" / "p1" / "secret.bin", root / "p1" / "sibling.bin");
        fs::create_symlink("../p2/screen.mp4", root / "p1" / "alias.mp4");
        fs::create_symlink("missing.bin", root / "p1" / "dangling.bin");
        // A second way to the same root, for the test that passes a link as the root itself.
        fs::create_directory_symlink(root, dir / "root-link");

        // The expected contents of big.mp4. It starts as zeros because the unwritten parts of the
        // file read back as zeros; the loop below puts the same marks into both.
        big = std::string(kBigSize, '\0');
        // resize_file needs an existing file, so an empty one is created first.
        write_file(root / "p1" / "big.mp4", "");
        fs::resize_file(root / "p1" / "big.mp4", kBigSize);
        // Opening with both in and out keeps the contents; out alone would truncate the file back
        // to zero bytes. The stream closes when the constructor ends, which flushes the marks
        // before any test reads them.
        std::fstream out(root / "p1" / "big.mp4", std::ios::binary | std::ios::in | std::ios::out);
        // The middle marks straddle the caps. "ABCD" starts at 8388606, so a range from 0 must end
        // in "AB", and a cut that is one byte off changes the last bytes. "EFGH" straddles
        // 16777216 in the same way.
        const std::pair<uint64_t, std::string_view> marks[] = {
            {0, "HEAD"}, {kMediaRangeCap - 2, "ABCD"}, {kMediaWholeFileCap - 2, "EFGH"}, {kBigSize - 4, "TAIL"}};
        for (const auto& [offset, text] : marks) {
            out.seekp(static_cast<std::streamoff>(offset));
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            big.replace(offset, text.size(), text);
        }
    }

    TempDir dir;
    fs::path root;
    std::string data;  // contents of p1/data.bin
    std::string big;   // contents of p1/big.mp4
};

// Keeps the one log line per request out of the test output.
class QuietLog {
public:
    QuietLog() { log::configure(log::Filter{log::Level::Off, {}}, false); }
    // Sets the defaults rather than the previous settings, so with two of these nested, the end of
    // the inner one would turn logging on again.
    ~QuietLog() { log::configure(log::Filter{}, true); }
};

// Built on the first call and kept until the program exits. Tests share it, so they must not
// change its files.
const Library& library() {
    static const Library instance;
    return instance;
}

// Takes the path part of a URL, still percent-encoded; a whole URL goes through media_url_path
// first. No range means a request without a Range header.
MediaResponse get(const std::string& path, std::optional<std::string> range = std::nullopt) {
    return handle_media_request(library().root, MediaRequest{path, std::move(range)});
}

// Compares without printing megabytes on failure.
testing::AssertionResult same_bytes(const std::string& actual, std::string_view expected) {
    if (actual == expected) return testing::AssertionSuccess();
    // Stops at the end of the shorter string, so for "ab" and "abc" the message gives sizes 2 and
    // 3 and a first difference at byte 2.
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    return testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                       << ", first difference at byte " << at;
}

// The headers every 200, 206, 413 and 416 answer here is expected to carry. A mapping failure has
// none.
Headers access_control() {
    return {{"Access-Control-Allow-Origin", "*"}, {"Access-Control-Expose-Headers", kExposeHeaders}};
}

// Lists the headers in the order the handler must send them, since comparing two vectors also
// compares order. A null content_range stands for a 200 answer, which has no such header.
Headers success_headers(std::string_view type, size_t length, const char* content_range) {
    Headers headers = access_control();
    headers.emplace_back("Accept-Ranges", "bytes");
    headers.emplace_back("Content-Type", type);
    headers.emplace_back("Content-Length", std::to_string(length));
    headers.emplace_back("Cache-Control", "no-store");
    if (content_range) headers.emplace_back("Content-Range", content_range);
    return headers;
}

// ---- mapping the path to a file -----------------------------------------------------------

TEST(MediaProtocolMapping, PathsMapToFilesOrFailWithBareStatuses) {
    // Needs a name: an unnamed temporary would be destroyed at the end of this statement and
    // logging would resume.
    QuietLog quiet;
    struct Case {
        std::string path;
        int status;
    };
    // A wrong number of segments gives 404, a bad segment 400. "/p1/" has two segments of which
    // the second is empty, so it is 400; "//data.bin" loses its leading slashes, leaves a single
    // segment and is 404. Percent-decoding comes before the split, so "%2F" separates segments
    // just as a slash does. In "/localhost//p1/data.bin" the slash left after the prefix makes an
    // empty first segment, three in all.
    const Case cases[] = {
        {"/p1/data.bin", 200},
        {"/p1%2Fdata.bin", 200},
        {"/p1%2fdata.bin", 200},
        {"/%70%31/data%2Ebin", 200},
        {"p1/data.bin", 200},
        {"///p1/data.bin", 200},
        // Hosts that some webviews leave at the start of the path.
        {"/localhost/p1/data.bin", 200},
        {"/localhost/localhost/p1/data.bin", 200},
        {"/media.localhost/p1/data.bin", 200},
        {"/localhost/media.localhost/media.localhost/p1/data.bin", 200},
        {"/localhost%2Fp1%2Fdata.bin", 200},
        // Each prefix is stripped once, in this order: what is left here has three segments.
        {"/media.localhost/localhost/p1/data.bin", 404},
        {"/localhost//p1/data.bin", 404},
        // Not exactly two segments.
        {"", 404},
        {"/", 404},
        {"/p1", 404},
        {"/p1/data.bin/", 404},
        {"/p1/sub/data.bin", 404},
        {"/p1%2Fsub%2Fdata.bin", 404},
        {"/p1%2F%2Fdata.bin", 404},
        // Segment rules.
        {"/p1/", 400},
        {"//data.bin", 404},
        {"/../data.bin", 400},
        {"/%2E%2E/data.bin", 400},
        {"/.p1/data.bin", 400},
        {"/p1..x/data.bin", 400},
        {"/p1/.data.bin", 400},
        {"/p1/data%20.bin", 400},
        {"/p1/data .bin", 400},
        {"/p1/data%5C.bin", 400},
        {"/p1/%E6%96%87.bin", 400},
        {"/p1/" + std::string(124, 'a') + ".bin", 200},
        {"/p1/" + std::string(125, 'a') + ".bin", 400},
        // A "%" without two hex digits stays, and is then refused as a character.
        {"/p1/data.bin%", 400},
        {"/p1/data.bin%4", 400},
        {"/p1/data%zz.bin", 400},
        // Invalid UTF-8 is refused before the path is split.
        {"/p1/%FF.bin", 400},
        {"/p1/a/b/%C3", 400},
        {"/p1/%C0%AF", 400},
        // Resolving the file.
        {"/p1/nope.bin", 404},
        {"/zz/data.bin", 404},
        {"/p1/dangling.bin", 404},
        {"/p1/folder.mp4", 404},
        {"/p1/alias.mp4", 200},
        {"/p1/outside.mp4", 403},
        {"/p1/sibling.bin", 403},
    };
    for (const Case& c : cases) {
        const MediaResponse response = get(c.path);
        EXPECT_EQ(response.status, c.status) << c.path;
        // A request that fails in the mapping gets a bare status, without even the access control
        // headers.
        if (c.status != 200) {
            EXPECT_TRUE(response.headers.empty()) << c.path;
            EXPECT_TRUE(response.body.empty()) << c.path;
        }
    }
}

TEST(MediaProtocolMapping, EveryUrlFormReturnsTheSameBytes) {
    QuietLog quiet;
    const std::string expected = library().data;
    for (const char* url : {
             "media://localhost/p1%2Fdata.bin",
             "media://localhost/p1/data.bin",
             "media://localhost/p1/data.bin?v=2#t=10",
             "media://localhost/localhost/p1/data.bin",
             "media://localhost/media.localhost/p1%2Fdata.bin",
             "media:///localhost/p1/data.bin",
             "/p1/data.bin",
         }) {
        const MediaResponse response = get(media_url_path(url));
        EXPECT_EQ(response.status, 200) << url;
        EXPECT_TRUE(same_bytes(response.body, expected)) << url;
    }
    // A link within the root returns the contents of its target, here a file of another project.
    EXPECT_EQ(get("/p1/alias.mp4").body, "screen of p2");
}

TEST(MediaProtocolMapping, UrlPathKeepsPercentEncodingAndDropsQueryAndFragment) {
    // A URL with no path, and the empty string, both become "/". A colon alone does not mark a
    // scheme, so "/a:b/c" comes back unchanged. The result is still encoded, as decoding here
    // would turn "%2F" into a slash too early.
    const std::pair<const char*, const char*> cases[] = {
        {"media://localhost/a%2Fb?x=1#f", "/a%2Fb"},
        {"media://localhost", "/"},
        {"media://localhost?x=1", "/"},
        {"media://localhost/", "/"},
        {"media:///localhost/a/b", "/localhost/a/b"},
        {"http://127.0.0.1:4000/a/b#x", "/a/b"},
        {"/a/b", "/a/b"},
        {"/a/b?x=1#f", "/a/b"},
        {"/a:b/c", "/a:b/c"},
        {"", "/"},
    };
    for (const auto& [url, path] : cases) EXPECT_EQ(media_url_path(url), path) << url;
}

// Resolving a file gives its real location, which lies under the real root and not under the link.
// The root has to be resolved too, or each file would seem to be outside. The second request shows
// that the check still refuses a link that leaves the root.
TEST(MediaProtocolMapping, RootReachedThroughASymbolicLinkStillServes) {
    QuietLog quiet;
    const MediaResponse response =
        handle_media_request(library().dir / "root-link", MediaRequest{"/p1/data.bin", std::nullopt});
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(same_bytes(response.body, library().data));
    EXPECT_EQ(handle_media_request(library().dir / "root-link", MediaRequest{"/p1/outside.mp4", std::nullopt}).status,
              403);
}

TEST(MediaProtocolMapping, MissingRootAnswersNotFound) {
    QuietLog quiet;
    const MediaResponse response =
        handle_media_request(library().dir / "no-such-root", MediaRequest{"/p1/data.bin", std::nullopt});
    // A missing root looks the same to the caller as a missing file.
    EXPECT_EQ(response.status, 404);
    EXPECT_TRUE(response.headers.empty());
}

TEST(MediaProtocolMapping, UnreadableFileAnswersNotFoundWithAccessControlHeaders) {
    QuietLog quiet;
    if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
    TempDir dir;
    write_file(dir / "p1" / "locked.bin", "x");
    // The mode is taken away after writing, since the file could not be opened for writing
    // afterwards.
    fs::permissions(dir / "p1" / "locked.bin", fs::perms::none);
    const MediaResponse response = handle_media_request(dir.path(), MediaRequest{"/p1/locked.bin", std::nullopt});
    EXPECT_EQ(response.status, 404);
    // The path maps to an existing file inside the root and the failure comes on opening it. By
    // then the access control headers apply, unlike the bare 404 for a name that does not exist.
    EXPECT_EQ(response.headers, access_control());
    EXPECT_TRUE(response.body.empty());
}

TEST(MediaProtocolMapping, ContentTypeFollowsTheExtensionInAnyCase) {
    QuietLog quiet;
    TempDir dir;
    // Only the part after the last dot counts, whatever its case: "archive.json.gz" is judged by
    // "gz", not "json". Names with no dot, such as "mp4", or with nothing after it get the general
    // binary type.
    const std::pair<const char*, const char*> cases[] = {
        {"THUMBNAIL.JPG", "image/jpeg"},    {"shot.jpeg", "image/jpeg"},
        {"frame.Png", "image/png"},         {"screen.mp4", "video/mp4"},
        {"clip.M4V", "video/mp4"},          {"camera.webm", "video/webm"},
        {"cursor.json", "application/json"}, {"captions.srt", "application/octet-stream"},
        {"README", "application/octet-stream"}, {"trailing.", "application/octet-stream"},
        {"archive.json.gz", "application/octet-stream"}, {"mp4", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) {
        write_file(dir / "p1" / name, "x");
        const MediaResponse response = handle_media_request(dir.path(), MediaRequest{std::string("/p1/") + name, {}});
        ASSERT_EQ(response.status, 200) << name;
        // header returns a pointer that is null when the name is absent, so this must hold before
        // the next line dereferences it.
        ASSERT_NE(response.header("Content-Type"), nullptr) << name;
        EXPECT_EQ(*response.header("Content-Type"), type) << name;
    }
}

// ---- ranges and caps ----------------------------------------------------------------------

TEST(MediaProtocolRange, AnswersWholeFilesRangesAndUnsatisfiableRanges) {
    QuietLog quiet;
    struct Case {
        const char* file;
        std::optional<std::string> range;
        int status;
        uint64_t offset;  // of the body within the file
        uint64_t length;
        const char* content_range;  // nullptr for 200
    };
    // An end past the file is clipped: "bytes=500-5000" of 1000 bytes gives 500-999. A suffix
    // longer than the file gives all of it. Numbers may have a plus sign or leading zeros and go
    // up to 18446744073709551615; one more overflows, and the header is then ignored. A start at
    // or past the size is 416, so the empty file cannot satisfy any range listed here. The cap
    // counts from the start: from 1000, the last byte is 1000 + 8388608 - 1 = 8389607.
    const Case cases[] = {
        {"data.bin", std::nullopt, 200, 0, 1000, nullptr},
        {"data.bin", "bytes=100-199", 206, 100, 100, "bytes 100-199/1000"},
        {"data.bin", "bytes=0-0", 206, 0, 1, "bytes 0-0/1000"},
        {"data.bin", "bytes=999-", 206, 999, 1, "bytes 999-999/1000"},
        {"data.bin", "bytes=500-5000", 206, 500, 500, "bytes 500-999/1000"},
        {"data.bin", "bytes=0-18446744073709551615", 206, 0, 1000, "bytes 0-999/1000"},
        {"data.bin", "bytes=-500", 206, 500, 500, "bytes 500-999/1000"},
        {"data.bin", "bytes=-5000", 206, 0, 1000, "bytes 0-999/1000"},
        {"data.bin", "bytes=-18446744073709551615", 206, 0, 1000, "bytes 0-999/1000"},
        {"data.bin", "bytes=+100-+199", 206, 100, 100, "bytes 100-199/1000"},
        {"data.bin", "bytes=007-009", 206, 7, 3, "bytes 7-9/1000"},
        {"data.bin", " \tbytes=100-199\t ", 206, 100, 100, "bytes 100-199/1000"},
        // Ignored headers: the whole file.
        {"data.bin", "bytes=-0", 200, 0, 1000, nullptr},
        {"data.bin", "bytes=200-100", 200, 0, 1000, nullptr},
        {"data.bin", "bytes=abc-", 200, 0, 1000, nullptr},
        {"data.bin", "items=0-10", 200, 0, 1000, nullptr},
        {"data.bin", "Bytes=0-10", 200, 0, 1000, nullptr},
        {"data.bin", "bytes = 0-10", 200, 0, 1000, nullptr},
        {"data.bin", "bytes=0-1,5-6", 200, 0, 1000, nullptr},
        {"data.bin", "bytes=", 200, 0, 1000, nullptr},
        {"data.bin", "bytes=5", 200, 0, 1000, nullptr},
        {"data.bin", "bytes=-", 200, 0, 1000, nullptr},
        {"data.bin", "bytes=+-5", 200, 0, 1000, nullptr},
        {"data.bin", "bytes=5-+", 200, 0, 1000, nullptr},
        {"data.bin", "bytes=-+", 200, 0, 1000, nullptr},
        {"data.bin", "bytes=--5", 200, 0, 1000, nullptr},
        {"data.bin", "bytes= 5-9", 200, 0, 1000, nullptr},
        {"data.bin", "bytes=18446744073709551616-", 200, 0, 1000, nullptr},
        {"data.bin", "bytes=0-18446744073709551616", 200, 0, 1000, nullptr},
        {"data.bin", "bytes=1-2\xC3\xA9", 200, 0, 1000, nullptr},
        {"data.bin", "bytes=1-2\x01", 200, 0, 1000, nullptr},
        {"data.bin", "bytes=1-2\x7F", 200, 0, 1000, nullptr},
        // Unsatisfiable.
        {"data.bin", "bytes=1000-", 416, 0, 0, "bytes */1000"},
        {"data.bin", "bytes=1000-2000", 416, 0, 0, "bytes */1000"},
        {"data.bin", "bytes=18446744073709551615-", 416, 0, 0, "bytes */1000"},
        // The empty file.
        {"empty.json", std::nullopt, 200, 0, 0, nullptr},
        {"empty.json", "bytes=0-", 416, 0, 0, "bytes */0"},
        {"empty.json", "bytes=0-0", 416, 0, 0, "bytes */0"},
        {"empty.json", "bytes=-1", 416, 0, 0, "bytes */0"},
        // The caps: 16 MiB whole (past it no body rather than a cut one), 8 MiB per range.
        {"big.mp4", std::nullopt, 413, 0, 0, nullptr},
        {"big.mp4", "bytes=0-", 206, 0, kMediaRangeCap, "bytes 0-8388607/20000000"},
        {"big.mp4", "bytes=1000-", 206, 1000, kMediaRangeCap, "bytes 1000-8389607/20000000"},
        {"big.mp4", "bytes=16777214-", 206, 16777214, kBigSize - 16777214, "bytes 16777214-19999999/20000000"},
        {"big.mp4", "bytes=-6", 206, kBigSize - 6, 6, "bytes 19999994-19999999/20000000"},
    };
    for (const Case& c : cases) {
        const std::string label = std::string(c.file) + " " + c.range.value_or("(no range)");
        const MediaResponse response = get(std::string("/p1/") + c.file, c.range);
        ASSERT_EQ(response.status, c.status) << label;
        // Too large to send whole: the caller gets the access control headers but no type, length
        // or partial data.
        if (c.status == 413) {
            EXPECT_EQ(response.headers, access_control()) << label;
            EXPECT_TRUE(response.body.empty()) << label;
            continue;
        }
        if (c.status == 416) {
            // Two access control headers plus Content-Range, and nothing else. The lookups below
            // go by name, so order is not checked for this status.
            EXPECT_EQ(response.headers.size(), 3u) << label;
            for (const auto& [name, value] : access_control()) {
                ASSERT_NE(response.header(name), nullptr) << label;
                EXPECT_EQ(*response.header(name), value) << label;
            }
            ASSERT_NE(response.header("Content-Range"), nullptr) << label;
            EXPECT_EQ(*response.header("Content-Range"), c.content_range) << label;
            EXPECT_TRUE(response.body.empty()) << label;
            continue;
        }
        // empty.json falls into the second branch too, but its expected body is set separately
        // below.
        const std::string& contents = std::string_view(c.file) == "big.mp4" ? library().big : library().data;
        // The view is made before substr is called. Calling substr on the std::string would return
        // a temporary, and expected would point into freed memory.
        const std::string_view expected =
            std::string_view(c.file) == "empty.json" ? std::string_view() : std::string_view(contents).substr(c.offset, c.length);
        const std::string_view type = std::string_view(c.file) == "big.mp4"      ? "video/mp4"
                                      : std::string_view(c.file) == "empty.json" ? "application/json"
                                                                                 : "application/octet-stream";
        EXPECT_EQ(response.headers, success_headers(type, c.length, c.content_range)) << label;
        EXPECT_TRUE(same_bytes(response.body, expected)) << label;
    }
}

TEST(MediaProtocolRange, OpenedAnswerHasTheSameHeadAndItsBodyInTheFile) {
    QuietLog quiet;
    // One request for each kind of outcome: whole, partial, ignored range, unsatisfiable, empty,
    // missing, folder, outside the root and bad path. The range on big.mp4 stays below the cap.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/p1/data.bin", std::nullopt},         {"/p1/data.bin", "bytes=100-199"},
        {"/p1/data.bin", "bytes=0-1,5-6"},      {"/p1/data.bin", "bytes=1000-"},
        {"/p1/empty.json", std::nullopt},       {"/p1/big.mp4", "bytes=16777214-"},     {"/p1/nope.bin", std::nullopt},
        {"/p1/folder.mp4", std::nullopt},       {"/p1/outside.mp4", std::nullopt},
        {"/../data.bin", std::nullopt},
    };
    for (const auto& [path, range] : cases) {
        const std::string label = std::string(path) + " " + range.value_or("(no range)");
        const MediaResponse whole = get(path, range);
        // The same request answered without reading the body: head holds status and headers, while
        // file, offset and length say where the bytes are.
        const MediaFileResponse opened = open_media_request(library().root, MediaRequest{path, range});
        EXPECT_EQ(opened.head.status, whole.status) << label;
        EXPECT_EQ(opened.head.headers, whole.headers) << label;
        EXPECT_TRUE(opened.head.body.empty()) << label;
        EXPECT_EQ(opened.length, whole.body.size()) << label;
        // A file is handed over just for 200 and 206. For the other answers it is empty, and
        // length was checked to be 0 above.
        EXPECT_EQ(static_cast<bool>(opened.file), whole.status == 200 || whole.status == 206) << label;
        if (!opened.file) continue;
        std::string body(opened.length, '\0');
        // pread takes the offset as an argument and leaves the file position alone, so the caller
        // must pass opened.offset itself. For the empty file it reads 0 bytes, which equals the
        // expected size.
        ASSERT_EQ(::pread(opened.file.get(), body.data(), body.size(), static_cast<off_t>(opened.offset)),
                  static_cast<ssize_t>(body.size()))
            << label;
        EXPECT_TRUE(same_bytes(body, whole.body)) << label;
    }

    // Past the in-memory cap the opened answer is still the whole file, sent from it.
    const MediaFileResponse big = open_media_request(library().root, MediaRequest{"/p1/big.mp4", std::nullopt});
    // handle_media_request answers 413 to this same request, so the two functions differ in status
    // here, and this case cannot go into the table above.
    EXPECT_EQ(big.head.status, 200);
    EXPECT_EQ(big.head.headers, success_headers("video/mp4", kBigSize, nullptr));
    EXPECT_EQ(big.offset, 0u);
    EXPECT_EQ(big.length, kBigSize);
    EXPECT_TRUE(big.file);
}

// ---- the log line -------------------------------------------------------------------------

TEST(MediaProtocolLog, EveryRequestLogsPathRangeAndStatus) {
    // The default filter lets Info through, which the request lines need. They are sent to stderr
    // so that the capture can collect them.
    log::configure(log::Filter{}, false, log::Stream::Stderr);
    testing::internal::CaptureStderr();
    get("/p1%2Fdata.bin", "bytes=0-1");
    get("/p1/nope.bin");
    get("/p1/data.bin", "bytes=0-1\xC3\xA9");
    get("/p1/\"q\"");
    const std::string text = testing::internal::GetCapturedStderr();
    // Put back before the first assertion, because a failing ASSERT leaves the test and later
    // tests would keep these settings.
    log::configure(log::Filter{}, true, log::Stream::Stdout);

    std::vector<std::string> lines;
    // Takes the text up to each newline. Anything after the last newline is dropped, so an
    // unfinished line would show up as a wrong count.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // Must stop the test on a mismatch, as the number of lines is also used to index the four
    // endings.
    ASSERT_EQ(lines.size(), 4u) << text;
    // Paths are logged as received, with "%2F" still encoded and quotes escaped. The third request
    // had a range with bytes outside ASCII: it is answered with 200, and its line has no range
    // field.
    const char* endings[] = {
        R"(INFO vornel::core::projects::media: media:// 请求 path="/p1%2Fdata.bin" range="bytes=0-1" status=206)",
        R"(INFO vornel::core::projects::media: media:// 请求 path="/p1/nope.bin" status=404)",
        R"(INFO vornel::core::projects::media: media:// 请求 path="/p1/data.bin" status=200)",
        R"(INFO vornel::core::projects::media: media:// 请求 path="/p1/\"q\"" status=400)",
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        // Only the end of a line is compared, because it starts with a timestamp.
        const std::string_view ending = endings[i];
        // For a line shorter than its ending, the subtraction below would wrap around to a huge
        // position and substr would throw.
        ASSERT_GE(lines[i].size(), ending.size()) << lines[i];
        EXPECT_EQ(lines[i].substr(lines[i].size() - ending.size()), ending);
    }
}

}  // namespace
}  // namespace vornel
