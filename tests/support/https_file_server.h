/*
 * Runs a Python HTTPS server as a child process and builds the URLs at which a test reaches it.
 * The constructor blocks until the child has printed its port, so url() is usable once
 * construction ends. A failed start is recorded as a nonfatal failure and leaves the port at 0, so
 * the test body still runs.
 */
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/child_process.h"
#include "base/text.h"

// tests/support/https_file_server.py on 127.0.0.1, with the test's own certificate
// (tests/fixtures/tls), for as long as the object lives.
namespace vornel::test {

inline std::filesystem::path tls_fixture(const char* name) {
    return std::filesystem::path(VORNEL_SOURCE_DIR) / "tests" / "fixtures" / "tls" / name;
}

class HttpsFileServer {
public:
    HttpsFileServer(const std::filesystem::path& file, const std::string& mode) {
        const std::string script = std::string(VORNEL_SOURCE_DIR) + "/tests/support/https_file_server.py";
        auto child = ChildProcess::spawn({"python3", script, "--file", file.string(), "--cert", tls_fixture("cert.pem").string(),
                                          "--key", tls_fixture("key.pem").string(), "--mode", mode},
                                         {Pipe::Null, Pipe::Piped, Pipe::Null});
        EXPECT_TRUE(child) << child.error();
        if (!child) return;
        m_child = std::move(*child);
        // The port line, read to its end.
        const int out = m_child.take_stdout();
        // Reading one byte at a time stops at the newline or at end of file, so a child that exits
        // early ends the wait with a partial or empty line.
        std::string line;
        char c = 0;
        while (::read(out, &c, 1) == 1 && c != '\n') line += c;
        ::close(out);
        // A line that does not parse becomes 0, which the check below reports.
        m_port = parse_whole_number<int>(line).value_or(0);
        EXPECT_GT(m_port, 0) << "no port from the test server";
    }
    ~HttpsFileServer() { m_child.kill_now(); }

    // The path is appended as it stands, so it must begin with a slash.
    std::string url(const std::string& path = "/models/ggml-small.bin") const {
        return "https://127.0.0.1:" + std::to_string(m_port) + path;
    }

private:
    ChildProcess m_child;
    int m_port = 0;
};

}  // namespace vornel::test
