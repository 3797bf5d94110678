#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/https_client.h"
#include "base/json.h"
#include "base/result.h"

namespace vornel {

namespace fs = std::filesystem;

// The published "ggml-small.bin": its size decides whether a file is a candidate and scales the
// download's progress; only its digest makes a file the model.
inline constexpr uint64_t kCaptionModelSize = 487601967;
inline constexpr std::string_view kCaptionModelSha256 = "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b";
inline constexpr std::string_view kCaptionModelUrl = "https://hf-mirror.com/ggerganov/whisper.cpp/resolve/main/ggml-small.bin";
// Another mirror's address of the same file.
inline constexpr const char* kCaptionModelUrlVariable = "VORNEL_CAPTION_MODEL_URL";
// Tests only: "SIZE:SHA256" of a small stand-in model instead of the published one.
inline constexpr const char* kCaptionModelTestVariable = "VORNEL_TEST_CAPTION_MODEL";

inline constexpr std::string_view kModelCancelled = "模型下载已取消";

struct CaptionModelSource {
    std::string url;
    uint64_t size = 0;
    std::string sha256;  // lowercase hexadecimal
    HttpsOptions https;
};

// The published model at the fixed address, with the environment's overrides. Thread-safe.
CaptionModelSource caption_model_source();

// <data folder>/models/ggml-small.bin ("models" in the current directory without a data folder);
// the folder is created on every call and a failure to create it is ignored. Thread-safe.
fs::path caption_model_path();
// Beside the model while it downloads: "ggml-small.bin.download".
fs::path partial_model_path(const fs::path& model_path);

// (phase, fraction): "verifying" 0.0 before an existing model is hashed; "downloading" from 0.0 in
// steps of 2 %; "verifying" 1.0 before a downloaded one is hashed.
using ModelProgress = std::function<void(std::string_view phase, double fraction)>;

// The verified model at `model_path`, downloaded first when it is missing or of another size.
// The error is the user-facing message. Blocking; one call at a time in the process (the caption
// job's flag sees to it).
Result<fs::path> ensure_caption_model(const fs::path& model_path, const CaptionModelSource& source,
                                      const ModelProgress& progress);

// Stops a running download after its current read (and interrupts a read that waits); a cancel
// while nothing downloads is forgotten when the next download starts. Thread-safe.
void cancel_model_download();

// { whisperCli, modelReady (right size; the digest is not computed), modelTotal }. Thread-safe.
Json captions_env_json(bool whisper_found, const fs::path& model_path, uint64_t expected_size);

}  // namespace vornel
