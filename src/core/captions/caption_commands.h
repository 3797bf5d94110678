#pragma once

#include <atomic>

#include "core/bridge/dispatcher.h"
#include "core/bridge/services.h"

namespace vornel {

// check_captions_env, generate_captions (its progress as "captions://progress") and
// cancel_model_download. A running job ends at once when `stop` is set (the program closing).
void register_caption_commands(Dispatcher& dispatcher, AppServices& services, const std::atomic<bool>& stop);

}  // namespace vornel
