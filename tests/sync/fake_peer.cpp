/*
 * Runs a loopback TCP listener on a port the system picks, and one thread that accepts connections
 * and takes each through the responder side of the sync protocol before handing the session to a
 * test's script. The constructor chosen sets the mode: a list of scripts served one connection
 * each, a list of raw scripts served on bare sockets, or one script repeated for every connection
 * until the destructor sets m_stop. serve_connection reads the client's version and answers with
 * its own, then reads a length-framed request holding an optional N pairing message and an IK
 * message, and replies with the framed IK answer. The thread appends to errors, pairing_codes and
 * client_keys without a lock, so they are read only after wait().
 */
#include "fake_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "noise/handshake.h"
#include "sarn/sync/base64.h"

namespace sarn::testing {
namespace {

// Reads four bytes as a little-endian unsigned integer: {0x05,0,0,0} gives 5. The version and
// every frame length on this socket use this order.
std::uint32_t get_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The inverse of get_u32: 5 becomes {0x05,0,0,0}.
void put_u32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Waits up to 20 seconds for a client; -1 on time-out or poll failure, otherwise accept4's result,
// which may itself be negative.
int accept_one(int listener) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

}  // namespace

// Binding to port 0 on the loopback address lets the system pick a free port, read back with
// getsockname for port(), invite() and descriptor().
void FakePeer::open_listener() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(m_listen, 8);
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
}

// The listener is open before the thread starts, so a client may connect as soon as the
// constructor returns.
FakePeer::FakePeer(std::vector<Script> scripts, FakePeerOptions options) : m_options(options) {
    open_listener();
    m_thread = std::thread([this, scripts = std::move(scripts)]() mutable { serve(std::move(scripts), {}); });
}

FakePeer::FakePeer(Script script, EveryConnection, FakePeerOptions options) : m_options(options) {
    open_listener();
    m_thread = std::thread([this, script = std::move(script)]() mutable { serve_every(std::move(script)); });
}

// Delegates to the script constructor with no scripts; that thread returns at once, so it is
// joined and replaced by one serving the raw scripts. The bool only selects this overload.
FakePeer::FakePeer(std::vector<RawScript> raw, bool) : FakePeer(std::vector<Script>{}) {
    m_thread.join();
    m_thread = std::thread([this, raw = std::move(raw)]() mutable { serve({}, std::move(raw)); });
}

// m_stop ends serve_every within one 50 ms poll; serve does not read it, so a script still waiting
// for its connection holds the join for up to accept_one's 20 seconds.
FakePeer::~FakePeer() {
    m_stop = true;
    wait();
    if (m_listen >= 0) ::close(m_listen);
}

void FakePeer::wait() {
    if (m_thread.joinable()) m_thread.join();
}

std::string FakePeer::public_key() const { return encode_base64(m_static.public_key()); }

// Base64 of the JSON description is made URL-safe by swapping '+' and '/' for '-' and '_' and
// dropping the '=' padding: a 10-byte text encodes to 16 characters ending in "==" and leaves 14.
std::string FakePeer::invite(std::string_view code) const {
    const std::string json = R"({"publicKey":")" + public_key() + R"(","addresses":["127.0.0.1"],"port":)" +
                             std::to_string(m_port) + R"(,"pairingCode":")" + std::string(code) + R"("})";
    std::string b64 = encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    for (char& c : b64) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    return "grayjay://sync/" + b64;
}

PeerDescriptor FakePeer::descriptor() const { return PeerDescriptor{public_key(), {"127.0.0.1"}, m_port}; }

// Raw scripts go first, each on its own accepted socket, closed here after the script; a missed
// raw connection ends serving silently. A missed scripted connection records "no connection" and
// skips every script left.
void FakePeer::serve(std::vector<Script> scripts, std::vector<RawScript> raw) {
    for (RawScript& script : raw) {
        int fd = accept_one(m_listen);
        if (fd < 0) return;
        script(fd);
        ::close(fd);
    }
    for (Script& script : scripts) {
        int fd = accept_one(m_listen);
        if (fd < 0) {
            errors.push_back("no connection");
            return;
        }
        ++m_connections;
        (void)serve_connection(fd, script);
    }
}

// Polls in 50 ms steps so the stop flag is seen even with no client pending; a failed accept is
// simply retried.
void FakePeer::serve_every(Script script) {
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++m_connections;
        (void)serve_connection(fd, script);
    }
}

// Example: a 100-byte request whose bytes 4 to 7 hold 40 carries the pairing message in bytes 8 to
// 47 and the IK message in 48 to 99; with 0 there the N step is skipped. Every failure returns
// before the script runs and leaves one line in errors.
bool FakePeer::serve_connection(int fd, Script& script) {
    SyncSocket socket = SyncSocket::adopt(fd, m_options.io_timeout);
    std::uint8_t version[4];
    if (!socket.read_exact(version)) {
        errors.push_back("no version");
        return false;
    }
    std::uint8_t ours[4];
    put_u32(ours, static_cast<std::uint32_t>(m_options.version));
    (void)socket.write_all(ours);
    std::uint8_t length_bytes[4];
    if (!socket.read_exact(length_bytes)) {
        errors.push_back("no handshake request");
        return false;
    }
    // The declared length sizes the buffer; fewer than 8 bytes cannot hold the pairing length
    // field.
    std::vector<std::uint8_t> request(get_u32(length_bytes));
    if (request.size() < 8 || !socket.read_exact(request)) {
        errors.push_back("short handshake request");
        return false;
    }
    const std::uint32_t p = get_u32(request.data() + 4);
    // The pairing message must fit after the 8-byte header, leaving the rest for the IK message.
    if (8 + p > request.size()) {
        errors.push_back("bad pairing length");
        return false;
    }
    if (p > 0) {
        // The pairing code arrives as the payload of a one-way N message to this peer's static
        // key; its plaintext is kept in pairing_codes.
        noise::HandshakeConfig n{noise::Pattern::N, noise::Role::Responder, {}, m_static, std::nullopt, std::nullopt};
        auto one_way = noise::HandshakeState::create(n);
        auto code = one_way->read_message(noise::ByteView(request).subspan(8, p));
        if (!code) {
            errors.push_back("bad pairing message");
            return false;
        }
        pairing_codes.emplace_back(code->begin(), code->end());
    }
    noise::HandshakeConfig ik{noise::Pattern::IK, noise::Role::Responder, {}, m_static, std::nullopt, std::nullopt};
    auto handshake = noise::HandshakeState::create(ik);
    if (!handshake->read_message(noise::ByteView(request).subspan(8 + p))) {
        errors.push_back("bad IK message");
        return false;
    }
    // The IK reply carries no payload; after it, remote_static holds the client's key and split
    // yields the transport keys for the session.
    auto reply = handshake->write_message({});
    std::vector<std::uint8_t> framed(4 + reply->size());
    put_u32(framed.data(), static_cast<std::uint32_t>(reply->size()));
    std::copy(reply->begin(), reply->end(), framed.begin() + 4);
    (void)socket.write_all(framed);
    const std::string client = encode_base64(*handshake->remote_static());
    client_keys.push_back(client);
    // The session takes over the socket and is given the client's version, not this peer's.
    SyncSession session(std::move(socket), *handshake->split(), client, public_key(), "Fake phone", get_u32(version));
    script(session);
    return true;
}

// Discards every other message; false once receive fails, as when the client closes.
bool await_client_authorized(SyncSession& session) {
    for (;;) {
        auto message = session.receive_message();
        if (!message) return false;
        if (std::holds_alternative<sync_message::Authorized>(*message)) return true;
    }
}

// Only Authorized carries a payload: a one-byte length and a fixed id, then a one-byte length and
// the name. Other subopcodes go out empty.
void send_notify(SyncSession& session, NotifySubopcode sub, std::string_view name) {
    std::vector<std::uint8_t> payload;
    if (sub == NotifySubopcode::Authorized) {
        const std::string id = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
        payload.push_back(static_cast<std::uint8_t>(id.size()));
        payload.insert(payload.end(), id.begin(), id.end());
        payload.push_back(static_cast<std::uint8_t>(name.size()));
        payload.insert(payload.end(), name.begin(), name.end());
    }
    (void)session.send_payload(SyncOpcode::Notify, static_cast<std::uint8_t>(sub), payload, false);
}

void send_ping(SyncSession& session) { (void)session.send_payload(SyncOpcode::Ping, 0, {}, false); }

// Skips messages that are not Data; nullopt when the session ends, which is what ends a script's
// receiving loop.
std::optional<sync_message::Data> await_data(SyncSession& session) {
    for (;;) {
        auto message = session.receive_message();
        if (!message) return std::nullopt;
        if (auto* data = std::get_if<sync_message::Data>(&*message)) return std::move(*data);
    }
}

}  // namespace sarn::testing
