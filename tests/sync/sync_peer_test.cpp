// Device sync against a fake Grayjay device on 127.0.0.1, and the encrypted
// frame layer over a socket pair.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "fake_peer.h"
#include "sarn/sync/base64.h"
#include "sarn/sync/packages.h"
#include "sarn/sync/peer_store.h"
#include "sarn/sync/transport.h"
#include "sarn/sync/worker.h"

namespace {

using namespace sarn;
using namespace sarn::testing;
using namespace std::chrono_literals;

// Byte-for-byte copies with no change of encoding, in either direction.
SyncBytes bytes_of(std::string_view text) { return SyncBytes(text.begin(), text.end()); }
std::string text_of(SyncByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

// Shared by most tests to keep their waits short; some tests below pass timing of their own.
const SyncTiming kFast{2000ms, 700ms, 1500ms};

// A fixed 32-byte secret, so every transport made here has the same local key.
GrayjaySyncTransport make_transport(SyncTiming timing = kFast) {
    auto config = SyncTransportConfig::create(*device_keypair_from_secret(SyncBytes(32, 9)), "Vorn Sarn");
    config.timing = timing;
    return GrayjaySyncTransport(std::move(config));
}

// The alphabet has exactly 64 symbols, so rng() % 64 picks each with the same chance and never the
// terminating zero; with fixed seeds the output repeats from run to run.
std::string random_text(std::mt19937& rng, std::size_t n) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
    std::string out(n, 'a');
    for (char& c : out) c = alphabet[rng() % 64];
    return out;
}

// Each URL also serves as the channel's id value and name; every removal maps to the time 200.
std::string subscriptions_json(const std::vector<std::string>& urls, const std::vector<std::string>& removals = {}) {
    nlohmann::json doc;
    doc["subscriptions"] = nlohmann::json::array();
    for (const auto& url : urls) {
        doc["subscriptions"].push_back({{"channel", {{"id", {{"platform", "YouTube"}, {"value", url}}}, {"name", url},
                                                     {"url", url}, {"thumbnail", nullptr}}},
                                        {"creationTime", 100}});
    }
    doc["subscriptionRemovals"] = nlohmann::json::object();
    for (const auto& r : removals) doc["subscriptionRemovals"][r] = 200;
    return doc.dump();
}

// Sends Authorized only after the client's own authorization has arrived; otherwise it sends
// nothing.
void authorize(SyncSession& s) {
    if (await_client_authorized(s)) send_notify(s, NotifySubopcode::Authorized);
}

// A failed send is ignored; the test's own checks notice a missing message.
void send_json(SyncSession& s, std::uint8_t sub, const std::string& json) {
    (void)s.send_payload(SyncOpcode::Data, sub, bytes_of(json), true);
}

// ---- connection set-up

TEST(SyncConnection, PairsWithCodeAndLearnsThePeerId) {
    // Given twice because the test connects twice.
    auto pairing = [](SyncSession& s) {
        send_ping(s);  // a ping before the authorization is answered
        authorize(s);
        (void)await_data(s);  // until the client closes
    };
    FakePeer peer({pairing, pairing});
    auto transport = make_transport();
    // The id returned is the peer's public key, and a route for it is kept.
    auto id = transport.pair(peer.invite("ABCD1234"));
    ASSERT_TRUE(id.has_value()) << id.error().display();
    EXPECT_EQ(*id, peer.public_key());
    ASSERT_TRUE(transport.peer_route(*id).has_value());
    EXPECT_EQ(transport.peer_route(*id)->public_key, *id);

    // The same key spelled URL-safe without padding, and an empty code: the
    // same canonical id, and no pairing message in the request.
    std::string key = peer.public_key();
    // Rewritten into the URL-safe alphabet without padding; the transport has to map it back to
    // the same canonical id.
    for (char& c : key) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    while (key.back() == '=') key.pop_back();
    // The invite passed as bare JSON, with an empty pairingCode.
    const std::string json = R"({"publicKey":")" + key + R"(","addresses":["127.0.0.1"],"port":)" +
                             std::to_string(peer.port()) + R"(,"pairingCode":""})";
    auto again = transport.pair(json);
    ASSERT_TRUE(again.has_value()) << again.error().display();
    EXPECT_EQ(*again, *id);
    peer.wait();
    // Only the first connection's code reached the peer.
    EXPECT_EQ(peer.pairing_codes, std::vector<std::string>{"ABCD1234"});
    // The key the peer saw is the public key of our configured keypair.
    EXPECT_EQ(peer.client_keys.front(), transport.config().keypair.public_key());
    EXPECT_TRUE(peer.errors.empty());
}

TEST(SyncConnection, FailuresOfTheSetUpTable) {
    struct Case {
        const char* name;
        FakePeerOptions options;
        FakePeer::Script script;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"refusal", {}, [](SyncSession& s) {
             if (await_client_authorized(s)) send_notify(s, NotifySubopcode::Unauthorized);
         }, "pairing failed: peer refused authorization"},
        {"old version", {3, 2000ms}, [](SyncSession&) {}, "transport error: peer protocol version 3 < minimum 4"},
        {"vanishes before authorizing", {}, [](SyncSession&) {}, "transport error: io: failed to fill whole buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePeer peer({c.script}, c.options);
        auto transport = make_transport();
        // No pairing code is sent.
        auto session = connect_peer(transport.config(), peer.descriptor(), std::nullopt);
        ASSERT_FALSE(session.has_value());
        // The old-version and refusal cases are matched by exact text; the third only by kind, so
        // its I/O wording is not pinned.
        if (std::string(c.name) == "old version") {
            EXPECT_EQ(session.error().display(), c.error);
        } else if (std::string(c.name) == "refusal") {
            EXPECT_EQ(session.error().display(), c.error);
        } else {
            EXPECT_EQ(session.error().kind, DeviceSyncErrorKind::Transport) << session.error().display();
        }
    }
}

TEST(SyncConnection, APeerThatOnlyPingsCannotHoldTheAuthorizationWait) {
    // Up to 200 pings 50 ms apart, about 10 s in all, unless a send fails once the client has
    // gone.
    FakePeer peer({[](SyncSession& s) {
        // Pings well inside the read time-out, forever (until the client leaves).
        for (int i = 0; i < 200; ++i) {
            if (!s.send_payload(SyncOpcode::Ping, 0, {}, false)) break;
            std::this_thread::sleep_for(50ms);
        }
    }});
    // With these timings the authorization wait must end within 1500 ms, although a ping arrives
    // every 50 ms.
    auto transport = make_transport(SyncTiming{2000ms, 700ms, 600ms});
    const auto start = SyncClock::now();
    auto session = connect_peer(transport.config(), peer.descriptor(), std::nullopt);
    const auto took = SyncClock::now() - start;
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().display(), "transport error: timed out waiting for peer authorization");
    EXPECT_LT(took, 1500ms);
}

// A host name with a 64-byte label cannot be resolved, and the resolver refuses
// it without asking any name server, so the test sends nothing off this host.
const std::string kUnresolvable = std::string(64, 'x') + ".invalid";

TEST(SyncConnection, SecondAddressIsTriedAndTheLastErrorReported) {
    FakePeer peer({[](SyncSession& s) { authorize(s); (void)await_data(s); }});
    auto transport = make_transport();
    // A port on 127.0.0.1 that refuses connections.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // Binding to port 0 on loopback gets a free port; once the socket is closed nothing listens
    // there, so connecting to it is refused.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(probe);
    // Loopback first, the unresolvable name last: the error reported is the resolve failure of the
    // last address tried.
    PeerDescriptor closed{peer.public_key(), {"127.0.0.1", kUnresolvable}, ntohs(addr.sin_port)};
    auto failed = connect_tcp(closed, kFast);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().text.starts_with("resolve " + kUnresolvable + ":" + std::to_string(closed.port) + ": "))
        << failed.error().text;
    // Reversed, the refused loopback port is tried last, so its error is the one reported.
    closed.addresses = {kUnresolvable, "127.0.0.1"};
    EXPECT_EQ(connect_tcp(closed, kFast).error().display(), "transport error: io: Connection refused");
    // An empty address list fails without any attempt.
    EXPECT_EQ(connect_tcp(PeerDescriptor{"k", {}, 1}, kFast).error().text, "no addresses to connect");

    // The first address fails, the second reaches the peer.
    PeerDescriptor descriptor = peer.descriptor();
    // The first address cannot be resolved, so the connection falls through to the second, where
    // the peer listens.
    descriptor.addresses = {kUnresolvable, "127.0.0.1"};
    auto session = connect_peer(transport.config(), descriptor, std::nullopt);
    EXPECT_TRUE(session.has_value()) << session.error().display();
}

TEST(SyncConnection, HandshakeReplyOver65535IsRefusedBeforeReading) {
    // A raw script: four bytes announcing version 5, a read of the client's message, then a
    // four-byte length of 65536 with no body behind it.
    FakePeer peer(std::vector<FakePeer::RawScript>{[](int fd) {
                      std::uint8_t buffer[4096];
                      const std::uint8_t version[4] = {5, 0, 0, 0};
                      ::send(fd, version, 4, MSG_NOSIGNAL);
                      (void)::recv(fd, buffer, sizeof buffer, 0);
                      const std::uint8_t length[4] = {0x00, 0x00, 0x01, 0x00};  // 65536
                      ::send(fd, length, 4, MSG_NOSIGNAL);
                      (void)::recv(fd, buffer, sizeof buffer, 0);
                  }},
                  true);
    auto transport = make_transport();
    // Any 32-byte key works here, since the failure comes from the reply's length.
    PeerDescriptor d{encode_base64(SyncBytes(32, 3)), {"127.0.0.1"}, peer.port()};
    auto session = connect_peer(transport.config(), d, std::nullopt);
    ASSERT_FALSE(session.has_value());
    // The client stops at the length alone, without waiting for a body that never comes.
    EXPECT_EQ(session.error().text, "handshake response too large: 65536");
}

// ---- pull and push

TEST(SyncPull, CollectsSubscriptionsAndStreamedHistoryWhileAnsweringPingsAndDroppingEarlyData) {
    // A fixed seed and 3000 entries, large enough to arrive as a stream; the entry with a null
    // video added after them must not appear in history_urls.
    std::mt19937 rng(7);
    std::vector<std::string> history;
    nlohmann::json hist = nlohmann::json::array();
    for (int i = 0; i < 3000; ++i) {
        history.push_back("https://www.youtube.com/watch?v=" + random_text(rng, 11));
        hist.push_back({{"video", {{"url", history.back()}, {"name", random_text(rng, 20)}}}, {"position", i}});
    }
    hist.push_back({{"video", nullptr}});
    std::string seen_exchange;
    std::uint64_t pongs = 0;
    FakePeer peer({[&](SyncSession& s) {
        // Data before the peer's Authorized is dropped. Like Grayjay with a key
        // it knows, the peer authorizes before our notice has arrived.
        send_json(s, 202, subscriptions_json({"https://www.youtube.com/channel/UCearly"}));
        send_notify(s, NotifySubopcode::Authorized);
        if (!await_client_authorized(s)) return;
        // A ping before the client's request; the client answers it.
        send_ping(s);
        auto exchange = await_data(s);
        // Subopcode 150 is the client's state request; its text is compared below.
        if (!exchange || exchange->subopcode != 150) return;
        seen_exchange = text_of(exchange->payload);
        send_ping(s);
        send_json(s, 202, subscriptions_json({"https://www.youtube.com/channel/UC1", "https://www.youtube.com/channel/UC2"}));
        // An empty array under 204 adds nothing to the result.
        send_json(s, 204, "[]");
        send_json(s, 203, hist.dump());
        (void)await_data(s);
        pongs = s.pings_answered();
    }});
    auto transport = make_transport();
    // pull needs a registered route, unlike pair, which makes its own.
    ASSERT_TRUE(transport.register_peer(peer.public_key(), peer.descriptor()).has_value());
    auto result = transport.pull(peer.public_key());
    ASSERT_TRUE(result.has_value()) << result.error().display();
    peer.wait();
    // Only the subscriptions sent after Authorized arrive; the early one is missing.
    EXPECT_EQ(result->subscription_urls,
              (std::vector<std::string>{"https://www.youtube.com/channel/UC1", "https://www.youtube.com/channel/UC2"}));
    EXPECT_EQ(result->history_urls, history);
    // -1 for both fields: this client asks from the start.
    EXPECT_EQ(seen_exchange, R"({"publicKey":")" + transport.config().keypair.public_key() +
                                 R"(","lastHistory":-1,"lastSubscription":-1})");
    EXPECT_EQ(pongs, 0u);  // the peer pinged; we answered and it never had to
}

// A pull that ends before the peer's subscriptions arrived keeps what did
// arrive but says why it is incomplete; once they are in, the end of the
// connection is the normal end of the pull.
TEST(SyncPull, PeersThatStallOrBreakBeforeTheirSubscriptionsLeaveThePullIncomplete) {
    const std::string history = R"([{"video":{"url":"https://www.youtube.com/watch?v=h1"}}])";
    // Authorizes, waits for the client's request, sends one history entry, then runs `then`; the
    // inner lambda holds history by reference, and history outlives every case.
    const auto history_then = [&](std::function<void(SyncSession&)> then) {
        return [&history, then](SyncSession& s) {
            authorize(s);
            (void)await_data(s);
            send_json(s, 203, history);
            then(s);
        };
    };
    struct Case {
        const char* name;
        FakePeer::Script script;
        std::vector<std::string> subscriptions;
        std::vector<std::string> history;
        std::optional<std::string> incomplete;
    };
    // incomplete is set only when the subscriptions never arrived; the history received before
    // that is kept.
    const std::vector<Case> cases = {
        {"silent", [](SyncSession& s) { authorize(s); (void)await_data(s); std::this_thread::sleep_for(1200ms); }, {}, {},
         "transport error: the peer's subscriptions did not arrive: io: Resource temporarily unavailable"},
        {"pings only", [](SyncSession& s) {
             authorize(s);
             for (int i = 0; i < 60; ++i) {
                 send_ping(s);
                 std::this_thread::sleep_for(50ms);
             }
         }, {}, {}, "transport error: timed out waiting for the peer's subscriptions"},
        {"history, then a frame too large", history_then([](SyncSession& s) {
             // A length word of all ones, written raw and unencrypted.
             const SyncBytes length{0xff, 0xff, 0xff, 0xff};
             (void)s.socket().write_all(length);
             std::this_thread::sleep_for(300ms);
         }),
         {}, {"https://www.youtube.com/watch?v=h1"},
         "transport error: the peer's subscriptions did not arrive: frame too large: 4294967295"},
        {"history, then the connection closes", history_then([](SyncSession&) {}), {},
         {"https://www.youtube.com/watch?v=h1"},
         "transport error: the peer's subscriptions did not arrive: io: failed to fill whole buffer"},
        {"vanishes mid-stream after its subscriptions", [](SyncSession& s) {
             authorize(s);
             (void)await_data(s);
             send_json(s, 202, subscriptions_json({"c1"}));
             // A stream start of a large payload, then the connection drops.
             SyncBytes start;
             // Two 32-bit values written little-endian, then a few payload bytes; the rest of the
             // stream never follows.
             for (std::uint32_t v : {7u, 200000u}) {
                 for (int i = 0; i < 4; ++i) start.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
             }
             start.insert(start.end(), {4, 203, 0, '[', '{'});
             (void)s.send_payload(SyncOpcode::Stream, 0, start, false);
         }, {"c1"}, {}, std::nullopt},
        {"subscriptions, then silent", [](SyncSession& s) {
             authorize(s);
             (void)await_data(s);
             send_json(s, 202, subscriptions_json({"c2"}));
             std::this_thread::sleep_for(1200ms);
         }, {"c2"}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePeer peer({c.script});
        auto transport = make_transport();
        ASSERT_TRUE(transport.register_peer(peer.public_key(), peer.descriptor()).has_value());
        auto result = transport.pull(peer.public_key());
        // A stalled or broken peer still yields a result; the failure is carried in incomplete.
        ASSERT_TRUE(result.has_value()) << result.error().display();
        EXPECT_EQ(result->subscription_urls, c.subscriptions);
        EXPECT_EQ(result->history_urls, c.history);
        if (c.incomplete) {
            ASSERT_TRUE(result->incomplete.has_value());
            EXPECT_EQ(result->incomplete->display(), *c.incomplete);
        } else {
            EXPECT_FALSE(result->incomplete.has_value()) << result->incomplete->display();
        }
    }
    auto transport = make_transport();
    // An unregistered id fails outright instead of giving an incomplete result.
    EXPECT_EQ(transport.pull("nobody").error().display(), "pairing failed: unknown peer nobody");
}

TEST(SyncPush, SendsTheExactPackageAndSurvivesAPeerThatVanishes) {
    std::string received;
    FakePeer peer({[&](SyncSession& s) {
        authorize(s);
        // Like Grayjay, ask for our state, then read late: closing on unread
        // data must not reset the connection before our package is read.
        send_json(s, 150, R"({"publicKey":"x","lastHistory":-1,"lastSubscription":-1})");
        std::this_thread::sleep_for(300ms);
        // Only a 202 Data message counts as the package.
        if (auto data = await_data(s); data && data->subopcode == 202) received = text_of(data->payload);
    }});
    auto transport = make_transport();
    ASSERT_TRUE(transport.register_peer(peer.public_key(), peer.descriptor()).has_value());
    sync_command::SyncNow command;
    // All three strings are "abc", so the checks below do not tell which field feeds which key.
    command.channels = {PeerChannel{"abc", {}, "abc", "abc", 1700000123}};
    ASSERT_TRUE(transport.push_subscriptions(peer.public_key(), command).has_value());
    peer.wait();
    auto json = nlohmann::json::parse(received);
    const auto& channel = json["subscriptions"][0]["channel"];
    EXPECT_EQ(channel["name"], "abc");
    EXPECT_EQ(channel["url"], "abc");
    EXPECT_EQ(channel["id"]["value"], "abc");
    EXPECT_EQ(channel["id"]["platform"], "YouTube");
    // claimFieldType and the keys in the loop below must be present even when the channel has no
    // such data.
    EXPECT_EQ(channel["id"]["claimFieldType"], -1);
    for (const char* key : {"thumbnail", "banner", "description", "subscribers", "links"}) {
        EXPECT_TRUE(channel.contains(key)) << key;
    }
    EXPECT_TRUE(json.contains("subscriptionRemovals"));
    // When it was subscribed here, not the time of the push.
    EXPECT_EQ(json["subscriptions"][0]["creationTime"], 1700000123);

    // Mid-push the peer closes: a large, incompressible package fails with an
    // I/O error instead of killing the process with SIGPIPE.
    std::mt19937 rng(3);
    sync_command::SyncNow big;
    for (int i = 0; i < 8000; ++i) {
        const std::string text = random_text(rng, 24);
        // 8000 channels of random 24-character text.
        big.channels.push_back(PeerChannel{text, {}, text, text});
    }
    // The peer authorizes, then its script returns and the connection closes.
    FakePeer vanishing({[](SyncSession& s) { authorize(s); }});
    ASSERT_TRUE(transport.register_peer(vanishing.public_key(), vanishing.descriptor()).has_value());
    auto pushed = transport.push_subscriptions(vanishing.public_key(), big);
    ASSERT_FALSE(pushed.has_value());
    // The process survives, and the error text starts with "io: ".
    EXPECT_TRUE(pushed.error().text.starts_with("io: ")) << pushed.error().display();
}

// ---- frames over a socket pair

struct SessionPair {
    std::optional<SyncSession> a;
    std::optional<SyncSession> b;
    // Closed by each test that makes a pair.
    int raw_a = -1;  // a second handle on a's socket, for writing raw bytes to b
};

// Joins both ends of a socket pair with a completed IK handshake between two fresh keypairs; a is
// the initiator and b the responder.
SessionPair make_pair() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    auto server = noise::KeyPair::generate();
    auto client = noise::KeyPair::generate();
    auto i = *noise::HandshakeState::create({noise::Pattern::IK, noise::Role::Initiator, {}, client, server.public_key(), std::nullopt});
    // Both handshake messages are exchanged in memory before the sessions are made, so the socket
    // carries transport frames only.
    auto r = *noise::HandshakeState::create({noise::Pattern::IK, noise::Role::Responder, {}, server, std::nullopt, std::nullopt});
    (void)r.read_message(*i.write_message({}));
    (void)i.read_message(*r.write_message({}));
    SessionPair pair;
    // A duplicate of a's descriptor lets a test write raw bytes into the stream b reads, bypassing
    // a's encryption.
    pair.raw_a = ::dup(fds[0]);
    // No test of the pair waits for a time-out: a long one only keeps a
    // sender that a loaded machine holds back (compressing and encrypting a
    // large payload) from failing the receiver's read.
    pair.a.emplace(SyncSocket::adopt(fds[0], 10s), *i.split(), "b", "a", "A", 5);
    pair.b.emplace(SyncSocket::adopt(fds[1], 10s), *r.split(), "a", "b", "B", 5);
    return pair;
}

TEST(SyncFrames, BadFramesTable) {
    struct Case {
        const char* name;
        SyncBytes raw;  // written by a's side unencrypted
        std::string error;
    };
    // A length prefix of 10 followed by 10 bytes: fewer than the 16-byte tag.
    SyncBytes short_cipher = {10, 0, 0, 0};
    short_cipher.resize(14, 1);
    // 32 bytes that no key of this pair encrypted.
    SyncBytes garbage = {32, 0, 0, 0};
    garbage.resize(36, 7);
    const Case cases[] = {
        {"65536", {0x00, 0x00, 0x01, 0x00}, "frame too large: 65536"},
        {"0xFFFFFFFF", {0xff, 0xff, 0xff, 0xff}, "frame too large: 4294967295"},
        {"under 16 bytes", short_cipher, "noise: ciphertext shorter than its tag"},
        {"not ours", garbage, "noise: decryption failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pair = make_pair();
        // Written raw through the duplicate descriptor, not through a's cipher.
        ASSERT_EQ(::send(pair.raw_a, c.raw.data(), c.raw.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.raw.size()));
        auto message = pair.b->receive_message();
        ASSERT_FALSE(message.has_value());
        EXPECT_EQ(message.error().text, c.error);
        ::close(pair.raw_a);
    }
    {
        auto pair = make_pair();
        // Correctly encrypted, but 6 bytes are one short of the 7-byte packet header.
        ASSERT_TRUE(pair.a->send_frame(SyncBytes(6, 0)).has_value());
        EXPECT_EQ(pair.b->receive_message().error().text, "frame decode: packet shorter than header (7 bytes)");
        ::close(pair.raw_a);
    }
}

TEST(SyncFrames, PingsNoticesStreamsAndEncodings) {
    auto pair = make_pair();
    SyncSession& a = *pair.a;
    SyncSession& b = *pair.b;
    // b answers this ping while waiting for data, hence pings_answered 1.
    send_ping(a);
    // A completed stream that carries a Notify packet is dropped.
    SyncBytes start;
    for (std::uint32_t v : {0u, 1u}) {
        for (int i = 0; i < 4; ++i) start.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    start.insert(start.end(), {2, 0, 0});
    ASSERT_TRUE(a.send_payload(SyncOpcode::Stream, 0, start, false).has_value());
    SyncBytes end = {0, 0, 0, 0, 0, 0, 0, 0, 'x'};
    ASSERT_TRUE(a.send_payload(SyncOpcode::Stream, 2, end, false).has_value());
    // The first message b returns is this data; the ping and the dropped stream before it yield
    // nothing.
    ASSERT_TRUE(a.send_frame(encode_packet(4, 9, 5, bytes_of("raw"))).has_value());  // encoding 5: raw
    auto data = b.receive_message();
    ASSERT_TRUE(data.has_value()) << data.error().text;
    EXPECT_EQ(b.pings_answered(), 1u);
    ASSERT_TRUE(std::holds_alternative<sync_message::Data>(*data));
    EXPECT_EQ(std::get<sync_message::Data>(*data).payload, bytes_of("raw"));

    // Notices: a full one, one cut short inside the name, an empty one.
    const SyncBytes notices[] = {{3, 'a', 'b', 'c', 4, 'N', 'a', 'm', 'e'}, {1, 'x', 9, 'N', 'a'}, {}, {0, 3, 'A', 0xff, 'B'}};
    const char* names[] = {"Name", "Na", "", "A\xEF\xBF\xBD" "B"};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(a.send_payload(SyncOpcode::Notify, 0, notices[i], false).has_value());
        auto notice = b.receive_message();
        ASSERT_TRUE(notice.has_value());
        EXPECT_EQ(std::get<sync_message::Authorized>(*notice).name, names[i]);
        // Each Authorized notice sets peer_authorized.
        EXPECT_TRUE(b.peer_authorized());
    }
    // A Notify with subopcode 1 is Unauthorized and clears the flag.
    ASSERT_TRUE(a.send_payload(SyncOpcode::Notify, 1, {}, false).has_value());
    EXPECT_TRUE(std::holds_alternative<sync_message::Unauthorized>(*b.receive_message()));
    EXPECT_FALSE(b.peer_authorized());

    // A big gzip payload crosses as a stream; the next uses the next stream id.
    std::mt19937 rng(1);
    std::string big = random_text(rng, 200000);
    for (int i = 0; i < 2; ++i) {
        // Sent from a second thread so that b reads while a writes; a single thread doing both
        // could block on a full socket buffer.
        std::thread sender([&] { EXPECT_TRUE(a.send_data(DataSubopcode::SyncHistory, bytes_of(big)).has_value()); });
        auto got = b.receive_message();
        sender.join();
        // Each stream takes the next id: 1 after the first, 2 after the second.
        EXPECT_EQ(a.next_stream_id(), static_cast<std::uint32_t>(i + 1));
        ASSERT_TRUE(got.has_value()) << got.error().text;
        EXPECT_EQ(text_of(std::get<sync_message::Data>(*got).payload), big);
    }
    // Our own notice: a UUID and the name, each at most 64 bytes.
    ASSERT_TRUE(a.send_authorized_notice().has_value());
    // "A" is the name a was made with.
    EXPECT_EQ(std::get<sync_message::Authorized>(*b.receive_message()).name, "A");
    ::close(pair.raw_a);
}

TEST(SyncFrames, LongDeviceNamesAreCutToSixtyFourBytes) {
    EXPECT_EQ(utf8_prefix(std::string(70, 'x'), 64).size(), 64u);
    // "é" takes two bytes, so 63 + 2 = 65 would exceed the limit; the cut falls before it rather
    // than inside it.
    EXPECT_EQ(utf8_prefix(std::string(63, 'x') + "é", 64).size(), 63u);
    EXPECT_EQ(utf8_prefix("short", 64), "short");
}

// ---- the worker with the Grayjay transport

std::filesystem::path temp_store(const std::string& name) {
    // Named by process id and test, and cleared first, so a run finds no store left by an earlier
    // one.
    auto dir = std::filesystem::temp_directory_path() / ("sarn-sync-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(dir);
    return dir / "vorn-sarn" / "grayjay-peers.json";
}

template <typename Pred>
bool wait_for(DeviceSyncHandle& handle, Pred pred, std::vector<PullResult>* pulled = nullptr,
              std::chrono::milliseconds timeout = 10s) {
    // Polls every 5 ms up to the time-out, draining results before each check, so results
    // delivered in the same poll count toward the predicate.
    const auto give_up = SyncClock::now() + timeout;
    while (SyncClock::now() < give_up) {
        handle.drain_device_sync([&](PullResult r) {
            if (pulled) pulled->push_back(std::move(r));
        });
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST(SyncWorker, PairsApprovesPullsAndPushesWithoutReturningRemovedChannels) {
    std::string pushed;
    // One script per connection, in order: pairing, pull, push.
    FakePeer peer({
        [](SyncSession& s) { authorize(s); (void)await_data(s); },  // pairing
        [](SyncSession& s) {                                          // pull
            authorize(s);
            (void)await_data(s);
            // The peer reports UCgone as removed.
            send_json(s, 202, subscriptions_json({"https://www.youtube.com/channel/UCa"}, {"UCgone"}));
            send_json(s, 203, R"([{"video":{"url":"https://www.youtube.com/watch?v=v1"}}])");
            (void)await_data(s);
        },
        [&](SyncSession& s) {  // push
            authorize(s);
            if (auto data = await_data(s)) pushed = text_of(data->payload);
        },
    });
    const auto store = temp_store("pair");
    DeviceSyncWorkerOptions options;
    options.timing = kFast;
    auto handle = start_device_sync_worker_with(
        "Vorn Sarn", [] { return std::expected<std::vector<std::uint8_t>, std::string>(SyncBytes(32, 5)); }, store,
        options);
    ASSERT_TRUE(wait_for(handle, [&] { return handle.status_text() == "Paste a Grayjay pairing invite to add your first device."; }));
    // 32 bytes of key in padded base64 take 44 characters.
    EXPECT_EQ(handle.local_key()->size(), 44u);

    ASSERT_TRUE(handle.send(sync_command::Pair{peer.invite("CODE")}));
    ASSERT_TRUE(wait_for(handle, [&] { return handle.status_text() == "Device authenticated. Review its fingerprint and approve access."; }))
        << handle.status_text();
    ASSERT_EQ(handle.peers().size(), 1u);
    const PeerRecord paired = handle.peers()[0];
    EXPECT_EQ(paired.id, peer.public_key());
    EXPECT_EQ(paired.name, "Fake phone");  // as it announced itself
    EXPECT_TRUE(paired.pending_approval);

    ASSERT_TRUE(handle.send(sync_command::Approve{paired.id}));
    ASSERT_TRUE(wait_for(handle, [&] { return handle.status_text() == "Device approved. Sync is ready."; }));

    sync_command::SyncNow now;
    // UCgone is subscribed here but removed on the peer, so only UCkept is pushed back.
    now.channels = {PeerChannel{"https://www.youtube.com/channel/UCgone", {}, "UCgone", "Gone"},
                    PeerChannel{"https://www.youtube.com/channel/UCkept", {}, "UCkept", "Kept"}};
    std::vector<PullResult> pulled;
    ASSERT_TRUE(handle.send(now));
    ASSERT_TRUE(wait_for(handle, [&] { return handle.status_text() == "Device sync is up to date."; }, &pulled))
        << handle.status_text();
    peer.wait();
    ASSERT_EQ(pulled.size(), 1u);
    EXPECT_EQ(pulled[0].subscription_urls, std::vector<std::string>{"https://www.youtube.com/channel/UCa"});
    EXPECT_EQ(pulled[0].history_urls, std::vector<std::string>{"https://www.youtube.com/watch?v=v1"});
    auto json = nlohmann::json::parse(pushed);
    ASSERT_EQ(json["subscriptions"].size(), 1u);
    EXPECT_EQ(json["subscriptions"][0]["channel"]["url"], "https://www.youtube.com/channel/UCkept");
    EXPECT_TRUE(handle.peers()[0].last_sync_at.has_value());

    auto stored = load_peer_store(store);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE((*stored)[0].is_approved());
    handle.send(sync_command::Shutdown{});
    EXPECT_TRUE(wait_for(handle, [&] { return !handle.worker_running(); }));
    // Removes the directory two levels above the store file, the one temp_store made.
    std::filesystem::remove_all(store.parent_path().parent_path());
}

// A phone whose reply stalls before its subscriptions package is a failed
// device, not an up-to-date one: its last_error says why, the pass counts it,
// its last sync time stays unset and nothing is pushed to it (one failure, not
// two); the history it did send is still imported.
TEST(SyncWorker, APeerThatSendsNoSubscriptionsFailsThePassButWhatArrivedIsImported) {
    // After one history entry the pull connection stalls with no subscriptions, outlasting the
    // client's read.
    FakePeer peer({
        [](SyncSession& s) { authorize(s); (void)await_data(s); },  // pairing
        [](SyncSession& s) {                                          // pull
            authorize(s);
            (void)await_data(s);
            send_json(s, 203, R"([{"video":{"url":"https://www.youtube.com/watch?v=v9"}}])");
            std::this_thread::sleep_for(1200ms);
        },
    });
    const auto store = temp_store("stalled");
    DeviceSyncWorkerOptions options;
    options.timing = kFast;
    auto handle = start_device_sync_worker_with(
        "Vorn Sarn", [] { return std::expected<std::vector<std::uint8_t>, std::string>(SyncBytes(32, 6)); }, store,
        options);
    ASSERT_TRUE(wait_for(handle, [&] { return handle.status_text() == "Paste a Grayjay pairing invite to add your first device."; }));
    ASSERT_TRUE(handle.send(sync_command::Pair{peer.invite("CODE")}));
    ASSERT_TRUE(wait_for(handle, [&] { return handle.status_text() == "Device authenticated. Review its fingerprint and approve access."; }))
        << handle.status_text();
    ASSERT_TRUE(handle.send(sync_command::Approve{handle.peers()[0].id}));
    ASSERT_TRUE(wait_for(handle, [&] { return handle.status_text() == "Device approved. Sync is ready."; }));

    sync_command::SyncNow now;
    // Nothing is pushed in this test, so these subscriptions never reach the peer.
    now.subscriptions = {"UCmine"};
    std::vector<PullResult> pulled;
    ASSERT_TRUE(handle.send(now));
    // Waits until the pass is over and its result has been delivered.
    ASSERT_TRUE(wait_for(handle, [&] { return handle.state() != DeviceSyncState::Syncing && !pulled.empty(); }, &pulled))
        << handle.status_text();
    peer.wait();
    EXPECT_EQ(handle.state(), DeviceSyncState::NeedsAttention);
    EXPECT_EQ(handle.status_text(), "1 device operation(s) failed.");
    ASSERT_EQ(handle.peers().size(), 1u);
    EXPECT_EQ(handle.peers()[0].last_error,
              "transport error: the peer's subscriptions did not arrive: io: Resource temporarily unavailable");
    EXPECT_FALSE(handle.peers()[0].last_sync_at.has_value());
    ASSERT_EQ(pulled.size(), 1u);
    EXPECT_TRUE(pulled[0].subscription_urls.empty());
    EXPECT_EQ(pulled[0].history_urls, std::vector<std::string>{"https://www.youtube.com/watch?v=v9"});
    // The delivered result has no incomplete marker; the reason is in the peer's last_error
    // instead.
    EXPECT_FALSE(pulled[0].incomplete.has_value());

    auto stored = load_peer_store(store);
    ASSERT_TRUE(stored.has_value());
    // The error is saved to disk as well as held in memory.
    EXPECT_EQ((*stored)[0].last_error, handle.peers()[0].last_error);
    handle.send(sync_command::Shutdown{});
    EXPECT_TRUE(wait_for(handle, [&] { return !handle.worker_running(); }));
    std::filesystem::remove_all(store.parent_path().parent_path());
}

TEST(SyncWorker, StartFailures) {
    // 15 bytes are too short, so the worker is unavailable and refuses commands.
    auto short_secret = start_device_sync_worker_with(
        "Vorn Sarn", [] { return std::expected<std::vector<std::uint8_t>, std::string>(SyncBytes(15, 1)); },
        temp_store("short"));
    EXPECT_EQ(short_secret.status_text(), "device key unavailable: host secret broker returned insufficient key material");
    EXPECT_EQ(short_secret.state(), DeviceSyncState::Unavailable);
    EXPECT_FALSE(short_secret.send(sync_command::SyncNow{}));
    auto broker_error = start_device_sync_worker_with(
        "Vorn Sarn", [] { return std::expected<std::vector<std::uint8_t>, std::string>(std::unexpected("no portal")); },
        temp_store("broker"));
    EXPECT_EQ(broker_error.status_text(), "device key unavailable: no portal");
    // 31 bytes are refused, while the 32-byte secrets used elsewhere are accepted.
    EXPECT_EQ(device_keypair_from_secret(SyncBytes(31)).error().text, "device key material has an invalid length");

    // The same material always gives the same key.
    auto a = derive_device_keypair(SyncBytes(16, 4));
    auto b = derive_device_keypair(SyncBytes(16, 4));
    EXPECT_EQ(a->public_key(), b->public_key());
    EXPECT_NE(a->public_key(), derive_device_keypair(SyncBytes(16, 5))->public_key());

    const auto store = temp_store("v2");
    std::filesystem::create_directories(store.parent_path());
    // A store written with version 2: the worker reports that it cannot load it, and its thread
    // ends.
    std::ofstream(store) << R"({"version":2,"peers":[]})";
    auto v2 = start_device_sync_worker_with(
        "Vorn Sarn", [] { return std::expected<std::vector<std::uint8_t>, std::string>(SyncBytes(32, 1)); }, store);
    ASSERT_TRUE(wait_for(v2, [&] { return v2.state() == DeviceSyncState::NeedsAttention; }));
    EXPECT_EQ(v2.status_text(), "Your paired devices could not be loaded.");
    EXPECT_TRUE(wait_for(v2, [&] { return !v2.worker_running(); }));
    std::filesystem::remove_all(store.parent_path().parent_path());
}

}  // namespace
