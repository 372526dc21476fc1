// Pure pieces of device sync: base64, invites, packets and streams, gzip,
// packages, the peer store file and the handle's queues.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "sarn/sync/base64.h"
#include "sarn/sync/handle.h"
#include "sarn/sync/invite.h"
#include "sarn/sync/packages.h"
#include "sarn/sync/packet.h"
#include "sarn/sync/peer_store.h"

namespace {

using namespace sarn;

// Copies the characters of text byte for byte, so tests can build SyncBytes from literal strings
// and JSON.
SyncBytes bytes_of(std::string_view text) { return SyncBytes(text.begin(), text.end()); }

// Standard base64 of 32 bytes of 0xAB: 32 bytes make 11 groups of three (the last one short), so
// 11 × 4 = 44 characters, which the base64 test checks; it serves as a well-formed public key.
const std::string kKey = encode_base64(SyncBytes(32, 0xAB));

// Turns standard base64 into the URL-safe alphabet by swapping "+" for "-" and "/" for "_", then
// strips the trailing "=" padding, giving the unpadded URL-safe form that invites may arrive in.
std::string url_safe_unpadded(std::string_view text) {
    std::string b64 = encode_base64(bytes_of(text));
    for (char& c : b64) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    return b64;
}

// Builds invite JSON by plain concatenation: addresses and port go in unquoted, so callers pass a
// JSON array and a number text, and extra must begin with a comma because it is appended just
// before the closing brace.
std::string invite_json(const std::string& key, const std::string& addresses, const std::string& port,
                        const std::string& extra = "") {
    return R"({"publicKey":")" + key + R"(","addresses":)" + addresses + R"(,"port":)" + port + extra + "}";
}

TEST(SyncBase64, DecodesAllFourVariantsAndRefusesTheRest) {
    const SyncBytes data = {0xfb, 0xff, 0xbf, 0x01};
    // Standard padded, standard unpadded, URL-safe padded, URL-safe unpadded, and padded text with
    // surrounding white space all decode to the same four bytes.
    const char* accepted[] = {"+/+/AQ==", "+/+/AQ", "-_-_AQ==", "-_-_AQ", "  +/+/AQ==\n"};
    for (const char* text : accepted) EXPECT_EQ(decode_base64_any(text).value(), data) << text;
    // Refused: a single "=" where two are needed, mixed alphabets with a trailing "x", characters
    // outside both alphabets, and five characters, a length that leaves one character over, which
    // no byte count encodes to.
    const char* refused[] = {"+/+/AQ=", "+/-/AQ==x", "!!!!", "+/+/A"};
    for (const char* text : refused) {
        auto decoded = decode_base64_any(text);
        ASSERT_FALSE(decoded.has_value()) << text;
        EXPECT_EQ(decoded.error().display(), "pairing failed: invalid base64 value");
    }
    EXPECT_EQ(encode_base64(data), "+/+/AQ==");
    // Confirms the key length worked out beside kKey, so the invite tests below build on a
    // 44-character key.
    EXPECT_EQ(kKey.size(), 44u);
}

TEST(SyncInvite, AcceptsEveryForm) {
    const std::string json = invite_json(kKey, R"(["192.168.1.5","phone.local"])", "12315", R"(,"pairingCode":"ABCD1234")");
    // Standard base64 of an invite may itself hold "/" (from a "?" or a
    // non-ASCII character in the JSON): it is not a path.
    const std::string questioning = invite_json(kKey, R"(["192.168.1.5","phone.local"])", "12315", R"(,"pairingCode":"ABCD1234","x":"???")");
    const std::string slashed = encode_base64(bytes_of(questioning));
    ASSERT_NE(slashed.find('/'), std::string::npos);
    const std::string forms[] = {
        json,
        "  \n" + json + "\r\n ",
        "\u00a0\u3000" + json + "\u2029",  // Unicode white space around it
        encode_base64(bytes_of(json)),
        slashed,
        url_safe_unpadded(json),
        "grayjay://sync/" + url_safe_unpadded(json),
        "prefix:" + encode_base64(bytes_of(json)),
    };
    for (const std::string& form : forms) {
        auto info = parse_pairing_invite(form);
        ASSERT_TRUE(info.has_value()) << form << " -> " << info.error().display();
        EXPECT_EQ(info->public_key, kKey);
        EXPECT_EQ(info->addresses, (std::vector<std::string>{"192.168.1.5", "phone.local"}));
        EXPECT_EQ(info->port, 12315);
        EXPECT_EQ(info->pairing_code, "ABCD1234");
    }
}

TEST(SyncInvite, RefusesEveryMalformedInvite) {
    // A key of 31 bytes decodes as base64 but has the wrong length, so it fails the bounds check
    // rather than the base64 check.
    const std::string key31 = encode_base64(SyncBytes(31, 1));
    const std::string nine = R"(["a","b","c","d","e","f","g","h","i"])";
    const std::string long_address = "[\"" + std::string(256, 'a') + "\"]";
    const std::string long_code = ",\"pairingCode\":\"" + std::string(1025, 'c') + "\"";
    const std::string malformed = "pairing failed: pairing metadata is malformed or exceeds its bounds";
    struct Case {
        std::string invite;
        std::string error;  // display text, or its prefix when ending in "*"
    };
    // Each case gives the exact refusal text; the table also pins the check order: size first,
    // then base64, then blob shape, then field bounds, including 9 addresses, an empty or
    // 256-character address, ports 0, 65536 and -1, and a 1025-character pairing code.
    const Case cases[] = {
        {"", "pairing failed: pairing invite is empty or too large"},
        {"   \n", "pairing failed: pairing invite is empty or too large"},
        {std::string(16385, 'A'), "pairing failed: pairing invite is empty or too large"},
        {"not base64 at all!", "pairing failed: invalid base64 value"},
        {"grayjay://sync/", "pairing failed: unrecognized pairing blob: *"},
        {encode_base64(bytes_of("[1,2,3]")), "pairing failed: unrecognized pairing blob: *"},
        {encode_base64(bytes_of(R"({"addresses":["a"],"port":1})")), "pairing failed: unrecognized pairing blob: *"},
        {invite_json(key31, R"(["a"])", "1"), malformed},
        {invite_json("%%%", R"(["a"])", "1"), "pairing failed: invalid base64 value"},
        {invite_json(kKey, "[]", "1"), malformed},
        {invite_json(kKey, nine, "1"), malformed},
        {invite_json(kKey, R"([""])", "1"), malformed},
        {invite_json(kKey, long_address, "1"), malformed},
        {invite_json(kKey, R"(["a"])", "0"), malformed},
        {invite_json(kKey, R"(["a"])", "65536"), malformed},
        {invite_json(kKey, R"(["a"])", "-1"), malformed},
        {invite_json(kKey, R"(["a"])", "1", long_code), malformed},
    };
    for (const Case& c : cases) {
        auto info = parse_pairing_invite(c.invite);
        ASSERT_FALSE(info.has_value()) << c.invite.substr(0, 80);
        const std::string text = info.error().display();
        // Cases ending in "*" compare only the prefix, because the unrecognized-blob message
        // carries a variable tail after the colon.
        if (c.error.ends_with('*')) {
            EXPECT_TRUE(text.starts_with(c.error.substr(0, c.error.size() - 1))) << text;
        } else {
            EXPECT_EQ(text, c.error) << c.invite.substr(0, 80);
        }
    }
    // The size bound is on the trimmed text: 16384 bytes is decoded (and fails later).
    auto at_bound = parse_pairing_invite(std::string(16384, 'A'));
    // 16384 "A" characters are valid base64 but not an invite, so the error must come from a later
    // stage, showing the size bound is inclusive at 16384.
    EXPECT_NE(at_bound.error().text, "pairing invite is empty or too large");
}

TEST(SyncPackets, EncodeAndParseWithBadInputTable) {
    // Opcode 4, subopcode 202 and a third header byte of 1 wrap "xyz"; the first four bytes are a
    // little-endian size counting everything after them: 3 header bytes plus 3 payload bytes gives
    // 6.
    const SyncBytes packet = encode_packet(4, 202, 1, bytes_of("xyz"));
    EXPECT_EQ(packet, (SyncBytes{6, 0, 0, 0, 4, 202, 1, 'x', 'y', 'z'}));
    auto parsed = parse_packet(packet);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->payload, bytes_of("xyz"));

    // Six zero bytes fall short of the 7-byte header: 4 size bytes plus the three one-byte fields.
    EXPECT_EQ(parse_packet(SyncBytes(6, 0)).error().text(), "packet shorter than header (7 bytes)");
    // The size field claims 9 but only 4 bytes (4, 0, 0, 1) follow it, so the packet is refused as
    // incomplete rather than read past its end.
    EXPECT_EQ(parse_packet(SyncBytes{9, 0, 0, 0, 4, 0, 0, 1}).error().text(),
              "incomplete packet: size field 9 != actual 4");
}

// Collects the packets one encode call hands to its send callback, already parsed back into
// SyncPacket.
struct Sent {
    std::vector<SyncPacket> packets;
};

// Encodes a payload of size bytes holding i × 7 modulo 256 at index i, so a reassembled byte can
// be checked at any offset; next_id is shared across calls so stream ids keep counting.
Sent split(std::size_t size, std::uint32_t& next_id) {
    Sent sent;
    SyncBytes payload(size);
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    auto r = encode_payload_packets(SyncOpcode::Data, 203, payload, false, next_id, [&](SyncByteView packet) {
        // Every emitted packet, with 16 bytes of room added, must fit kMaxFrameBytes; a
        // single-packet payload of 65512 bytes is a 65519-byte packet, so this asks that 65535
        // bytes fit.
        EXPECT_LE(packet.size() + 16, kMaxFrameBytes);
        sent.packets.push_back(*parse_packet(packet));
        return std::expected<void, DeviceSyncError>{};
    });
    EXPECT_TRUE(r.has_value());
    return sent;
}

TEST(SyncStreams, LargePayloadsSplitAtTheBoundsAndReassemble) {
    std::uint32_t next_id = 0;
    // 65512 bytes is the largest payload sent as one packet, and no stream id is used, so next_id
    // stays 0.
    EXPECT_EQ(split(65512, next_id).packets.size(), 1u);
    EXPECT_EQ(next_id, 0u);

    // One byte more forces a stream; it takes id 0, leaving next_id at 1 for the three-packet
    // case.
    auto two = split(65513, next_id);
    ASSERT_EQ(two.packets.size(), 2u);
    EXPECT_EQ(two.packets[0].subopcode, 0);  // StreamStart
    // A start segment carries 4 id bytes, 4 declared-total bytes and the 3 header bytes of the
    // inner packet, 11 in all, plus 65501 data bytes, which fills the same 65512-byte limit.
    EXPECT_EQ(two.packets[0].payload.size(), 11u + 65501u);
    EXPECT_EQ(two.packets[1].subopcode, 2);  // StreamEnd
    // The end segment has 8 bytes of id and offset plus the last 65513 − 65501 = 12 data bytes;
    // its word is the offset 65501 where those bytes begin.
    EXPECT_EQ(two.packets[1].payload.size(), 8u + 12u);
    EXPECT_EQ(parse_stream_segment(two.packets[1].payload)->word, 65501u);

    // 131006 bytes split as 65501 in the start, 65504 (65512 − 8) in one data segment and 1 in the
    // end.
    auto three = split(65501 + 65504 + 1, next_id);
    ASSERT_EQ(three.packets.size(), 3u);
    EXPECT_EQ(three.packets[1].subopcode, 1);
    EXPECT_EQ(three.packets[1].payload.size(), 8u + 65504u);
    EXPECT_EQ(three.packets[2].payload.size(), 8u + 1u);
    EXPECT_EQ(parse_stream_segment(three.packets[2].payload)->id, 1u);  // ids 0 then 1
    EXPECT_EQ(next_id, 2u);

    // Feeds the three segments back in order; handle yields an empty optional until the end
    // segment completes the stream, then the rebuilt packet with the opcode and subopcode from the
    // start header.
    StreamReassembler streams;
    std::optional<SyncPacket> done;
    for (const SyncPacket& p : three.packets) {
        auto r = streams.handle(p.subopcode, p.payload);
        ASSERT_TRUE(r.has_value()) << r.error().text;
        if (*r) done = std::move(**r);
    }
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->opcode, 4);
    EXPECT_EQ(done->subopcode, 203);
    ASSERT_EQ(done->payload.size(), 65501u + 65504u + 1u);
    // Index 70000 lies in the data segment (65501 to 131004); 70000 × 7 = 490000, which is 16
    // modulo 256.
    EXPECT_EQ(done->payload[70000], static_cast<std::uint8_t>(70000 * 7));
    EXPECT_EQ(streams.open_streams(), 0u);

    // One byte over kMaxSyncPayload is refused before any packet is sent.
    SyncBytes huge(kMaxSyncPayload + 1);
    auto too_big = encode_payload_packets(SyncOpcode::Data, 202, huge, false, next_id,
                                          [](SyncByteView) { return std::expected<void, DeviceSyncError>{}; });
    EXPECT_EQ(too_big.error().text, "outgoing sync payload exceeds resource bound");

    // 8 MiB that gzip cannot shrink grows past the bound once encoded.
    SyncBytes noise_bytes(kMaxSyncPayload);
    // An xorshift generator fills the buffer with bytes gzip cannot compress, so encoding with
    // compression on makes the output larger than the input and it fails the encoded-size bound
    // even though the raw payload is exactly at the limit.
    std::uint32_t x = 2463534242u;
    for (auto& b : noise_bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    auto grown = encode_payload_packets(SyncOpcode::Data, 202, noise_bytes, true, next_id,
                                        [](SyncByteView) { return std::expected<void, DeviceSyncError>{}; });
    EXPECT_EQ(grown.error().text, "encoded sync payload exceeds resource bound");
}

// Builds a stream segment body: little-endian id, then a little-endian word (the declared total
// for a start, the offset for data and end), then the remaining bytes.
SyncBytes segment(std::uint32_t id, std::uint32_t word, SyncBytes rest) {
    SyncBytes out;
    // Writes id least significant byte first, matching the little-endian layout the packet size
    // field also uses.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

TEST(SyncStreams, BadSegmentsTable) {
    const SyncBytes header = {4, 202, 0};
    struct Step {
        std::uint8_t sub;
        SyncBytes payload;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* error;  // of the last step
    };
    // Makes a start step for stream id declaring total bytes, carrying the inner header {4, 202,
    // 0} followed by first bytes of value 1 as the opening data.
    auto start = [&](std::uint32_t id, std::uint32_t total, std::size_t first = 0) {
        SyncBytes rest = header;
        rest.resize(rest.size() + first, 1);
        return Step{0, segment(id, total, rest)};
    };
    // Covers: segments under 8 bytes or a start lacking its 3 header bytes; declarations over 8
    // MiB, whose first part exceeds the total, a fifth concurrent stream, or a reused id; data or
    // end for an unknown id; an offset that does not match bytes received so far; data past the
    // declared total; and an end whose final size falls short of the total.
    const Case cases[] = {
        {"short segment", {{0, SyncBytes(7)}}, "stream segment too short"},
        {"start without header", {{0, segment(1, 5, {4, 202})}}, "stream segment too short"},
        {"total over 8 MiB", {start(1, kMaxSyncPayload + 1)}, "stream declaration exceeds resource bounds"},
        {"first part over total", {start(1, 2, 3)}, "stream declaration exceeds resource bounds"},
        {"fifth stream", {start(1, 10), start(2, 10), start(3, 10), start(4, 10), start(5, 10)},
         "stream declaration exceeds resource bounds"},
        {"reused id", {start(1, 10), start(1, 10)}, "stream declaration exceeds resource bounds"},
        {"data unknown id", {{1, segment(9, 0, {1})}}, "stream data for unknown id"},
        {"data offset", {start(1, 10, 2), {1, segment(1, 3, {1})}}, "stream offset mismatch"},
        {"data too long", {start(1, 4, 2), {1, segment(1, 2, {1, 2, 3})}}, "stream data exceeds declared size"},
        {"end unknown id", {{2, segment(9, 0, {1})}}, "stream end for unknown id"},
        {"end offset", {start(1, 10, 2), {2, segment(1, 0, {1})}}, "stream offset mismatch at end"},
        {"end too long", {start(1, 4, 2), {2, segment(1, 2, {1, 2, 3})}}, "stream end exceeds declared size"},
        {"end short", {start(1, 10, 2), {2, segment(1, 2, {1})}}, "reassembled stream size mismatch"},
    };
    // A fresh reassembler per case, so streams left open by one case cannot affect the next; only
    // the last step must fail and all earlier ones must succeed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamReassembler streams;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            auto r = streams.handle(c.steps[i].sub, c.steps[i].payload);
            if (i + 1 < c.steps.size()) {
                ASSERT_TRUE(r.has_value()) << r.error().text;
            } else {
                ASSERT_FALSE(r.has_value());
                EXPECT_EQ(r.error().text, c.error);
            }
        }
    }
    StreamReassembler streams;
    // Subopcodes other than 0, 1 and 2 are passed over with success, not an error.
    EXPECT_TRUE(streams.handle(7, SyncBytes(3)).has_value());  // unknown stream subopcode: ignored
}

// 100000 "a" characters plus a tail compress well; 0x1f is the first gzip magic byte, and encoding
// 1 means gzip while encoding 5 is returned unchanged.
TEST(SyncGzip, RoundTripsRawPassThroughAndBoundsBombs) {
    const SyncBytes text = bytes_of(std::string(100000, 'a') + "tail");
    auto gz = gzip_payload(text);
    ASSERT_TRUE(gz.has_value());
    EXPECT_EQ((*gz)[0], 0x1f);
    EXPECT_EQ(decompress_payload(SyncPacket{4, 202, 1, *gz}).value(), text);
    EXPECT_EQ(decompress_payload(SyncPacket{4, 202, 5, text}).value(), text);  // unknown encoding: raw

    // Exactly 8 MiB decompresses; one byte more is refused without growing past the bound.
    auto at_bound = gzip_payload(SyncBytes(kMaxSyncPayload, 0));
    // A gzip of exactly kMaxSyncPayload zeros inflates to exactly that size, so the decompression
    // bound is inclusive.
    EXPECT_EQ(decompress_payload(SyncPacket{4, 202, 1, *at_bound})->size(), kMaxSyncPayload);
    // 64 MiB of zeros compresses below 100000 bytes yet would inflate eight times past the bound,
    // so decompress_payload must stop at the limit instead of inflating it all.
    auto bomb = gzip_payload(SyncBytes(64 * 1024 * 1024, 0));
    ASSERT_TRUE(bomb.has_value());
    EXPECT_LT(bomb->size(), 100000u);
    auto refused = decompress_payload(SyncPacket{4, 202, 1, *bomb});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "decompressed sync payload exceeds resource bound");

    // Flipping a byte in the middle of the data and byte 12 of the stream makes inflation fail;
    // both this and a 20-byte truncation surface as zlib errors prefixed "io: ".
    SyncBytes corrupt = *gz;
    corrupt[corrupt.size() / 2] ^= 0xff;
    corrupt[12] ^= 0xff;
    EXPECT_TRUE(decompress_payload(SyncPacket{4, 202, 1, corrupt}).error().text.starts_with("io: "));
    SyncBytes truncated(gz->begin(), gz->begin() + 20);
    EXPECT_TRUE(decompress_payload(SyncPacket{4, 202, 1, truncated}).error().text.starts_with("io: "));
}

TEST(SyncPackages, ExactJsonOfWhatWeSend) {
    // lastHistory and lastSubscription are always -1 in what is sent here, and the key is copied
    // verbatim.
    EXPECT_EQ(encode_state_exchange("KEY=").value(), R"({"publicKey":"KEY=","lastHistory":-1,"lastSubscription":-1})");
    EXPECT_EQ(encode_subscriptions_package({}, {}, 1800000000).value(), R"({"subscriptions":[],"subscriptionRemovals":{}})");
    // The output pins the exact field order and defaults: platform "YouTube", null plugin,
    // thumbnail, banner and description, claim fields 0 and -1, empty links and alternatives, and
    // the fifth PeerChannel field emitted as creationTime.
    EXPECT_EQ(encode_subscriptions_package({PeerChannel{"abc", {}, "abc", "abc", 1700000000}}, {}, 1800000000).value(),
              R"({"subscriptions":[{"channel":{"id":{"platform":"YouTube","value":"abc","pluginId":null,)"
              R"("claimType":0,"claimFieldType":-1},"name":"abc","thumbnail":null,"banner":null,"subscribers":0,)"
              R"("description":null,"url":"abc","links":{},"urlAlternatives":[]},"creationTime":1700000000}],)"
              R"("subscriptionRemovals":{}})");
}

TEST(SyncPackages, DecodesWhatGrayjaySendsAndIgnoresTheBroken) {
    const std::string channel = R"({"id":{"platform":"YouTube","value":"UC1"},"name":"One","url":"https://www.youtube.com/channel/UC1","extra":1})";
    // Unknown fields such as "extra" are ignored; only channel URLs are kept, and removals map URL
    // to time.
    auto package = decode_subscriptions_package(bytes_of(
        R"({"subscriptions":[{"channel":)" + channel + R"(,"creationTime":5}],"subscriptionRemovals":{"https://www.youtube.com/channel/UC9":17}})"), 1700000000);
    ASSERT_TRUE(package.has_value());
    EXPECT_EQ(package->urls, std::vector<std::string>{"https://www.youtube.com/channel/UC1"});
    EXPECT_EQ(package->removals, (std::vector<PulledRemoval>{{"https://www.youtube.com/channel/UC9", 17}}));
    EXPECT_TRUE(decode_subscriptions_package(bytes_of(R"({"subscriptions":[]})"), 1700000000).has_value());

    // A package that does not read as a whole says why.
    const std::pair<const char*, const char*> broken[] = {
        {R"({"subscriptionRemovals":{}})", "no `subscriptions`"},
        {R"({"subscriptions":{}})", "`subscriptions` is not an array"},
        {R"({"subscriptions":[],"subscriptionRemovals":[]})", "`subscriptionRemovals` is not an object"},
        {"[]", "not a JSON object"},
        {"not json", "not JSON"},
        {"", "not JSON"},
    };
    // A top-level shape fault fails the whole package with a short reason; empty input reads as
    // "not JSON".
    for (const auto& [text, why] : broken) {
        auto decoded = decode_subscriptions_package(bytes_of(text), 1700000000);
        ASSERT_FALSE(decoded.has_value()) << text;
        EXPECT_EQ(decoded.error(), why) << text;
    }
    // An entry of the wrong shape is left out and counted; the good one beside it is taken.
    const std::string bad_entries[] = {
        R"({"creationTime":1})",
        R"({"channel":{"id":{"platform":"YouTube"},"name":"x"}})",
        R"({"channel":{"id":{},"name":"x","url":"u"}})",
        R"({"channel":{"id":{"platform":"Y"},"name":"x","url":"u","subscribers":"many"}})",
        R"({"channel":)" + channel + R"(,"creationTime":"yesterday"})",
        R"(7)",
    };
    // Each bad entry sits before a good one: missing channel, missing url, missing platform, a
    // non-numeric subscribers count, a text creationTime, or a bare number; exactly one is counted
    // unreadable and the good URL still comes through.
    for (const std::string& bad : bad_entries) {
        auto decoded = decode_subscriptions_package(
            bytes_of(R"({"subscriptions":[)" + bad + R"(,{"channel":)" + channel + "}]}"), 1700000000);
        ASSERT_TRUE(decoded.has_value()) << bad;
        EXPECT_EQ(decoded->urls, std::vector<std::string>{"https://www.youtube.com/channel/UC1"}) << bad;
        EXPECT_EQ(decoded->unreadable_subscriptions, 1u) << bad;
    }
    // A removal whose time does not read is still a removal, of an unknown time.
    auto untimed = decode_subscriptions_package(bytes_of(R"({"subscriptions":[],"subscriptionRemovals":{"a":"b","c":3}})"),
                                                1700000000);
    ASSERT_TRUE(untimed.has_value());
    // The removal "a" keeps its URL with time 0 and a true flag marking the time unknown, and only
    // it counts toward unreadable_removals.
    EXPECT_EQ(untimed->removals, (std::vector<PulledRemoval>{{"a", 0, true}, {"c", 3}}));
    EXPECT_EQ(untimed->unreadable_removals, 1u);

    // History keeps only entries whose video has a string url; null, empty and url-less entries
    // are dropped without failing the array.
    auto history = decode_history_package(bytes_of(
        R"([{"video":{"url":"https://youtu.be/a","name":"A"},"date":1},{"video":null},{},{"video":{"name":"x"}},{"video":{"url":"https://youtu.be/b"}}])"));
    EXPECT_EQ(history.value(), (std::vector<std::string>{"https://youtu.be/a", "https://youtu.be/b"}));
    EXPECT_EQ(decode_history_package(bytes_of(R"({"video":{}})")).error(), "not a JSON array");
    std::size_t unreadable = 0;
    // decode_history_entries reports how many entries it skipped through the pointer: here the
    // bare 1, a string video and a numeric url make 3.
    auto shapes = decode_history_entries(
        bytes_of(R"([1,{"video":"x"},{"video":{"url":5}},{"video":{"url":"https://youtu.be/c"}}])"), &unreadable);
    ASSERT_TRUE(shapes.has_value());
    ASSERT_EQ(shapes->size(), 1u);
    EXPECT_EQ((*shapes)[0].url, "https://youtu.be/c");
    EXPECT_EQ(unreadable, 3u);
}

// Each test gets a fresh directory named by process id and test name, with the store two levels
// down so saving must create its parent.
class PeerStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("sarn-peers-" + std::to_string(::getpid()) + "-" +
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        path = dir / "vorn-sarn" / "grayjay-peers.json";
    }
    // Restores owner rights on the store directory before removing it, and uses error_code
    // overloads so teardown cannot throw.
    void TearDown() override {
        std::error_code ec;
        std::filesystem::permissions(dir / "vorn-sarn", std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(dir, ec);
    }
    // Writes raw text straight into the store path, bypassing save_peer_store, to test what load
    // makes of arbitrary files.
    void write(const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // A pending peer that also has approved_at set; substr(0, 8) takes all of a shorter id such as
    // "other".
    static PeerRecord record(std::string id) {
        PeerRecord r;
        r.id = std::move(id);
        r.name = "Grayjay " + r.id.substr(0, 8);
        r.descriptor = PeerDescriptor{r.id, {"192.168.1.2"}, 12315};
        r.approved_at = 1700000000;
        r.pending_approval = true;
        return r;
    }
    std::filesystem::path dir;
    std::filesystem::path path;
};

TEST_F(PeerStoreTest, SavesAtomicallyAndLoadsBack) {
    EXPECT_TRUE(load_peer_store(path)->empty());
    std::vector<PeerRecord> peers = {record(kKey), record("other")};
    peers[1].revoked_at = 5;
    peers[1].last_error = "transport error: io: x";
    ASSERT_TRUE(save_peer_store(path, peers).has_value());
    EXPECT_EQ(load_peer_store(path).value(), peers);
    // Saving leaves the store's directory at owner-only access, and no ".peers-" temporary file
    // remains after the rename.
    EXPECT_EQ(std::filesystem::status(path.parent_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".peers-"));
    }
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"peers\": [\n    {\n      \"id\": ")) << text;
    // A bare file name has no parent directory to create, so save refuses it before writing.
    EXPECT_EQ(save_peer_store("grayjay-peers.json", peers).error().text, "peer store has no parent");
}

TEST_F(PeerStoreTest, OptionalFieldsDefault) {
    write(R"({"version":1,"peers":[{"id":"a","name":"n","descriptor":{"public_key":"a","addresses":["h"],"port":1},"approved_at":3}]})");
    auto peers = load_peer_store(path);
    ASSERT_TRUE(peers.has_value());
    ASSERT_EQ(peers->size(), 1u);
    EXPECT_TRUE((*peers)[0].is_approved());
    // A record with only the required fields loads as approved, with no last sync time and no last
    // error.
    EXPECT_FALSE((*peers)[0].last_sync_at || (*peers)[0].last_error);
}

// Every refused load reports the PeerStore kind, and the file on disk must be left byte for byte
// as it was.
TEST_F(PeerStoreTest, CorruptOrOversizedStoresAreRefusedAndKept) {
    const std::string ok_record = R"({"id":"a","name":"n","descriptor":{"public_key":"a","addresses":["h"],"port":1},"approved_at":3})";
    std::string many = R"({"version":1,"peers":[)";
    // 65 valid records exceed the store's peer-count bound, so the file fails although each record
    // alone is fine.
    for (int i = 0; i < 65; ++i) many += (i ? "," : "") + ok_record;
    many += "]}";
    struct Case {
        std::string content;
        std::string error;  // exact, or prefix ending in "*"
    };
    const Case cases[] = {
        {R"({"version":2,"peers":[]})", "unsupported peer store version"},
        {"{", "[json.exception.parse_error*"},
        {R"({"version":1})", "missing field*"},
        {R"({"version":1,"peers":[{"id":"a","name":"n","descriptor":{"public_key":"a","addresses":["h"],"port":1}}]})", "missing field `approved_at`"},
        {R"({"version":1,"peers":[{"id":"a","name":"n","descriptor":{"public_key":"a","addresses":[""],"port":1},"approved_at":3}]})", "peer store exceeds its structural bounds"},
        {R"({"version":1,"peers":[{"id":")" + std::string(257, 'i') + R"(","name":"n","descriptor":{"public_key":"a","addresses":["h"],"port":1},"approved_at":3}]})", "peer store exceeds its structural bounds"},
        {R"({"version":1,"peers":[{"id":"a","name":"n","descriptor":{"public_key":"a","addresses":["1","2","3","4","5","6","7","8","9"],"port":1},"approved_at":3}]})", "peer store exceeds its structural bounds"},
        {R"({"version":1,"peers":[{"id":"a","name":"n","descriptor":{"public_key":"a","addresses":["h"],"port":1},"approved_at":-3}]})", "invalid type*"},
        {many, "peer store exceeds its structural bounds"},
    };
    for (const Case& c : cases) {
        write(c.content);
        auto loaded = load_peer_store(path);
        ASSERT_FALSE(loaded.has_value()) << c.content.substr(0, 60);
        EXPECT_EQ(loaded.error().kind, DeviceSyncErrorKind::PeerStore);
        if (c.error.ends_with('*')) {
            EXPECT_TRUE(loaded.error().text.starts_with(c.error.substr(0, c.error.size() - 1))) << loaded.error().text;
        } else {
            EXPECT_EQ(loaded.error().text, c.error);
        }
        std::ifstream in(path);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), c.content);
    }

    // Size bound: exactly 1 MiB passes the size test (then parses), one byte more fails it.
    std::string padded = R"({"version":1,"peers":[]})";
    // Trailing spaces are valid JSON white space, so padding to exactly kPeerStoreMaxBytes still
    // parses; one more byte fails the size check before parsing.
    padded.resize(kPeerStoreMaxBytes, ' ');
    write(padded);
    EXPECT_TRUE(load_peer_store(path).has_value());
    write(padded + " ");
    EXPECT_EQ(load_peer_store(path).error().text, "invalid peer store");
}

// Opening a FIFO for reading can wait for a writer that never comes; load must refuse it without
// waiting, or this test would hang.
TEST_F(PeerStoreTest, DirectoriesAndFifosAreRefusedWithoutBlocking) {
    std::filesystem::create_directories(path);
    EXPECT_EQ(load_peer_store(path).error().text, "invalid peer store");
    std::filesystem::remove(path);
    // mode 0600 gives a FIFO only its owner can read and write.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(load_peer_store(path).error().text, "invalid peer store");
}

TEST_F(PeerStoreTest, FailedSaveKeepsTheOldFile) {
    ASSERT_TRUE(save_peer_store(path, {record("first")}).has_value());
    // The target's place is taken by a directory: the rename fails and the
    // temporary file is removed again.
    std::filesystem::path taken = path.parent_path() / "taken.json";
    // A non-empty directory holds the target name, so renaming the temporary file over it fails
    // and the temporary must be cleaned up.
    std::filesystem::create_directories(taken / "inside");
    auto failed = save_peer_store(taken, {record("x")});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, DeviceSyncErrorKind::PeerStore);
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".peers-")) << entry.path();
    }
    // A parent that is a file cannot be created.
    std::ofstream(dir / "blocked") << "file";
    // A regular file named "blocked" stands where the parent directory should be created, so
    // directory creation fails.
    EXPECT_FALSE(save_peer_store(dir / "blocked" / "grayjay-peers.json", {record("x")}).has_value());
    // Neither failed save touched the first store, which still loads with its one record.
    EXPECT_EQ(load_peer_store(path)->front().id, "first");
}

// An unavailable handle has no worker: send and drain report false.
TEST(SyncHandle, OfflineHandleRefusesCommands) {
    auto handle = DeviceSyncHandle::unavailable();
    EXPECT_EQ(handle.status_text(), "Start the live app to initialize device sync.");
    EXPECT_EQ(handle.state(), DeviceSyncState::Unavailable);
    EXPECT_FALSE(handle.send(sync_command::SyncNow{}));
    EXPECT_FALSE(handle.drain_device_sync({}));
    EXPECT_EQ(device_sync_state_label(DeviceSyncState::Pairing), "Pairing…");
}

// The field is set under the invite's mutex, as a sharing thread would need to.
TEST(SyncHandle, TakePairingInviteTrimsOnceAndWipes) {
    auto handle = DeviceSyncHandle::unavailable();
    {
        std::lock_guard lock(handle.pending_invite()->mutex);
        handle.pending_invite()->text = "  grayjay://sync/abc \n";
    }
    // The buffer pointer and capacity are noted before taking, so the wipe can be checked
    // afterwards.
    const char* storage = handle.pending_invite()->text.data();
    const std::size_t capacity = handle.pending_invite()->text.capacity();
    EXPECT_EQ(handle.take_pairing_invite(), "grayjay://sync/abc");
    EXPECT_EQ(handle.take_pairing_invite(), "");
    EXPECT_TRUE(handle.pending_invite()->text.empty());
    // Only if the string kept its buffer can the old bytes be checked: every byte up to the old
    // capacity must be zero, so the invite text does not linger in memory.
    if (handle.pending_invite()->text.data() == storage) {
        for (std::size_t i = 0; i < capacity; ++i) EXPECT_EQ(storage[i], '\0');
    }
}

// The pairing field's invite is taken only when it decodes: a mistyped one
// stays to be mended, and why is answered; one not sent goes back.
TEST(SaidWhereActed, OnlyAnInviteThatDecodesLeavesTheField) {
    const std::string valid =
        R"({"publicKey":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","addresses":["127.0.0.1"],"port":12315,"pairingCode":"C0DE"})";
    // Each case gives the field's text, what take_valid_pairing_invite returns and what stays in
    // the field: blank or white-space text yields an empty invite and is left as it was, an invite
    // that fails to decode is refused and left to be corrected, and a valid one is trimmed and
    // taken, emptying the field.
    const struct {
        std::string field;
        std::expected<std::string, std::string> taken;  // the invite, or the refusal's text
        std::string left;
    } cases[] = {
        {"", std::string(), ""},
        {" \n", std::string(), " \n"},
        {"grayjay://sync/%%%", std::unexpected(std::string("pairing failed: invalid base64 value")), "grayjay://sync/%%%"},
        {"  " + valid + "\n", valid, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        auto handle = DeviceSyncHandle::unavailable();
        handle.pending_invite()->text = c.field;
        auto taken = handle.take_valid_pairing_invite();
        if (c.taken) {
            ASSERT_TRUE(taken.has_value()) << taken.error().error.display();
            EXPECT_EQ(*taken, *c.taken);
        } else {
            ASSERT_FALSE(taken.has_value());
            EXPECT_EQ(taken.error().error.display(), c.taken.error());
        }
        EXPECT_EQ(handle.pending_invite()->text, c.left);
    }

    // Taken and not sent, it goes back, unless the field holds a text again.
    auto handle = DeviceSyncHandle::unavailable();
    handle.pending_invite()->text = valid;
    std::string taken = *handle.take_valid_pairing_invite();
    // return_pairing_invite moves the text back into an empty field and leaves the caller's string
    // empty.
    handle.return_pairing_invite(taken);
    EXPECT_EQ(handle.pending_invite()->text, valid);
    EXPECT_TRUE(taken.empty());
    taken = *handle.take_valid_pairing_invite();
    // The field holds new text, so the returned invite is dropped rather than overwriting what was
    // typed.
    handle.pending_invite()->text = "typed meanwhile";
    handle.return_pairing_invite(taken);
    EXPECT_EQ(handle.pending_invite()->text, "typed meanwhile");
}

// Commands go through a queue of kSyncCommandCapacity; eight sends fill it and the ninth is
// refused rather than blocking.
TEST(SyncHandle, BoundedQueueDropsTheNinthCommandAndDrainDropsEqualStatus) {
    auto [commands, command_rx] = make_queue<SyncCommand>(kSyncCommandCapacity);
    // The event queue is created with 0 as its capacity; the test only relies on the two try_send
    // calls reaching the handle.
    auto [events, event_rx] = make_queue<SyncWorkerEvent>(0);
    DeviceSyncHandle handle(std::move(event_rx), std::move(commands), "Loading approved devices…", DeviceSyncState::Ready);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(handle.send(sync_command::SyncNow{})) << i;
    EXPECT_FALSE(handle.send(sync_command::SyncNow{}));

    SyncStatusEvent status{"KEY", "Device sync is up to date.", {}, DeviceSyncState::Ready};
    // A status event then a pull: the drain applies the status (taking the local key) and passes
    // the pull to the callback once, returning true.
    events.try_send(sync_event::Status{status});
    events.try_send(sync_event::Pulled{PullResult{{"a"}, {}, {}, {}}});
    std::vector<PullResult> imported;
    EXPECT_TRUE(handle.drain_device_sync([&](PullResult r) { imported.push_back(std::move(r)); }));
    EXPECT_EQ(handle.local_key(), "KEY");
    ASSERT_EQ(imported.size(), 1u);
    // Sending the same status again changes nothing, so the drain reports no update.
    events.try_send(sync_event::Status{status});
    EXPECT_FALSE(handle.drain_device_sync({}));

    // Once the worker's end of the queue is gone, sending fails.
    EXPECT_TRUE(handle.worker_running());
    { auto gone = std::move(command_rx); }
    EXPECT_FALSE(handle.worker_running());
    EXPECT_FALSE(handle.send(sync_command::SyncNow{}));
}

// The demo handle holds fixed sample data: one approved peer and one pending peer that has never
// synced.
TEST(SyncHandle, DemoHandleShowsTwoSampleDevices) {
    auto handle = demo_device_sync_handle();
    EXPECT_EQ(handle.state(), DeviceSyncState::Ready);
    EXPECT_EQ(handle.status_text(), "Two devices are ready; one awaits your approval.");
    ASSERT_EQ(handle.peers().size(), 2u);
    // Pins the lengths of the sample local key and first peer id.
    EXPECT_EQ(handle.local_key()->size(), 20u);
    EXPECT_EQ(handle.peers()[0].id.size(), 17u);
    EXPECT_TRUE(handle.peers()[0].is_approved());
    EXPECT_EQ(handle.peers()[1].name, "Living-room tablet");
    EXPECT_TRUE(handle.peers()[1].pending_approval);
    EXPECT_FALSE(handle.peers()[1].last_sync_at.has_value());
    // The demo has no worker behind it, so even Shutdown is refused.
    EXPECT_FALSE(handle.send(sync_command::Shutdown{}));
}

}  // namespace
