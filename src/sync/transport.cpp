/*
 * Keeps a table of peer routes in the transport config and the names peers announced while
 * pairing. pair reads an invite, connects, and records the peer under the key its session reports.
 * pull and push_subscriptions each open a new session to a peer already in the table. pull sends
 * this device's state exchange, then reads replies until a deadline, collecting subscriptions and
 * history. register_peer and forget_peer edit the table directly.
 */
#include "sarn/sync/transport.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "sarn/sync/invite.h"
#include "sarn/sync/packages.h"

namespace sarn {

// A clock set before the epoch gives 0 instead of wrapping when cast to unsigned.
std::uint64_t unix_now_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::expected<std::string, DeviceSyncError> GrayjaySyncTransport::pair(std::string_view invite) {
    auto info = parse_pairing_invite(invite);
    if (!info) return std::unexpected(info.error());
    PeerDescriptor descriptor{info->public_key, info->addresses, info->port};
    std::optional<std::string_view> code;
    // An empty pairing code counts as none, so connect_peer sees the same nullopt for an absent
    // code and an empty one.
    if (info->pairing_code && !info->pairing_code->empty()) code = *info->pairing_code;
    auto session = connect_peer(m_config, descriptor, code);
    if (!session) return std::unexpected(session.error());
    // The route is stored under the key the session reports, not the one in the invite, and the
    // descriptor's key is overwritten to match.
    std::string peer_id = session->peer_public_key();
    descriptor.public_key = peer_id;
    m_config.peers[peer_id] = std::move(descriptor);
    m_announced[peer_id] = session->peer_name();
    return peer_id;
}

std::expected<SyncSession, DeviceSyncError> GrayjaySyncTransport::connect_known(std::string_view peer_id) {
    // Only peers already in the table can be reached; any other id is a pairing error, and nothing
    // is connected.
    auto it = m_config.peers.find(std::string(peer_id));
    if (it == m_config.peers.end()) {
        return std::unexpected(DeviceSyncError::pairing("unknown peer " + std::string(peer_id)));
    }
    return connect_peer(m_config, it->second, std::nullopt);
}

std::expected<PullResult, DeviceSyncError> GrayjaySyncTransport::pull(std::string_view peer_id) {
    auto session = connect_known(peer_id);
    if (!session) return std::unexpected(session.error());
    // The exchange carries this device's own public key.
    auto exchange = encode_state_exchange(m_config.keypair.public_key());
    if (!exchange) return std::unexpected(exchange.error());
    const SyncByteView bytes(reinterpret_cast<const std::uint8_t*>(exchange->data()), exchange->size());
    if (auto sent = session->send_data(DataSubopcode::SyncStateExchange, bytes); !sent) {
        return std::unexpected(sent.error());
    }

    PullResult result;
    bool have_subscriptions = false;
    // A subscriptions package arrived, readable or not: the peer answered.
    bool answered = false;
    // Why the last subscriptions package did not read at all.
    std::optional<std::string> unreadable_package;
    LeftOut left_out;
    // Why the loop ended; none when the reply wait ran out.
    std::optional<DeviceSyncError> ended_by;
    // One deadline covers the whole reply window, whatever number of messages arrive.
    const auto deadline = SyncClock::now() + m_config.timing.reply_wait;
    for (;;) {
        if (SyncClock::now() >= deadline) break;
        // Every read waits at most what is left of the deadline, so a peer that
        // only pings cannot hold the pull open.
        auto message = session->receive_message(deadline);
        if (!message) {
            // A read that stopped because the deadline passed leaves ended_by empty, which the
            // checks after the loop read as a timeout.
            if (!session->deadline_expired()) ended_by = std::move(message.error());
            break;
        }
        if (auto* data = std::get_if<sync_message::Data>(&*message)) {
            if (data->subopcode == static_cast<std::uint8_t>(DataSubopcode::SyncSubscriptions)) {
                answered = true;
                auto package =
                    decode_subscriptions_package(data->payload, static_cast<std::int64_t>(unix_now_seconds()));
                // Each readable package replaces the earlier one. For example, 10 readable URLs
                // and 2 unreadable ones record 12 sent with 2 left out. Removals sent count only
                // the readable removals.
                if (package) {
                    left_out.subscriptions = package->unreadable_subscriptions;
                    left_out.subscriptions_sent = package->urls.size() + package->unreadable_subscriptions;
                    left_out.removals = package->unreadable_removals;
                    left_out.removals_sent = package->removals.size();
                    result.subscription_urls = std::move(package->urls);
                    result.subscription_removals = std::move(package->removals);
                    result.channels = std::move(package->channels);
                    have_subscriptions = true;
                    unreadable_package.reset();
                } else if (!have_subscriptions) {
                    // A readable package before it stands.
                    unreadable_package = std::move(package.error());
                }
            } else if (data->subopcode == static_cast<std::uint8_t>(DataSubopcode::SyncHistory)) {
                // Each history message replaces the history taken before it. If one does not
                // decode, the history empties, 0 is recorded as sent, and the error text is kept.
                std::size_t unreadable = 0;
                auto history = decode_history_entries(data->payload, &unreadable);
                result.history_urls.clear();
                result.history = history ? std::move(*history) : std::vector<PulledHistoryEntry>{};
                for (const PulledHistoryEntry& entry : result.history) result.history_urls.push_back(entry.url);
                left_out.history = unreadable;
                left_out.history_sent = history ? result.history.size() + unreadable : 0;
                left_out.history_list = history ? std::nullopt : std::optional<std::string>(history.error());
            }
        }
        // Once subscriptions have arrived, reading goes on for history, but a message handled
        // within the last 500 ms ends the pull rather than waiting out the rest of the window.
        if (answered && SyncClock::now() + std::chrono::milliseconds(500) >= deadline) break;
    }
    // Once the subscriptions are in, a read failure or the deadline is the
    // normal end of the pull. Before that, nothing tells a slow or broken peer
    // from an empty one: the device failed, though what arrived is kept.
    if (!have_subscriptions) {
        // An unreadable package is reported first, then a plain timeout, then a transport failure
        // worded as a missing answer. Errors of any other kind pass through unchanged.
        if (unreadable_package) {
            result.incomplete = DeviceSyncError::transport(
                fmt::format("the peer's subscription list could not be read: {}", *unreadable_package));
        } else if (!ended_by) {
            result.incomplete = DeviceSyncError::transport("timed out waiting for the peer's subscriptions");
        } else if (ended_by->kind == DeviceSyncErrorKind::Transport) {
            result.incomplete =
                DeviceSyncError::transport(fmt::format("the peer's subscriptions did not arrive: {}", ended_by->text));
        } else {
            result.incomplete = std::move(ended_by);
        }
    }
    // The note is built from the counts of the last packages read, whether or not the pull
    // completed.
    result.left_out = left_out_note(left_out);
    return result;
}

std::expected<void, DeviceSyncError> GrayjaySyncTransport::push_subscriptions(std::string_view peer_id,
                                                                              const sync_command::SyncNow& command) {
    auto it = m_config.peers.find(std::string(peer_id));
    if (it == m_config.peers.end()) {
        return std::unexpected(DeviceSyncError::pairing("unknown peer " + std::string(peer_id)));
    }
    // The package is encoded before connecting, so an encoding failure opens no session.
    auto package = encode_subscriptions_package(command.channels, command.removals,
                                                static_cast<std::int64_t>(unix_now_seconds()));
    if (!package) return std::unexpected(package.error());
    auto session = connect_peer(m_config, it->second, std::nullopt);
    if (!session) return std::unexpected(session.error());
    const SyncByteView bytes(reinterpret_cast<const std::uint8_t*>(package->data()), package->size());
    if (auto sent = session->send_data(DataSubopcode::SyncSubscriptions, bytes); !sent) return sent;
    // After sending, the session is closed within the io timing, capped at 2 seconds.
    session->finish(std::min(m_config.timing.io, std::chrono::milliseconds(2000)));
    return {};
}

std::expected<void, DeviceSyncError> GrayjaySyncTransport::register_peer(std::string_view peer_id,
                                                                         const PeerDescriptor& descriptor) {
    // A descriptor that fails validation leaves any route already stored for this id as it was.
    if (auto valid = validate_peer_descriptor(descriptor); !valid) return std::unexpected(valid.error());
    m_config.peers[std::string(peer_id)] = descriptor;
    return {};
}

void GrayjaySyncTransport::forget_peer(std::string_view peer_id) {
    m_config.peers.erase(std::string(peer_id));
    // Forgetting a peer drops both its route and the name it announced.
    m_announced.erase(std::string(peer_id));
}

std::optional<std::string> GrayjaySyncTransport::announced_name(std::string_view peer_id) const {
    auto it = m_announced.find(std::string(peer_id));
    // An empty announced name is returned as none.
    if (it == m_announced.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

std::optional<PeerDescriptor> GrayjaySyncTransport::peer_route(std::string_view peer_id) const {
    auto it = m_config.peers.find(std::string(peer_id));
    if (it == m_config.peers.end()) return std::nullopt;
    return it->second;
}

}  // namespace sarn
