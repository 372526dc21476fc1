// The per-frame synchronisation and the between-frame answers: projection of
// the shared and the owner-local documents, device-sync import, the one-time
// legacy history migration, the home feed and stream requests, and the
// follow-up of the playing video (skip segments, autoplay).
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "sarn/actions/library_maps.h"
#include "sarn/actions/owner_history.h"
#include "sarn/actions/shared_reducer.h"
#include "sarn/app/format.h"
#include "sarn/app/pulled_subscriptions.h"
#include "sarn/app/sarn_app.h"
#include "sarn/model/platform_url.h"
#include "sarn/sync/import.h"
#include "vorn_log/log.h"
#include "vorn_ui/text_selection/clipboard.h"

namespace sarn {

namespace {

constexpr std::string_view kLog = "sarn::app";

bool has_control_character(std::string_view text) {
    // Code points 0-31 and 127-159; the latter are two-byte sequences C2 80-9F.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7f) return true;
        if (b == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;
        }
    }
    return false;
}

std::string_view trim_white(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

std::uint64_t seconds_to_ms(double seconds) {
    if (!(seconds > 0.0)) return 0;
    const double ms = seconds * 1000.0;
    if (ms >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(ms);
}

}  // namespace

// ---- shared-document projection ----

bool SarnApp::load_shared_state(const automerge::Document& document) {
    const auto root = LibraryMaps::root(document);
    if (root.empty()) return false;
    bool changed = false;
    auto replace = [&changed](auto& target, auto value) {
        if (target != value) {
            target = std::move(value);
            changed = true;
        }
    };

    if (const auto likes = root.child(document, "likes"); !likes.empty()) {
        const std::vector<std::string> liked = likes.keys_with_true(document);
        m_liked_ids = std::unordered_set<std::string>(liked.begin(), liked.end());
        m_likes_memo.forget();
        if (project_likes()) changed = true;
    }
    if (const auto comment_likes = root.child(document, "comment_likes"); !comment_likes.empty()) {
        std::map<std::string, bool, std::less<>> likes;
        for (const std::string& key : comment_likes.keys(document)) {
            if (const auto value = comment_likes.flag(document, key)) likes[key] = *value;
        }
        replace(m_library.comment_likes, std::move(likes));
    }
    if (const auto subscriptions = root.child(document, "subscriptions"); !subscriptions.empty()) {
        // Which keys are followed and which removed, and when each got its
        // value: device sync sends the user's acts with the times they were made.
        std::vector<std::string> followed;
        std::vector<std::string> removed;
        std::map<std::string, std::int64_t, std::less<>> times;
        for (LibraryMaps::Flag& flag : subscriptions.flags(document)) {
            if (flag.time) times.emplace_hint(times.end(), flag.key, *flag.time);
            (flag.value ? followed : removed).push_back(std::move(flag.key));
        }
        if (followed != m_library.subscriptions) {
            // Keys followed before and not now: the channel was removed under
            // them, wherever the removal came from.
            if (m_subscriptions_projected) {
                const std::unordered_set<std::string_view> now_followed(followed.begin(), followed.end());
                for (const std::string& key : m_library.subscriptions) {
                    if (!now_followed.contains(key)) m_unfollowed_keys.push_back(key);
                }
            }
            m_library.subscriptions = std::move(followed);
            changed = true;
        }
        m_subscriptions_projected = true;
        replace(m_library.subscription_removals, std::move(removed));
        replace(m_library.subscription_times, std::move(times));
    }
    if (const auto queue = root.child(document, "queue"); !queue.empty()) {
        replace(m_library.queue, queue.keys_with_true(document));
    }
    if (const auto settings = root.child(document, "settings"); !settings.empty()) {
        PlaybackSettings next = m_library.settings;
        for (Setting setting : kAllSettings) {
            if (const auto value = settings.flag(document, setting_key(setting))) next.set_flag(setting, *value);
        }
        if (const auto quality = settings.scalar(document, "preferred_quality")) {
            if (const auto text = quality->as_str(); text && is_accepted_quality(*text)) {
                next.preferred_quality = std::string(*text);
            }
        }
        if (const auto categories = settings.child(document, "sponsor_categories"); !categories.empty()) {
            for (SponsorCategory category : kAllSponsorCategories) {
                const auto value = categories.scalar(document, category_key(category));
                if (!value || !value->as_str()) continue;
                if (const auto mode = parse_mode_document_text(*value->as_str())) {
                    next.sponsor_categories[std::string(category_key(category))] = *mode;
                }
            }
        }
        replace(m_library.settings, std::move(next));
    }
    return changed;
}

// The liked list holds the liked videos the Library knows, in its order: the
// catalogue's, then the kept records. Records come and go without the
// document changing, so this is asked every frame; it walks the videos only
// when the liked ids, the Library's videos or its list moved since it last did.
bool SarnApp::project_likes() {
    if (!m_liked_ids) return false;
    if (!m_likes_memo.stale(m_library)) return false;
    std::vector<std::string> liked;
    std::unordered_set<std::string_view> in_catalogue;
    for (const Video& video : m_library.videos) {
        in_catalogue.insert(video.id);
        if (m_liked_ids->contains(video.id)) liked.push_back(video.id);
    }
    for (const Video& video : m_library.kept_videos) {
        if (m_liked_ids->contains(video.id) && in_catalogue.insert(video.id).second) liked.push_back(video.id);
    }
    const bool changed = liked != m_library.likes;
    if (changed) m_library.likes = std::move(liked);
    m_likes_memo.remember(m_library);
    return changed;
}

// A channel may be followed under several keys (its id, its addresses, its
// handle). Removing it under one key, by any of the document's writers (a
// page's button, the runtime's action surfaces, another instance), removes it
// under the others, or the channel would stay followed and never leave.
void SarnApp::unfollow_other_keys(automerge::Document& document) {
    if (m_unfollowed_keys.empty()) return;
    std::vector<std::string> removed = std::move(m_unfollowed_keys);
    m_unfollowed_keys.clear();
    for (const std::string& key : removed) {
        const bool stored_false = std::find(m_library.subscription_removals.begin(),
                                            m_library.subscription_removals.end(),
                                            key) != m_library.subscription_removals.end();
        if (!stored_false) continue;
        const Channel* channel = m_library.subscription_channel(key);
        const std::optional<std::string> id = channel != nullptr ? std::optional<std::string>(channel->id)
                                                                 : m_library.channel_id_of(key);
        if (!id) continue;
        // Dated as the removal they follow, not when this frame saw it.
        const auto at = m_library.subscription_times.find(key);
        const std::optional<std::int64_t> removed_at =
            at != m_library.subscription_times.end() && at->second > 0 ? std::optional(at->second) : std::nullopt;
        for (const std::string& other : m_library.subscription_keys(*id)) {
            dispatch_action(document, action::SetSubscription{other, false}, removed_at);
        }
    }
}

// ---- owner-local history ----

// The window that kept the history has ended and this one took the file
// over: its list is the file's again (or, when the file could not be
// trusted, it says so as a history that could not be opened does).
void SarnApp::follow_history_takeover() {
    m_library.history_elsewhere_notice.reset();
    m_library.history_cleared_notice.reset();
    m_library.history_run_only = m_history_store.keeps_changes_for_run_only();
    if (m_history_store.recovery_required()) m_library.history_notice = std::string(kHistoryOpenFailedText);
    m_structure_dirty = true;
}

void SarnApp::take_history_over_when_free(std::chrono::steady_clock::time_point now) {
    if (!m_history_store.held_by_other_instance() || now < m_next_history_takeover) return;
    m_next_history_takeover = now + kHistoryTakeoverInterval;
    if (m_history_store.take_over_if_free()) follow_history_takeover();
}

void SarnApp::follow_history_writes(std::chrono::steady_clock::time_point now) {
    if (m_history_retry.follow(m_history_store, kHistoryNotSavedText, m_library.history_save_notice, now)) {
        m_structure_dirty = true;
    }

    // What windows that ended while this one kept the history handed over,
    // at most every kHandedHistoryInterval.
    const bool keeps_file = m_history_store.path() && !m_history_store.keeps_changes_for_run_only();
    if (!keeps_file) {
        m_next_handed_check.reset();
    } else if (!m_next_handed_check) {
        m_next_handed_check = now + kHandedHistoryInterval;
    } else if (now >= *m_next_handed_check) {
        m_next_handed_check = now + kHandedHistoryInterval;
        if (m_history_store.take_in_handed_over()) m_structure_dirty = true;
    }
}

bool SarnApp::dispatch_history_action(const OwnerHistoryAction& action) {
    const bool held_elsewhere = m_history_store.held_by_other_instance();
    const bool accepted = m_history_store.dispatch(m_history_dispatch, action);
    if (held_elsewhere && !m_history_store.held_by_other_instance()) follow_history_takeover();
    if (accepted) return true;
    // The instance that holds the file records the history; this one was
    // told so at its start.
    if (m_history_store.held_by_other_instance()) return false;
    m_library.history_notice =
        std::string(m_history_store.recovery_required() ? kHistoryOpenFailedText : kHistorySaveFailedText);
    return false;
}

bool SarnApp::clear_history() {
    const std::uint64_t now = unix_now_ms();
    const bool cleared = dispatch_history_action(OwnerHistoryAction::clear(now, fmt::format("{}:clear:all:{}", owner(), now)));
    if (cleared) {
        m_library.history.clear();
        return true;
    }
    // The store keeps the clear for the run: the list goes, the file stays.
    if (m_history_store.keeps_changes_for_run_only()) {
        m_library.history.clear();
        m_library.history_cleared_notice = std::string(
            m_history_store.held_by_other_instance() ? kHistoryClearedElsewhereText : kHistoryClearedFileUnreadText);
    }
    return false;
}

bool SarnApp::project_owner_history() {
    const auto history_map = owner_history_map(m_history_store.document());
    std::vector<HistoryPair> pairs;
    if (history_map) {
        for (HistoryEntry& entry : entries_after_clear(m_history_store.document(), *history_map, Removals::Skip)) {
            pairs.emplace_back(std::move(entry.video_id), entry.record.watched_at_ms);
        }
    }
    Library projected;
    projected.project_history(std::move(pairs));
    if (projected.history == m_library.history) return false;
    m_library.history = std::move(projected.history);
    return true;
}

void SarnApp::migrate_legacy_history(const automerge::Document& document) {
    const auto root = child_map(document, automerge::ObjId::root(), "sarn");
    if (!root) return;
    const auto private_history = child_map(document, *root, "private_history");
    if (!private_history) return;
    const auto mine = child_map(document, *private_history, owner());
    if (!mine) return;
    for (const HistoryEntry& entry : entries_after_clear(document, *mine, Removals::Include)) {
        const auto action = OwnerHistoryAction::set_entry(entry.video_id, entry.record.watched_at_ms,
                                                          entry.record.present, "legacy:" + entry.record.mutation_id);
        if (!dispatch_history_action(action)) return;  // tried again next frame
    }
    vorn_log::warn(kLog, "migrated legacy shared Sarn history locally; existing shared replicas and exports cannot be recalled");
    if (dispatch_history_action(OwnerHistoryAction::legacy_migration_complete())) m_structure_dirty = true;
}

// ---- device-sync import ----

void SarnApp::import_pulled(automerge::Document& document, const PullResult& pulled, bool& changed) {
    auto dispatch = [&](const SarnAction& action, std::int64_t acted_at = 0) {
        if (import_synced_actions(m_shared_dispatch, document, action, acted_at)) changed = true;
    };

    // Subscriptions, in the canonical form of the platform's address, and the
    // device's removals: the later act wins (pulled_subscriptions.h).
    const PulledSubscriptionPlan plan = plan_pulled_subscriptions(m_library, pulled);
    std::vector<std::string> pulled_channels;
    for (const auto& [address, described] : plan.described) {
        pulled_channels.push_back(remember_pulled_channel(address, *described, changed));
    }
    // Each dated when the device's user made it, so that a later act on
    // either side is told from it however late this pass comes.
    for (const auto& act : plan.actions) dispatch(act.action, act.acted_at);
    request_missing_records({}, pulled_channels);

    // Watch history; the first id is the most recent. An id the owner-local
    // store holds in any state (watched, removed, cleared) is never recorded
    // again, so a pass neither reorders the history nor undoes a removal or
    // a clear. An entry keeps the time the peer's user watched it.
    const std::size_t history_count = std::min(pulled.history_urls.size(), kPulledHistoryPerMessage);
    const std::uint64_t now = unix_now_ms();
    std::set<std::string, std::less<>> seen;
    for (std::size_t i = 0; i < history_count; ++i) {
        const std::string_view text = trim_white(pulled.history_urls[i]);
        if (text.empty() || text.size() > kLongestPulledHistoryId || has_control_character(text)) continue;
        // A watch address is kept as the video's id, which the catalogue can open.
        const std::string id = video_id_in_address(text).value_or(std::string(text));
        if (!seen.emplace(id).second) continue;
        const PulledHistoryEntry* described = pulled_history_entry(pulled, pulled.history_urls[i]);
        if (described != nullptr) remember_pulled_video(id, id != text, *described, changed);
        const automerge::Document& owner_document = m_history_store.document();
        if (holds_history_entry(owner_document, id) || holds_history_entry(owner_document, text)) continue;
        std::uint64_t watched_at = now > i ? now - i : 0;
        if (described != nullptr && described->watched_at_ms) watched_at = std::min(*described->watched_at_ms, now);
        const auto action = OwnerHistoryAction::set_entry(
            id, watched_at, true, fmt::format("{}:device-sync:{}:{}", owner(), id, watched_at));
        if (dispatch_history_action(action)) changed = true;
    }

    // Settings the peer sent along.
    if (pulled.settings) {
        const PlaybackSettings& theirs = *pulled.settings;
        for (Setting setting : kAllSettings) {
            if (theirs.flag(setting) != m_library.settings.flag(setting)) {
                dispatch(action::SetSetting{setting, theirs.flag(setting)});
            }
        }
        if (is_accepted_quality(theirs.preferred_quality) &&
            theirs.preferred_quality != m_library.settings.preferred_quality) {
            dispatch(action::SetPreferredQuality{theirs.preferred_quality});
        }
        for (SponsorCategory category : kAllSponsorCategories) {
            const auto key = category_key(category);
            const auto their_mode = theirs.sponsor_categories.find(key);
            if (their_mode == theirs.sponsor_categories.end()) continue;
            const auto our_mode = m_library.settings.sponsor_categories.find(key);
            if (our_mode != m_library.settings.sponsor_categories.end() && our_mode->second == their_mode->second) {
                continue;
            }
            dispatch(action::SetSponsorCategory{category, their_mode->second});
        }
    }
}

// ---- sync ----

void SarnApp::sync(vorn_ui::widget::RuntimeState& state) {
    automerge::Document* document = state.document;
    follow_document_state(state);

    // 0. A paste that brought nothing is said for a while at the top of the
    // page; so is a Share's copy when it was made away from the watch page.
    if (m_clipboard_notice && state.frame.now >= m_clipboard_notice->until) {
        m_clipboard_notice.reset();
        m_structure_dirty = true;
    }
    if (!state.failed_pastes.empty()) {
        m_clipboard_notice = ClipboardNotice{"paste_notice", std::string(paste_failure_text(state.failed_pastes.back())),
                                             state.frame.now + kPasteNoticeTime};
        m_structure_dirty = true;
    }
    follow_share_copies(state.frame.now);

    // 1. The shared document, with the lists of maps it just gained.
    if (document != nullptr) seed_new_library_maps(*document);
    if (document != nullptr && project_shared_state(*document)) m_structure_dirty = true;
    if (document != nullptr) unfollow_other_keys(*document);

    // 2. One sync pass on the first frame.
    if (!m_first_sync_done) {
        m_first_sync_done = true;
        (void)m_device_sync->send(device_sync_snapshot(m_library));
    }

    // 3. and 4. Device-sync events, then what the peers sent.
    std::vector<PullResult> pulled;
    if (m_device_sync->drain_device_sync([&pulled](PullResult result) { pulled.push_back(std::move(result)); })) {
        m_structure_dirty = true;
    }
    if (document != nullptr) {
        for (const PullResult& message : pulled) {
            bool changed = false;
            import_pulled(*document, message, changed);
            if (changed) m_structure_dirty = true;
        }
        // 5. Imported actions show in the same frame; what only a losing
        // copy of a library map holds moves into the winning one.
        if (project_shared_state(*document)) m_structure_dirty = true;
        unfollow_other_keys(*document);
        converge_library_maps(*document);
        // 6. The one-time migration of history kept in the shared document;
        // not into a store that keeps nothing past the run (it would take
        // the entries in again every frame).
        if (!m_history_store.legacy_migration_done() && !m_history_store.keeps_changes_for_run_only()) {
            migrate_legacy_history(*document);
        }
    }

    // 7. The owner-local history: taken over once the window that kept it
    // has ended, projected, and how its last writes went.
    take_history_over_when_free(state.frame.now);
    follow_history_writes(state.frame.now);
    if (project_history_state()) m_structure_dirty = true;

    // 8. The home feed, once.
    if (m_live && !m_home_requested) {
        m_home_requested = true;
        request_when_live(FetchRequest::home_feed());
    }

    // 9. The stream of a newly opened watch page.
    sync_stream_target();
    sync_player_standby();

    // 10. The palette query follows its input.
    if (m_library.palette_open) {
        std::string text = m_palette_text.text();
        if (text != m_library.palette_query) {
            m_library.palette_query = std::move(text);
            m_structure_dirty = true;
        }
    }

    // 11. and 12. The page tree, then the desktop's media keys.
    if (m_child) m_child->sync(state);
    m_player->pump_media_controls();

    // 13. The player's own quality choice is the preferred quality.
    for (const auto& command : m_player->take_commands()) {
        using Kind = vorn_ui::widget::video_player::PlayerCommand::Kind;
        if (command.kind != Kind::SetSetting || command.setting_id != "resolution") continue;
        if (command.option_index >= kAcceptedQualities.size()) continue;
        const std::string quality(kAcceptedQualities[command.option_index]);
        if (quality == m_library.settings.preferred_quality) continue;
        m_library.settings.preferred_quality = quality;
        m_structure_dirty = true;
        // Stored in the shared document too, or the next projection takes it back.
        dispatch_shared(document, action::SetPreferredQuality{quality});
    }

    // 14. The playing video.
    follow_playback();

    // The liked list follows the records the Library holds; the kept records
    // follow the lists, and the page shown asks for the records it lacks.
    if (project_likes()) m_structure_dirty = true;
    const bool changed = m_records_due || m_structure_dirty;
    if (changed) m_records_due = true;
    // Without a document the lists are none of the user's: nothing is dropped.
    if (document != nullptr) keep_records(state.frame.now);
    request_page_records(changed);

    // Device sync's passes, the automatic ones too, send the library as it
    // is: a change is handed to the worker (it starts no pass).
    if (m_structure_dirty || m_snapshot_due) {
        m_snapshot_due = false;
        if (m_device_sync->has_worker()) (void)m_device_sync->publish_snapshot(device_sync_snapshot(m_library));
    }
}

void SarnApp::follow_playback() {
    if (m_library.route.kind != Route::Kind::Watch || m_loaded_video != m_library.route.text) return;
    const std::uint64_t position_ms = m_player->position_ms();
    const std::uint64_t duration_ms = m_player->duration_ms();
    m_library.position = static_cast<double>(position_ms) / 1000.0;
    m_library.playing = m_player->is_playing();

    bool changed = auto_skip();

    ActiveSegment next{false, m_library.position};
    const Video* video = m_library.find_video(m_library.route.text);
    if (m_library.settings.sponsorblock && video != nullptr) {
        for (const Segment& segment : video->sponsor) {
            if (category_mode(m_library.settings, segment.category) != SponsorMode::Show) continue;
            if (segment.start <= m_library.position && m_library.position < segment.end) {
                next = ActiveSegment{true, segment.end};
                break;
            }
        }
    }
    if (next.inside != m_active_segment.inside || (next.inside && next.end != m_active_segment.end)) changed = true;
    m_active_segment = next;

    // A duration of 0 is unknown (a live stream): never near its end.
    if (duration_ms > 0 && position_ms + kNearEndWindowMs + 1 > duration_ms) {
        if (autoplay_next()) changed = true;
    }
    if (changed) m_structure_dirty = true;
}

void SarnApp::sync_stream_target() {
    if (!m_live) return;
    if (m_library.route.kind == Route::Kind::Watch) {
        if (m_stream_target == m_library.route.text) return;
        m_stream_target = m_library.route.text;
        m_loaded_video.reset();
        m_player->pause();
        if (m_stream_failure && m_stream_failure->first == m_library.route.text) m_stream_failure.reset();
        request_when_live(FetchRequest::stream(m_library.route.text));
    } else if (m_stream_target) {
        m_stream_target.reset();
        m_loaded_video.reset();
        m_player->pause();
    }
}

bool SarnApp::auto_skip() {
    if (!m_library.settings.sponsorblock || m_library.route.kind != Route::Kind::Watch) return false;
    const Video* video = m_library.find_video(m_library.route.text);
    if (video == nullptr) return false;
    for (const Segment& segment : video->sponsor) {
        if (category_mode(m_library.settings, segment.category) != SponsorMode::Skip) continue;
        if (!(segment.start <= m_library.position && m_library.position < segment.end)) continue;
        m_library.position = segment.end;
        m_player->seek(seconds_to_ms(segment.end));
        m_library.push_recent_entry(fmt::format("Skipped {} ({}–{})", category_label(segment.category),
                                                timecode_from_secs(segment.start), timecode_from_secs(segment.end)));
        return true;
    }
    return false;
}

bool SarnApp::autoplay_next() {
    if (!m_library.settings.autoplay || m_library.route.kind != Route::Kind::Watch) return false;
    const std::string current = m_library.route.text;
    const Video* video = m_library.find_video(current);
    // An unknown length (a live stream's) or one of 0 gives no end to play past.
    if (video == nullptr || video->duration.value_or(0) == 0) return false;
    if (static_cast<double>(*video->duration) - kEndOfVideoMargin > m_library.position) return false;
    const auto next = m_library.up_next_videos(current);
    if (!next.empty() && next.front()->id != current) open_video(next.front()->id);
    return true;
}

void SarnApp::open_video(const std::string& video_id) {
    const std::uint64_t now = unix_now_ms();
    const auto entry = OwnerHistoryAction::set_entry(video_id, now, true,
                                                     fmt::format("{}:watch:{}:{}", owner(), video_id, now));
    if (dispatch_history_action(entry)) m_library.remember_watched(video_id);
    navigate(Route::watch(video_id));
    m_library.position = 0.0;
    m_library.playing = true;
    submit_request(FetchRequest::video_extras(video_id));
    if (const Video* video = m_library.find_video(video_id)) ensure_channel_details(video->channel_id);
    request_when_live(FetchRequest::video(video_id));
}

void SarnApp::ensure_channel_details(const std::string& channel_id) {
    if (channel_id.empty() || m_requested_channels.contains(channel_id)) return;
    if (const Channel* channel = m_library.find_channel(channel_id)) {
        if (!channel->avatar_url.empty() && channel->subscribers != 0) return;
    }
    m_requested_channels.insert(channel_id);
    request_when_live(FetchRequest::channel(channel_id));
}

// ---- between frames ----

bool SarnApp::take_structure_dirty() {
    const bool was_dirty = std::exchange(m_structure_dirty, false);
    const bool applied = apply_fetch_results();
    const bool tree = m_child && m_child->take_structure_dirty();
    // Whatever applying the results marked is rebuilt this frame too.
    const bool marked_since = std::exchange(m_structure_dirty, false);
    const bool changed = was_dirty || applied || tree || marked_since;
    // The next frame looks at the kept records and device sync's snapshot again.
    if (changed) {
        m_records_due = true;
        m_snapshot_due = true;
    }
    return changed;
}

bool SarnApp::needs_redraw() const {
    if (m_structure_dirty || images_pending() || !m_child) return true;
    return m_child->needs_redraw();
}

bool SarnApp::needs_idle_sync() const { return m_fetch_worker.has_value() || images_pending(); }

std::string_view paste_failure_text(const vorn_ui::FailedPaste& failed) {
    const bool primary = failed.selection == vorn_ui::Selection::Primary;
    switch (failed.reason) {
        case vorn_ui::PasteFailure::NoAnswer: return primary ? kPastePrimaryNoAnswerText : kPasteNoAnswerText;
        case vorn_ui::PasteFailure::Refused: return primary ? kPastePrimaryRefusedText : kPasteRefusedText;
        case vorn_ui::PasteFailure::Unreachable: break;
    }
    return kPasteUnreachableText;
}

std::optional<std::string_view> SarnApp::clipboard_notice() const {
    if (!m_clipboard_notice) return std::nullopt;
    return m_clipboard_notice->text;
}

void SarnApp::follow_share_copies(std::chrono::steady_clock::time_point now) {
    while (!m_share_copies.empty()) {
        const auto outcome = vorn_ui::text_selection::copy_outcome(m_share_copies.front().ticket);
        if (!outcome) return;  // the clipboard has not answered yet
        const ShareCopy copy = std::move(m_share_copies.front());
        m_share_copies.pop_front();
        std::string text = fmt::format(fmt::runtime(kLinkCopiedText), copy.link);
        if (!*outcome) {
            text = std::string(outcome->error() == vorn_ui::CopyFailure::Refused ? kLinkRefusedText
                                                                                 : kLinkUnreachableText);
        }
        m_library.push_recent_entry(text);
        // The watch page shows the notices; any other page says it at the top.
        if (m_library.route.kind != Route::Kind::Watch) {
            m_clipboard_notice = ClipboardNotice{"copy_notice", std::move(text), now + kPasteNoticeTime};
        }
        m_structure_dirty = true;
    }
}

std::optional<std::chrono::steady_clock::time_point> SarnApp::next_wake_deadline() const {
    auto deadline = Widget::next_wake_deadline();
    if (m_clipboard_notice && (!deadline || m_clipboard_notice->until < *deadline)) {
        deadline = m_clipboard_notice->until;
    }
    if (const auto& due = m_records_retry.due(); due && (!deadline || *due < *deadline)) deadline = due;
    if (m_history_store.held_by_other_instance() && (!deadline || m_next_history_takeover < *deadline)) {
        deadline = m_next_history_takeover;
    }
    // The handed-over history is looked for on the frames there are (and at
    // the end): the loop never wakes for it alone.
    if (const auto& due = m_history_retry.due(); due && (!deadline || *due < *deadline)) deadline = due;
    return deadline;
}

bool SarnApp::needs_animation_frame() const {
    if (m_live && m_library.route.kind == Route::Kind::Watch && m_stream_target == m_library.route.text &&
        m_loaded_video == m_library.route.text) {
        return true;
    }
    if (images_pending()) return true;
    return m_child && m_child->needs_animation_frame();
}

bool SarnApp::is_layout_dirty() const { return !m_child || m_child->is_layout_dirty(); }

}  // namespace sarn
