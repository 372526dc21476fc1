// The subscriptions and removals of one pulled message against the Library,
// by the times the user acted on either side (see pulled_subscriptions.h).
#include "sarn/app/pulled_subscriptions.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "sarn/app/sarn_app.h"
#include "sarn/model/channel_keys.h"
#include "sarn/model/platform_url.h"
#include "sarn/sync/packages.h"
#include "sarn/sync/transport.h"

namespace sarn {

namespace {

// Channel key → the latest time of an act on it.
using LatestTimes = std::unordered_map<std::string, std::int64_t>;

// Keeps the larger time per key. For example, with {a: 5}, `take_latest(a, 3)` leaves 5 and
// `take_latest(a, 9)` gives 9.
void take_latest(LatestTimes& times, std::string key, std::int64_t at) {
    auto [it, added] = times.emplace(std::move(key), at);
    if (!added) it->second = std::max(it->second, at);
}

// Returns the greatest time among the keys present, or nullopt when none is held. The first hit
// seeds the maximum with itself.
std::optional<std::int64_t> latest_of(const LatestTimes& times, const std::vector<std::string>& keys) {
    std::optional<std::int64_t> latest;
    for (const std::string& key : keys) {
        if (auto it = times.find(key); it != times.end()) latest = std::max(latest.value_or(it->second), it->second);
    }
    return latest;
}

bool holds_any(const LatestTimes& times, const std::vector<std::string>& keys) {
    return std::any_of(keys.begin(), keys.end(), [&](const std::string& key) { return times.contains(key); });
}

// Built once per pulled message; `plan()` moves its result out, so it runs once. It holds
// references and pointers into the Library and the PullResult, which must stay unchanged while it
// lives.
class Planner {
public:
    Planner(const Library& library, const PullResult& pulled) : m_library(library), m_pulled(pulled), m_keys(library) {
        // Keyed by views of each channel's url inside `pulled.channels`.
        for (const PulledChannel& channel : pulled.channels) m_described.emplace(channel.url, &channel);
        // The keys the message names, each pulled channel under every
        // spelling it came with; only the library's entries of these count.
        std::unordered_set<std::string> named;
        m_subscriptions.reserve(pulled.subscription_urls.size());
        // Every url gets an entry, even one that does not normalize, so entry i stays the
        // message's i-th subscription. The device's subscribe time is its description's
        // `created_at`, or 0 without one.
        for (const std::string& url : pulled.subscription_urls) {
            Pulled entry;
            if (auto normalized = normalize_watch_url(url)) {
                entry.described = description(url);
                entry.keys = spelled_keys(*normalized, entry.described);
                entry.normalized = std::move(*normalized);
                const std::int64_t created = entry.described != nullptr ? entry.described->created_at : 0;
                for (const std::string& key : entry.keys) {
                    take_latest(m_pulled_followed, key, created);
                    named.insert(key);
                }
            }
            m_subscriptions.push_back(std::move(entry));
        }
        // Only the first `kPulledSubscriptionsPerMessage` removals are read. Key i belongs to
        // removal i and is empty when the url neither normalizes nor is a channel id.
        const std::size_t removals = std::min(pulled.subscription_removals.size(), kPulledSubscriptionsPerMessage);
        for (std::size_t i = 0; i < removals; ++i) {
            const std::string& url = pulled.subscription_removals[i].url;
            const auto normalized = normalize_watch_url(url);
            std::string key = normalized || is_channel_id(url) ? m_keys.channel_key(normalized ? *normalized : url)
                                                               : std::string();
            if (!key.empty()) named.insert(key);
            m_removal_keys.push_back(std::move(key));
        }
        // Only Library entries whose key the message names are gathered, with pointers to the
        // entries themselves.
        for (const std::string& entry : library.subscriptions) {
            std::string key = m_keys.channel_key(entry);
            if (!named.contains(key)) continue;
            take_latest(m_followed, key, time_of(entry));
            m_entries[std::move(key)].push_back(&entry);
        }
        for (const std::string& entry : library.subscription_removals) {
            std::string key = m_keys.channel_key(entry);
            if (named.contains(key)) take_latest(m_removed, std::move(key), time_of(entry));
        }
    }

    // Removals go first. A channel removed by this message leaves `m_followed` and gains its
    // removal time in `m_removed` before the additions are checked.
    PulledSubscriptionPlan plan() {
        apply_removals();
        add_subscriptions();
        return std::move(m_plan);
    }

private:
    // One pulled subscription, read once.
    struct Pulled {
        std::string normalized;  // empty: not an address under the platform's origins
        const PulledChannel* described = nullptr;
        std::vector<std::string> keys;
    };

    // Measured against the `now` read once when the planner is built.
    std::int64_t time_of(const std::string& entry) const { return known_act_time(m_library, entry, m_now_s); }

    const PulledChannel* description(const std::string& url) const {
        auto it = m_described.find(url);
        return it == m_described.end() ? nullptr : it->second;
    }

    // The channel keys of every spelling the device gave of one channel: its
    // address, its id, its other addresses.
    std::vector<std::string> spelled_keys(const std::string& normalized, const PulledChannel* described) const {
        std::vector<std::string> keys{m_keys.channel_key(normalized)};
        auto add = [&](std::string key) {
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
        };
        if (described != nullptr) {
            if (is_channel_id(described->id)) add(described->id);
            for (const std::string& alternative : described->alternatives) {
                if (auto spelled = normalize_watch_url(alternative)) add(m_keys.channel_key(*spelled));
            }
        }
        return keys;
    }

    // Removal at 100, device re-subscribed at 120: skipped. Removal at 100, followed here at 80:
    // every Library entry under the key is unsubscribed at 100. Followed here at 100 or later: the
    // removal loses, since ties go to the subscription.
    void apply_removals() {
        for (std::size_t i = 0; i < m_removal_keys.size(); ++i) {
            const std::string& key = m_removal_keys[i];
            const std::int64_t removed_at = m_pulled.subscription_removals[i].removed_at;
            if (key.empty()) continue;
            // Subscribed again on the device since: its own removal lost.
            if (auto again = m_pulled_followed.find(key); again != m_pulled_followed.end() && again->second >= removed_at) {
                continue;
            }
            auto followed = m_followed.find(key);
            if (followed == m_followed.end() || removed_at <= followed->second) continue;
            for (const std::string* entry : m_entries[key]) {
                m_plan.actions.push_back({action::SetSubscription{*entry, false}, removed_at});
            }
            m_followed.erase(followed);
            take_latest(m_removed, key, removed_at);
        }
    }

    // A pulled channel counts as followed when any of its keys is followed here or was imported by
    // an earlier entry of this message, so a second spelling of it adds nothing.
    void add_subscriptions() {
        LatestTimes imported;  // keys subscribed by this message
        const std::size_t count = std::min(m_subscriptions.size(), kPulledSubscriptionsPerMessage);
        for (std::size_t i = 0; i < count; ++i) {
            const Pulled& pulled = m_subscriptions[i];
            if (pulled.normalized.empty() || pulled.normalized.size() > kLongestPulledSubscription) continue;
            const bool followed = holds_any(m_followed, pulled.keys) || holds_any(imported, pulled.keys);
            const std::int64_t created = pulled.described != nullptr ? pulled.described->created_at : 0;
            if (!followed) {
                // Removed here, and not subscribed there since: it stays removed.
                if (auto removed = latest_of(m_removed, pulled.keys); removed && created <= *removed) continue;
            }
            // Descriptions are kept even for channels already followed.
            if (pulled.described != nullptr) m_plan.described.emplace_back(pulled.normalized, pulled.described);
            if (followed) continue;
            // Later spellings of this channel now see it as followed.
            for (const std::string& key : pulled.keys) imported.emplace(key, created);
            m_plan.actions.push_back({action::SetSubscription{pulled.normalized, true}, created});
        }
    }

    const Library& m_library;
    const PullResult& m_pulled;
    const std::int64_t m_now_s = static_cast<std::int64_t>(unix_now_seconds());
    const ChannelKeys m_keys;
    std::vector<Pulled> m_subscriptions;
    std::vector<std::string> m_removal_keys;  // of the removals that count; empty when none
    LatestTimes m_followed;                   // subscribed here
    LatestTimes m_removed;                    // removed here
    LatestTimes m_pulled_followed;            // subscribed on the device
    std::unordered_map<std::string, std::vector<const std::string*>> m_entries;  // the Library's keys of a channel
    std::unordered_map<std::string_view, const PulledChannel*> m_described;
    PulledSubscriptionPlan m_plan;
};

}  // namespace

PulledSubscriptionPlan plan_pulled_subscriptions(const Library& library, const PullResult& pulled) {
    return Planner(library, pulled).plan();
}

// Unknown, negative, or further ahead than now plus the peer clock allowance all read as 0. The
// last case applies to any time greater than `now_s + kPeerClockAllowanceSeconds`.
std::int64_t known_act_time(const Library& library, std::string_view key, std::int64_t now_s) {
    const auto it = library.subscription_times.find(key);
    if (it == library.subscription_times.end()) return 0;
    const std::int64_t at = it->second;
    return at < 0 || at > now_s + kPeerClockAllowanceSeconds ? 0 : at;
}

}  // namespace sarn
