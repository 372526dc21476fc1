#pragma once
// A Grayjay phone on 127.0.0.1, as far as device sync sees one: it announces
// its name, answers a state exchange with its subscriptions (and the removals
// it holds) and its watch history with the dates it was watched, and takes a
// pushed subscriptions package the way Grayjay does, every time in seconds:
// a removal is kept (the later of two for one address) and drops the
// subscription stored under exactly that address when the removal is later
// than its creationTime; a pushed channel whose url or one of whose
// urlAlternatives equals a stored url is already subscribed, and another one
// is added only when its creationTime is later than the removal held for its
// url. Every connection runs the same script, until the phone is destroyed.
// A test may replace the subscriptions package it answers with, and hold its
// answers back to act while a pull waits for them.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_peer.h"

namespace sarn::testing {

struct PhoneChannel {
    std::string url;
    std::vector<std::string> alternatives;
    std::string id;  // the PlatformID value
    std::string name;
    std::optional<std::string> thumbnail;
    std::int64_t created_s = 0;  // creationTime
};

struct PhoneWatch {
    std::string url;
    std::string title;
    std::string thumbnail;
    std::string channel_id;
    std::string channel_name;
    std::int64_t watched_at_s = 0;  // the entry's "date"
};

class FakeGrayjayPhone {
public:
    FakeGrayjayPhone(std::string announced_name, std::vector<PhoneChannel> subscriptions,
                     std::vector<PhoneWatch> history);
    // Lets a held answer go, so that the connection thread can end.
    ~FakeGrayjayPhone();

    FakePeer& peer() { return m_peer; }
    // A pairing invite for this phone with the code.
    std::string invite(const std::string& code) const;

    std::vector<PhoneChannel> subscriptions() const;
    // The phone's user unsubscribes: the next state exchange lists the removal.
    void unsubscribe(const std::string& url, std::int64_t at_s);
    // The phone's user subscribes (again): the removal it holds stays, older.
    void subscribe(PhoneChannel channel);
    std::map<std::string, std::int64_t> removals() const;
    // Every pushed package as it arrived, and how many arrived.
    std::vector<std::string> pushed_packages() const;
    std::size_t pushes() const;

    // The subscriptions package (202) answered from now on, as it is given,
    // in place of the one built from the subscriptions above.
    void answer_subscriptions_with(std::string package);
    // The same for the watch history package (203).
    void answer_history_with(std::string package);
    // From now on a state exchange waits, before it is answered, until
    // release_answers; waits up to `timeout` for one to be held so.
    void hold_answers();
    bool await_held_exchange(std::chrono::milliseconds timeout);
    void release_answers();

private:
    void serve(SyncSession& session);
    std::string subscriptions_package() const;
    std::string history_package() const;
    void take_push(const std::string& json);

    const std::string m_name;
    mutable std::mutex m_mutex;
    std::vector<PhoneChannel> m_subscriptions;
    std::map<std::string, std::int64_t> m_removals;  // url → removal time in seconds
    const std::vector<PhoneWatch> m_history;
    std::vector<std::string> m_pushed;
    std::optional<std::string> m_subscriptions_answer;
    std::optional<std::string> m_history_answer;
    std::condition_variable m_answers_changed;
    bool m_hold = false;
    bool m_held = false;  // an exchange waits for release_answers
    FakePeer m_peer;  // last: its thread uses the members above
};

}  // namespace sarn::testing
