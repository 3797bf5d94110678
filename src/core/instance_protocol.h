#pragma once

#include <optional>
#include <string>
#include <string_view>

// What a later start and the running Vornel say to each other on the single-instance socket,
// and which display a DISPLAY value names. Pure: the shell does the sockets.
namespace vornel {

// The later start's one request, and the running instance's answer once the library shows.
inline constexpr std::string_view kInstanceShowRequest = "show-library\n";
inline constexpr std::string_view kInstanceShownReply = "ok\n";
// Neither side reads more than this from its peer.
inline constexpr size_t kInstanceMessageCap = 64;

enum class InstanceMessage {
    Incomplete,  // a prefix of the expected message: wait for more (within the time bound)
    Expected,    // the whole expected message
    Invalid,     // anything else: close the connection
};

// Judges the bytes received so far against the one message expected (a request or a reply).
InstanceMessage read_instance_message(std::string_view received, std::string_view expected);

// The part of the socket's name that tells the display: one value for every spelling of the
// same display (":0", ":0.0", "unix:0", ":00" give "0"; a host keeps its name, lower-cased:
// "Box:1.2" gives "box-1"), made of file-name-safe characters only. nullopt for a value that
// names no display.
std::optional<std::string> display_socket_key(std::string_view display);

}  // namespace vornel
