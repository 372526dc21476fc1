/*
 * Turns two innertube JSON answers into model records: a watch page (video details, related videos
 * and the comments continuation token) and one page of comments. Both entry points parse the body
 * with parse_document and walk it through chained Node/Element lookups. Misses are tested with
 * present() or read through str()/text(), whose empty result stands for a missing value, so most
 * fields degrade to empty or zero instead of failing. parse_watch finds the primary and secondary
 * info renderers, fills a Video through like_count and collaborators, then gathers related items
 * and the token. parse_comments indexes the entity batch first, so threads in either layout can be
 * read from the same list.
 */
#include <unordered_map>

#include "items.h"
#include "sarn/innertube/display_text.h"
#include "sarn/innertube/parse.h"

namespace sarn::innertube {

using namespace detail;

namespace {

// "like this video along with 5,366 other people" carries the exact count;
// the button's title ("5.3k") is rounded. A button that shows no count (the
// owner turned ratings off: its title is "Like") gives none.
std::optional<std::uint64_t> like_count(const Node& primary) {
    // Stays empty when no button matches either layout, so a video whose like buttons are missing
    // reports no count rather than zero.
    std::optional<std::uint64_t> likes;
    for_each(primary["videoActions"]["menuRenderer"]["topLevelButtons"], [&](Element button) {
        auto model = button["segmentedLikeDislikeButtonViewModel"]["likeButtonViewModel"]["likeButtonViewModel"]
                           ["toggleButtonViewModel"]["toggleButtonViewModel"]["defaultButtonViewModel"]["buttonViewModel"];
        // In the newer view model, the accessibility sentence is used only when it holds "along
        // with", since that form carries the unrounded number; otherwise the title is parsed, and
        // a "Like" title gives no count. The return only skips the older-layout check for this
        // button.
        if (present(model)) {
            std::string_view label = str(model["accessibilityText"]);
            if (label.find("along with") != std::string_view::npos) {
                likes = parse_count(label);
            } else {
                likes = parse_count(str(model["title"]));
            }
            return;
        }
        // Older layout: a toggle button whose default text is the count.
        auto toggle = button["toggleButtonRenderer"];
        // Only the toggle whose icon is LIKE counts, so another toggle of the same shape cannot
        // set the value.
        if (present(toggle) && str(toggle["defaultIcon"]["iconType"]) == "LIKE") {
            likes = parse_count(text(toggle["defaultText"]));
        }
    });
    return likes;
}

// Takes the token of the first continuation item in the first section identified as the comment
// section; an empty result means no such item was found.
std::string comments_continuation(Element doc) {
    std::string token;
    for_each(doc["contents"]["twoColumnWatchNextResults"]["results"]["results"]["contents"], [&](Element part) {
        auto section = part["itemSectionRenderer"];
        // Once a token is set, later sections are skipped, and sections with any other identifier
        // are never searched.
        if (!token.empty() || str(section["sectionIdentifier"]) != "comment-item-section") return;
        for_each(section["contents"], [&](Element item) {
            std::string_view found =
                str(item["continuationItemRenderer"]["continuationEndpoint"]["continuationCommand"]["token"]);
            if (token.empty() && !found.empty()) token = std::string(found);
        });
    });
    return token;
}

void collect_related(const Node& results, std::vector<Video>& out, int depth) {
    // Depth starts at 0 and each nested itemSectionRenderer adds one, so lists at depths 0, 1 and
    // 2 are read and anything three sections deep is dropped, which also bounds the recursion.
    if (depth > 2) return;
    for_each(results, [&](Element item) {
        // Items that video_item does not recognise and that are not sections are ignored.
        if (auto video = video_item(item)) out.push_back(std::move(*video));
        else if (auto section = item["itemSectionRenderer"]; present(section)) {
            collect_related(section["contents"], out, depth + 1);
        }
    });
}

// A video published by several channels names them all in its owner line
// ("A and B") and lists them, each with its channel and avatar, in the dialog
// that the line opens. The command sits on the owner block, on a run of its
// title or on a command run of its attributed title.
struct Collaborator {
    std::string name;
    std::string id;
    std::string avatar_url;
};

// The dialog form is tried first and the sheet form is the fallback; when neither exists, the
// returned node is the absent sheet lookup.
Node collaborator_list(const Node& command) {
    auto dialog = command["showDialogCommand"]["panelLoadingStrategy"]["inlineContent"]["dialogViewModel"];
    if (auto items = dialog["customContent"]["listViewModel"]["listItems"]; present(items)) return items;
    auto sheet = command["showSheetCommand"]["panelLoadingStrategy"]["inlineContent"]["sheetViewModel"];
    return sheet["content"]["listViewModel"]["listItems"];
}

std::vector<Collaborator> collaborators(const Node& owner) {
    // Candidate commands in a fixed order: the owner block's own endpoint, then each title run,
    // then each command run of the attributed title.
    std::vector<Node> commands{owner["navigationEndpoint"]};
    for_each(owner["title"]["runs"], [&](Element run) { commands.push_back(run["navigationEndpoint"]); });
    for_each(owner["attributedTitle"]["commandRuns"], [&](Element run) {
        commands.push_back(run["onTap"]["innertubeCommand"]);
    });
    std::vector<Collaborator> out;
    for (const Node& command : commands) {
        for_each(collaborator_list(command), [&](Element item) {
            auto model = item["listItemViewModel"];
            // Entries without a list item view model are skipped rather than producing blank
            // collaborators.
            if (!present(model)) return;
            Collaborator c;
            c.name = text(model["title"]);
            for_each(model["title"]["commandRuns"], [&](Element run) {
                // The first command run that yields a browse id wins; the renderer context is
                // consulted only when no run gave one.
                if (c.id.empty()) c.id = std::string(browse_id(wrap(run)));
            });
            if (c.id.empty()) c.id = std::string(browse_id(model["rendererContext"]["commandContext"]));
            c.avatar_url = best_image(model["leadingAccessory"]["avatarViewModel"]["image"]);
            // An entry is kept when it has either an id or a name.
            if (!c.id.empty() || !c.name.empty()) out.push_back(std::move(c));
        });
        // The first command whose list yields at least one collaborator is used; later commands
        // are not read.
        if (!out.empty()) break;
    }
    return out;
}

Comment renderer_comment(Element r) {
    Comment c;
    c.author = text(r["authorText"]);
    c.text = text(r["contentText"]);
    c.time_ago = text(r["publishedTimeText"]);
    // A missing or unparsable vote count becomes 0.
    c.likes = parse_count(text(r["voteCount"])).value_or(0);
    // Set only when replyCount holds an integer, clamped into the 32-bit range: -3 becomes 0 and
    // 5000000000 becomes 4294967295. Otherwise replies keeps the Comment default.
    if (auto replies = integer(r["replyCount"])) c.replies = static_cast<std::uint32_t>(std::clamp<std::int64_t>(*replies, 0, UINT32_MAX));
    c.pinned = present(r["pinnedCommentBadge"]);
    c.hearted = flag(r["actionButtons"]["commentActionButtonsRenderer"]["creatorHeart"]["creatorHeartRenderer"]["isHearted"]);
    return c;
}

}  // namespace

ParseResult<WatchPage> parse_watch(std::string_view body) {
    auto root = parse_document(body);
    if (!root) return std::unexpected(root.error());
    Element doc = *root;

    auto watch = doc["contents"]["twoColumnWatchNextResults"];
    Node primary = simdjson::NO_SUCH_FIELD;
    Node secondary = simdjson::NO_SUCH_FIELD;
    // Only the first primary and the first secondary renderer are kept; the secondary may stay
    // absent without stopping the parse.
    for_each(watch["results"]["results"]["contents"], [&](Element part) {
        if (auto p = part["videoPrimaryInfoRenderer"]; present(p) && !present(primary)) primary = p;
        if (auto s = part["videoSecondaryInfoRenderer"]; present(s) && !present(secondary)) secondary = s;
    });
    // Without the primary renderer there is no title, so the answer is an error: the document's
    // own error message first, then the first promo title found, then a fixed message.
    if (!present(primary)) {
        std::string message = error_of(doc);
        // An unavailable video answers a promo card ("This video isn't available
        // anymore") in place of the details.
        for_each(watch["results"]["results"]["contents"], [&](Element part) {
            for_each(part["itemSectionRenderer"]["contents"], [&](Element item) {
                if (message.empty()) message = text(item["backgroundPromoRenderer"]["title"]);
            });
        });
        if (message.empty()) message = "no video details in the answer";
        return std::unexpected(message);
    }

    WatchPage page;
    Video& v = page.video;
    // The id normally comes from the current endpoint; the like status target of the first
    // top-level button is the fallback, and an answer with neither is rejected.
    v.id = std::string(str(doc["currentVideoEndpoint"]["watchEndpoint"]["videoId"]));
    if (v.id.empty()) {
        v.id = std::string(str(primary["videoActions"]["menuRenderer"]["topLevelButtons"].at(0)
                                   ["segmentedLikeDislikeButtonViewModel"]["likeButtonViewModel"]["likeButtonViewModel"]
                                   ["likeStatusEntity"]["target"]["videoId"]));
    }
    if (v.id.empty()) return std::unexpected(std::string("no video id in the answer"));
    v.title = text(primary["title"]);
    auto view_count = primary["viewCount"]["videoViewCountRenderer"];
    std::uint64_t original = 0;
    // originalViewCount is preferred; when it is missing, does not parse or parses to 0, the
    // displayed view count text is parsed instead, with 0 when that fails too. An
    // originalViewCount of "123456" gives 123456 whatever the display text says.
    if (auto raw = str(view_count["originalViewCount"]); !raw.empty()) original = parse_count(raw).value_or(0);
    v.views = original != 0 ? original : parse_count(text(view_count["viewCount"])).value_or(0);
    v.live = flag(view_count["isLive"]);
    v.likes = like_count(primary);
    v.published = text(primary["dateText"]);

    auto owner = secondary["owner"]["videoOwnerRenderer"];
    Byline channel = byline(owner["title"]);
    // The byline's channel id is used when present, else the owner block's browse id.
    v.channel_id = channel.id.empty() ? std::string(browse_id(owner)) : channel.id;
    v.channel_name = channel.name;
    v.channel_avatar_url = best_image(owner["thumbnail"]);
    if (v.channel_id.empty()) {
        // Several channels: the first one listed stands for the video's channel,
        // under the owner line as the platform shows it.
        if (v.channel_name.empty()) v.channel_name = text(owner["attributedTitle"]);
        // The first collaborator's name only fills a name still empty after the attributed title,
        // and its avatar replaces the owner thumbnail only when non-empty.
        auto listed = collaborators(owner);
        if (!listed.empty()) {
            v.channel_id = listed.front().id;
            if (!listed.front().avatar_url.empty()) v.channel_avatar_url = listed.front().avatar_url;
            if (v.channel_name.empty()) v.channel_name = listed.front().name;
        }
    }
    // The attributed description is preferred over the plain one.
    if (auto described = secondary["attributedDescription"]; present(described)) v.description = text(described);
    else v.description = text(secondary["description"]);

    // The Video mapping of the details: as a list item, but category "Video".
    const std::optional<std::uint64_t> likes = v.likes;
    // Whatever finish_video leaves in likes is replaced by the value read from the buttons, and
    // the category set afterwards overrides its choice.
    finish_video(v);
    v.likes = likes;
    v.category = "Video";
    v.duration.reset();  // not in this answer

    // Related videos come from the secondary column, starting at depth 0.
    collect_related(watch["secondaryResults"]["secondaryResults"]["results"], page.related, 0);
    page.comments_token = comments_continuation(doc);
    return page;
}

ParseResult<std::vector<Comment>> parse_comments(std::string_view body) {
    auto root = parse_document(body);
    if (!root) return std::unexpected(root.error());
    Element doc = *root;

    // The newer layout keeps the comment texts in an entity batch, keyed by
    // the keys that each thread's view model names.
    std::unordered_map<std::string_view, Element> entities;
    for_each(doc["frameworkUpdates"]["entityBatchUpdate"]["mutations"], [&](Element mutation) {
        std::string_view key = str(mutation["entityKey"]);
        // Mutations without a key are dropped; on a duplicate key emplace keeps the first payload.
        if (!key.empty()) entities.emplace(key, mutation["payload"].value_unsafe());
    });
    // Gives an absent node for an empty key, an unknown key, or a payload without the requested
    // kind.
    auto entity = [&](std::string_view key, std::string_view kind) -> Node {
        auto found = entities.find(key);
        if (key.empty() || found == entities.end()) return simdjson::NO_SUCH_FIELD;
        return found->second[kind];
    };

    std::vector<Comment> out;
    bool layout_found = false;
    auto read_items = [&](const Node& items) {
        for_each(items, [&](Element item) {
            auto thread = item["commentThreadRenderer"];
            if (!present(thread)) return;
            // Threads in the older layout carry the comment inline and go through
            // renderer_comment; the view model only names keys of entities in the batch.
            if (auto old = thread["comment"]["commentRenderer"]; present(old)) {
                out.push_back(renderer_comment(old.value_unsafe()));
                return;
            }
            auto model = thread["commentViewModel"]["commentViewModel"];
            if (!present(model)) return;
            auto payload = entity(str(model["commentKey"]), "commentEntityPayload");
            // A thread whose comment entity is missing is skipped entirely.
            if (!present(payload)) return;
            Comment c;
            c.author = std::string(str(payload["author"]["displayName"]));
            c.text = text(payload["properties"]["content"]);
            c.time_ago = std::string(str(payload["properties"]["publishedTime"]));
            c.likes = parse_count(str(payload["toolbar"]["likeCountNotliked"])).value_or(0);
            // The reply count text is parsed and capped at the 32-bit maximum; an unparsable count
            // is 0.
            c.replies = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(parse_count(str(payload["toolbar"]["replyCount"])).value_or(0), UINT32_MAX));
            c.pinned = !str(model["pinnedText"]).empty();
            // A missing toolbar state gives an absent node, whose heart state does not match, so
            // hearted is false.
            auto state = entity(str(model["toolbarStateKey"]), "engagementToolbarStateEntityPayload");
            c.hearted = str(state["heartState"]) == "TOOLBAR_HEART_STATE_HEARTED";
            out.push_back(std::move(c));
        });
    };
    // Both list names and both action names are tried on every endpoint, so reloading and
    // appending answers are read alike, with items kept in document order.
    for (const char* list : {"onResponseReceivedEndpoints", "onResponseReceivedActions"}) {
        for_each(doc[list], [&](Element endpoint) {
            for (const char* action : {"reloadContinuationItemsCommand", "appendContinuationItemsAction"}) {
                auto items = endpoint[action]["continuationItems"];
                if (present(items)) {
                    // Set as soon as any continuationItems list exists, even an empty one.
                    layout_found = true;
                    read_items(items);
                }
            }
        });
    }
    // A page without items is an empty list; an API error or alert is not.
    if (!layout_found) {
        if (std::string message = error_of(doc); !message.empty()) return std::unexpected(message);
    }
    // Applies to both layouts: an empty author becomes "Unknown" before initials are derived, so
    // comment_initials always receives a non-empty name.
    for (Comment& c : out) {
        if (c.author.empty()) c.author = "Unknown";
        c.initials = comment_initials(c.author);
    }
    return out;
}

}  // namespace sarn::innertube
