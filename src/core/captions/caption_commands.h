#pragma once

#include "core/bridge/dispatcher.h"
#include "core/bridge/services.h"

namespace vornel {

// check_captions_env, generate_captions (its progress as "captions://progress") and
// cancel_model_download.
void register_caption_commands(Dispatcher& dispatcher, AppServices& services);

}  // namespace vornel
