#include "shell/single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "base/file_io.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/result.h"
#include "core/instance_protocol.h"

namespace vornel::shell {

namespace fs = std::filesystem;

// What the listening socket's peers share with the instance: they may outlive it by a moment.
struct SingleInstance::Listener {
    std::function<void(InstanceRequest)> on_request;
    bool alive = true;
    int peers = 0;
};

namespace {

// How long a later start waits for the running one's answer, and how long the running one
// gives a peer to say its request.
constexpr auto kAnswerTimeout = std::chrono::milliseconds(2000);
// A peer that holds the lock (a start in progress) is waited for this long at most.
constexpr auto kLockWait = std::chrono::milliseconds(3000);
constexpr auto kLockRetry = std::chrono::milliseconds(50);
// Peers talked to at once; more are closed at once (they can only be this user's programs).
constexpr int kMaxPeers = 8;

using Listener = SingleInstance::Listener;

// A folder only this user can enter: created 0700, and refused unless it is a real folder of
// ours that nobody else may open.
Result<fs::path> private_folder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return make_error(folder.string() + ": " + errno_text(errno));
    struct stat info{};
    if (::lstat(folder.c_str(), &info) != 0) return make_error(folder.string() + ": " + errno_text(errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return make_error(folder.string() + " 不是当前用户自己的文件夹");
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return make_error(folder.string() + ": " + errno_text(errno));
    return folder;
}

// $XDG_RUNTIME_DIR is the user's own; without it (or when the socket's name would not fit) a
// folder of our own in /tmp.
Result<fs::path> socket_path() {
    const char* display = g_getenv("DISPLAY");
    const std::string key = display_socket_key(display ? display : "").value_or("unknown");
    const std::string file = "instance-" + key + ".sock";
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        const fs::path path = fs::path(runtime) / kAppId / file;
        if (path.native().size() < sizeof(sockaddr_un{}.sun_path)) {
            if (auto folder = private_folder(path.parent_path())) return *folder / file;
        }
    }
    const fs::path folder = TRY(private_folder(fs::path("/tmp") / (std::string(kAppId) + "-" + std::to_string(::getuid()))));
    return folder / file;
}

sockaddr_un address_of(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// Starts from one machine are taken in turn, so two of them never both take the name.
UniqueFd lock_claim(const fs::path& socket) {
    fs::path lock_path = socket;
    lock_path.replace_extension(".lock");
    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return lock;
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        // A start stuck holding it must not keep this one from running.
        if (std::chrono::steady_clock::now() > deadline) return UniqueFd();
        std::this_thread::sleep_for(kLockRetry);
    }
    return lock;
}

enum class Knock { Shown, NoListener, NoAnswer };

// Asks whoever listens on `path` to do the request and waits a bounded time for its "ok".
Knock knock(const fs::path& path, InstanceRequest request) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return Knock::NoListener;
    const sockaddr_un address = address_of(path);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return errno == ENOENT || errno == ECONNREFUSED ? Knock::NoListener : Knock::NoAnswer;
    const std::string_view message = instance_request_message(request);
    if (::send(fd.get(), message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size()))
        return Knock::NoAnswer;
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Knock::NoAnswer;
        pollfd wait{fd.get(), POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return Knock::NoAnswer;
        char buffer[kInstanceMessageCap];
        const ssize_t n = ::recv(fd.get(), buffer, kInstanceShownReply.size() - received.size(), 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return Knock::NoAnswer;
        if (n < 0) continue;
        received.append(buffer, static_cast<size_t>(n));
        switch (read_instance_message(received, kInstanceShownReply)) {
            case InstanceMessage::Expected: return Knock::Shown;
            case InstanceMessage::Invalid: return Knock::NoAnswer;
            case InstanceMessage::Incomplete: break;
        }
    }
}

// The running instance's side of one connection, read asynchronously on the main loop so that a
// peer that says nothing costs one descriptor for at most kAnswerTimeout, never the loop.
struct Peer {
    std::shared_ptr<Listener> listener;
    GSocketConnection* connection = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    guint timeout_id = 0;
    std::string received;
    char buffer[kInstanceMessageCap] = {};
};

void end_peer(Peer* peer) {
    if (peer->timeout_id) g_source_remove(peer->timeout_id);
    g_io_stream_close(G_IO_STREAM(peer->connection), nullptr, nullptr);
    g_object_unref(peer->connection);
    g_object_unref(peer->cancellable);
    --peer->listener->peers;
    delete peer;
}

void read_more(Peer* peer);

void on_read(GObject* stream, GAsyncResult* result, gpointer data) {
    auto* peer = static_cast<Peer*>(data);
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, nullptr);
    if (n <= 0 || !peer->listener->alive) return end_peer(peer);
    peer->received.append(peer->buffer, static_cast<size_t>(n));
    const ReceivedRequest read = read_instance_request(peer->received);
    switch (read.state) {
        case InstanceMessage::Incomplete: return read_more(peer);
        case InstanceMessage::Invalid: return end_peer(peer);
        case InstanceMessage::Expected: break;
    }
    peer->listener->on_request(read.request);
    // A few bytes into an idle local socket's buffer: a non-blocking send that never waits.
    GSocket* socket = g_socket_connection_get_socket(peer->connection);
    g_socket_set_blocking(socket, FALSE);
    g_socket_send(socket, kInstanceShownReply.data(), kInstanceShownReply.size(), nullptr, nullptr);
    end_peer(peer);
}

// Reads no further than the longest request's end, so nothing beyond it is ever taken.
void read_more(Peer* peer) {
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(peer->connection));
    const size_t wanted = longest_instance_request() - peer->received.size();
    g_input_stream_read_async(in, peer->buffer, wanted, G_PRIORITY_DEFAULT, peer->cancellable, on_read, peer);
}

bool peer_is_this_user(GSocketConnection* connection) {
    GCredentials* credentials = g_socket_get_credentials(g_socket_connection_get_socket(connection), nullptr);
    if (!credentials) return false;
    const bool same = g_credentials_get_unix_user(credentials, nullptr) == ::getuid();
    g_object_unref(credentials);
    return same;
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto& listener = *static_cast<std::shared_ptr<Listener>*>(data);
    // Returning without a reference closes the connection.
    if (!listener->alive || listener->peers >= kMaxPeers || !peer_is_this_user(connection)) return TRUE;
    auto* peer = new Peer{listener, G_SOCKET_CONNECTION(g_object_ref(connection))};
    ++listener->peers;
    peer->timeout_id = g_timeout_add(static_cast<guint>(kAnswerTimeout.count()), [](gpointer p) -> gboolean {
        auto* late = static_cast<Peer*>(p);
        late->timeout_id = 0;
        g_cancellable_cancel(late->cancellable);  // on_read then ends it
        return G_SOURCE_REMOVE;
    }, peer);
    read_more(peer);
    return TRUE;
}

// Binds and listens on `path`, replacing a file left there; -1 when that fails.
int listen_on(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    ::unlink(path.c_str());
    const sockaddr_un address = address_of(path);
    const mode_t old_mask = ::umask(077);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                       ::listen(fd, kMaxPeers) == 0;
    ::umask(old_mask);
    if (bound) return fd;
    ::close(fd);
    return -1;
}

}  // namespace

SingleInstance SingleInstance::claim(InstanceRequest request, std::function<void(InstanceRequest)> on_request) {
    SingleInstance instance;
    const auto path = socket_path();
    if (!path) {
        std::fprintf(stderr, "无法确认是否已有 Vornel 在运行（%s），本次单独启动。\n", path.error().c_str());
        return instance;
    }
    const UniqueFd lock = lock_claim(*path);
    switch (knock(*path, request)) {
        case Knock::Shown: instance.m_role = Role::AlreadyRunning; return instance;
        case Knock::NoAnswer:
            std::fprintf(stderr, "已在运行的 Vornel 在 %lld 秒内没有回应，本次单独启动。\n",
                         static_cast<long long>(kAnswerTimeout.count() / 1000));
            break;
        case Knock::NoListener: break;
    }

    const int fd = listen_on(*path);
    GSocket* socket = fd >= 0 ? g_socket_new_from_fd(fd, nullptr) : nullptr;
    if (!socket) {
        if (fd >= 0) ::close(fd);
        log::warn(targets::shell, "单实例套接字无法监听，本次单独运行: " + path->string());
        return instance;
    }
    struct stat info{};
    if (::stat(path->c_str(), &info) == 0) instance.m_socket_inode = info.st_ino;
    instance.m_socket_path = path->string();
    instance.m_listener = std::make_shared<Listener>(Listener{std::move(on_request)});
    instance.m_service = g_socket_service_new();
    g_socket_listener_add_socket(G_SOCKET_LISTENER(instance.m_service), socket, nullptr, nullptr);
    g_object_unref(socket);
    g_signal_connect_data(instance.m_service, "incoming", G_CALLBACK(on_incoming),
                          new std::shared_ptr<Listener>(instance.m_listener),
                          [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Listener>*>(data); },
                          GConnectFlags(0));
    g_socket_service_start(instance.m_service);
    return instance;
}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : m_role(other.m_role),
      m_service(std::exchange(other.m_service, nullptr)),
      m_listener(std::move(other.m_listener)),
      m_socket_path(std::move(other.m_socket_path)),
      m_socket_inode(other.m_socket_inode) {}

SingleInstance::~SingleInstance() {
    if (m_listener) m_listener->alive = false;
    if (m_service) {
        g_socket_service_stop(m_service);
        g_socket_listener_close(G_SOCKET_LISTENER(m_service));
        g_object_unref(m_service);
    }
    // Only our own socket file goes: a later start may have replaced it with its own.
    struct stat info{};
    if (!m_socket_path.empty() && ::stat(m_socket_path.c_str(), &info) == 0 && info.st_ino == m_socket_inode)
        ::unlink(m_socket_path.c_str());
}

}  // namespace vornel::shell
