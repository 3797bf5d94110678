/*
 * Answers any request with an empty 404 and turns any URL into "/".
 */
#include "core/media_protocol.h"
namespace vornel {
MediaResponse handle_media_request(const std::filesystem::path&, const MediaRequest&) { return {404, {}, {}}; }
std::string media_url_path(std::string_view) { return "/"; }
}
