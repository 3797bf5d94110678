// The media handler behind its three doors (the loopback door's admission, the media:// URL,
// the bare path), against a small projects root made once in a temporary folder.
//
// An input is up to three lines: the request path or URL, then the Range header (absent
// without a second line), then the Host header for the loopback door.
#include <sys/stat.h>

#include <charconv>
#include <map>

#include "base/log.h"
#include "core/projects/loopback_door.h"
#include "core/projects/media_protocol.h"
#include "fuzz_support.h"
#include "support/temp_dir.h"

using namespace vornel;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kBoundHost = "127.0.0.1:41234";

// 251 is prime and 31 is not a multiple of it, so the bytes repeat only after 251 positions and a
// slice taken a few bytes off does not match. With seed 7 the content starts 7, 38, 69.
std::string pattern(size_t size, int seed) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed)) % 251);
    return out;
}

// Every readable file has a size no other has, so an answer's total size names its file.
class Library {
public:
    Library() {
        log::configure(log::Filter{log::Level::Off, {}}, false);
        root = dir / "projects";
        const fs::path project = root / "2025-03-07-a1b2c3";
        add(project / "screen.mp4", pattern(1000, 7));
        add(project / "project.json", R"({"schemaVersion":1,"id":"2025-03-07-a1b2c3"})");
        add(project / "cursor.json", R"({"captureRect":{"x":0,"y":0,"width":1,"height":1},"samples":[]})");
        add(project / "thumbnail.jpg", "");
        add(root / "p2" / "camera.webm", pattern(777, 3));
        // Past the whole-file cap, so both caps are reached; sparse but for its ends.
        std::string big(kMediaWholeFileCap + 3, '\0');
        // Zeros look alike at any offset, so the marked ends are what shows a shifted range in
        // this file.
        big.replace(0, 4, "HEAD");
        big.replace(big.size() - 4, 4, "TAIL");
        add(project / "big.mp4", std::move(big));

        // What must never be answered: folders, a FIFO, links that leave the root.
        fs::create_directories(project / "folder.mp4");
        ::mkfifo((project / "pipe.mp4").c_str(), 0600);
        // Written without add(), so these contents are not in files_by_size, and an answer that
        // gives their size or carries them whole fails the checks.
        test::write_file(dir / "outside.bin", "SECRET OUTSIDE THE ROOT");
        // The folder's name begins with the root's own name, so a containment test that compared
        // only path text would take it for part of the root.
        test::write_file(dir / "projects-old" / "p" / "secret.bin", "SECRET IN A SIBLING FOLDER");
        fs::create_symlink(dir / "outside.bin", project / "outside.mp4");
        fs::create_symlink(dir / "projects-old" / "p" / "secret.bin", project / "sibling.mp4");
        // This link stays inside the root and leads to the 777 bytes already recorded for
        // camera.webm, so answering it is allowed and it needs no entry of its own.
        fs::create_symlink("../p2/camera.webm", project / "alias.webm");
        fs::create_symlink("missing.mp4", project / "dangling.mp4");
    }

    // The root is a subfolder of this one, which leaves room beside it for files that lie outside
    // the root.
    test::TempDir dir;
    fs::path root;
    std::map<uint64_t, std::string> files_by_size;

private:
    // A second file of the same size makes emplace report false and ends the run, so a new file
    // needs a size not yet used. The move is only a cast until emplace builds the entry, so
    // content.size() is still read from the full string.
    void add(const fs::path& path, std::string content) {
        test::write_file(path, content);
        FUZZ_CHECK(files_by_size.emplace(content.size(), std::move(content)).second);
    }
};

const Library& library() {
    static const Library instance;
    return instance;
}

// The whole text must be digits: from_chars takes no leading space or plus sign, and an empty
// text, a trailing character or a value past 64 bits fails the check.
uint64_t number(std::string_view text) {
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    FUZZ_CHECK(ec == std::errc() && end == text.data() + text.size());
    return value;
}

const std::string& file_of_size(uint64_t size) {
    const auto it = library().files_by_size.find(size);
    FUZZ_CHECK(it != library().files_by_size.end());
    return it->second;
}

// Judges an answer from its status, headers and body alone, without working out which file the
// path meant. The size it states is looked up in the library and the bytes are compared with that
// file.
void check_response(const MediaResponse& response, const std::optional<std::string>& range) {
    const int status = response.status;
    FUZZ_CHECK(status == 200 || status == 206 || status == 400 || status == 403 || status == 404 || status == 413 ||
               status == 416);
    if (status == 206 || status == 416) FUZZ_CHECK(range.has_value());
    if (status == 416) {
        const std::string* content_range = response.header("Content-Range");
        FUZZ_CHECK(content_range && content_range->starts_with("bytes */"));
        file_of_size(number(std::string_view(*content_range).substr(8)));
    }
    if (status != 200 && status != 206) {
        // Refusals carry no body, so file content cannot slip out with an error status.
        FUZZ_CHECK(response.body.empty());
        return;
    }

    const std::string* length = response.header("Content-Length");
    FUZZ_CHECK(length && number(*length) == response.body.size());
    FUZZ_CHECK(response.header("Content-Type") && response.header("Accept-Ranges"));
    if (status == 200) {
        FUZZ_CHECK(!response.header("Content-Range"));
        FUZZ_CHECK(response.body.size() <= kMediaWholeFileCap);
        // The whole file, never cut: only a file inside the root.
        bool found = false;
        // The size is compared first, so a truncated body matches no file even when its bytes are
        // a correct beginning.
        for (const auto& [size, content] : library().files_by_size)
            found = found || (response.body.size() == size &&
                              content.compare(0, response.body.size(), response.body) == 0);
        FUZZ_CHECK(found);
        return;
    }

    // "bytes FIRST-LAST/SIZE" names exactly the bytes of the body.
    FUZZ_CHECK(response.body.size() <= kMediaRangeCap && !response.body.empty());
    const std::string* content_range = response.header("Content-Range");
    FUZZ_CHECK(content_range && content_range->starts_with("bytes "));
    const std::string_view range_text = std::string_view(*content_range).substr(6);
    const size_t dash = range_text.find('-');
    const size_t slash = range_text.find('/');
    FUZZ_CHECK(dash != std::string_view::npos && slash != std::string_view::npos && dash < slash);
    // For "bytes 0-99/1000" the dash is at 1 and the slash at 4, giving first 0, last 99 and size
    // 1000, which is screen.mp4; the body must then hold 100 bytes.
    const uint64_t first = number(range_text.substr(0, dash));
    const uint64_t last = number(range_text.substr(dash + 1, slash - dash - 1));
    const std::string& content = file_of_size(number(range_text.substr(slash + 1)));
    // first <= last comes first so that the unsigned subtraction cannot wrap, and last <
    // content.size() keeps the start offset below within the string, where compare would otherwise
    // throw.
    FUZZ_CHECK(first <= last && last < content.size() && last - first + 1 == response.body.size());
    FUZZ_CHECK(content.compare(first, response.body.size(), response.body) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input = fuzz::as_text(data, size);
    // Without a newline find gives npos, so the minimum takes the rest of the input; the second
    // minimum keeps remove_prefix within bounds. Once the input is used up, each call returns an
    // empty line.
    const auto take_line = [&input] {
        const size_t end = std::min(input.find('\n'), input.size());
        std::string line(input.substr(0, end));
        input.remove_prefix(std::min(end + 1, input.size()));
        return line;
    };
    // Read before the first take_line, which consumes that newline. "x" means no Range header,
    // while "x\n" means one that is present but empty.
    const bool has_range = input.find('\n') != std::string_view::npos;
    const std::string path = take_line();
    const std::optional<std::string> range = has_range ? std::optional(take_line()) : std::nullopt;
    const std::string host = take_line();
    const fs::path& root = library().root;

    check_response(handle_media_request(root, MediaRequest{path, range}), range);
    check_response(handle_media_request(root, MediaRequest{media_url_path(path), range}), range);

    const std::string door_prefix = "/" + std::string(kSecret) + "/";
    const auto behind = media_path_behind_door(path, host, kSecret, kBoundHost);
    // Checked in both directions: the door must admit a matching host and prefix as well as refuse
    // everything else.
    FUZZ_CHECK(behind.has_value() == (host == kBoundHost && path.starts_with(door_prefix)));
    if (behind) {
        // Putting the prefix back in place of the first character must rebuild the request, so the
        // door may strip the secret but not decode or tidy the rest.
        FUZZ_CHECK(door_prefix + behind->substr(1) == path);
        check_response(handle_media_request(root, MediaRequest{*behind, range}), range);
    }
    return 0;
}
