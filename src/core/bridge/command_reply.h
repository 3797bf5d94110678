#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include "base/json.h"
#include "base/result.h"

namespace vornel {

// A value as a reply carries it: a path as its text, an empty optional as null.
inline Json reply_value(const std::filesystem::path& path) { return Json(path.string()); }
template <class T>
Json reply_value(const T& value) {
    return Json(value);
}
template <class T>
Json reply_value(const std::optional<T>& value) {
    return value ? reply_value(*value) : Json(nullptr);
}

// A command handler's reply from what its operation returned: the error as it stands, else null
// for a Status, the value as reply_value gives it, or what `shape` makes of the value.
inline Result<Json> to_reply(Status status) {
    TRY(std::move(status));
    return Json(nullptr);
}
template <class T>
Result<Json> to_reply(Result<T> result) {
    return reply_value(TRY(std::move(result)));
}
template <class T, class Shape>
Result<Json> to_reply(Result<T> result, Shape&& shape) {
    return shape(TRY(std::move(result)));
}

}  // namespace vornel
