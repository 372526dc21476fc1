/*
 * Builds the palette's offline entries and the Library's search catalog. palette_source_for wraps
 * the Library in a backend capped at kPaletteEntryLimit, palette_video_entries asks that backend
 * for videos, and palette_channel_matches adds kept videos and then channels after those videos.
 * register_library_catalog walks the Library's videos, channels, playlists and history, at most
 * kCatalogGroupLimit of each. It stores each record through catalog_upsert under a key that the
 * result's own "open" action names. SarnSearchProvider forwards every query to that catalog.
 */
#include "sarn/app/palette_search.h"

#include <algorithm>

#include "sarn/app/navigation.h"
#include "sarn/backend/library_backend.h"
#include "vorn_ui/control.h"

namespace sarn {

namespace {

// Icon numbers handed to result(), one for each catalog section: videos, creators, playlists and
// watch history.
constexpr std::uint16_t kVideoIcon = 74;
constexpr std::uint16_t kCreatorIcon = 4;
constexpr std::uint16_t kPlaylistIcon = 64;
constexpr std::uint16_t kHistoryIcon = 60;
// The cap that search() passes to the catalog, since that call of the provider interface carries
// no limit of its own.
constexpr std::size_t kProviderSearchLimit = 256;

// Strips leading and trailing ASCII whitespace, so "  cat \n" gives "cat", and an empty or
// all-whitespace text gives an empty view. Once a non-space character is found, find_last_not_of
// cannot return npos, so the length is at least one.
std::string_view trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Crowd-sourced titles need both the DeArrow switch and its titles switch; if either is off, the
// platform titles are kept.
bool crowd_titles(const Library& library) { return library.settings.dearrow && library.settings.dearrow_titles; }

// Joins the three fields with a NUL byte between each, so "ab", "c" and "d" become the six
// characters a, b, NUL, c, NUL, d. The reserve adds those two separators to the field lengths.
std::string joined(std::string_view a, std::string_view b, std::string_view c) {
    std::string out;
    out.reserve(a.size() + b.size() + c.size() + 2);
    out.append(a).push_back('\0');
    out.append(b).push_back('\0');
    out.append(c);
    return out;
}

// Every catalog result opens its resource with the "open" action. catalog_upsert depends on this:
// it stores a result only when this action's resource equals the key it was given.
vorn_ui::search::SearchResult result(std::string title, std::string_view section, const std::string& resource,
                                     std::string subtitle, std::uint16_t icon) {
    vorn_ui::search::SearchResult r;
    r.title = std::move(title);
    r.section = std::string(section);
    r.action = vorn_ui::search::SearchResult::action_text(vorn_ui::ActionAddress{resource, "open"});
    r.subtitle = std::move(subtitle);
    r.icon = icon;
    return r;
}

// The needle must already be lower-cased; only the text is lowered here, once for each test.
bool contains_lower(std::string_view text, const std::string& needle) {
    return lowercase(text).find(needle) != std::string::npos;
}

// A linear scan of an id list such as the queue, the history or the likes.
bool names(const std::vector<std::string>& ids, std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The kept videos the library pages show (those the queue, the history or the
// likes name, and that no catalogue record of the same id hides) whose title,
// channel name or category holds the needle, after the catalogue's entries
// and up to the limit.
void add_kept_video_entries(std::vector<PaletteEntry>& out, const Library& library, const std::string& needle,
                            bool crowd) {
    // Stops as soon as the output reaches kPaletteEntryLimit, counting the catalogue's entries
    // already in it, so after 48 video entries at most two kept videos are added.
    for (const Video& video : library.kept_videos) {
        if (out.size() >= kPaletteEntryLimit) return;
        if (!contains_lower(video.title, needle) && !contains_lower(video.channel_name, needle) &&
            !contains_lower(video.category, needle)) {
            continue;
        }
        // find_video resolves an id to the record the Library prefers. When that is not this kept
        // record, a catalogue record of the same id hides it, and it is skipped so that one id
        // gets no second entry.
        if (library.find_video(video.id) != &video) continue;
        // A kept video shows only while the queue, the history or the likes name it; any one of
        // them is enough.
        if (!names(library.queue, video.id) && !names(library.history, video.id) && !names(library.likes, video.id)) {
            continue;
        }
        out.push_back(PaletteEntry{Library::display_title(video, crowd), video.channel_name, video.seed,
                                   watch_link(video.id), std::string(kPaletteVideoKind), video.duration});
    }
}

}  // namespace

// The backend is built with its search limit set to kPaletteEntryLimit and moved into the source.
// The crowd flag is read once here, so a change to the settings needs a new source.
PaletteSource palette_source_for(const Library& library) {
    // The palette shows the first 50 matches: the backend stops there.
    return PaletteSource{
        std::make_unique<LibraryBackend>(LibraryBackend(library).with_search_limit(kPaletteEntryLimit)),
        crowd_titles(library)};
}

std::vector<PaletteEntry> palette_video_entries(PaletteSource& source, std::string_view query) {
    std::vector<PaletteEntry> out;
    // The backend sees only the trimmed query. A blank query, or a source with no backend, gives
    // no entries and runs no search.
    const std::string_view q = trim(query);
    if (q.empty() || !source.backend) return out;
    auto answer = source.backend->search(q);
    // An empty answer, or an answer that is not a page of videos, gives no entries.
    if (!answer) return out;
    const auto* videos = std::get_if<CatalogPage::Videos>(&answer->value);
    if (videos == nullptr) return out;
    for (const Video& video : videos->videos) {
        // The loop also stops at kPaletteEntryLimit, whatever the backend returns.
        if (out.size() == kPaletteEntryLimit) break;
        out.push_back(PaletteEntry{Library::display_title(video, source.crowd_titles), video.channel_name,
                                   video.seed, watch_link(video.id), std::string(kPaletteVideoKind), video.duration});
    }
    return out;
}

std::vector<PaletteEntry> palette_channel_matches(PaletteSource& source, const Library& library,
                                                  std::string_view query) {
    // Trimmed here as well, so the lowered needle below has no surrounding whitespace; the second
    // trim inside palette_video_entries changes nothing.
    const std::string_view q = trim(query);
    if (q.empty()) return {};
    std::vector<PaletteEntry> out = palette_video_entries(source, q);
    const std::string needle = lowercase(q);
    // What the library pages show from the kept records (a queued, liked or
    // watched video, a subscribed channel, kept from an earlier run) is found
    // as the catalogue's records are.
    add_kept_video_entries(out, library, needle, source.crowd_titles);
    // The limit counts the records looked at, not the matches: the
    // catalogue's channels, then the kept ones.
    const std::size_t room = out.size() < kPaletteEntryLimit ? kPaletteEntryLimit - out.size() : 0;
    // Worked example: 45 video entries, 3 catalogue channels and 10 kept channels leave a room of
    // 5. The three catalogue channels and the first two kept ones are then examined, whether or
    // not they match.
    const std::size_t examined = std::min(library.channels.size() + library.kept_channels.size(), room);
    for (std::size_t i = 0; i < examined; ++i) {
        // Indexes past the catalogue's channels step into kept_channels, so one counter walks both
        // lists in order.
        const bool kept = i >= library.channels.size();
        const Channel& channel = kept ? library.kept_channels[i - library.channels.size()] : library.channels[i];
        if (!contains_lower(channel.name, needle) && !contains_lower(channel.handle, needle)) continue;
        // A kept channel counts only when no catalogue record of its id hides it and the user is
        // subscribed to it; a catalogue channel only has to match.
        if (kept && (library.find_channel(channel.id) != &channel || !library.is_subscribed(channel.id))) continue;
        out.push_back(PaletteEntry{channel.name, Library::shown_handle(channel), channel.seed, channel_link(channel.id),
                                   std::string(kPaletteChannelKind), 0});
    }
    if (out.size() > kPaletteEntryLimit) out.resize(kPaletteEntryLimit);
    return out;
}

void catalog_upsert(vorn_ui::search::SearchCatalog& catalog, const std::string& key, std::string_view search_text,
                    vorn_ui::search::SearchResult result) {
    // An empty key, or a result whose action address is missing or names another resource, leaves
    // the catalog unchanged.
    if (key.empty()) return;
    const auto address = result.action_address();
    if (!address || address->resource != key) return;
    // The same normalized text feeds both the gram index and the token index, so both see one form
    // of the search text.
    const std::string normalized = vorn_ui::search::normalize_search_text(search_text);
    catalog.insert_indexed(key, std::move(result), vorn_ui::search::index_grams(normalized),
                           vorn_ui::search::index_tokens(normalized));
}

std::shared_ptr<vorn_ui::search::SearchCatalog> register_library_catalog(const Library& library) {
    // A new catalog is made on each call, so nothing from an earlier catalog carries over.
    auto catalog = vorn_ui::search::SearchCatalog::make("Sarn");
    const bool crowd = crowd_titles(library);
    // Only the first kCatalogGroupLimit entries of each list are looked at, so a Library of 250
    // videos offers videos 0 to 99.
    for (std::size_t i = 0; i < std::min(library.videos.size(), kCatalogGroupLimit); ++i) {
        const Video& v = library.videos[i];
        const std::string key = "sarn.video:" + v.id;
        catalog_upsert(*catalog, key, joined(v.title, v.channel_name, v.id),
                       result(Library::display_title(v, crowd), "Videos", key, v.channel_name, kVideoIcon));
    }
    for (std::size_t i = 0; i < std::min(library.channels.size(), kCatalogGroupLimit); ++i) {
        const Channel& c = library.channels[i];
        const std::string key = "sarn.channel:" + c.id;
        catalog_upsert(*catalog, key, joined(c.name, c.handle, c.id),
                       result(c.name, "Creators", key, Library::shown_handle(c), kCreatorIcon));
    }
    for (std::size_t i = 0; i < std::min(library.playlists.size(), kCatalogGroupLimit); ++i) {
        const Playlist& p = library.playlists[i];
        const std::string key = "sarn.playlist:" + p.id;
        catalog_upsert(*catalog, key, joined(p.title, p.channel_name, p.id),
                       result(p.title, "Playlists", key, p.channel_name, kPlaylistIcon));
    }
    for (std::size_t i = 0; i < std::min(library.history.size(), kCatalogGroupLimit); ++i) {
        const std::string& id = library.history[i];
        const Video* v = library.find_video(id);
        if (v == nullptr) continue;  // still counts toward the hundred
        const std::string key = "sarn.history:" + id;
        catalog_upsert(*catalog, key, joined(v->title, v->channel_name, id),
                       result(Library::display_title(*v, crowd), "Watch history", key, v->channel_name,
                              kHistoryIcon));
    }
    return catalog;
}

// With no limit from the caller, at most kProviderSearchLimit results come back; search_limited
// passes the caller's limit through unchanged.
std::vector<vorn_ui::search::SearchResult> SarnSearchProvider::search(std::string_view query) const {
    return m_catalog->search_limited(query, kProviderSearchLimit);
}

std::vector<vorn_ui::search::SearchResult> SarnSearchProvider::search_limited(std::string_view query,
                                                                              std::size_t limit) const {
    return m_catalog->search_limited(query, limit);
}

vorn_ui::search::SearchPage SarnSearchProvider::query_page(std::string_view query,
                                                           const std::optional<vorn_ui::search::SearchCursor>& cursor,
                                                           std::size_t page_size) const {
    return m_catalog->query_page(query, cursor, page_size);
}

bool SarnSearchProvider::cursor_is_current(const vorn_ui::search::SearchCursor& cursor) const {
    return m_catalog->cursor_is_current(cursor);
}

// Reports the number of entries in the catalog as the provider's statistic.
std::optional<std::uint64_t> SarnSearchProvider::stats() const { return m_catalog->stats().entries; }

}  // namespace sarn
