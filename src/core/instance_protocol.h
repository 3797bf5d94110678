#pragma once

#include <optional>
#include <string>
#include <string_view>

// What a later start and the running Vornel say to each other on the single-instance socket,
// and which display a DISPLAY value names. Pure: the shell does the sockets.
namespace vornel {

// What a later start asks of the running instance: its library (a plain start), its recorder bar
// (`vornel --new-recording`, the menu's "新建录制") or its newest project (`vornel --open-latest`,
// "打开最新项目"). The running instance answers "ok" once it has done it.
enum class InstanceRequest { ShowLibrary, ShowRecorder, OpenLatest };
inline constexpr std::string_view kInstanceShownReply = "ok\n";
// Neither side reads more than this from its peer.
inline constexpr size_t kInstanceMessageCap = 64;

inline constexpr std::string_view kNewRecordingOption = "--new-recording";
inline constexpr std::string_view kOpenLatestOption = "--open-latest";

// The request a start makes: none for no option, nullopt for an option that is none of these.
std::optional<InstanceRequest> launch_request(std::optional<std::string_view> option);

// The bytes a later start sends for the request.
std::string_view instance_request_message(InstanceRequest request);

enum class InstanceMessage {
    Incomplete,  // a prefix of the expected message: wait for more (within the time bound)
    Expected,    // the whole expected message
    Invalid,     // anything else: close the connection
};

// Judges the bytes received so far against the one message expected (the reply).
InstanceMessage read_instance_message(std::string_view received, std::string_view expected);

struct ReceivedRequest {
    InstanceMessage state = InstanceMessage::Invalid;
    InstanceRequest request = InstanceRequest::ShowLibrary;  // meaningful when Expected
};
// Judges the bytes received so far against every request: Incomplete while they are a prefix of one.
ReceivedRequest read_instance_request(std::string_view received);
// The longest request: the listener never reads past it.
size_t longest_instance_request();

// The part of the socket's name that tells the display: one value for every spelling of the
// same display (":0", ":0.0", "unix:0", ":00" give "0"; a host keeps its name, lower-cased:
// "Box:1.2" gives "box-1"), made of file-name-safe characters only. nullopt for a value that
// names no display.
std::optional<std::string> display_socket_key(std::string_view display);

}  // namespace vornel
