// The runtime's side of the root: operations it hands back after running an
// action, the control bindings of the watch page's play-pause and share,
// the device operations queued as invocations, the resource tree and the
// dispatch state.
#include <fmt/format.h>

#include "sarn/app/action_tree.h"
#include "sarn/app/sarn_app.h"
#include "vorn_ui/text_selection/clipboard.h"

namespace sarn {

namespace {

constexpr std::string_view kPlayPauseBinding = "sarn.watch.play-pause";
constexpr std::string_view kShareBinding = "sarn.watch.share";

}  // namespace

std::vector<std::string> SarnApp::operation_kinds() const { return {std::string(kOperationKind)}; }

// Handles only requests with a non-zero operation type. An empty decode result means the payload
// is not one this app reads, so it is handed back as not handled. A decode that is present but
// holds an error is reported as failed, with that error.
vorn_ui::OperationResult SarnApp::perform_operation(const vorn_ui::OperationRequest& request) {
    if (request.operation_type == 0) return vorn_ui::OperationResult::not_handled();
    const auto decoded = decode_operation(request.kind, request.payload);
    if (!decoded) return vorn_ui::OperationResult::not_handled();
    if (!*decoded) return vorn_ui::OperationResult::failed(decoded->error());
    const SarnOperation& operation = **decoded;
    // The decoded operation's effect class must equal the type the request declared. On a mismatch
    // the operation fails and nothing runs, so no operation is carried out under a contract other
    // than the one announced.
    if (static_cast<std::uint32_t>(operation_effect_class(operation)) != request.operation_type) {
        return vorn_ui::OperationResult::failed(std::string(kOperationContractMismatch));
    }

    // One timestamp serves both the history entry and its key, so the two always agree.
    const std::uint64_t now = unix_now_ms();
    std::visit(
        [&](const auto& op) {
            using O = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<O, operation::TogglePlayback>) {
                m_player->toggle_play();
                // The flag is read back from the player after the toggle rather than flipped, so
                // the library follows whatever state the player actually reached.
                m_library.playing = m_player->is_playing();
            } else if constexpr (std::is_same_v<O, operation::ToggleSidebar>) {
                // Sets 0 to hide or 1 to show, whichever is the opposite of what is visible now.
                // apply_layout sets 2 when the compact mode changes.
                m_sidebar_override = sidebar_visible() ? 0 : 1;
            } else if constexpr (std::is_same_v<O, operation::Share>) {
                // "Link copied" only once the clipboard holds the link: with
                // the desktop's clipboard that is known a moment later.
                std::string link = fmt::format("{}{}", kShareLinkOrigin, op.video_id);
                // The ticket pairs this copy with the clipboard's later answer. The pending copy
                // is checked at once rather than only on a later pass.
                const std::uint64_t ticket = vorn_ui::text_selection::clipboard_copy(link);
                m_share_copies.push_back(ShareCopy{ticket, std::move(link)});
                follow_share_copies(std::chrono::steady_clock::now());
            } else if constexpr (std::is_same_v<O, operation::Navigate>) {
                navigate(op.route);
                reset_sidebar_override();
            } else if constexpr (std::is_same_v<O, operation::OpenVideo>) {
                // Only an id the library still finds is opened. A missing one leaves a recent
                // entry and the route stays as it was.
                if (m_library.find_video(op.video_id) != nullptr) {
                    open_video(op.video_id);
                    reset_sidebar_override();
                } else {
                    m_library.push_recent_entry("That video is no longer available");
                }
            } else if constexpr (std::is_same_v<O, operation::OpenChannel>) {
                if (m_library.find_channel(op.channel_id) != nullptr) {
                    navigate(Route::channel(op.channel_id));
                    reset_sidebar_override();
                    request_when_live(FetchRequest::channel(op.channel_id));
                } else {
                    m_library.push_recent_entry("That creator is no longer available");
                }
            } else if constexpr (std::is_same_v<O, operation::OpenPlaylist>) {
                if (m_library.find_playlist(op.playlist_id) != nullptr) {
                    navigate(Route::playlist(op.playlist_id));
                    reset_sidebar_override();
                    request_when_live(FetchRequest::playlist(op.playlist_id));
                } else {
                    m_library.push_recent_entry("That playlist is no longer available");
                }
            } else if constexpr (std::is_same_v<O, operation::Download>) {
                m_library.push_recent_entry(
                    fmt::format("Downloads are unavailable for {}: no storage capability", op.video_id));
            } else if constexpr (std::is_same_v<O, operation::PairDevice>) {
                // Said beside the pairing field; an invite the worker did not
                // take goes back into it.
                std::string invite = op.invite;
                // An empty invite is never sent. Both an empty invite and a send the worker
                // refuses get the busy text, and the invite is put back in the field.
                if (invite.empty() || !m_device_sync->send(sync_command::Pair{invite})) {
                    m_device_sync->refuse_device_act(std::string(kPairingBusyText));
                    m_device_sync->return_pairing_invite(invite);
                }
                // The local copy is wiped whether or not it was sent.
                wipe_text(invite);
            } else if constexpr (std::is_same_v<O, operation::SyncDevices>) {
                if (!m_device_sync->send(device_sync_snapshot(m_library))) {
                    m_device_sync->refuse_device_act("Device sync is busy or unavailable");
                }
            } else if constexpr (std::is_same_v<O, operation::ApproveDevice>) {
                if (!m_device_sync->send(sync_command::Approve{op.peer_id})) {
                    m_device_sync->refuse_device_act("Could not queue device approval");
                }
            } else if constexpr (std::is_same_v<O, operation::RevokeDevice>) {
                if (!m_device_sync->send(sync_command::Revoke{op.peer_id})) {
                    m_device_sync->refuse_device_act("Could not queue device revocation");
                }
            } else if constexpr (std::is_same_v<O, operation::RecordHistory>) {
                // The key joins owner, action word, id and time, for example
                // "{owner}:watch:abc:1000". The watched list is updated only when the dispatch
                // reports success.
                if (dispatch_history_action(OwnerHistoryAction::set_entry(
                        op.video_id, now, true, fmt::format("{}:watch:{}:{}", owner(), op.video_id, now)))) {
                    m_library.remember_watched(op.video_id);
                }
            } else if constexpr (std::is_same_v<O, operation::RemoveHistory>) {
                if (dispatch_history_action(OwnerHistoryAction::set_entry(
                        op.video_id, now, false, fmt::format("{}:remove:{}:{}", owner(), op.video_id, now)))) {
                    // Removes every occurrence of the id from the shown history, and only after
                    // the dispatch succeeded.
                    std::erase(m_library.history, op.video_id);
                }
            } else if constexpr (std::is_same_v<O, operation::ClearHistory>) {
                (void)clear_history();
            }
        },
        operation);
    // Every operation that reaches this point marks the structure dirty, including ClearHistory,
    // whose result is ignored.
    m_structure_dirty = true;
    return vorn_ui::OperationResult::handled();
}

// Rebuilds the watch page's play-pause and share emitters only when the watched id changes. Any
// other route drops them.
void SarnApp::current_video_resource() {
    if (m_library.route.kind != Route::Kind::Watch) {
        m_bound_video.reset();
        m_play_pause_emitter.reset();
        m_share_emitter.reset();
        return;
    }
    const std::string& id = m_library.route.text;
    if (m_bound_video == id) return;
    const auto tree = action_resources_tree(m_library);
    // The emitters are reset before the lookup. A video without the "sarn.current:" resource, or
    // without one of its actions, is left with no emitter for it.
    m_play_pause_emitter.reset();
    m_share_emitter.reset();
    if (const auto* current = find_resource(tree, "sarn.current:" + id)) {
        if (auto binding = vorn_actions::resource::ActionBinding::unit_for(*current, "play-pause")) {
            m_play_pause_emitter.emplace(std::move(*binding));
        }
        if (auto binding = vorn_actions::resource::ActionBinding::unit_for(*current, "share")) {
            m_share_emitter.emplace(std::move(*binding));
        }
    }
    // Recorded even when no resource was found, so the lookup is not repeated until the id
    // changes.
    m_bound_video = id;
}

// Two kinds of error come back: nullopt for a refusal with nothing to say, or text to show the
// user. The target is the whole device resource, or its child with id "sarn.device:"+peer.
std::expected<void, std::optional<std::string>> SarnApp::dispatch_device_operation(
    std::string_view name, const std::optional<std::string>& peer_id) {
    const auto resource = device_sync_resource(*m_device_sync);
    const vorn_actions::resource::Resource* target = &resource;
    if (peer_id) {
        target = nullptr;
        const std::string address = "sarn.device:" + *peer_id;
        for (const auto& child : resource.children) {
            // Every child is visited, so if ids repeat the last match wins.
            if (child.id == address) target = &child;
        }
        if (target == nullptr) return std::unexpected(std::nullopt);
    }
    const vorn_actions::resource::ActionSpec* spec = target->find_action(name);
    // An action that is absent, or that reports an unavailability, is refused without queuing
    // anything.
    if (spec == nullptr || spec->unavailability()) return std::unexpected(std::nullopt);
    auto queue = [&](const std::optional<vorn_actions::resource::ActionBinding>& binding) {
        if (!binding) return false;
        auto invocation = binding->invocation();
        if (!invocation) return false;
        m_invocations.push_back(std::move(*invocation));
        return true;
    };
    // Each action except "pair" queues a plain unit invocation. "pair" carries the invite as JSON.
    if (name != "pair") {
        if (!queue(vorn_actions::resource::ActionBinding::unit_for(*target, name))) return std::unexpected(std::nullopt);
        return {};
    }
    // The invite leaves the field only once it decodes: a mistyped one stays
    // there to be mended.
    auto invite = m_device_sync->take_valid_pairing_invite();
    // Said in the user's words: what is wrong with it, what to paste instead.
    if (!invite) return std::unexpected(invite_refusal_text(invite.error()));
    // An invite that decoded but is empty still gets the Empty refusal.
    if (invite->empty()) {
        return std::unexpected(invite_refusal_text(
            InviteRefusal{DeviceSyncError::pairing("pairing invite is empty or too large"), InviteFault::Empty, {}}));
    }
    const bool queued =
        queue(vorn_actions::resource::ActionBinding::static_json(*target, "pair", nlohmann::json{{"invite", *invite}}));
    // Not queued, it goes back into the field; the copy here is wiped either way.
    if (!queued) {
        m_device_sync->return_pairing_invite(*invite);
        return std::unexpected(std::nullopt);
    }
    wipe_text(*invite);
    return {};
}

// Hands out one invocation per call, in a fixed priority. Queued device invocations come first,
// oldest first. Then the play-pause emitter, then share, then the child tree.
std::optional<vorn_ui::ControlInvocation> SarnApp::take_control_invocation() {
    if (!m_invocations.empty()) {
        auto next = std::move(m_invocations.front());
        m_invocations.pop_front();
        return next;
    }
    if (m_play_pause_emitter) {
        if (auto next = m_play_pause_emitter->take()) return next;
    }
    if (m_share_emitter) {
        if (auto next = m_share_emitter->take()) return next;
    }
    if (m_child) return m_child->take_control_invocation();
    return std::nullopt;
}

std::vector<vorn_ui::ControlBindingMetadata> SarnApp::control_action_bindings() const {
    std::vector<vorn_ui::ControlBindingMetadata> out;
    // The app's own bindings come first, under its fixed names, followed by the child's.
    if (m_play_pause_emitter) out.push_back({std::string(kPlayPauseBinding), m_play_pause_emitter->address()});
    if (m_share_emitter) out.push_back({std::string(kShareBinding), m_share_emitter->address()});
    if (m_child) {
        auto tree = m_child->control_action_bindings();
        out.insert(out.end(), std::make_move_iterator(tree.begin()), std::make_move_iterator(tree.end()));
    }
    return out;
}

// The same availability is passed to both emitters and to the child.
void SarnApp::refresh_control_action_availability(const vorn_ui::AvailableActions& available) {
    if (m_play_pause_emitter) m_play_pause_emitter->refresh_availability(available);
    if (m_share_emitter) m_share_emitter->refresh_availability(available);
    if (m_child) m_child->refresh_control_action_availability(available);
}

// The library's action tree with the device sync resource appended. current_video_resource
// searches the tree without that resource.
vorn_ui::widget::ActionResources SarnApp::action_resources() const {
    auto resources = action_resources_tree(m_library);
    resources.push_back(device_sync_resource(*m_device_sync));
    return resources;
}

// Returns nullopt when no heads are pending. Otherwise each head hash contributes its first 32
// bytes, and an empty set of heads gives a state with no heads.
std::optional<vorn_ui::widget::DispatchState> SarnApp::take_dispatch_state() {
    auto heads = m_shared_dispatch.take_pending_heads();
    if (!heads) return std::nullopt;
    vorn_ui::widget::DispatchState state;
    for (const auto& hash : *heads) {
        std::array<std::uint8_t, 32> bytes{};
        std::copy_n(hash.bytes.begin(), bytes.size(), bytes.begin());
        state.heads.push_back(bytes);
    }
    return state;
}

}  // namespace sarn
