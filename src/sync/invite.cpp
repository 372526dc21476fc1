/*
 * Turns a pasted pairing invite into a bounds-checked SyncDeviceInfo, and says in the user's words
 * why one was refused. read_pairing_invite trims the text and hands it to decode_invite. That
 * tries the text as JSON, then, when it has a "/" but no ":", as base64 whole, then as base64 of
 * what follows its last "/" or ":". Every decoded invite goes through checked, so the same bounds
 * apply whichever way it was read. Each refusal carries an InviteFault that invite_refusal_text
 * maps to a message. validate_peer_descriptor reuses the same bounds for stored peers.
 */
#include "sarn/sync/invite.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sarn/sync/base64.h"
#include "sarn/model/text.h"

namespace sarn {
namespace {

using nlohmann::json;

DeviceSyncError malformed() { return DeviceSyncError::pairing("pairing metadata is malformed or exceeds its bounds"); }

// Shared bounds: the key must decode to exactly 32 bytes, there must be 1 to 8 addresses of 1 to
// 255 bytes each, the port must be 1 to 65535 and the pairing code at most kPairingCodeMaxBytes. A
// key that does not decode keeps its own decoder error rather than malformed().
std::expected<void, DeviceSyncError> check(std::string_view key, const std::vector<std::string>& addresses,
                                           std::int64_t port, std::size_t code_size) {
    auto decoded = decode_base64_any(key);
    if (!decoded) return std::unexpected(decoded.error());
    if (decoded->size() != 32) return std::unexpected(malformed());
    if (addresses.empty() || addresses.size() > 8) return std::unexpected(malformed());
    for (const std::string& address : addresses) {
        if (address.empty() || address.size() > 255) return std::unexpected(malformed());
    }
    if (port < 1 || port > 65535) return std::unexpected(malformed());
    if (code_size > kPairingCodeMaxBytes) return std::unexpected(malformed());
    return {};
}

}  // namespace

namespace {

// JSON decoding; `cut`, when given, learns whether the text ended before its
// JSON did (an invite whose end is missing).
std::expected<SyncDeviceInfo, std::string> decode_info(std::string_view text, bool* cut) {
    json document;
    try {
        document = json::parse(text);
    } catch (const json::parse_error& e) {
        // At end of input the parser's byte position lies past the text's last character, so this
        // marks JSON that was still open when the text ran out, as opposed to JSON broken
        // somewhere inside.
        if (cut != nullptr) *cut = e.byte > text.size();
        return std::unexpected(std::string(e.what()));
    } catch (const json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    if (!document.is_object()) return std::unexpected(std::string("expected a JSON object"));
    SyncDeviceInfo info;
    auto key = document.find("publicKey");
    if (key == document.end()) return std::unexpected(std::string("missing field `publicKey`"));
    if (!key->is_string()) return std::unexpected(std::string("invalid type for `publicKey`, expected a string"));
    info.public_key = key->get<std::string>();
    auto addresses = document.find("addresses");
    if (addresses == document.end()) return std::unexpected(std::string("missing field `addresses`"));
    if (!addresses->is_array()) return std::unexpected(std::string("invalid type for `addresses`, expected an array"));
    for (const json& address : *addresses) {
        if (!address.is_string()) return std::unexpected(std::string("invalid type in `addresses`, expected a string"));
        info.addresses.push_back(address.get<std::string>());
    }
    auto port = document.find("port");
    if (port == document.end()) return std::unexpected(std::string("missing field `port`"));
    if (!port->is_number_integer()) return std::unexpected(std::string("invalid type for `port`, expected an integer"));
    // An unsigned value above INT64_MAX would not fit the signed read below, so it is refused
    // here; smaller out-of-range ports are left for check to refuse.
    if (port->is_number_unsigned() && port->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::unexpected(std::string("`port` is out of range"));
    }
    info.port = port->get<std::int64_t>();
    // An absent or null pairingCode leaves pairing_code empty, which validate_pairing_metadata
    // counts as a code of size 0.
    if (auto code = document.find("pairingCode"); code != document.end() && !code->is_null()) {
        if (!code->is_string()) return std::unexpected(std::string("invalid type for `pairingCode`, expected a string"));
        info.pairing_code = code->get<std::string>();
    }
    return info;
}

}  // namespace

std::expected<SyncDeviceInfo, std::string> decode_sync_device_info(std::string_view text) {
    return decode_info(text, nullptr);
}

std::expected<void, DeviceSyncError> validate_pairing_metadata(const SyncDeviceInfo& info) {
    return check(info.public_key, info.addresses, info.port, info.pairing_code ? info.pairing_code->size() : 0);
}

std::expected<void, DeviceSyncError> validate_peer_descriptor(const PeerDescriptor& descriptor) {
    // Stored peers carry no pairing code, hence size 0. Any failure, including a key that does not
    // decode, becomes one peer-store error with no detail.
    auto checked = check(descriptor.public_key, descriptor.addresses, descriptor.port, 0);
    if (!checked) return std::unexpected(DeviceSyncError::peer_store("stored peer connection metadata is invalid"));
    return {};
}

namespace {

// The scheme of a text that reads as a link ("https://…", "mailto:…"), in
// lower case; empty for any other text.
std::string link_scheme(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 32) return {};
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && !(i > 0 && other)) return {};
        scheme.push_back(letter ? static_cast<char>(c | 0x20) : c);
    }
    return scheme;
}

// Accepts both the standard and the URL-safe base64 letters plus "=", so a segment counts
// whichever form it was cut from.
bool base64_alphabet(std::string_view text) {
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/' || c == '-' || c == '_' || c == '=';
        if (!ok) return false;
    }
    return true;
}

InviteRefusal refusal(DeviceSyncError error, InviteFault fault) { return InviteRefusal{std::move(error), fault, {}}; }

std::expected<SyncDeviceInfo, InviteRefusal> checked(SyncDeviceInfo info) {
    if (auto valid = validate_pairing_metadata(info); !valid) {
        return std::unexpected(refusal(valid.error(), InviteFault::OutOfBounds));
    }
    return info;
}

// Order matters: plain JSON first, so a JSON invite that contains "/" is never cut. The whole text
// is tried as base64 before the last segment, and the Cut cases are picked out before a refusal
// falls back to NotAnInvite.
std::expected<SyncDeviceInfo, InviteRefusal> decode_invite(std::string_view text) {
    if (text.empty() || text.size() > kInviteMaxBytes) {
        return std::unexpected(refusal(DeviceSyncError::pairing("pairing invite is empty or too large"),
                                       text.empty() ? InviteFault::Empty : InviteFault::TooLarge));
    }
    bool json_cut = false;
    if (auto direct = decode_info(text, &json_cut)) return checked(std::move(*direct));
    const auto cut = text.find_last_of("/:");
    // With no ":" there is no link prefix, so a "/" may simply be a letter of the standard base64
    // alphabet; cutting at it would spoil such an invite.
    if (cut != std::string_view::npos && text.find(':') == std::string_view::npos) {
        // The standard alphabet has "/" itself: such an invite is tried whole
        // before it is cut at its last "/".
        if (auto whole = decode_base64_any(text); whole && whole->size() <= kInviteMaxBytes) {
            auto info = decode_info(std::string_view(reinterpret_cast<const char*>(whole->data()), whole->size()), nullptr);
            if (info) return checked(std::move(*info));
        }
    }
    const std::string_view segment = cut == std::string_view::npos ? text : text.substr(cut + 1);
    // A JSON invite whose end is missing.
    const InviteFault unreadable = text.front() == '{' && json_cut ? InviteFault::Cut : InviteFault::NotAnInvite;
    auto bytes = decode_base64_any(segment);
    if (!bytes) {
        // Base64 letters that stop inside a group, whose whole groups begin
        // an invite's JSON: an invite cut mid-way.
        bool cut_short = false;
        // The letters are decoded only in whole 4-letter groups: 22 letters decode their first 20.
        // When those bytes begin with "{", the invite was cut.
        if (segment.size() >= 16 && base64_alphabet(segment)) {
            auto groups = decode_base64_any(segment.substr(0, segment.size() / 4 * 4));
            cut_short = groups && !groups->empty() && groups->front() == '{';
        }
        return std::unexpected(refusal(bytes.error(), cut_short ? InviteFault::Cut : unreadable));
    }
    if (bytes->size() > kInviteMaxBytes) {
        return std::unexpected(
            refusal(DeviceSyncError::pairing("decoded pairing invite is too large"), InviteFault::TooLarge));
    }
    bool blob_cut = false;
    auto info = decode_info(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), &blob_cut);
    if (!info) {
        // Decoded bytes that begin as JSON and end before it does, or an
        // invite link whose payload is missing altogether.
        const bool begun = bytes->empty() ? link_scheme(text) == "grayjay" : bytes->front() == '{';
        return std::unexpected(refusal(DeviceSyncError::pairing("unrecognized pairing blob: " + info.error()),
                                       blob_cut && begun ? InviteFault::Cut : unreadable));
    }
    return checked(std::move(*info));
}

}  // namespace

// Cut, OutOfBounds and Empty refusals, and any success, go back as they are. Any other refusal,
// TooLarge included, becomes OtherLink when the text starts with a scheme other than grayjay, so
// the user learns they pasted the wrong kind of link.
std::expected<SyncDeviceInfo, InviteRefusal> read_pairing_invite(std::string_view invite) {
    const std::string_view text = trim_white_space(invite);
    auto read = decode_invite(text);
    if (read || read.error().fault == InviteFault::Cut || read.error().fault == InviteFault::OutOfBounds ||
        read.error().fault == InviteFault::Empty) {
        return read;
    }
    // A link, but not one an invite is shown as.
    std::string scheme = link_scheme(text);
    if (!scheme.empty() && scheme != "grayjay") {
        read.error().fault = InviteFault::OtherLink;
        read.error().scheme = std::move(scheme);
    }
    return read;
}

// The same read with the fault and scheme dropped, for callers that only need the error.
std::expected<SyncDeviceInfo, DeviceSyncError> parse_pairing_invite(std::string_view invite) {
    auto read = read_pairing_invite(invite);
    if (!read) return std::unexpected(std::move(read.error().error));
    return std::move(*read);
}

std::string invite_refusal_text(const InviteRefusal& refusal) {
    constexpr std::string_view where = "In Grayjay, open Sync → Add device and copy the invite it shows";
    // NotAnInvite breaks out to the shared text after the switch, and so does any fault value not
    // listed.
    switch (refusal.fault) {
        case InviteFault::Empty:
            return fmt::format("Paste a pairing invite first. {}.", where);
        case InviteFault::TooLarge:
            return fmt::format("That text is too long to be a pairing invite. {}, then paste only that.", where);
        case InviteFault::Cut:
            return "That invite is cut short: its end is missing. Copy the whole invite again from Grayjay's "
                   "Sync → Add device screen and paste all of it.";
        case InviteFault::OtherLink:
            // The scheme picks the wording: http and https give "a web", mailto gives "an e-mail",
            // anything else gives "another app's".
            return fmt::format("That is {} link, not a Grayjay pairing invite. {}: it begins with grayjay://.",
                               refusal.scheme == "https" || refusal.scheme == "http" ? "a web"
                               : refusal.scheme == "mailto"                          ? "an e-mail"
                                                                                     : "another app's",
                               where);
        case InviteFault::OutOfBounds:
            return "That invite names a device key, address or port that cannot be right. Copy it again from "
                   "Grayjay's Sync → Add device screen and paste it here.";
        case InviteFault::NotAnInvite: break;
    }
    return fmt::format("That is not a Grayjay pairing invite. {}: it begins with grayjay://.", where);
}

}  // namespace sarn
