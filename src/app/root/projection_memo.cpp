// The projections of both documents, skipped when nothing they read or
// wrote has changed since the last one (see projection_memo.h).
#include "sarn/app/projection_memo.h"

#include <algorithm>

#include "sarn/app/sarn_app.h"

namespace sarn {

namespace {

// True only when the list holds the same ids in the same order, so a reordered list counts as a
// change, and an empty list matches an empty id copy.
bool same_video_ids(const std::vector<Video>& videos, const std::vector<std::string>& ids) {
    return videos.size() == ids.size() &&
           std::equal(videos.begin(), videos.end(), ids.begin(), [](const Video& v, const std::string& id) {
               return v.id == id;
           });
}

// Only ids are kept. A change to a video's other fields, with the ids left alone, does not make a
// memo stale.
void copy_video_ids(const std::vector<Video>& videos, std::vector<std::string>& ids) {
    ids.clear();
    ids.reserve(videos.size());
    for (const Video& video : videos) ids.push_back(video.id);
}

}  // namespace

// An unmarked memo never matches. A document with pending operations never matches either, so its
// uncommitted changes are always projected.
bool DocumentMark::matches(automerge::Document& document) const {
    if (!m_heads || document.pending_ops() != 0) return false;
    return document.heads() == *m_heads;
}

// With operations pending, the mark is dropped instead of recorded, so the next `matches` fails
// and the projection runs again.
void DocumentMark::mark(automerge::Document& document) {
    if (document.pending_ops() != 0) {
        m_heads.reset();
        return;
    }
    m_heads = document.heads();
}

// Current only when the document's heads are unchanged and every Library field remembered below
// still equals its copy. The videos are compared by their ids alone.
bool SharedProjectionMemo::current(automerge::Document& document, const Library& library) const {
    return m_document.matches(document) && library.likes == m_likes && library.subscriptions == m_subscriptions &&
           library.subscription_removals == m_subscription_removals &&
           library.subscription_times == m_subscription_times &&
           library.queue == m_queue && library.settings == m_settings && library.comment_likes == m_comment_likes &&
           same_video_ids(library.videos, m_video_ids);
}

void SharedProjectionMemo::remember(automerge::Document& document, const Library& library) {
    m_document.mark(document);
    copy_video_ids(library.videos, m_video_ids);
    m_likes = library.likes;
    m_comment_likes = library.comment_likes;
    m_subscriptions = library.subscriptions;
    m_subscription_removals = library.subscription_removals;
    m_subscription_times = library.subscription_times;
    m_queue = library.queue;
    m_settings = library.settings;
}

// Stale until `remember` has run once, and afterwards whenever the likes, or the ids or order of
// the videos or kept videos, differ from the copy.
bool LikesProjectionMemo::stale(const Library& library) const {
    return !m_valid || library.likes != m_likes || !same_video_ids(library.videos, m_video_ids) ||
           !same_video_ids(library.kept_videos, m_kept_ids);
}

void LikesProjectionMemo::remember(const Library& library) {
    copy_video_ids(library.videos, m_video_ids);
    copy_video_ids(library.kept_videos, m_kept_ids);
    m_likes = library.likes;
    m_valid = true;
}

// The history memo needs both the history document's heads and the Library's history to be
// unchanged.
bool HistoryProjectionMemo::current(automerge::Document& document, const Library& library) const {
    return m_document.matches(document) && library.history == m_history;
}

void HistoryProjectionMemo::remember(automerge::Document& document, const Library& library) {
    m_document.mark(document);
    m_history = library.history;
}

// ---- the root's side ----

bool SarnApp::project_shared_state(automerge::Document& document) {
    // The memo is taken after loading, so it holds what the load itself wrote. A second call with
    // nothing new is then skipped and returns false.
    if (m_shared_memo.current(document, m_library)) return false;
    const bool changed = load_shared_state(document);
    m_shared_memo.remember(document, m_library);
    return changed;
}

// Same pattern as the shared projection, keyed on the history store's own document.
bool SarnApp::project_history_state() {
    automerge::Document& document = m_history_store.document();
    if (m_history_memo.current(document, m_library)) return false;
    const bool changed = project_owner_history();
    m_history_memo.remember(document, m_library);
    return changed;
}

// Calls `forget` on all three memos, the likes memo included, though this file projects only the
// shared and history state.
void SarnApp::forget_projections() {
    m_shared_memo.forget();
    m_history_memo.forget();
    m_likes_memo.forget();
}

}  // namespace sarn
