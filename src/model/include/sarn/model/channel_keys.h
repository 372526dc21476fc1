// The Library's subscription lookups for many entries at once. Each answers
// what the Library's method of the same name answers, from an index of its
// channel records built once, where the Library searches its lists for every
// call. The index points into the Library: it holds while the Library's
// channel lists are unchanged. Used where the interface thread walks whole
// lists of entries (device sync's snapshot and import). Interface thread
// only, like the Library (the handles are indexed on first use).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sarn/model/library.h"

namespace sarn {

class ChannelKeys {
public:
    explicit ChannelKeys(const Library& library);

    const Channel* find_channel(std::string_view id) const;
    const Channel* subscription_channel(std::string_view entry) const;
    std::optional<std::string> subscription_url(std::string_view entry) const;
    std::optional<std::string> channel_id_of(std::string_view entry) const;
    std::string channel_key(std::string_view entry) const;
    std::optional<std::string> peer_subscription_url(std::string_view entry) const;

    // The lookups the shared implementation asks for.
    const Channel* by_id(std::string_view id) const;
    const Channel* by_handle(std::string_view entry, std::string_view rest) const;

private:
    std::vector<const Channel*> m_channels;  // the catalogue's, then the kept records
    std::unordered_map<std::string_view, std::uint32_t> m_by_id;
    mutable bool m_handles_indexed = false;
    mutable std::unordered_map<std::string_view, std::uint32_t> m_by_handle;
    mutable std::unordered_map<std::string_view, std::uint32_t> m_by_stripped_handle;
};

}  // namespace sarn
