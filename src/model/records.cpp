/*
 * Merges a newly fetched Video or Channel with the one already known: each field of `fresh` still
 * at its value-initialized default, such as an empty string or a zero count, takes the value from
 * `known`.
 */
#include "sarn/model/records.h"

namespace sarn {

namespace {

template <class Value>
void fill(Value& fresh, const Value& known) {
    if (fresh == Value{}) fresh = known;
}

}  // namespace

void fill_unknown_fields(Video& fresh, const Video& known) {
    fill(fresh.title, known.title);
    if (!fresh.dearrow_title) fresh.dearrow_title = known.dearrow_title;
    fill(fresh.channel_id, known.channel_id);
    fill(fresh.channel_name, known.channel_name);
    fill(fresh.channel_seed, known.channel_seed);
    fill(fresh.channel_avatar_url, known.channel_avatar_url);
    fill(fresh.views, known.views);
    fill(fresh.published, known.published);
    fill(fresh.duration, known.duration);
    fill(fresh.description, known.description);
    fill(fresh.likes, known.likes);
    fill(fresh.seed, known.seed);
    fill(fresh.thumbnail_url, known.thumbnail_url);
    fill(fresh.category, known.category);
    fill(fresh.sponsor, known.sponsor);
    fill(fresh.comments, known.comments);
}

void fill_unknown_fields(Channel& fresh, const Channel& known) {
    fill(fresh.name, known.name);
    // An empty handle takes the known one; a handle equal to the id gives way only to a non-empty
    // known handle, e.g. handle "UC1", id "UC1", known "@a" gives "@a".
    if (fresh.handle.empty() || (fresh.handle == fresh.id && !known.handle.empty())) fresh.handle = known.handle;
    fill(fresh.subscribers, known.subscribers);
    fill(fresh.description, known.description);
    fill(fresh.seed, known.seed);
    fill(fresh.avatar_url, known.avatar_url);
    fill(fresh.banner_url, known.banner_url);
}

}  // namespace sarn
