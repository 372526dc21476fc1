/*
 * Reads the library part of an automerge document while keeping every concurrent value, not just
 * the winner. LibraryMaps is a list of map object ids: child descends one key through every map it
 * holds and collects each map-valued conflict. scalar, flag, change_time, keys and flags then read
 * across that list, and the first map holding a key takes precedence. convergence_actions pairs
 * that list with the single winning map at each level in a Section and finds the keys that only
 * losing maps hold. It turns their values into SarnActions for likes, queue, subscriptions,
 * comment likes, settings, sponsor categories and comment replies, in that order.
 */
#include "sarn/actions/library_maps.h"

#include "sarn/actions/owner_history.h"
#include "sarn/actions/shared_reducer.h"

namespace sarn {

namespace {

// The map the winners lead to from the parent, as a reader that follows
// only the winning values finds it.
std::optional<automerge::ObjId> winning_map(const automerge::Document& document,
                                            const std::optional<automerge::ObjId>& parent, std::string_view key) {
    if (!parent) return std::nullopt;
    return child_map(document, *parent, key);
}

// The section under its winning map and under every map.
struct Section {
    // Empty when the winning path does not reach a map here, for example when the winning value at
    // some key above is a scalar; the losing maps in all are still followed.
    std::optional<automerge::ObjId> winner;
    LibraryMaps all;

    Section child(const automerge::Document& document, std::string_view key) const {
        return Section{winning_map(document, winner, key), all.child(document, key)};
    }

    // Nothing to copy: the one map there is the winner (or there is none).
    bool converged() const {
        // all.maps().front() is not always the winner: if the winning value at a level is not a
        // map, child skips it and a losing map comes first, so the id is compared rather than
        // assumed.
        return all.empty() || (all.maps().size() == 1 && winner && all.maps().front() == *winner);
    }

    // Whether the winning map holds the key (with any value).
    bool winner_holds(const automerge::Document& document, std::string_view key) const {
        if (!winner) return false;
        // get answers an optional around an optional item; both layers must be set for the key to
        // count.
        auto item = document.get(*winner, key);
        return item && *item;
    }

    // The keys only the losing maps hold.
    std::vector<std::string> missing_keys(const automerge::Document& document) const {
        std::vector<std::string> out;
        // Keys come from the union over all maps, so a key that the winner and a loser both hold
        // is not returned even when their values differ.
        if (converged()) return out;
        for (const std::string& key : all.keys(document)) {
            if (!winner_holds(document, key)) out.push_back(key);
        }
        return out;
    }
};

template <class Make>
void copy_flags(const automerge::Document& document, const Section& section, std::vector<SarnAction>& out, Make make) {
    for (const std::string& key : section.missing_keys(document)) {
        // The value comes from the first map in all that holds the key; a key whose value there is
        // an object or not a boolean gives no action.
        if (const auto value = section.all.flag(document, key)) out.push_back(make(key, *value));
    }
}

void copy_settings(const automerge::Document& document, const Section& settings, std::vector<SarnAction>& out) {
    for (const std::string& key : settings.missing_keys(document)) {
        // A key matching no setting's name gives nothing here; only preferred_quality is handled
        // apart.
        for (Setting setting : kAllSettings) {
            if (setting_key(setting) != key) continue;
            if (const auto value = settings.all.flag(document, key)) {
                out.push_back(action::SetSetting{setting, *value});
            }
        }
        if (key == "preferred_quality") {
            const auto value = settings.all.scalar(document, key);
            const auto text = value ? value->as_str() : std::nullopt;
            // A value that is not a string, or a text that is_accepted_quality rejects, is
            // dropped.
            if (text && is_accepted_quality(*text)) out.push_back(action::SetPreferredQuality{std::string(*text)});
        }
    }
    // Categories are a map below settings, so their keys are compared at their own level: a
    // category present in the winner's sponsor_categories is never copied, whatever its value.
    const Section categories = settings.child(document, "sponsor_categories");
    for (const std::string& key : categories.missing_keys(document)) {
        const auto category = parse_category(key);
        const auto value = categories.all.scalar(document, key);
        const auto text = value ? value->as_str() : std::nullopt;
        const auto mode = text ? parse_mode_document_text(*text) : std::nullopt;
        // Both the key and the stored text must parse; an unknown category name or mode text drops
        // the entry.
        if (category && mode) out.push_back(action::SetSponsorCategory{*category, *mode});
    }
}

// A reply is either its text (as ReplyToComment writes it) or a map of its
// text and whether it is active.
void copy_replies(const automerge::Document& document, const Section& replies, std::vector<SarnAction>& out) {
    // Every comment key is walked, not only missing ones, because a comment the winner holds may
    // still lack replies that only a losing map has.
    for (const std::string& comment : replies.all.keys(document)) {
        if (comment.empty()) continue;
        const Section of_comment = replies.child(document, comment);
        // When the winner holds no map for this comment, of_comment.winner is empty and every
        // reply id counts as missing.
        for (const std::string& reply_id : of_comment.missing_keys(document)) {
            if (const auto value = of_comment.all.scalar(document, reply_id)) {
                const auto text = value->as_str();
                if (!text) continue;
                // A reply id derived from its own comment and text marks a plain text reply,
                // replayed as ReplyToComment; any other id keeps its id through SetCommentReply
                // and is taken as active.
                if (reply_id_for(comment, *text) == reply_id) {
                    out.push_back(action::ReplyToComment{{}, 0, comment, std::string(*text)});
                } else {
                    out.push_back(action::SetCommentReply{comment, reply_id, std::string(*text), true});
                }
                continue;
            }
            // scalar answers nothing both when no map holds the id and when the first holder's
            // value is an object, so in either case the reply is looked for as a map.
            const LibraryMaps reply = of_comment.all.child(document, reply_id);
            const auto text = reply.scalar(document, "text");
            const auto active = reply.flag(document, "active");
            // Text must be a string and active a boolean, else the reply gives no action.
            if (text && text->as_str() && active) {
                out.push_back(action::SetCommentReply{comment, reply_id, std::string(*text->as_str()), *active});
            }
        }
    }
}

}  // namespace

// A one-map list around parent lets child do the same walk it does at any deeper level.
LibraryMaps LibraryMaps::at(const automerge::Document& document, automerge::ObjId parent, std::string_view key) {
    LibraryMaps parents;
    parents.m_maps.push_back(parent);
    return parents.child(document, key);
}

LibraryMaps LibraryMaps::root(const automerge::Document& document) {
    return at(document, automerge::ObjId::root(), kLibraryRootKey);
}

LibraryMaps LibraryMaps::child(const automerge::Document& document, std::string_view key) const {
    LibraryMaps out;
    for (const automerge::ObjId& map : m_maps) {
        auto items = document.get_all(map, key);
        if (!items) continue;
        // get_all answers the winner last.
        for (auto it = items->rbegin(); it != items->rend(); ++it) {
            // Reversing puts each parent's winner before its losers, and values that are not maps
            // are skipped, so the list runs parent by parent, winner first.
            if (it->object == automerge::ObjType::map) out.m_maps.push_back(it->id);
        }
    }
    return out;
}

std::optional<automerge::Value> LibraryMaps::scalar(const automerge::Document& document, std::string_view key) const {
    for (const automerge::ObjId& map : m_maps) {
        auto item = document.get(map, key);
        if (!item || !*item) continue;
        // The first map holding the key decides: an object there answers nothing rather than
        // falling through to later maps. With maps [A, B] where A holds x=true and B holds
        // x=false, the answer is true.
        if ((*item)->is_object()) return std::nullopt;
        return (*item)->value;
    }
    return std::nullopt;
}

std::optional<std::int64_t> LibraryMaps::change_time(const automerge::Document& document,
                                                     std::string_view key) const {
    for (const automerge::ObjId& map : m_maps) {
        auto item = document.get(map, key);
        if (!item || !*item) continue;
        if ((*item)->is_object()) return std::nullopt;
        // Same lookup as scalar, but answers the change time of the item that wins here.
        return document.change_time((*item)->id);
    }
    return std::nullopt;
}

std::optional<bool> LibraryMaps::flag(const automerge::Document& document, std::string_view key) const {
    const auto value = scalar(document, key);
    return value ? value->as_bool() : std::nullopt;
}

std::set<std::string> LibraryMaps::keys(const automerge::Document& document) const {
    std::set<std::string> out;
    for (const automerge::ObjId& map : m_maps) {
        if (auto keys = document.keys(map)) out.insert(keys->begin(), keys->end());
    }
    return out;
}

std::vector<std::string> LibraryMaps::keys_with(const automerge::Document& document, bool value) const {
    std::vector<std::string> out;
    for (const std::string& key : keys(document)) {
        // Comparing optionals keeps out keys whose value is missing, an object or not a boolean.
        if (flag(document, key) == std::optional<bool>(value)) out.push_back(key);
    }
    return out;
}

std::vector<std::string> LibraryMaps::keys_with_true(const automerge::Document& document) const {
    return keys_with(document, true);
}

std::vector<LibraryMaps::Flag> LibraryMaps::flags(const automerge::Document& document) const {
    std::vector<Flag> out;
    auto read = [&](std::string key, const automerge::Item& item) {
        if (item.is_object()) return;
        // Items that are objects or not booleans are dropped, so the result can hold fewer entries
        // than there are keys.
        if (const auto value = item.value.as_bool()) out.push_back(Flag{std::move(key), *value, document.change_time(item.id)});
    };
    if (m_maps.size() == 1) {
        // One map: its keys come in key order already.
        auto keys = document.keys(m_maps.front());
        if (!keys) return out;
        out.reserve(keys->size());
        for (std::string& key : *keys) {
            if (auto item = document.get(m_maps.front(), key); item && *item) read(std::move(key), **item);
        }
        return out;
    }
    for (const std::string& key : keys(document)) {
        // The first map that holds the key has the value read.
        for (const automerge::ObjId& map : m_maps) {
            auto item = document.get(map, key);
            if (!item || !*item) continue;
            read(key, **item);
            // Stop at the first holder even when read drops its value, matching the precedence
            // scalar uses.
            break;
        }
    }
    return out;
}

bool has_library_map(const automerge::Document& document, std::string_view name) {
    // True when any map, winning or losing, sits at name under the library root.
    return !LibraryMaps::root(document).child(document, name).empty();
}

std::vector<SarnAction> convergence_actions(const automerge::Document& document) {
    std::vector<SarnAction> out;
    const Section root{child_map(document, automerge::ObjId::root(), kLibraryRootKey), LibraryMaps::root(document)};
    // No library map anywhere means there is nothing to converge.
    if (root.all.empty()) return out;
    copy_flags(document, root.child(document, "likes"), out,
               [](const std::string& id, bool v) { return SarnAction{action::SetVideoLiked{id, v}}; });
    copy_flags(document, root.child(document, "queue"), out,
               [](const std::string& id, bool v) { return SarnAction{action::SetQueueMembership{id, v}}; });
    copy_flags(document, root.child(document, "subscriptions"), out,
               [](const std::string& id, bool v) { return SarnAction{action::SetSubscription{id, v}}; });
    copy_flags(document, root.child(document, "comment_likes"), out,
               [](const std::string& key, bool v) { return SarnAction{action::SetCommentLiked{key, v}}; });
    copy_settings(document, root.child(document, "settings"), out);
    copy_replies(document, root.child(document, "comment_replies"), out);
    return out;
}

}  // namespace sarn
