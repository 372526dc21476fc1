/*
 * Runs catalogue fetching on its own thread. FetchWorker::submit spawns the thread on first use
 * through spawn_fetch_worker. Requests then travel over one bounded queue to fetch_worker_main,
 * whose Worker dispatches each by kind and posts notes, statuses and answers back over a second
 * queue that take_results drains. The Worker picks its primary backend once in start_up, and
 * starts an enrichment backend only on first need. Requests that cannot be met still get an answer
 * carrying a FetchFailure, and a request whose handling throws is answered the same way.
 */
#include "sarn/backend/fetch_worker.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "sarn/backend/network_failure.h"
#include "sarn/backend/ytdlp_backend.h"
#include "sarn/http/client.h"
#include "sarn/model/library.h"
#include "vorn_log/log.h"

namespace sarn {

namespace {

using Result = FetchResult;

// A query that could not reach the network at all says so at once: the
// interface shows the offline status instead of waiting on "connecting…".
void post_offline_if_unreachable(FetchResultSender& results, std::string_view error) {
    if (network_unreachable(error)) post_backend_status(results, false);
}

// What a request whose every query failed tells the interface: the first
// error that says the network is out of reach, else the first error.
FetchFailure failure_of(const std::vector<std::string>& errors) {
    // No error means no backend was asked at all, so the reason given is that there is no
    // catalogue.
    if (errors.empty()) return FetchFailure{std::string(kNoCatalogueText), false};
    for (const std::string& error : errors) {
        // For errors {"timeout", e} where only e is judged unreachable, the answer is e flagged
        // true, even though "timeout" came first.
        if (network_unreachable(error)) return FetchFailure{error, true};
    }
    return FetchFailure{errors.front(), false};
}

// Everything the worker thread owns, and the handling of one request.
class Worker {
public:
    Worker(FetchResultSender& results, FetchWorkerConfig& config, http::Client client)
        : m_results(results), m_config(config), m_client(std::move(client)) {}

    void start_up();
    void handle(const FetchRequest& request);

private:
    // Untried makes ensure_enrichment try once. Unavailable and Started both stop further tries.
    enum class Enrichment { Untried, Unavailable, Started };

    void send(Result::Value value) { (void)m_results.send(Result{std::move(value)}); }
    void note(std::string text) { send(Result::Note{std::move(text)}); }
    void status(std::string text, bool live) { send(Result::Status{std::move(text), live}); }
    void offline_if_unreachable(std::string_view error) { post_offline_if_unreachable(m_results, error); }

    CatalogResult<std::unique_ptr<LiveCatalogBackend>> start_live_backend();
    // The enrichment client, started on first need; null when unavailable.
    LiveCatalogBackend* ensure_enrichment();

    void video_extras(const std::string& id);
    void search(const std::string& query);
    void home_feed();
    void video(const std::string& id);
    void channel(const std::string& id);
    void playlist(const std::string& id);
    void stream(const std::string& id);

    FetchResultSender& m_results;
    FetchWorkerConfig& m_config;
    http::Client m_client;
    // May stay null when neither backend starts. Queries then still go through run_catalog_query,
    // which answers a null backend with kNoCatalogueText.
    std::unique_ptr<CatalogBackend> m_primary;
    Enrichment m_enrichment_state = Enrichment::Untried;
    std::unique_ptr<LiveCatalogBackend> m_enrichment;
    // Set only when the state becomes Unavailable, and empty otherwise. Search, video comments and
    // failure_of read it as the reason nothing could enrich.
    std::string m_enrichment_error;  // why the enrichment client did not start
};

CatalogResult<std::unique_ptr<LiveCatalogBackend>> Worker::start_live_backend() {
    // A missing factory, or a factory that yields a null pointer, both count as unavailable with
    // kNoLiveBackendText. A factory's own error passes through unchanged.
    if (!m_config.live_backend) return std::unexpected(std::string(kNoLiveBackendText));
    auto started = m_config.live_backend();
    if (started && *started == nullptr) return std::unexpected(std::string(kNoLiveBackendText));
    return started;
}

void Worker::start_up() {
    // The probed program is preferred; only when the probe fails does the configured live backend
    // become the primary.
    if (auto probed = YtDlpBackend::probe(m_config.ytdlp_program)) {
        m_primary = std::make_unique<YtDlpBackend>(std::move(*probed));
        note(fmt::format("live backend ready: {}", m_primary->name()));
    } else {
        note(fmt::format("yt-dlp unavailable ({}); falling back to rustypipe", probed.error()));
        if (auto live = start_live_backend()) {
            m_primary = std::move(*live);
            note(fmt::format("live backend ready (fallback): {}", m_primary->name()));
        } else {
            note(fmt::format("live backend unavailable ({}); no live catalogue available", live.error()));
        }
    }
    // "connecting…" only says that a backend exists. The live status follows once a query
    // succeeds.
    status(m_primary ? "connecting…" : "offline", false);
    // Leaves enrichment to be started on first need. When the primary is itself a live backend,
    // enrichment still starts a second one from the same factory.
    m_enrichment_state = Enrichment::Untried;
}

LiveCatalogBackend* Worker::ensure_enrichment() {
    // Tried at most once. After a failure, later calls return null with no new note, and callers
    // take the reason from m_enrichment_error.
    if (m_enrichment_state == Enrichment::Untried) {
        if (auto live = start_live_backend()) {
            m_enrichment = std::move(*live);
            m_enrichment_state = Enrichment::Started;
        } else {
            note(fmt::format("rustypipe enrichment unavailable ({})", live.error()));
            m_enrichment_error = std::move(live.error());
            m_enrichment_state = Enrichment::Unavailable;
        }
    }
    return m_enrichment.get();
}

void Worker::handle(const FetchRequest& request) {
    // The text carries the id or the query for the kind at hand; HomeFeed ignores it.
    switch (request.kind) {
        case FetchRequestKind::VideoExtras: return video_extras(request.text);
        case FetchRequestKind::Search: return search(request.text);
        case FetchRequestKind::HomeFeed: return home_feed();
        case FetchRequestKind::Video: return video(request.text);
        case FetchRequestKind::Channel: return channel(request.text);
        case FetchRequestKind::Playlist: return playlist(request.text);
        case FetchRequestKind::Stream: return stream(request.text);
    }
}

// The three lookups are independent: a failure becomes a note only and the others still run. No
// failure is sent, since no page waits on these.
void Worker::video_extras(const std::string& id) {
    if (auto segments = fetch_skip_segments(m_client, m_config.extras, id)) {
        send(Result::SponsorSegments{id, std::move(*segments)});
    } else {
        note(fmt::format("SponsorBlock: {}", segments.error()));
    }
    if (auto branding = fetch_branding(m_client, m_config.extras, id)) {
        send(Result::Branding{id, std::move(branding->title), std::move(branding->thumbnail)});
    } else {
        note(fmt::format("DeArrow: {}", branding.error()));
    }
    if (auto dislikes = fetch_dislikes(m_client, m_config.extras, id)) {
        send(Result::Dislikes{id, *dislikes});
    } else {
        note(fmt::format("Dislikes: {}", dislikes.error()));
    }
}

void Worker::search(const std::string& query) {
    Result::SearchResults results;
    results.query = query;
    // Whether any query answered, and the errors of those that did not.
    bool answered = false;
    std::vector<std::string> errors;
    // A primary answer that is not a videos page still counts as answered and leaves the videos
    // empty. Its error is kept only when a primary exists, because a null primary's text would
    // only repeat failure_of's default.
    if (auto page = run_catalog_query(m_primary.get(), CatalogQuery{CatalogQuery::Search{query}}, m_results)) {
        answered = true;
        if (auto* videos = page->as_videos()) {
            post_backend_status(m_results, true);
            results.videos = std::move(videos->videos);
        }
    } else if (m_primary) {
        errors.push_back(std::move(page.error()));
    }
    LiveCatalogBackend* enrichment = ensure_enrichment();
    // When the enrichment never started, its start-up reason joins the errors, so a search that
    // nothing answered can say why.
    if (enrichment == nullptr && !m_enrichment_error.empty()) errors.push_back(m_enrichment_error);
    if (enrichment != nullptr) {
        if (auto items = enrichment->search_items(query)) {
            answered = true;
            // Avatars by channel id, then by lower-cased channel name; the
            // first entry under a key stays.
            std::map<std::string, std::string, std::less<>> by_id;
            std::map<std::string, std::string, std::less<>> by_name;
            const auto remember = [&](const std::string& id, const std::string& name, const std::string& avatar) {
                if (avatar.empty()) return;
                if (!id.empty()) by_id.emplace(id, avatar);
                if (std::string key = lowercase(name); !key.empty()) by_name.emplace(std::move(key), avatar);
            };
            for (const Video& v : items->videos) remember(v.channel_id, v.channel_name, v.channel_avatar_url);
            for (const Channel& c : items->channels) remember(c.id, c.name, c.avatar_url);
            // Only avatars that are still missing are filled, and a match by channel id wins over
            // a case-insensitive match by name. Empty ids never reach by_id, so a video with no
            // channel id falls through to the name.
            for (Video& v : results.videos) {
                if (!v.channel_avatar_url.empty()) continue;
                if (auto found = by_id.find(v.channel_id); found != by_id.end()) {
                    v.channel_avatar_url = found->second;
                } else if (auto named = by_name.find(lowercase(v.channel_name)); named != by_name.end()) {
                    v.channel_avatar_url = named->second;
                }
            }
            // The enrichment's videos stand in only when the primary gave none, while its channels
            // and playlists are always taken.
            if (results.videos.empty()) results.videos = std::move(items->videos);
            results.channels = std::move(items->channels);
            results.playlists = std::move(items->playlists);
        } else {
            note(fmt::format("search enrich: {}", items.error()));
            offline_if_unreachable(items.error());
            errors.push_back(std::move(items.error()));
        }
    }
    // A failure is attached only when no backend answered. When one backend answered and the other
    // failed, the failed one shows up only as a note.
    if (!answered) results.failure = failure_of(errors);
    send(std::move(results));
}

void Worker::home_feed() {
    // Started first so the topic fallback below can use it. Trending alone answers only with a
    // non-empty videos page.
    LiveCatalogBackend* enrichment = ensure_enrichment();
    if (auto page = run_catalog_query(m_primary.get(), CatalogQuery{CatalogQuery::Trending{}}, m_results)) {
        if (auto* videos = page->as_videos(); videos != nullptr && !videos->videos.empty()) {
            send(Result::HomeFeed{std::move(videos->videos)});
            status("live · trending", true);
            return;
        }
    }
    // The enrichment backend is preferred for seeding, with the primary as the fallback. The cast
    // only picks a common pointer type for the two branches.
    CatalogBackend* seed = enrichment != nullptr ? static_cast<CatalogBackend*>(enrichment) : m_primary.get();
    if (seed == nullptr) {
        post_backend_status(m_results, false);
        return;
    }
    std::vector<std::vector<Video>> lists;
    // Topics are asked in turn. A failed topic is noted and skipped, and a topic with no videos
    // adds no list.
    for (std::string_view topic : kPopularTopics) {
        auto page = seed->popular_search(topic);
        if (!page) {
            note(fmt::format("popular seed {}: {}", debug_quoted(topic), page.error()));
            offline_if_unreachable(page.error());
            continue;
        }
        if (auto* videos = page->as_videos(); videos != nullptr && !videos->videos.empty()) {
            lists.push_back(std::move(videos->videos));
        }
    }
    if (lists.empty()) {
        post_backend_status(m_results, false);
        return;
    }
    // After merging, videos are deduplicated by id, keeping the first one met in the merged order,
    // so a video found under two topics appears once.
    std::vector<Video> merged = interleave_video_lists(std::move(lists));
    std::vector<Video> feed;
    feed.reserve(merged.size());
    std::set<std::string, std::less<>> seen;
    for (Video& v : merged) {
        if (seen.insert(v.id).second) feed.push_back(std::move(v));
    }
    note(fmt::format(
        "dedicated trending endpoint retired — composed real popular feed ({} videos, view-sorted across {} topics)",
        feed.size(), std::size(kPopularTopics)));
    send(Result::HomeFeed{std::move(feed)});
    status("live · popular", true);
}

void Worker::video(const std::string& id) {
    // Related videos are fetched first so they travel inside VideoDetails. If that fetch fails,
    // the list stays empty and run_catalog_query has already posted the note.
    std::vector<Video> related;
    if (auto page = run_catalog_query(m_primary.get(), CatalogQuery{CatalogQuery::Related{id}}, m_results)) {
        if (auto* videos = page->as_videos()) related = std::move(videos->videos);
    }
    if (auto page = run_catalog_query(m_primary.get(), CatalogQuery{CatalogQuery::Video{id}}, m_results)) {
        if (auto* details = page->as_video()) {
            post_backend_status(m_results, true);
            // The details of another video than the one asked (a redirect, a
            // stale answer) would show on this one's page.
            if (details->video.id == id) {
                send(Result::VideoDetails{std::move(details->video), std::move(related)});
            } else {
                note(fmt::format("video {}: the answer is for another video ({})", debug_quoted(id),
                                 debug_quoted(details->video.id)));
            }
        }
    }
    // Comments come only from the enrichment backend, and in every case where they are sent they
    // are the last result for this request.
    LiveCatalogBackend* enrichment = ensure_enrichment();
    if (enrichment == nullptr) {
        // Nothing can load them: the page says so rather than "0 Comments".
        send(Result::Comments{id, {}, failure_of({m_enrichment_error})});
        return;
    }
    if (auto comments = enrichment->comments(id)) {
        // An empty list sends no Comments result.
        if (!comments->empty()) send(Result::Comments{id, std::move(*comments), std::nullopt});
    } else {
        note(fmt::format("comments: {}", comments.error()));
        offline_if_unreachable(comments.error());
        send(Result::Comments{id, {}, failure_of({comments.error()})});
    }
}

// A channel that could not be loaded is answered too, with why, so that its
// page can say so.
void Worker::channel(const std::string& id) {
    // A page that is not a channel page gives kNoChannelAnswerText as the reason. An error gives
    // its own text.
    auto page = run_catalog_query(m_primary.get(), CatalogQuery{CatalogQuery::Channel{id}}, m_results);
    if (page) {
        if (auto* found = page->as_channel()) {
            post_backend_status(m_results, true);
            send(Result::ChannelPage{std::move(found->channel), std::move(found->videos)});
            return;
        }
    }
    sarn::Channel asked;
    asked.id = id;
    send(Result::ChannelPage{std::move(asked), {},
                             failure_of({page ? std::string(kNoChannelAnswerText) : std::move(page.error())})});
}

// A playlist that could not be loaded is answered too, with why, so that its
// page can say so rather than wait for videos that will not come.
void Worker::playlist(const std::string& id) {
    std::optional<PlaylistAnswer> answer;
    // Why each backend asked had no answer. One that cannot resolve playlists
    // at all says nothing of this one: it is the reason only when no other
    // backend was asked.
    std::vector<std::string> errors;
    bool unsupported = false;
    // The primary is asked first, and the enrichment only when there is still no answer.
    // kNoPlaylistsText from the primary marks it as unsupported rather than as an error.
    if (m_primary) {
        if (auto found = m_primary->playlist(id)) {
            answer = std::move(*found);
        } else {
            offline_if_unreachable(found.error());
            if (found.error() == kNoPlaylistsText) {
                unsupported = true;
            } else {
                errors.push_back(std::move(found.error()));
            }
        }
    }
    if (!answer) {
        if (LiveCatalogBackend* enrichment = ensure_enrichment()) {
            if (auto found = enrichment->fetch_playlist(id)) {
                answer = std::move(*found);
            } else {
                offline_if_unreachable(found.error());
                errors.push_back(std::move(found.error()));
            }
        }
    }
    if (answer) {
        send(Result::PlaylistPage{std::move(answer->playlist), std::move(answer->videos)});
        return;
    }
    note(fmt::format("playlist {}: unavailable", id));
    // When the primary cannot do playlists and the enrichment is unavailable, the errors are empty
    // and kNoPlaylistsText becomes the reason. If the enrichment failed with a timeout, that
    // timeout is the reason instead.
    if (errors.empty() && unsupported) errors.emplace_back(kNoPlaylistsText);
    sarn::Playlist asked;
    asked.id = id;
    send(Result::PlaylistPage{std::move(asked), {}, failure_of(errors)});
}

void Worker::stream(const std::string& id) {
    std::string url, quality;
    bool has_audio = false;
    if (m_primary) {
        // A source with an empty URL is neither used nor noted, so the fallback probe below runs
        // as if the primary had failed.
        if (auto source = m_primary->playback_source(id); source && !source->url.empty()) {
            url = std::move(source->url);
            quality = std::move(source->quality);
            has_audio = source->has_audio;
        } else if (!source) {
            // Its text is dropped, but a network out of reach is said.
            offline_if_unreachable(source.error());
        }
    }
    if (url.empty()) {
        // Probes the configured instance when one is set, else the default one. A miss is only a
        // note, and no StreamReady is sent.
        const auto found = m_config.invidious ? probe_invidious(id, *m_config.invidious) : probe_invidious(id);
        if (!found) {
            note(std::string(kNoStreamNote));
            return;
        }
        url = found->url;
        quality = found->quality;
        has_audio = found->has_audio;
    }
    note(fmt::format("stream: {} {} [{}]", quality, has_audio ? "video+audio" : "video only", stream_host_label(url)));
    send(Result::StreamReady{id, std::move(url), std::move(quality), has_audio});
}

// A request whose handling ended in an exception is answered as one that
// failed, so that the page waiting for it says so instead of loading on. The
// exception's own text goes to the log only.
void answer_failed_request(FetchResultSender& results, const FetchRequest& request) {
    // Every answer below carries the same unread-answer text, not flagged as unreachable.
    FetchFailure failure{std::string(kUnreadAnswerText), false};
    switch (request.kind) {
        case FetchRequestKind::HomeFeed:
            post_backend_status(results, false);
            return;
        case FetchRequestKind::Search:
            (void)results.send(Result{Result::SearchResults{request.text, {}, {}, {}, std::move(failure)}});
            return;
        case FetchRequestKind::Channel: {
            sarn::Channel asked;
            asked.id = request.text;
            (void)results.send(Result{Result::ChannelPage{std::move(asked), {}, std::move(failure)}});
            return;
        }
        case FetchRequestKind::Playlist: {
            sarn::Playlist asked;
            asked.id = request.text;
            (void)results.send(Result{Result::PlaylistPage{std::move(asked), {}, std::move(failure)}});
            return;
        }
        case FetchRequestKind::Stream:
            (void)results.send(Result{Result::Note{std::string(kNoStreamNote)}});
            return;
        case FetchRequestKind::Video:
            // Its comments are the last it sends: the page says they did not load.
            (void)results.send(Result{Result::Comments{request.text, {}, std::move(failure)}});
            return;
        case FetchRequestKind::VideoExtras:
            // Nothing waits on these: what they would have added stays away.
            return;
    }
}

ThreadStarter default_thread_starter() {
    // Detached: nothing joins the thread, which ends when fetch_worker_main returns. std::thread
    // reports a thread it cannot start by throwing std::system_error, which becomes the error
    // text.
    return [](std::function<void()> body) -> std::expected<void, std::string> {
        try {
            std::thread thread(std::move(body));
            thread.detach();
            return {};
        } catch (const std::system_error& error) {
            return std::unexpected(std::string(error.what()));
        }
    };
}

}  // namespace

CatalogResult<CatalogPage> run_catalog_query(CatalogBackend* backend, const CatalogQuery& query,
                                             FetchResultSender& results) {
    // A null backend fails at once with no note and no status. A backend error is noted as "live
    // <query>: <error>", may post offline status, and is returned unchanged to the caller.
    if (backend == nullptr) return std::unexpected(std::string(kNoCatalogueText));
    auto page = backend->run_query(query);
    if (!page) {
        (void)results.send(Result{Result::Note{fmt::format("live {}: {}", query.debug_text(), page.error())}});
        post_offline_if_unreachable(results, page.error());
    }
    return page;
}

void post_backend_status(FetchResultSender& results, bool live) {
    (void)results.send(Result{Result::Status{live ? "live (rustypipe)" : "offline — no live data", live}});
}

std::string stream_host_label(std::string_view url) {
    url = url.substr(0, url.find('?'));
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return "stream";
    url.remove_prefix(scheme + 3);
    return std::string(url.substr(0, url.find('/')));
}

void fetch_worker_main(FetchRequestReceiver requests, FetchResultSender results, FetchWorkerConfig config) {
    auto client = http::Client::create(http::ClientOptions{config.user_agent, config.http_timeout,
                                                           kExtrasBodyLimit, 10});
    // A client that cannot be built ends the process, since the worker cannot run without one.
    if (!client) {
        std::fputs("reqwest client builder cannot fail with these fixed options\n", stderr);
        std::abort();
    }
    Worker worker(results, config, std::move(*client));
    worker.start_up();
    // Runs until recv yields nothing. Only std::exception is caught: its text becomes a note, and
    // the request still gets a failed answer.
    while (auto request = requests.recv()) {
        try {
            worker.handle(*request);
        } catch (const std::exception& error) {
            (void)results.send(Result{Result::Note{fmt::format("fetch worker: {}", error.what())}});
            answer_failed_request(results, *request);
        }
    }
}

std::expected<FetchWorkerHandle, std::string> spawn_fetch_worker(FetchWorkerConfig config) {
    // Both queues are bounded, so a full request queue makes submit report Full instead of
    // blocking.
    auto [request_tx, request_rx] = bounded_queue<FetchRequest>(kFetchRequestCapacity);
    auto [result_tx, result_rx] = bounded_queue<FetchResult>(kFetchResultCapacity);
    // A starter set in the config replaces the default one, for example to run the body some other
    // way.
    ThreadStarter start = config.start_thread ? config.start_thread : default_thread_starter();

    // The body owns the worker's halves of both queues; shared pointers let
    // the body be copied into std::function while owning them once.
    auto state = std::make_shared<std::tuple<FetchRequestReceiver, FetchResultSender, FetchWorkerConfig>>(
        std::move(request_rx), std::move(result_tx), std::move(config));
    auto started = start([state] {
        // The result of naming the thread is ignored: a name that cannot be set does not stop the
        // worker.
        pthread_setname_np(pthread_self(), std::string(kFetchThreadName).c_str());
        auto& [requests, results, worker_config] = *state;
        // Moves the queue halves and config out of the shared tuple, so the body is meant to run
        // only once.
        fetch_worker_main(std::move(requests), std::move(results), std::move(worker_config));
    });
    if (!started) {
        std::string text = fmt::format("failed to spawn the sarn-fetch worker thread: {}", started.error());
        vorn_log::error("sarn::api", text);
        return std::unexpected(std::move(text));
    }
    return FetchWorkerHandle(std::move(request_tx), std::move(result_rx));
}

std::expected<void, FetchWorker::SubmitError> FetchWorker::submit(FetchRequest request) {
    // Spawned on the first submit. A failure is kept in m_start_error and m_handle stays empty, so
    // the next submit tries again; a success clears the old error.
    if (!m_handle) {
        auto spawned = spawn_fetch_worker(m_config);
        if (!spawned) {
            m_start_error = std::move(spawned.error());
            return std::unexpected(SubmitError::NotStarted);
        }
        m_start_error.reset();
        m_handle.emplace(std::move(*spawned));
    }
    auto sent = m_handle->try_submit(std::move(request));
    // A full queue maps to Full and any other send error to Closed.
    if (!sent) return std::unexpected(sent.error() == TrySendError::Full ? SubmitError::Full : SubmitError::Closed);
    return {};
}

// Takes up to max results without waiting. It returns an empty list before the worker has been
// spawned, and also when max is 0.
std::vector<FetchResult> FetchWorker::take_results(std::size_t max) {
    std::vector<FetchResult> out;
    if (!m_handle) return out;
    while (out.size() < max) {
        auto result = m_handle->try_take();
        if (!result) break;
        out.push_back(std::move(*result));
    }
    return out;
}

}  // namespace sarn
