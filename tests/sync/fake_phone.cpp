/*
 * Plays a phone in device sync on top of a FakePeer that runs serve for every connection on its
 * own thread, while the test thread reads and changes the same subscriptions, removals and pushed
 * packages; m_mutex guards all of them. serve waits for the client's authorization, announces the
 * name, then answers each state exchange with subscriptions_package and history_package and folds
 * each pushed subscriptions package in through take_push. hold_answers, await_held_exchange and
 * release_answers share m_hold, m_held and one condition variable, so a test can stop an exchange
 * midway and act before it is answered.
 */
#include "fake_phone.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "sarn/sync/base64.h"

namespace sarn::testing {

namespace {

// Copies the payload bytes into a string for JSON parsing.
std::string text_of(SyncByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

// m_peer starts its thread here, after every member it reads is built, because it is declared
// last.
FakeGrayjayPhone::FakeGrayjayPhone(std::string announced_name, std::vector<PhoneChannel> subscriptions,
                                   std::vector<PhoneWatch> history)
    : m_name(std::move(announced_name)),
      m_subscriptions(std::move(subscriptions)),
      m_history(std::move(history)),
      m_peer([this](SyncSession& session) { serve(session); }, FakePeer::EveryConnection{}) {}

std::string FakeGrayjayPhone::invite(const std::string& code) const {
    const std::string json = R"({"publicKey":")" + m_peer.public_key() + R"(","addresses":["127.0.0.1"],"port":)" +
                             std::to_string(m_peer.port()) + R"(,"pairingCode":")" + code + R"("})";
    std::string b64 = encode_base64(SyncBytes(json.begin(), json.end()));
    for (char& c : b64) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    while (b64.back() == '=') b64.pop_back();
    return "grayjay://sync/" + b64;
}

std::vector<PhoneChannel> FakeGrayjayPhone::subscriptions() const {
    std::lock_guard lock(m_mutex);
    return m_subscriptions;
}

// Drops every stored channel at that exact url; the removal time overwrites any held one, unlike a
// pushed removal, which keeps the later.
void FakeGrayjayPhone::unsubscribe(const std::string& url, std::int64_t at_s) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_subscriptions, [&](const PhoneChannel& c) { return c.url == url; });
    m_removals[url] = at_s;
}

// A channel at the same url is replaced rather than duplicated; the removal held for it is left in
// place.
void FakeGrayjayPhone::subscribe(PhoneChannel channel) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_subscriptions, [&](const PhoneChannel& c) { return c.url == channel.url; });
    m_subscriptions.push_back(std::move(channel));
}

std::map<std::string, std::int64_t> FakeGrayjayPhone::removals() const {
    std::lock_guard lock(m_mutex);
    return m_removals;
}

std::vector<std::string> FakeGrayjayPhone::pushed_packages() const {
    std::lock_guard lock(m_mutex);
    return m_pushed;
}

std::size_t FakeGrayjayPhone::pushes() const {
    std::lock_guard lock(m_mutex);
    return m_pushed.size();
}

// Releasing first lets a serve blocked in a held exchange go on; m_peer, declared last, is
// destroyed first and joins its thread before the mutex and data it uses are gone.
FakeGrayjayPhone::~FakeGrayjayPhone() { release_answers(); }

void FakeGrayjayPhone::answer_subscriptions_with(std::string package) {
    std::lock_guard lock(m_mutex);
    m_subscriptions_answer = std::move(package);
}

void FakeGrayjayPhone::answer_history_with(std::string package) {
    std::lock_guard lock(m_mutex);
    m_history_answer = std::move(package);
}

void FakeGrayjayPhone::hold_answers() {
    std::lock_guard lock(m_mutex);
    m_hold = true;
}

bool FakeGrayjayPhone::await_held_exchange(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // True as soon as serve marks an exchange held, false if the timeout passes first;
    // hold_answers must come before, or m_held never becomes true.
    return m_answers_changed.wait_for(lock, timeout, [this] { return m_held; });
}

// notify_all wakes both a waiting serve and any await_held_exchange.
void FakeGrayjayPhone::release_answers() {
    std::lock_guard lock(m_mutex);
    m_hold = false;
    m_answers_changed.notify_all();
}

void FakeGrayjayPhone::serve(SyncSession& session) {
    if (!await_client_authorized(session)) return;
    send_notify(session, NotifySubopcode::Authorized, m_name);
    // Until the desktop closes the connection: a state exchange is answered
    // with our subscriptions and history, a subscriptions package is taken.
    while (auto data = await_data(session)) {
        if (data->subopcode == static_cast<std::uint8_t>(DataSubopcode::SyncStateExchange)) {
            {
                std::unique_lock lock(m_mutex);
                // m_held copies m_hold so await_held_exchange sees an exchange only while holding;
                // without a hold the wait below returns at once. The packages are built after the
                // release, so changes made while held appear in the answer.
                m_held = m_hold;
                m_answers_changed.notify_all();
                m_answers_changed.wait(lock, [this] { return !m_hold; });
                m_held = false;
            }
            const std::string subscriptions = subscriptions_package();
            const std::string history = history_package();
            (void)session.send_data(DataSubopcode::SyncSubscriptions,
                                    SyncByteView(reinterpret_cast<const std::uint8_t*>(subscriptions.data()),
                                                 subscriptions.size()));
            (void)session.send_data(DataSubopcode::SyncHistory,
                                    SyncByteView(reinterpret_cast<const std::uint8_t*>(history.data()), history.size()));
        } else if (data->subopcode == static_cast<std::uint8_t>(DataSubopcode::SyncSubscriptions)) {
            // Any other subopcode is ignored.
            take_push(text_of(data->payload));
        }
    }
}

// An override from answer_subscriptions_with is returned verbatim. Otherwise each channel becomes
// a fixed-shape entry with its creationTime, and the removals map goes alongside, url to seconds.
std::string FakeGrayjayPhone::subscriptions_package() const {
    std::lock_guard lock(m_mutex);
    if (m_subscriptions_answer) return *m_subscriptions_answer;
    nlohmann::json out;
    out["subscriptions"] = nlohmann::json::array();
    for (const PhoneChannel& c : m_subscriptions) {
        nlohmann::json channel = {{"id", {{"platform", "YouTube"}, {"value", c.id}, {"pluginId", nullptr}}},
                                  {"name", c.name},
                                  {"thumbnail", c.thumbnail ? nlohmann::json(*c.thumbnail) : nlohmann::json()},
                                  {"banner", nullptr},
                                  {"subscribers", 0},
                                  {"description", nullptr},
                                  {"url", c.url},
                                  {"links", nlohmann::json::object()},
                                  {"urlAlternatives", c.alternatives}};
        out["subscriptions"].push_back({{"channel", channel}, {"creationTime", c.created_s}});
    }
    out["subscriptionRemovals"] = nlohmann::json::object();
    for (const auto& [url, at] : m_removals) out["subscriptionRemovals"][url] = at;
    return out.dump();
}

// m_history is const after construction, so only the override check needs the lock.
std::string FakeGrayjayPhone::history_package() const {
    {
        std::lock_guard lock(m_mutex);
        if (m_history_answer) return *m_history_answer;
    }
    nlohmann::json out = nlohmann::json::array();
    for (const PhoneWatch& w : m_history) {
        nlohmann::json video = {
            {"id", {{"platform", "YouTube"}, {"value", w.url}}},
            {"name", w.title},
            {"thumbnails", {{"sources", {{{"url", w.thumbnail}, {"quality", 0}}}}}},
            {"author", {{"id", {{"platform", "YouTube"}, {"value", w.channel_id}}}, {"name", w.channel_name}}},
            {"url", w.url},
            {"duration", 600},
        };
        out.push_back({{"video", video}, {"position", 0}, {"date", w.watched_at_s}});
    }
    return out.dump();
}

void FakeGrayjayPhone::take_push(const std::string& json) {
    // Parsing with exceptions off yields a discarded value for malformed text; it is still
    // recorded in m_pushed but is not an object, so nothing else changes.
    const auto package = nlohmann::json::parse(json, nullptr, false);
    std::lock_guard lock(m_mutex);
    m_pushed.push_back(json);
    if (!package.is_object()) return;
    // Removals apply before the subscriptions of the same package, and non-integer times are
    // skipped. Example: a stored channel created at 100 is dropped by a removal at 150 but kept by
    // one at 100, since the removal must be strictly later.
    if (auto removals = package.find("subscriptionRemovals"); removals != package.end() && removals->is_object()) {
        for (auto it = removals->begin(); it != removals->end(); ++it) {
            if (!it.value().is_number_integer()) continue;
            const std::int64_t at = it.value().get<std::int64_t>();
            // emplace leaves an existing entry alone, so the later of the two times is written
            // into it.
            auto [held, added] = m_removals.emplace(it.key(), at);
            if (!added) held->second = std::max(held->second, at);
            std::erase_if(m_subscriptions, [&](const PhoneChannel& c) { return c.url == it.key() && at > c.created_s; });
        }
    }
    // Checks the live list, so a channel added earlier in this loop counts as stored and a package
    // naming one url twice adds it once.
    auto stored = [&](const std::string& url) {
        return std::any_of(m_subscriptions.begin(), m_subscriptions.end(),
                           [&](const PhoneChannel& c) { return c.url == url; });
    };
    auto subscriptions = package.find("subscriptions");
    if (subscriptions == package.end() || !subscriptions->is_array()) return;
    for (const auto& entry : *subscriptions) {
        const auto& channel = entry.at("channel");
        PhoneChannel added;
        added.url = channel.at("url").get<std::string>();
        added.alternatives = channel.value("urlAlternatives", std::vector<std::string>{});
        added.id = channel.at("id").value("value", std::string());
        added.name = channel.at("name").get<std::string>();
        added.created_s = entry.value("creationTime", std::int64_t{0});
        // The url and each alternative are matched against stored urls only, not against stored
        // alternatives.
        if (stored(added.url) || std::any_of(added.alternatives.begin(), added.alternatives.end(), stored)) continue;
        // The removal is looked up by the primary url alone. With a removal held at 150,
        // creationTime 150 is skipped and 151 is added.
        if (auto removed = m_removals.find(added.url); removed != m_removals.end() && added.created_s <= removed->second) {
            continue;
        }
        m_subscriptions.push_back(std::move(added));
    }
}

}  // namespace sarn::testing
