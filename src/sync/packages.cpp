/*
 * Converts between the JSON packages exchanged with a Grayjay peer and the program's types. It
 * encodes the state-exchange and subscription packages to send, and decodes the subscription and
 * history packages pulled from a peer. A top-level shape that does not read fails the whole
 * package; a single entry of the wrong shape is skipped and counted, and left_out_note turns those
 * counts into one sentence. Peer text passes through peer_display_text and address_text, and peer
 * times are clamped by peer_seconds. parse_iso8601_ms lets a history date come as text.
 */
#include "sarn/sync/packages.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace sarn {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Absent, null or a string all pass; only another type makes the object ill-formed.
bool optional_string(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() || it->is_null() || it->is_string();
}

// Unlike optional_string, null fails here: only an absent key or an integer passes.
bool optional_integer(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() || it->is_number_integer();
}

// A platform id needs a string platform; its other members may be absent but must not have the
// wrong type.
bool valid_platform_id(const json& id) {
    if (!id.is_object()) return false;
    auto platform = id.find("platform");
    if (platform == id.end() || !platform->is_string()) return false;
    return optional_string(id, "value") && optional_string(id, "pluginId") && optional_integer(id, "claimType") &&
           optional_integer(id, "claimFieldType");
}

// Limits in bytes: display names are cut at kLongestName, and longer addresses are dropped rather
// than cut.
constexpr std::size_t kLongestName = 256;
constexpr std::size_t kLongestAddress = 2048;

// The member when it is a string, else the empty text.
std::string string_member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// Peer text cleaned of control characters and cut to 256 bytes, never mid-character.
std::string name_member(const json& object, const char* key) {
    return peer_display_text(string_member(object, key), kLongestName);
}

// An http(s) address of reasonable length, else the empty text.
std::string address_text(std::string text) {
    // A rejected address becomes empty rather than failing the entry, so the item is kept without
    // a picture. The prefix check is case-sensitive, and any space, control byte or DEL rejects
    // the address.
    if (text.size() > kLongestAddress) return {};
    if (!text.starts_with("https://") && !text.starts_with("http://")) return {};
    for (char c : text) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return {};
    }
    return text;
}

std::string address_member(const json& object, const char* key) { return address_text(string_member(object, key)); }

// Absent, negative, float or non-numeric values all give 0, so callers read 0 as "not said".
std::uint64_t unsigned_member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer()) {
        const auto value = it->get<std::int64_t>();
        return value > 0 ? static_cast<std::uint64_t>(value) : 0;
    }
    return 0;
}

// The url of a well-formed SerializedChannel, with what it says of the channel.
std::optional<PulledChannel> channel_entry(const json& channel) {
    if (!channel.is_object()) return std::nullopt;
    auto id = channel.find("id");
    auto name = channel.find("name");
    auto url = channel.find("url");
    if (id == channel.end() || !valid_platform_id(*id)) return std::nullopt;
    if (name == channel.end() || !name->is_string()) return std::nullopt;
    if (url == channel.end() || !url->is_string()) return std::nullopt;
    if (!optional_string(channel, "thumbnail") || !optional_string(channel, "banner") ||
        !optional_string(channel, "description") || !optional_integer(channel, "subscribers")) {
        return std::nullopt;
    }
    if (auto links = channel.find("links"); links != channel.end()) {
        if (!links->is_object()) return std::nullopt;
        for (const auto& value : *links) {
            if (!value.is_string()) return std::nullopt;
        }
    }
    if (auto alternatives = channel.find("urlAlternatives"); alternatives != channel.end()) {
        if (!alternatives->is_array()) return std::nullopt;
        for (const auto& value : *alternatives) {
            if (!value.is_string()) return std::nullopt;
        }
    }
    PulledChannel out;
    out.url = url->get<std::string>();
    if (auto alternatives = channel.find("urlAlternatives"); alternatives != channel.end()) {
        for (const auto& value : *alternatives) out.alternatives.push_back(value.get<std::string>());
    }
    out.id = peer_display_text(string_member(*id, "value"), kLongestName);
    out.name = name_member(channel, "name");
    out.thumbnail = address_member(channel, "thumbnail");
    return out;
}

// The best of a video's thumbnails: {"sources":[{"url":…,"quality":N},…]},
// the highest quality first met.
std::string thumbnail_of(const json& video) {
    auto thumbnails = video.find("thumbnails");
    if (thumbnails == video.end() || !thumbnails->is_object()) return {};
    auto sources = thumbnails->find("sources");
    if (sources == thumbnails->end() || !sources->is_array()) return {};
    std::string best;
    std::uint64_t best_quality = 0;
    for (const json& source : *sources) {
        if (!source.is_object()) continue;
        std::string url = address_member(source, "url");
        if (url.empty()) continue;
        const std::uint64_t quality = unsigned_member(source, "quality");
        if (best.empty() || quality > best_quality) {
            best = std::move(url);
            best_quality = quality;
        }
    }
    return best;
}

// A watch time: a number of seconds (or, from 10^11 on, milliseconds) since
// the epoch, or an ISO 8601 text; nothing for 0, negatives and anything else.
std::optional<std::uint64_t> watch_time_ms(const json& value) {
    std::optional<std::int64_t> ms;
    if (value.is_number_integer() || value.is_number_unsigned()) {
        // Above INT64_MAX the signed read would not fit, so such a value means no time.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        const std::int64_t n = value.get<std::int64_t>();
        if (n >= 100'000'000'000) {
            ms = n;
        } else if (n > 0) {
            ms = n * 1000;
        }
    } else if (value.is_number_float()) {
        const double n = value.get<double>();
        // The 9e18 ceiling keeps the float-to-integer conversion inside int64's range. Below 10^11
        // the product stays under 10^14.
        if (n >= 1e11 && n < 9e18) {
            ms = static_cast<std::int64_t>(n);
        } else if (n > 0 && n < 1e11) {
            ms = static_cast<std::int64_t>(n * 1000.0);
        }
    } else if (value.is_string()) {
        // An ISO text may give a time at or before the epoch; the check below drops it like any
        // other non-positive time.
        ms = parse_iso8601_ms(value.get<std::string>());
    }
    if (!ms || *ms <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(*ms);
}

// A time a peer sent, in seconds: 0 for a negative one and for one further
// ahead of ours than a peer's clock may be.
std::int64_t peer_seconds(const json& value, std::int64_t now_s) {
    // Callers pass only integers: creationTime is checked by optional_integer and each removal by
    // is_number_integer. With now_s 1000, any time beyond 1000 + kPeerClockAllowanceSeconds
    // becomes 0.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    const auto seconds = value.get<std::int64_t>();
    if (seconds < 0 || seconds > now_s + kPeerClockAllowanceSeconds) return 0;
    return seconds;
}

json parse(SyncByteView payload) {
    // With exceptions off, bad JSON yields a discarded value instead of throwing; callers test
    // is_discarded.
    return json::parse(payload.begin(), payload.end(), nullptr, false);
}

}  // namespace

// The keys go out in this order, with lastHistory and lastSubscription fixed at -1 on every call.
std::expected<std::string, DeviceSyncError> encode_state_exchange(std::string_view public_key) {
    try {
        ordered_json out;
        out["publicKey"] = public_key;
        out["lastHistory"] = std::int64_t{-1};
        out["lastSubscription"] = std::int64_t{-1};
        return out.dump();
    } catch (const json::exception& e) {
        return std::unexpected(DeviceSyncError::transport(std::string("encode state-exchange: ") + e.what()));
    }
}

// Builds a record that itself passes channel_entry's checks: platform "YouTube", an id value that
// falls back to the url and a name that does too, null or zero optional fields, an empty links
// object, and urlAlternatives as an array of strings.
ordered_json peer_subscription_record(const PeerChannel& channel, std::int64_t creation_time) {
    ordered_json id;
    id["platform"] = "YouTube";
    id["value"] = channel.id.empty() ? channel.url : channel.id;
    id["pluginId"] = nullptr;
    id["claimType"] = 0;
    id["claimFieldType"] = -1;
    ordered_json serialized;
    serialized["id"] = std::move(id);
    serialized["name"] = channel.name.empty() ? channel.url : channel.name;
    serialized["thumbnail"] = nullptr;
    serialized["banner"] = nullptr;
    serialized["subscribers"] = 0;
    serialized["description"] = nullptr;
    serialized["url"] = channel.url;
    serialized["links"] = ordered_json::object();
    serialized["urlAlternatives"] = ordered_json::array();
    for (const std::string& alternative : channel.alternatives) serialized["urlAlternatives"].push_back(alternative);
    ordered_json out;
    out["channel"] = std::move(serialized);
    out["creationTime"] = creation_time;
    return out;
}

std::expected<std::string, DeviceSyncError> encode_subscriptions_package(const std::vector<PeerChannel>& channels,
                                                                         const std::vector<PeerRemoval>& removals,
                                                                         std::int64_t now_s) {
    // Times pushed are clamped to [0, max(now_s, 0)]: with now_s 1000, 1500 goes out as 1000 and
    // -5 as 0, so a peer never receives a future or negative time.
    const std::int64_t latest = std::max<std::int64_t>(now_s, 0);
    const auto pushed = [latest](std::int64_t seconds) { return std::clamp<std::int64_t>(seconds, 0, latest); };
    try {
        ordered_json out;
        out["subscriptions"] = ordered_json::array();
        for (const PeerChannel& channel : channels) {
            out["subscriptions"].push_back(peer_subscription_record(channel, pushed(channel.created_at)));
        }
        out["subscriptionRemovals"] = ordered_json::object();
        for (const PeerRemoval& removal : removals) {
            // Removals are keyed by url, so of two removals of one url the later in the list wins.
            out["subscriptionRemovals"][removal.url] = pushed(removal.removed_at);
        }
        // Replacement rather than an exception for text that is not UTF-8.
        return out.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const json::exception& e) {
        return std::unexpected(DeviceSyncError::transport(std::string("encode subscriptions: ") + e.what()));
    }
}

// package.urls and package.channels are filled together, one of each per readable entry, so they
// stay parallel.
std::expected<SubscriptionsPackage, std::string> decode_subscriptions_package(SyncByteView payload,
                                                                              std::int64_t now_s) {
    json document = parse(payload);
    if (document.is_discarded()) return std::unexpected("not JSON");
    if (!document.is_object()) return std::unexpected("not a JSON object");
    auto subscriptions = document.find("subscriptions");
    if (subscriptions == document.end()) return std::unexpected("no `subscriptions`");
    if (!subscriptions->is_array()) return std::unexpected("`subscriptions` is not an array");
    // Each entry on its own: one that does not decode is left out and counted.
    SubscriptionsPackage package;
    for (const json& entry : *subscriptions) {
        std::optional<PulledChannel> described;
        // An entry whose creationTime is null or not an integer is unreadable. One without a
        // creationTime is kept with created_at at its default.
        if (entry.is_object() && optional_integer(entry, "creationTime")) {
            if (auto channel = entry.find("channel"); channel != entry.end()) described = channel_entry(*channel);
        }
        if (!described) {
            ++package.unreadable_subscriptions;
            continue;
        }
        if (auto created = entry.find("creationTime"); created != entry.end()) {
            described->created_at = peer_seconds(*created, now_s);
        }
        package.urls.push_back(described->url);
        package.channels.push_back(std::move(*described));
    }
    if (auto removals = document.find("subscriptionRemovals"); removals != document.end()) {
        // Without the removals a push could bring back what the peer's user
        // removed: a list of them that does not read leaves the package unread.
        if (!removals->is_object()) return std::unexpected("`subscriptionRemovals` is not an object");
        // A removal time that is not an integer is still kept under its url, with time 0 and its
        // third field set, so the url is not lost; it is also counted.
        for (auto it = removals->begin(); it != removals->end(); ++it) {
            if (it.value().is_number_integer()) {
                package.removals.push_back(PulledRemoval{it.key(), peer_seconds(it.value(), now_s)});
            } else {
                ++package.unreadable_removals;
                package.removals.push_back(PulledRemoval{it.key(), 0, true});
            }
        }
    }
    return package;
}

// Joins one clause per kind with "; ", for example "2 of the peer's 10 subscriptions could not be
// read". A history list that did not read replaces the per-entry history count. Gives none when
// nothing was left out.
std::optional<std::string> left_out_note(const LeftOut& left_out) {
    std::vector<std::string> clauses;
    if (left_out.subscriptions > 0) {
        clauses.push_back(fmt::format("{} of the peer's {} subscriptions could not be read",
                                      left_out.subscriptions, left_out.subscriptions_sent));
    }
    if (left_out.removals > 0) {
        clauses.push_back(fmt::format("{} of the peer's {} removal times could not be read",
                                      left_out.removals, left_out.removals_sent));
    }
    if (left_out.history_list) {
        clauses.push_back(fmt::format("the peer's watch history could not be read: {}", *left_out.history_list));
    } else if (left_out.history > 0) {
        clauses.push_back(fmt::format("{} of the peer's {} history entries could not be read", left_out.history,
                                      left_out.history_sent));
    }
    if (clauses.empty()) return std::nullopt;
    return fmt::format("{}", fmt::join(clauses, "; "));
}

// C0 controls and DEL become a space, and so does each C1 control encoded as 0xC2 0x80 to 0x9F,
// both bytes at once. The result is trimmed of spaces, and text of nothing but spaces gives the
// empty text.
std::string peer_display_text(std::string_view text, std::size_t longest) {
    std::string out;
    out.reserve(std::min(text.size(), longest));
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7f) {
            out.push_back(' ');
        } else if (b == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            out.push_back(' ');
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    out = out.substr(first, out.find_last_not_of(' ') - first + 1);
    if (out.size() > longest) {
        std::size_t cut = longest;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80) --cut;
        out.resize(cut);
    }
    return out;
}

// The document must be an array. An entry whose video or url is absent or null is skipped without
// being counted, while one of the wrong shape is counted in *unreadable, when a place for it is
// given.
std::expected<std::vector<PulledHistoryEntry>, std::string> decode_history_entries(SyncByteView payload,
                                                                                 std::size_t* unreadable) {
    json document = parse(payload);
    if (document.is_discarded()) return std::unexpected("not JSON");
    if (!document.is_array()) return std::unexpected("not a JSON array");
    std::vector<PulledHistoryEntry> entries;
    std::size_t left_out = 0;
    for (const json& entry : document) {
        // An entry without a video or a url says nothing; one of the wrong
        // shape is left out and counted.
        if (!entry.is_object()) {
            ++left_out;
            continue;
        }
        auto video = entry.find("video");
        if (video == entry.end() || video->is_null()) continue;
        if (!video->is_object()) {
            ++left_out;
            continue;
        }
        auto url = video->find("url");
        if (url == video->end() || url->is_null()) continue;
        if (!url->is_string()) {
            ++left_out;
            continue;
        }
        PulledHistoryEntry out;
        out.url = url->get<std::string>();
        if (auto date = entry.find("date"); date != entry.end()) out.watched_at_ms = watch_time_ms(*date);
        out.title = name_member(*video, "name");
        out.thumbnail = thumbnail_of(*video);
        if (auto author = video->find("author"); author != video->end() && author->is_object()) {
            if (auto id = author->find("id"); id != author->end() && id->is_object()) {
                out.channel_id = peer_display_text(string_member(*id, "value"), kLongestName);
            }
            out.channel_name = name_member(*author, "name");
            out.channel_thumbnail = address_member(*author, "thumbnail");
        }
        // The duration is capped at UINT32_MAX rather than wrapping when it is narrowed.
        out.duration = static_cast<std::uint32_t>(std::min<std::uint64_t>(unsigned_member(*video, "duration"), UINT32_MAX));
        out.views = unsigned_member(*video, "viewCount");
        entries.push_back(std::move(out));
    }
    if (unreadable != nullptr) *unreadable = left_out;
    return entries;
}

// Keeps only the urls, in entry order; an entry left out there is left out here too.
std::expected<std::vector<std::string>, std::string> decode_history_package(SyncByteView payload) {
    auto entries = decode_history_entries(payload);
    if (!entries) return std::unexpected(std::move(entries.error()));
    std::vector<std::string> urls;
    urls.reserve(entries->size());
    for (PulledHistoryEntry& entry : *entries) urls.push_back(std::move(entry.url));
    return urls;
}

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// `count` decimal digits at `at`, moving past them.
std::optional<unsigned> digits(std::string_view text, std::size_t& at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    at += count;
    return value;
}

bool expect(std::string_view text, std::size_t& at, char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
}

}  // namespace

// Accepts only YYYY-MM-DD, then "T", "t" or a space, then hh:mm:ss, an optional fraction after "."
// or ",", and a zone that must be given as Z or ±hh[:]mm, with nothing after it. For example,
// "2000-03-01T00:00:00Z" gives 951868800000.
std::optional<std::int64_t> parse_iso8601_ms(std::string_view text) {
    std::size_t at = 0;
    const auto year = digits(text, at, 4);
    if (!year || !expect(text, at, '-')) return std::nullopt;
    const auto month = digits(text, at, 2);
    if (!month || !expect(text, at, '-')) return std::nullopt;
    const auto day = digits(text, at, 2);
    if (!day || at >= text.size() || (text[at] != 'T' && text[at] != 't' && text[at] != ' ')) return std::nullopt;
    ++at;
    const auto hour = digits(text, at, 2);
    if (!hour || !expect(text, at, ':')) return std::nullopt;
    const auto minute = digits(text, at, 2);
    if (!minute || !expect(text, at, ':')) return std::nullopt;
    const auto second = digits(text, at, 2);
    if (!second) return std::nullopt;
    // February allows 29 days in any year and seconds allow 60; days_from_civil and the sum below
    // then carry such a value into the next day or minute.
    static constexpr unsigned kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (*month < 1 || *month > 12 || *day < 1 || *day > kMonthDays[*month - 1] || *hour > 23 || *minute > 59 ||
        *second > 60) {
        return std::nullopt;
    }
    std::int64_t ms = 0;
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        ++at;
        std::size_t count = 0;
        std::int64_t scale = 100;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            // Only the first three fraction digits count and the rest are passed over without
            // rounding, so ".12345" gives 123 ms.
            if (count < 3) ms += (text[at] - '0') * scale;
            scale /= 10;
            ++count;
            ++at;
        }
        if (count == 0) return std::nullopt;
    }
    std::int64_t offset_minutes = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at] == '-' ? -1 : 1;
        ++at;
        const auto oh = digits(text, at, 2);
        if (!oh) return std::nullopt;
        if (at < text.size() && text[at] == ':') ++at;
        const auto om = digits(text, at, 2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        offset_minutes = sign * static_cast<std::int64_t>(*oh * 60 + *om);
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    const std::int64_t days = days_from_civil(*year, *month, *day);
    // The offset is subtracted to reach UTC: "+01:00" makes a local 01:00 come out as 00:00 UTC.
    const std::int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second - offset_minutes * 60;
    return seconds * 1000 + ms;
}

}  // namespace sarn
