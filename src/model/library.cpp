/*
 * Answers the app's questions about the local catalogue held in a Library: finding videos,
 * channels and playlists by id, matching subscription entries to channels, searching titles, and
 * merging fresh backend records into what is known. Lookups search the current lists first and
 * fall back to the kept ones. Subscription entries may be a channel id, a handle or an address
 * under the platform's origins. The templates in the middle resolve them over a source of channel
 * records: a LinearSource that scans the Library's lists, or a ChannelKeys index built from them.
 * Both search in the same order, so they give the same answers. ChannelKeys holds pointers into
 * the Library's channel vectors, so it is only usable while those vectors are unchanged. The
 * upserts and ingest_catalog_videos fill what a fresh record lacks from the known one before
 * replacing it.
 */
#include "sarn/model/library.h"

#include <algorithm>
#include <unordered_map>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "sarn/model/channel_keys.h"
#include "sarn/model/platform_url.h"

namespace sarn {

std::string default_profile_label() { return "profile:local"; }

// Trims Unicode white space at both ends, then lower-cases with the root locale's rules, so the
// result does not depend on the device language; for example "  Café " gives "café".
std::string lowercase(std::string_view text) {
    // Invalid UTF-8 becomes U+FFFD rather than failing: the result only
    // serves substring matching.
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    int32_t start = 0;
    int32_t end = unicode.length();
    while (start < end && u_isUWhiteSpace(unicode.char32At(start))) start = unicode.moveIndex32(start, 1);
    while (end > start) {
        // moveIndex32 backs up over a whole code point, so `previous` is where the last character
        // before `end` starts.
        int32_t previous = unicode.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(unicode.char32At(previous))) break;
        end = previous;
    }
    icu::UnicodeString trimmed(unicode, start, end - start);
    trimmed.toLower(icu::Locale::getRoot());
    std::string out;
    trimmed.toUTF8String(out);
    return out;
}

namespace {

// Lower-cased but not trimmed: the fields searched by the local search.
std::string lower_untrimmed(std::string_view text) {
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

// An empty text counts as ASCII.
bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the text, lower-cased, contains the needle (lower-cased already).
// ASCII text lower-cases letter by letter into ASCII, so it is matched in
// place, and never holds a needle that is not ASCII; other text goes through
// the full Unicode lower-casing.
bool lower_contains(std::string_view text, std::string_view needle, bool needle_ascii) {
    if (is_ascii(text)) {
        if (!needle_ascii) return false;
        // The predicate lowers only the text's character, because the needle is already
        // lower-case; "Hello" thus holds the needle "ell".
        return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                           [](char a, char b) { return ascii_lower(a) == b; }) != text.end();
    }
    return lower_untrimmed(text).find(needle) != std::string::npos;
}

// Turns a handle stored as an address path into the bare form, so "//@name" and "@name" compare
// equal.
std::string_view strip_leading_slashes(std::string_view text) {
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    return text;
}

// Linear search for the first record with the id. The pointer stays valid only until the vector is
// resized or reordered.
template <typename Record>
Record* find_by_id(std::vector<Record>& records, std::string_view id) {
    auto found = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.id == id; });
    return found == records.end() ? nullptr : &*found;
}

template <typename Record>
const Record* find_by_id(const std::vector<Record>& records, std::string_view id) {
    auto found = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.id == id; });
    return found == records.end() ? nullptr : &*found;
}

bool contains(const std::vector<std::string>& list, std::string_view id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// The catalogue list shadows the kept list: a record found in `records` is returned even when
// `kept` also holds the id.
template <typename Record>
Record* find_or_kept(std::vector<Record>& records, std::vector<Record>& kept, std::string_view id) {
    Record* found = find_by_id(records, id);
    return found != nullptr ? found : find_by_id(kept, id);
}

template <typename Record>
const Record* find_or_kept(const std::vector<Record>& records, const std::vector<Record>& kept, std::string_view id) {
    const Record* found = find_by_id(records, id);
    return found != nullptr ? found : find_by_id(kept, id);
}

}  // namespace

// Videos and channels fall back to the kept lists; playlists have no kept list and are searched
// only in `playlists`.
const Video* Library::find_video(std::string_view id) const { return find_or_kept(videos, kept_videos, id); }
Video* Library::find_video(std::string_view id) { return find_or_kept(videos, kept_videos, id); }
const Channel* Library::find_channel(std::string_view id) const { return find_or_kept(channels, kept_channels, id); }
Channel* Library::find_channel(std::string_view id) { return find_or_kept(channels, kept_channels, id); }
const Playlist* Library::find_playlist(std::string_view id) const { return find_by_id(playlists, id); }
Playlist* Library::find_playlist(std::string_view id) { return find_by_id(playlists, id); }

bool Library::is_liked(std::string_view video_id) const { return contains(likes, video_id); }
bool Library::is_queued(std::string_view video_id) const { return contains(queue, video_id); }

// Example: a video with 41 likes that is in `likes` gives 42, one that is not gives 41, and a
// count equal to the largest uint64 value is returned unchanged.
std::optional<std::uint64_t> Library::count_with_own(const Video& video) const {
    // An unknown count stays unknown: the user's own like is no count of one.
    if (!video.likes) return std::nullopt;
    // Saturates: a count delivered as the largest value must not wrap to 0.
    const std::uint64_t own = is_liked(video.id) && *video.likes != std::numeric_limits<std::uint64_t>::max() ? 1 : 0;
    return *video.likes + own;
}

// Absent when no dislike count is stored for the id, which differs from a stored 0.
std::optional<std::uint64_t> Library::dislike_count(std::string_view video_id) const {
    auto found = dislikes.find(video_id);
    if (found == dislikes.end()) return std::nullopt;
    return found->second;
}

namespace {

// Whether one subscription entry names the channel (`channel` is its record
// when the Library knows it).
bool names_channel(std::string_view entry, std::string_view channel_id, const Channel* channel) {
    // The tests go from cheap to costly: the exact id, the record's handle as stored, the handle
    // as a path after kPlatformWebPrefix, and last parsing the entry as a channel address.
    if (entry == channel_id) return true;
    if (channel != nullptr) {
        if (entry == channel->handle) return true;
        // Matches an entry that is kPlatformWebPrefix followed by the handle without its leading
        // slashes, so a stored handle "/@name" is named by that prefix plus "@name".
        if (entry.starts_with(kPlatformWebPrefix) &&
            entry.substr(kPlatformWebPrefix.size()) == strip_leading_slashes(channel->handle)) {
            return true;
        }
    }
    // An address can only name the channel if the id appears in it as text, so the parse is
    // skipped otherwise. An id that is no channel id is rejected here because
    // channel_id_in_address only ever returns well-formed ones.
    if (entry.find(channel_id) == std::string_view::npos || !is_channel_id(channel_id)) return false;
    return channel_id_in_address(entry) == std::optional<std::string>(std::string(channel_id));
}

// The canonical address without one trailing slash.
std::optional<std::string> canonical_address(std::string_view entry) {
    auto normalized = normalize_watch_url(entry);
    // The length test keeps a lone "/": a rest of "@a/" becomes "@a", but a rest of just "/" is
    // the shortest possible result and is returned as is.
    if (normalized && normalized->size() > kPlatformBareOrigin.size() + 1 && normalized->ends_with('/')) {
        normalized->pop_back();
    }
    return normalized;
}

}  // namespace

// Returns the first entry, in subscription order, that names the channel. The channel record is
// looked up once and shared by every test.
std::optional<std::string> Library::find_subscription(std::string_view channel_id) const {
    const Channel* channel = find_channel(channel_id);
    for (const std::string& entry : subscriptions) {
        if (names_channel(entry, channel_id, channel)) return entry;
    }
    return std::nullopt;
}

// Collects every entry naming the channel, so a channel stored under both its id and its handle
// yields both. toggle_subscription then removes them together.
std::vector<std::string> Library::subscription_keys(std::string_view channel_id) const {
    const Channel* channel = find_channel(channel_id);
    std::vector<std::string> out;
    for (const std::string& entry : subscriptions) {
        if (names_channel(entry, channel_id, channel)) out.push_back(entry);
    }
    return out;
}

bool Library::is_subscribed(std::string_view channel_id) const { return find_subscription(channel_id).has_value(); }

// The subscription lookups, written once over a source of channel records:
// the Library's own lists searched in order, or the index of ChannelKeys.
// A source answers by_id (find_channel's answer) and by_handle: the first
// channel, in the order of the Library's lists, whose non-empty handle equals
// the entry or, once its leading "/" are trimmed, the address's path `rest`.
namespace {

// Tries the entry as an id, then as a channel address, then as a handle.
template <class Source>
const Channel* subscription_channel_in(const Source& source, std::string_view entry) {
    if (const Channel* channel = source.by_id(entry)) return channel;
    if (auto id = channel_id_in_address(entry)) {
        if (const Channel* channel = source.by_id(*id)) return channel;
    }
    // A handle, bare or as an address under any of the platform's origins.
    const std::optional<std::string> address = normalize_watch_url(entry);
    std::string_view rest;
    // `rest` stays empty when the entry is no platform address or does not start with
    // kPlatformWebPrefix. by_handle then compares only the entry itself. Trailing slashes are
    // dropped, so "@name/" and "@name" find the same channel.
    if (address && std::string_view(*address).starts_with(kPlatformWebPrefix)) {
        rest = std::string_view(*address).substr(kPlatformWebPrefix.size());
        while (rest.ends_with('/')) rest.remove_suffix(1);
    }
    return source.by_handle(entry, rest);
}

// Only an entry that is itself a known channel id is rewritten; any other entry goes through
// normalize_watch_url and gives none unless it is a platform address. A stub made by
// ensure_channel_stub has its id as handle, so it gives kPlatformWebPrefix followed by the id.
template <class Source>
std::optional<std::string> subscription_url_in(const Source& source, std::string_view entry) {
    const Channel* channel = source.by_id(entry);
    if (channel == nullptr) return normalize_watch_url(entry);
    if (std::string_view(channel->handle).starts_with("http")) return normalize_watch_url(channel->handle);
    const std::string_view handle = strip_leading_slashes(channel->handle);
    std::string out;
    out.reserve(kPlatformWebPrefix.size() + handle.size());
    out.append(kPlatformWebPrefix);
    out.append(handle);
    return out;
}

// Returns only well-formed channel ids. A record found through its handle whose id lacks the "UC"
// form gives none here, though channel_key still uses it.
template <class Source>
std::optional<std::string> channel_id_in(const Source& source, std::string_view entry) {
    if (is_channel_id(entry)) return std::string(entry);
    if (auto id = channel_id_in_address(entry)) return id;
    if (const Channel* channel = subscription_channel_in(source, entry); channel != nullptr && is_channel_id(channel->id)) {
        return channel->id;
    }
    return std::nullopt;
}

// Always returns a key, for grouping entries that name the same channel. The order is: a channel
// id; else the id of a record matched by handle, of any form; else the canonical address; else the
// entry as given.
template <class Source>
std::string channel_key_in(const Source& source, std::string_view entry) {
    if (auto id = channel_id_in(source, entry)) return *id;
    if (const Channel* channel = subscription_channel_in(source, entry)) return channel->id;
    if (auto address = canonical_address(entry)) return *address;
    return std::string(entry);
}

template <class Source>
std::optional<std::string> peer_subscription_url_in(const Source& source, std::string_view entry) {
    if (auto id = channel_id_in(source, entry)) return channel_address_for_peer(*id);
    auto address = subscription_url_in(source, entry);
    if (!address) return std::nullopt;
    return www_spelling(*address);
}

// A channel with no handle never matches, so an empty entry cannot pick the first handle-less
// channel. `rest` is compared with the handle's leading slashes removed.
bool handle_matches(const Channel& channel, std::string_view entry, std::string_view rest) {
    if (channel.handle.empty()) return false;
    if (channel.handle == entry) return true;
    return !rest.empty() && strip_leading_slashes(channel.handle) == rest;
}

// The Library's lists, searched in order.
struct LinearSource {
    const Library& library;
    const Channel* by_id(std::string_view id) const { return library.find_channel(id); }
    const Channel* by_handle(std::string_view entry, std::string_view rest) const {
        // Current channels come before kept ones, the same order in which ChannelKeys numbers its
        // positions, so both sources return the same first match.
        for (const std::vector<Channel>* list : {&library.channels, &library.kept_channels}) {
            for (const Channel& channel : *list) {
                if (handle_matches(channel, entry, rest)) return &channel;
            }
        }
        return nullptr;
    }
};

}  // namespace

// Each of these wraps a LinearSource for a single call. ChannelKeys gives the same answers from
// its maps, without scanning the lists each time.
const Channel* Library::subscription_channel(std::string_view entry) const {
    return subscription_channel_in(LinearSource{*this}, entry);
}

std::optional<std::string> Library::subscription_url(std::string_view entry) const {
    return subscription_url_in(LinearSource{*this}, entry);
}

std::optional<std::string> Library::channel_id_of(std::string_view entry) const {
    return channel_id_in(LinearSource{*this}, entry);
}

std::string Library::channel_key(std::string_view entry) const { return channel_key_in(LinearSource{*this}, entry); }

std::optional<std::string> Library::peer_subscription_url(std::string_view entry) const {
    return peer_subscription_url_in(LinearSource{*this}, entry);
}

// ---- the index ----

ChannelKeys::ChannelKeys(const Library& library) {
    // Positions count through `channels`, then `kept_channels`; a smaller position means earlier
    // in the Library's search order.
    m_channels.reserve(library.channels.size() + library.kept_channels.size());
    m_by_id.reserve(m_channels.capacity());
    for (const std::vector<Channel>* list : {&library.channels, &library.kept_channels}) {
        for (const Channel& channel : *list) {
            // The first of each: the Library's lookups stop at the first match.
            m_by_id.emplace(channel.id, static_cast<std::uint32_t>(m_channels.size()));
            m_channels.push_back(&channel);
        }
    }
}

const Channel* ChannelKeys::by_id(std::string_view id) const {
    auto found = m_by_id.find(id);
    return found == m_by_id.end() ? nullptr : m_channels[found->second];
}

const Channel* ChannelKeys::by_handle(std::string_view entry, std::string_view rest) const {
    // Entries that are ids or channel addresses never ask: the handles are
    // indexed on the first question.
    if (!m_handles_indexed) {
        // Set before the maps are filled. The maps are built once, on the first handle question,
        // and every later call reuses them, even from this const method.
        m_handles_indexed = true;
        m_by_handle.reserve(m_channels.size());
        m_by_stripped_handle.reserve(m_channels.size());
        for (std::uint32_t position = 0; position < m_channels.size(); ++position) {
            const std::string& handle = m_channels[position]->handle;
            if (handle.empty()) continue;
            // emplace keeps the first position for a repeated handle, matching the linear scan's
            // first hit.
            m_by_handle.emplace(handle, position);
            const std::string_view stripped = strip_leading_slashes(handle);
            if (!stripped.empty()) m_by_stripped_handle.emplace(stripped, position);
        }
    }
    // UINT32_MAX marks no match. Taking the smaller of the two positions gives the channel the
    // linear scan would reach first: an exact handle at position 5 and a stripped one at 2 yield
    // position 2.
    std::uint32_t first = UINT32_MAX;
    if (auto found = m_by_handle.find(entry); found != m_by_handle.end()) first = found->second;
    if (!rest.empty()) {
        if (auto found = m_by_stripped_handle.find(rest); found != m_by_stripped_handle.end()) {
            first = std::min(first, found->second);
        }
    }
    return first == UINT32_MAX ? nullptr : m_channels[first];
}

// The index's form of Library::find_channel: the first record with the id, current channels before
// kept ones.
const Channel* ChannelKeys::find_channel(std::string_view id) const { return by_id(id); }

const Channel* ChannelKeys::subscription_channel(std::string_view entry) const {
    return subscription_channel_in(*this, entry);
}

std::optional<std::string> ChannelKeys::subscription_url(std::string_view entry) const {
    return subscription_url_in(*this, entry);
}

std::optional<std::string> ChannelKeys::channel_id_of(std::string_view entry) const { return channel_id_in(*this, entry); }

std::string ChannelKeys::channel_key(std::string_view entry) const { return channel_key_in(*this, entry); }

std::optional<std::string> ChannelKeys::peer_subscription_url(std::string_view entry) const {
    return peer_subscription_url_in(*this, entry);
}

// Searches only the current catalogue list; kept videos are not included.
std::vector<const Video*> Library::videos_of_channel(std::string_view channel_id) const {
    std::vector<const Video*> out;
    for (const Video& video : videos) {
        if (video.channel_id == channel_id) out.push_back(&video);
    }
    return out;
}

std::vector<const Video*> Library::subscribed_videos() const {
    // Each channel's answer is looked up once: a page of many channels'
    // uploads holds few channels and many videos.
    std::unordered_map<std::string_view, bool> subscribed;
    std::vector<const Video*> out;
    for (const Video& video : videos) {
        // try_emplace stores false first, and the key views the video's own id, which outlives
        // this map.
        auto [at, added] = subscribed.try_emplace(video.channel_id, false);
        if (added) at->second = is_subscribed(video.channel_id);
        if (at->second) out.push_back(&video);
    }
    return out;
}

// Errors are keyed by channel id. The first key tried is the id the entry resolves to, or the
// entry itself when none. The second is the id of the record the entry matches, which may lack
// channel-id form.
const std::string* Library::subscription_load_error(std::string_view entry) const {
    if (auto found = channel_errors.find(channel_id_of(entry).value_or(std::string(entry)));
        found != channel_errors.end()) {
        return &found->second;
    }
    if (const Channel* channel = subscription_channel(entry)) {
        if (auto found = channel_errors.find(channel->id); found != channel_errors.end()) return &found->second;
    }
    return nullptr;
}

namespace {

// Keeps the order of the ids and drops each id with no record, current or kept.
std::vector<const Video*> map_video_ids(const Library& library, const std::vector<std::string>& ids) {
    std::vector<const Video*> out;
    for (const std::string& id : ids) {
        if (const Video* video = library.find_video(id)) out.push_back(video);
    }
    return out;
}

}  // namespace

// Listed newest first, the order remember_watched and project_history keep.
std::vector<const Video*> Library::history_videos() const { return map_video_ids(*this, history); }

// Returns at most `limit` videos, in catalogue order. An empty or all-white-space query matches
// every video, because lowercase trims it to empty.
std::vector<const Video*> Library::search_library(std::string_view query, std::size_t limit) const {
    const std::string q = lowercase(query);
    // Computed once for the query. lower_contains uses it to reject a non-ASCII needle in an ASCII
    // field without lower-casing that field.
    const bool ascii = is_ascii(q);
    std::vector<const Video*> out;
    for (const Video& video : videos) {
        if (out.size() >= limit) break;
        if (q.empty() || lower_contains(video.title, q, ascii) || lower_contains(video.channel_name, q, ascii) ||
            lower_contains(video.category, q, ascii)) {
            out.push_back(&video);
        }
    }
    return out;
}

// The backend's stored results are used only for the identical query text, and only while at least
// one of their ids still has a record. Otherwise this falls back to the local search.
std::vector<const Video*> Library::search_results(std::string_view query) const {
    if (search_results_query == query && !search_result_videos.empty()) {
        auto found = map_video_ids(*this, search_result_videos);
        if (!found.empty()) return found;
    }
    return search_library(query);
}

// Empty unless the stored results belong to exactly this query; ids without a record are dropped.
std::vector<const Channel*> Library::search_result_channel_records(std::string_view query) const {
    std::vector<const Channel*> out;
    if (search_results_query != query) return out;
    for (const std::string& id : search_result_channels) {
        if (const Channel* channel = find_channel(id)) out.push_back(channel);
    }
    return out;
}

std::vector<const Playlist*> Library::search_result_playlist_records(std::string_view query) const {
    std::vector<const Playlist*> out;
    if (search_results_query != query) return out;
    for (const std::string& id : search_result_playlists) {
        if (const Playlist* playlist = find_playlist(id)) out.push_back(playlist);
    }
    return out;
}

// Returns every other catalogue video, those of the current video's category first, each group in
// catalogue order. For an unknown id the category is empty, so videos without a category come
// first.
std::vector<const Video*> Library::related_videos(std::string_view video_id) const {
    const Video* current = find_video(video_id);
    std::string_view category = current ? std::string_view(current->category) : std::string_view();
    std::vector<const Video*> out;
    for (const Video& video : videos) {
        if (video.id != video_id && video.category == category) out.push_back(&video);
    }
    for (const Video& video : videos) {
        if (video.id != video_id && video.category != category) out.push_back(&video);
    }
    return out;
}

// Uses the stored up-next list only for the same video and only while some of its ids resolve;
// otherwise the related videos.
std::vector<const Video*> Library::up_next_videos(std::string_view video_id) const {
    if (up_next_for == video_id && !up_next.empty()) {
        auto found = map_video_ids(*this, up_next);
        if (!found.empty()) return found;
    }
    return related_videos(video_id);
}

// Removes the first occurrence when present, else appends the id.
void Library::toggle_like(std::string_view video_id) {
    auto found = std::find(likes.begin(), likes.end(), video_id);
    if (found != likes.end()) {
        likes.erase(found);
    } else {
        likes.emplace_back(video_id);
    }
}

// Unsubscribing removes every entry that names the channel, whatever form it was stored in;
// subscribing adds the plain channel id.
void Library::toggle_subscription(std::string_view channel_id) {
    const std::vector<std::string> keys = subscription_keys(channel_id);
    if (keys.empty()) {
        subscriptions.emplace_back(channel_id);
        return;
    }
    std::erase_if(subscriptions, [&](const std::string& entry) {
        return std::find(keys.begin(), keys.end(), entry) != keys.end();
    });
}

// Moves the id to the front, dropping its older place, and cuts the oldest entries beyond
// kHistoryLimit.
void Library::remember_watched(std::string_view video_id) {
    std::erase(history, video_id);
    history.insert(history.begin(), std::string(video_id));
    if (history.size() > kHistoryLimit) history.resize(kHistoryLimit);
}

// Newest first; the oldest entries beyond kNoticeLimit are dropped.
void Library::push_recent_entry(std::string text) {
    notices.insert(notices.begin(), std::move(text));
    if (notices.size() > kNoticeLimit) notices.resize(kNoticeLimit);
}

// Sorted by time, newest first, with ties broken by id so the result does not depend on the input
// order.
void Library::project_history(std::vector<HistoryPair> entries) {
    std::sort(entries.begin(), entries.end(), [](const HistoryPair& a, const HistoryPair& b) {
        if (a.second != b.second) return a.second > b.second;
        return a.first < b.first;
    });
    // An id listed under two times keeps its newest: the list never holds
    // an id twice.
    history.clear();
    for (HistoryPair& entry : entries) {
        // Stops at kHistoryLimit distinct ids. The contains check is linear, so the loop's cost
        // grows with the square of the limit.
        if (history.size() == kHistoryLimit) break;
        if (!contains(history, entry.first)) history.push_back(std::move(entry.first));
    }
}

// A fresh record never blanks what the Library knows of its id: what it
// lacks comes from the catalogue's record, else from the kept one (which
// the catalogue's then shadows).
void Library::upsert_video(Video video) {
    Video* stored = find_by_id(videos, video.id);
    if (stored == nullptr) {
        // A kept record fills only a new entry. Once the id is in `videos`, only that record is
        // consulted.
        if (const Video* kept = find_by_id(kept_videos, video.id)) fill_unknown_fields(video, *kept);
        videos.push_back(std::move(video));
        return;
    }
    fill_unknown_fields(video, *stored);
    *stored = std::move(video);
}

void Library::upsert_channel(Channel channel) {
    Channel* stored = find_by_id(channels, channel.id);
    if (stored == nullptr) {
        if (const Channel* kept = find_by_id(kept_channels, channel.id)) fill_unknown_fields(channel, *kept);
        channels.push_back(std::move(channel));
        return;
    }
    fill_unknown_fields(channel, *stored);
    *stored = std::move(channel);
}

// Only the video id list and the video count carry over from the stored record; every other field
// takes the fresh value, even when empty.
void Library::upsert_playlist(Playlist playlist) {
    Playlist* stored = find_playlist(playlist.id);
    if (stored == nullptr) {
        playlists.push_back(std::move(playlist));
        return;
    }
    if (playlist.video_ids.empty()) playlist.video_ids = std::move(stored->video_ids);
    if (!playlist.video_count) playlist.video_count = stored->video_count;
    *stored = std::move(playlist);
}

// Adds a minimal record so a video's channel can be found by id. Its handle is the id, which
// fill_unknown_fields treats as unknown and shown_handle hides.
void Library::ensure_channel_stub(std::string_view channel_id, std::string_view channel_name) {
    if (channel_id.empty() || find_channel(channel_id) != nullptr) return;
    Channel stub;
    stub.id = std::string(channel_id);
    stub.name = std::string(channel_name);
    stub.handle = stub.id;
    stub.seed = stub.id;
    channels.push_back(std::move(stub));
}

// Sets the avatar only where none is known; an unknown channel id is ignored.
void Library::fill_channel_avatar(std::string_view channel_id, std::string_view address) {
    if (channel_id.empty() || address.empty()) return;
    Channel* channel = find_channel(channel_id);
    if (channel != nullptr && channel->avatar_url.empty()) channel->avatar_url = std::string(address);
}

// Fills each current channel that matches by id or by trimmed, lower-cased name, since a feed may
// name a channel without its id. Returns whether any avatar was filled; kept channels are not
// touched.
bool Library::fill_channel_avatars(std::string_view channel_id, std::string_view channel_name,
                                   std::string_view address) {
    if (address.empty()) return false;
    std::string name = lowercase(channel_name);
    bool filled = false;
    for (Channel& channel : channels) {
        bool matches = (!channel_id.empty() && channel.id == channel_id) ||
                       (!name.empty() && lowercase(channel.name) == name);
        if (matches && channel.avatar_url.empty()) {
            channel.avatar_url = std::string(address);
            filled = true;
        }
    }
    return filled;
}

// Copies an avatar to each channel of the same lower-cased name that has none. std::map::emplace
// keeps the first avatar seen for a name.
void Library::share_channel_avatars() {
    std::map<std::string, std::string> offers;
    for (const Channel& channel : channels) {
        if (!channel.avatar_url.empty()) offers.emplace(lowercase(channel.name), channel.avatar_url);
    }
    if (offers.empty()) return;
    for (Channel& channel : channels) {
        if (!channel.avatar_url.empty()) continue;
        auto offer = offers.find(lowercase(channel.name));
        if (offer != offers.end()) channel.avatar_url = offer->second;
    }
}

void Library::ingest_catalog_videos(std::vector<Video> list, std::string status_text) {
    // Stubs and avatars are made from the feed's own fields first, so share_channel_avatars below
    // can spread them further.
    for (const Video& video : list) {
        ensure_channel_stub(video.channel_id, video.channel_name);
        fill_channel_avatars(video.channel_id, video.channel_name, video.channel_avatar_url);
    }
    // The feed's records replace the catalogue's, each keeping what the
    // record it replaces (or the kept one) knows and it does not.
    std::unordered_map<std::string_view, const Video*> before;
    before.reserve(videos.size());
    // These pointers and views point into the old list and are used only before the list is
    // replaced below.
    for (const Video& video : videos) before.emplace(video.id, &video);
    for (Video& video : list) {
        const auto found = before.find(video.id);
        const Video* known = found != before.end() ? found->second : find_by_id(kept_videos, video.id);
        if (known != nullptr) fill_unknown_fields(video, *known);
    }
    videos = std::move(list);
    share_channel_avatars();
    // The stored search and up-next ids refer to the replaced list, so they are cleared and the
    // next lookups fall back to the local answers.
    search_results_query.clear();
    search_result_videos.clear();
    up_next_for.clear();
    up_next.clear();
    status = BackendStatus{std::move(status_text), true};
}

const std::string& Library::display_title(const Video& video, bool use_crowd_title) {
    // The crowd-sourced title is used only when asked for and present. The reference points into
    // `video`.
    if (use_crowd_title && video.dearrow_title) return *video.dearrow_title;
    return video.title;
}

std::string Library::shown_handle(const Channel& channel) {
    const std::string_view handle = trim_ascii(channel.handle);
    // Ids, and stubs whose handle is the id, give no shown handle.
    if (handle.empty() || handle == channel.id || is_channel_id(handle)) return {};
    // An address holding an "@" handle yields just the handle: an address whose path is
    // "@name/videos" gives "@name".
    if (auto in_address = handle_in_address(handle)) return *in_address;
    // Other addresses, platform ones or any text with "://", are hidden rather than shown raw.
    if (normalize_watch_url(handle) || handle.find("://") != std::string_view::npos) return {};
    return std::string(handle);
}

const std::string& Library::thumbnail_for(const Video& video) const {
    // The crowd thumbnail is used only when both settings are on and a non-empty one is stored for
    // the id.
    if (settings.dearrow && settings.dearrow_thumbnails) {
        auto found = crowd_thumbnails.find(video.id);
        if (found != crowd_thumbnails.end() && !found->second.empty()) return found->second;
    }
    return video.thumbnail_url;
}

}  // namespace sarn
