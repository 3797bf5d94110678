#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/child_process.h"

namespace vornel::test {

// The real program (VORNEL_BINARY) run as a script runs it, against the data folder
// `data_home`, without colour or log lines unless `env` asks for them.
inline RunOutput run_vornel(const std::filesystem::path& data_home, const std::vector<std::string>& args,
                            const std::string& input = {}, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{"env", "XDG_DATA_HOME=" + data_home.string(), "NO_COLOR=1", "VORNEL_LOG="};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(VORNEL_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run_to_completion(argv, input);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : RunOutput{};
}

}  // namespace vornel::test
