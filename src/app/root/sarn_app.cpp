// Construction, the start states, the responsive rules and the hand-over of
// fetch requests to the worker.
#include "sarn/app/sarn_app.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "platform_dirs/dirs.h"
#include "sarn/app/image_fetch.h"
#include "sarn/app/pulled_subscriptions.h"
#include "sarn/model/channel_keys.h"
#include "sarn/model/platform_url.h"
#include "sarn/innertube/fetch_wiring.h"
#include "sarn/sync/transport.h"
#include "sarn/sync/worker.h"
#include "vorn_ui/wake.h"

namespace sarn {

std::uint64_t unix_now_ms() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

namespace {

// Every address of an entry's channel that a phone can open: the one it
// stores for the channel first (the channel address when the id is known),
// then the entry's own and its record's, under "www." and without a
// trailing "/". Addresses that open nothing ("https://www.youtube.com/UC…",
// a bare origin, a path under the channel) are left out.
// `id` is the entry's channel id (ChannelKeys::channel_id_of), known already.
std::vector<std::string> peer_spellings(const ChannelKeys& keys, std::string_view entry,
                                        const std::optional<std::string>& id) {
    std::vector<std::string> out;
    std::optional<std::string> candidates[] = {
        id ? std::optional<std::string>(channel_address_for_peer(*id)) : keys.peer_subscription_url(entry),
        normalize_watch_url(entry), keys.subscription_url(entry)};
    for (std::optional<std::string>& address : candidates) {
        if (!address) continue;
        std::string& spelled = *address;
        if (spelled.starts_with(kPlatformBareOrigin)) spelled = www_spelling(spelled);
        while (spelled.ends_with('/')) spelled.pop_back();
        if (opens_channel(spelled) && std::find(out.begin(), out.end(), spelled) == out.end()) {
            out.push_back(std::move(spelled));
        }
    }
    return out;
}

}  // namespace

sync_command::SyncNow device_sync_snapshot(const Library& library) {
    sync_command::SyncNow snapshot{library.subscriptions, library.history, library.settings, {}, {}};
    const ChannelKeys keys(library);
    // A time further ahead than a phone's clock may be goes as unknown: sent
    // as now it would beat every removal the phone makes.
    const auto now_s = static_cast<std::int64_t>(unix_now_seconds());
    auto time_of = [&](const std::string& entry) { return known_act_time(library, entry, now_s); };
    // Each subscription as an address a phone can open and match, the other
    // spellings we hold beside it, and when it was subscribed here (the
    // latest of the keys it is followed under).
    snapshot.channels.reserve(library.subscriptions.size());  // the map's keys point into it
    std::unordered_map<std::string_view, std::size_t> pushed;  // url → index in snapshot.channels
    // The channel keys followed: most entries are their own key (a channel
    // id); the others' keys are kept aside.
    std::unordered_set<std::string_view> followed_keys;
    std::deque<std::string> other_keys;
    pushed.reserve(library.subscriptions.size());
    followed_keys.reserve(library.subscriptions.size());
    for (const std::string& entry : library.subscriptions) {
        const std::optional<std::string> id = keys.channel_id_of(entry);
        if (id && *id == entry) {
            followed_keys.insert(entry);
        } else {
            followed_keys.insert(other_keys.emplace_back(id ? *id : keys.channel_key(entry)));
        }
        std::vector<std::string> spellings = peer_spellings(keys, entry, id);
        if (spellings.empty()) continue;  // never sent bare
        auto at = pushed.find(spellings.front());
        if (at == pushed.end()) {
            const Channel* channel = keys.subscription_channel(entry);
            PeerChannel channel_entry;
            channel_entry.url = spellings.front();
            channel_entry.id = id.value_or(spellings.front());
            channel_entry.name = channel != nullptr && !channel->name.empty() ? channel->name : spellings.front();
            channel_entry.created_at = time_of(entry);
            snapshot.channels.push_back(std::move(channel_entry));
            at = pushed.emplace(snapshot.channels.back().url, snapshot.channels.size() - 1).first;
        }
        PeerChannel& same = snapshot.channels[at->second];
        same.created_at = std::max(same.created_at, time_of(entry));
        for (std::string& alternative : spellings) {
            if (alternative != same.url &&
                std::find(same.alternatives.begin(), same.alternatives.end(), alternative) == same.alternatives.end()) {
                same.alternatives.push_back(std::move(alternative));
            }
        }
    }
    // Each removal under every spelling a phone may hold the channel by, with
    // the time it was made, unless the channel is followed again under
    // another key.
    std::unordered_set<std::string_view> followed_urls;
    for (const PeerChannel& channel : snapshot.channels) {
        followed_urls.insert(channel.url);
        followed_urls.insert(channel.alternatives.begin(), channel.alternatives.end());
    }
    std::unordered_map<std::string, std::size_t> removed;  // url → index in snapshot.removals
    for (const std::string& entry : library.subscription_removals) {
        const std::optional<std::string> id = keys.channel_id_of(entry);
        if (followed_keys.contains(id ? *id : keys.channel_key(entry))) continue;
        const std::int64_t removed_at = time_of(entry);
        for (std::string& url : peer_spellings(keys, entry, id)) {
            if (followed_urls.contains(url)) continue;
            auto [at, added] = removed.emplace(url, snapshot.removals.size());
            if (added) {
                snapshot.removals.push_back(PeerRemoval{std::move(url), removed_at});
            } else {
                snapshot.removals[at->second].removed_at = std::max(snapshot.removals[at->second].removed_at, removed_at);
            }
        }
    }
    return snapshot;
}

namespace {

OwnerHistoryStore open_history(const SarnAppOptions& options, std::string_view owner) {
    if (options.history_data_dir) return OwnerHistoryStore::open_in(*options.history_data_dir, owner);
    return OwnerHistoryStore::open(owner);
}

KeptRecordsStore open_kept_records(const SarnAppOptions& options) {
    if (options.records_data_dir) return KeptRecordsStore::open_in(*options.records_data_dir);
    if (options.history_data_dir) return KeptRecordsStore::open_in(*options.history_data_dir);
    return KeptRecordsStore::open_in(platform_dirs::local_data_dir());
}

// Why the pages of a request's kind could not be loaded, by the id the
// request names: the channel's and the playlist's pages say so. None for the
// other kinds.
std::map<std::string, std::string, std::less<>>* page_load_errors(Library& library, FetchRequestKind kind) {
    switch (kind) {
        case FetchRequestKind::Channel: return &library.channel_errors;
        case FetchRequestKind::Playlist: return &library.playlist_errors;
        default: return nullptr;
    }
}

}  // namespace

SarnApp::SarnApp(SarnAppOptions options)
    : m_options(std::move(options)),
      m_history_store(OwnerHistoryStore::in_memory()),
      m_device_sync(std::make_unique<DeviceSyncHandle>(DeviceSyncHandle::unavailable())) {
    // The owner identity comes before the store it names; the store's open
    // result decides the history status text before the Library moves in.
    Library library = Library::sample();
    const OwnerIdentity identity = history_owner_from(m_options.identity ? *m_options.identity
                                                                          : process_identity_sources());
    const std::string& owner = identity.id;
    library.profile = owner;
    if (identity.set_aside) library.identity_notice = fmt::format(kIdentitySetAsideText, identity.set_aside->string());
    if (identity.left_unread) {
        library.identity_notice = fmt::format(kIdentityLeftUnreadText, identity.left_unread->string());
    }
    m_history_store = open_history(m_options, owner);
    if (m_history_store.recovery_required()) library.history_notice = std::string(kHistoryOpenFailedText);
    if (m_history_store.held_by_other_instance()) {
        library.history_elsewhere_notice = std::string(kHistoryHeldElsewhereText);
    }
    library.history_run_only = m_history_store.keeps_changes_for_run_only();
    // The interface never waits for the disk's flush; sync shows a failure.
    if (m_history_store.path()) {
        // A write that fails, or lands after one that failed, is said on the next frame.
        m_history_store.set_listener([] { vorn_ui::wake::wake_loop(); });
        m_history_store.use_writer_thread();
    }
    // A failed write of what was handed over at the open is said, and tried again.
    (void)m_history_store.take_write_failure();
    if (const auto& failure = m_history_store.write_failure()) {
        library.history_save_notice = fmt::format(fmt::runtime(kHistoryNotSavedText), *failure);
    }
    m_library = std::move(library);
    m_player = make_player(false);
}

SarnApp SarnApp::create(SarnAppOptions options) { return SarnApp(std::move(options)); }

SarnApp::SarnApp(SarnApp&&) noexcept = default;
SarnApp& SarnApp::operator=(SarnApp&&) noexcept = default;

SarnApp::~SarnApp() = default;

SarnApp SarnApp::start_live() && {
    m_live = true;
    if (m_options.start_device_sync) {
        m_device_sync = std::make_unique<DeviceSyncHandle>(m_options.start_device_sync(kLocalDeviceName));
    } else {
        m_device_sync = std::make_unique<DeviceSyncHandle>(start_device_sync_worker(kLocalDeviceName));
    }
    // The new Library keeps the profile and the history's status text: the
    // only sign, when the history file could not be opened, that new history
    // is not saved.
    Library library;
    library.profile = m_library.profile;
    library.history_notice = m_library.history_notice;
    library.history_save_notice = m_library.history_save_notice;
    library.history_elsewhere_notice = m_library.history_elsewhere_notice;
    library.history_run_only = m_library.history_run_only;
    library.identity_notice = m_library.identity_notice;
    library.home_loading = true;
    // The records of what the lists name, before the first frame shows them.
    m_kept_records = std::make_unique<KeptRecordsStore>(open_kept_records(m_options));
    if (m_kept_records->path()) {
        m_kept_records->use_writer_thread();
        // A write that fails, or lands after one that failed, is said on the next frame.
        m_kept_records->set_listener([] { vorn_ui::wake::wake_loop(); });
    }
    library.kept_videos = m_kept_records->records().videos;
    library.kept_channels = m_kept_records->records().channels;
    if (m_kept_records->read_error()) library.records_notice = std::string(kKeptRecordsUnreadableText);
    m_library = std::move(library);
    m_image_store = m_options.image_store ? m_options.image_store() : new_image_store();
    return std::move(*this);
}

SarnApp SarnApp::with_viewport_size(double width, double height) && {
    m_bounds = vorn_ui::Rect{0, 0, std::max(width, 0.0), std::max(height, 0.0)};
    m_compact = is_compact();
    return std::move(*this);
}

SarnApp SarnApp::with_route(Route route) && {
    if (route.kind == Route::Kind::Search) {
        m_library.search_query = route.text;
        m_search_text.publish(route.text);
    }
    m_navigation.current = route;
    m_navigation.back.clear();
    m_library.route = std::move(route);
    return std::move(*this);
}

SarnApp SarnApp::with_image_store(vorn_ui::image_store::ImageStore store) && {
    m_image_store = std::move(store);
    return std::move(*this);
}

SarnApp SarnApp::with_library(Library library) && {
    m_search_text.publish(library.search_query);
    m_palette_text.publish(library.palette_query);
    m_library = std::move(library);
    m_history_store = OwnerHistoryStore::in_memory();
    return std::move(*this);
}

SarnApp SarnApp::with_offline_empty_state() && {
    const std::string owner = m_library.profile;
    m_library = Library{};
    m_library.profile = owner;
    m_library.status.text = "offline — network unavailable";
    m_library.route = Route::home();
    m_navigation = Navigation{};
    return std::move(*this);
}

SarnApp SarnApp::with_loading_state() && {
    const std::string owner = m_library.profile;
    m_library = Library{};
    m_library.profile = owner;
    m_library.home_loading = true;
    m_library.route = Route::home();
    m_navigation = Navigation{};
    return std::move(*this);
}

SarnApp SarnApp::with_device_sync_demo() && {
    m_library.route = Route::settings();
    m_navigation = Navigation{Route::settings(), {}};
    m_device_sync = std::make_unique<DeviceSyncHandle>(demo_device_sync_handle());
    const double width = m_bounds.x1 - m_bounds.x0;
    m_scroll_offsets["settings"] = std::make_shared<vorn_ui::widget::scrollable::ScrollOffset>(
        vorn_ui::widget::scrollable::ScrollOffset{0.0f, width < kCompactWidth ? 1330.0f : 930.0f});
    return std::move(*this);
}

SarnApp SarnApp::with_palette(std::string query) && {
    m_library.palette_open = true;
    m_library.palette_query = query;
    m_palette_text.publish(std::move(query));
    return std::move(*this);
}

SarnApp SarnApp::with_narrow(bool narrow) && {
    m_narrow = narrow;
    // The sidebar starts shown; from then on the window is a compact one like
    // any other: the menu button and Escape hide and show it.
    if (narrow) m_sidebar_override = 1;
    return std::move(*this);
}

SarnApp SarnApp::with_device_sync(DeviceSyncHandle handle) && {
    m_device_sync = std::make_unique<DeviceSyncHandle>(std::move(handle));
    return std::move(*this);
}

// ---- responsive rules ----

bool SarnApp::is_compact() const {
    const double width = m_bounds.x1 - m_bounds.x0;
    if (width <= 0.0) return true;
    return m_scale >= kLargeScaleThreshold ? width < kCompactWidthLargeScale : width < kCompactWidth;
}

double SarnApp::sidebar_width() const {
    if (m_scale < kLargeScaleThreshold) return kSidebarRailWidth;
    const double width = m_bounds.x1 - m_bounds.x0;
    return width <= kSidebarFullWidthUpTo ? width : kSidebarWideWidth;
}

bool SarnApp::sidebar_visible() const {
    if (m_sidebar_override == 2) return !is_compact();
    return (m_sidebar_override & 1u) != 0;
}

double SarnApp::layout_metrics() const {
    const double width = m_bounds.x1 - m_bounds.x0;
    if (is_compact() || !sidebar_visible()) return width;
    return std::max(width - sidebar_width(), 0.0);
}

void SarnApp::reset_sidebar_override() {
    if (is_compact()) m_sidebar_override = 0;
}

bool SarnApp::images_pending() const { return m_image_store && m_image_store->pending() != 0; }

std::optional<double> SarnApp::current_video_duration() const {
    if (m_library.route.kind != Route::Kind::Watch) return std::nullopt;
    const Video* video = m_library.find_video(m_library.route.text);
    if (video == nullptr || !video->duration) return std::nullopt;
    return static_cast<double>(*video->duration);
}

// ---- fetch requests ----

void SarnApp::request_when_live(FetchRequest request) {
    if (m_live) submit_request(std::move(request));
}

void SarnApp::submit_request(FetchRequest request) {
    if (!m_fetch_worker) {
        m_fetch_worker.emplace(m_options.fetch_config ? m_options.fetch_config() : live_fetch_worker_config());
    }
    const FetchRequestKind kind = request.kind;
    const std::string text = request.text;
    auto sent = m_fetch_worker->submit(std::move(request));
    if (sent) {
        if (kind == FetchRequestKind::Stream) m_stream_requests.push_back(text);
        // A page asked for again is loading: what the last try met is old.
        if (auto* errors = page_load_errors(m_library, kind); errors != nullptr && errors->erase(text) != 0) {
            m_structure_dirty = true;
        }
        return;
    }

    // A worker that could not start says so; it is tried again on the next
    // request. A full or closed queue asks the user to try again.
    std::string why = std::string(kTooManyRequestsText);
    if (sent.error() == FetchWorker::SubmitError::NotStarted) {
        why = m_fetch_worker->start_error().value_or("the fetch worker could not start");
        m_fetch_worker.reset();
    }
    if (kind == FetchRequestKind::Search) {
        if (text == m_library.search_query) {
            m_library.search_loading = false;
            m_library.search_error = why;
        }
    } else if (kind == FetchRequestKind::HomeFeed) {
        m_library.home_loading = false;
        m_library.home_error = why;
    } else if (auto* errors = page_load_errors(m_library, kind)) {
        (*errors)[text] = why;
    } else {
        m_library.push_recent_entry(why);
    }
    // The player of the page says it too: no stream is on its way.
    if (kind == FetchRequestKind::Stream) m_stream_failure.emplace(text, why);
    m_structure_dirty = true;
}

}  // namespace sarn
