#pragma once
// What the subscriptions a paired device sent change here. The later act
// wins, by the times the user acted (seconds since the Unix epoch, 0 when not
// known: a stored time further ahead of now than a phone's clock may be
// counts as unknown, as a phone's own does; on equal times each side keeps
// what it holds):
//   - a pulled subscription is added when it was made on the device after
//     any removal of the channel here (looked up under its address, its id
//     and every other address the device gave for it); a channel followed
//     here under any key is left as it is;
//   - a removal the device made is applied when it is later than the
//     channel's subscription here (the latest of its keys), under every key
//     naming the channel, unless the same message subscribes the channel
//     again at or after that removal.
// Pure over the Library; the root applies the answer. Interface thread (the
// Library's).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sarn/model/action.h"
#include "sarn/model/library.h"
#include "sarn/sync/messages.h"

namespace sarn {

struct PulledSubscriptionPlan {
    // An act of the device's user to make here, with when it was made there
    // (seconds; 0 when the device did not say).
    struct Act {
        SarnAction action;
        std::int64_t acted_at = 0;
    };
    // The acts to dispatch, in order: the removals, then the additions.
    std::vector<Act> actions;
    // Each pulled channel kept as a record: its canonical address and what
    // the device said of it (pointing into the pulled message).
    std::vector<std::pair<std::string, const PulledChannel*>> described;
};

// At most the first 100 subscriptions and 100 removals of the message count.
PulledSubscriptionPlan plan_pulled_subscriptions(const Library& library, const PullResult& pulled);

// The time the library holds for an act on a subscription key (seconds), as
// the later-act rule and the push read it: 0 (unknown) when none is held,
// when it lies before the epoch, or when it lies further ahead of `now_s`
// than a phone's clock may (a clock that ran ahead, a time in milliseconds).
std::int64_t known_act_time(const Library& library, std::string_view key, std::int64_t now_s);

}  // namespace sarn
