// The selections' thread (see x_selection.h), over XCB: a connection whose
// failures are values, that other threads' Xlib handlers never see.
//
// A read, one at a time in the order asked:
//   1. who holds the selection (a question to the server): nobody gives an
//      empty answer; the program itself, its own text;
//   2. the holder is asked to convert it to UTF8_STRING into a property of our
//      window (a new property name each time, from a ring, so that a late
//      answer to an earlier read is told apart and thrown away); a refusal is
//      asked again as STRING;
//   3. its SelectionNotify names the property: the text is read and the
//      property deleted; a text sent in parts (INCR) is read part by part as
//      the holder writes them, up to the paste limit;
//   4. no answer within the limit (for each part too), or a text in parts not
//      whole within three limits: NoAnswer.
// Nothing of a read touches the selection's ownership.
//
// The thread never waits for the server without a limit: a server may stop
// answering one client for as long as another holds it (a grab). Each question
// to the server has its deadline and gives way to the end of the selections;
// an answer that comes after it is thrown away. A copy the server has not
// confirmed within the answer limit fails as unreachable; a read whose holder
// the server did not name in time gets NoAnswer. The connection itself is made
// on a thread of its own, since xcb_connect waits for the server's greeting
// for as long as it takes: past kConnectLimit it is given up (and closed when
// it comes), and the selections are broken.
#include "x_selection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

namespace vorn_ui::launch::detail {

namespace {

using Clock = std::chrono::steady_clock;

// What a read keeps of a text: the paste limit and one character more, so that
// the cut still falls between characters.
constexpr std::size_t kKeptBytes = kPasteLimit + 4;
// Property names a read may use, in turn.
constexpr std::size_t kPropertyRing = 8;

std::size_t index_of(Selection which) { return which == Selection::Clipboard ? 0 : 1; }

// ISO 8859-1 (X's STRING) to UTF-8.
std::string latin1_to_utf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (const char ch : in) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// UTF-8 to ISO 8859-1 for a holder's STRING: what it cannot hold becomes '?'.
std::string utf8_to_latin1(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        const auto c = static_cast<unsigned char>(in[i]);
        const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        if (len == 2 && i + 1 < in.size()) {
            const std::uint32_t cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(in[i + 1]) & 0x3Fu);
            out += cp <= 0xFF ? static_cast<char>(cp) : '?';
        } else {
            out += len == 1 && c < 0x80 ? static_cast<char>(c) : '?';
        }
        i += len;
    }
    return out;
}

}  // namespace

struct XSelections::Shared {
    struct Offer {
        Selection which;
        std::uint64_t generation;
        std::uint64_t copy;  // 0: nobody waits for its outcome
    };
    struct Ask {
        std::uint64_t ticket;
        Selection which;
    };

    std::function<void()> wake;
    std::chrono::milliseconds limit;
    int poke_fd = -1;  // the interface's knock on the thread's poll

    mutable std::mutex mu;
    // Guarded by mu:
    std::deque<Offer> offers;
    std::deque<Ask> asks;
    std::vector<Answer> answers;
    std::vector<CopyOutcome> copies;
    std::array<std::optional<std::string>, 2> own;  // what the program holds
    std::array<std::uint64_t, 2> own_generation{};  // of its last offer
    std::uint64_t next_ticket = 1;
    bool stop = false;
    bool broken = false;  // the connection failed or never came up

    std::thread thread;

    void poke() const {
        const std::uint64_t one = 1;
        while (::write(poke_fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    void answer(Answer a) {
        {
            std::lock_guard lock(mu);
            answers.push_back(std::move(a));
        }
        if (wake) wake();
    }

    void settle(std::vector<CopyOutcome> settled) {
        if (settled.empty()) return;
        {
            std::lock_guard lock(mu);
            copies.insert(copies.end(), settled.begin(), settled.end());
        }
        if (wake) wake();
    }

    void run();
};

namespace {

// A connection being made on a thread of its own: xcb_connect has no limit.
// Whoever is last of the two ends it: the connecting thread closes a
// connection that came after it was given up.
struct Connecting {
    std::mutex mu;
    xcb_connection_t* c = nullptr;  // guarded by mu
    int screen = 0;                 // guarded by mu
    bool done = false;              // guarded by mu
    bool given_up = false;          // guarded by mu
    int done_fd = -1;               // eventfd, written once done

    ~Connecting() {
        if (done_fd >= 0) ::close(done_fd);
    }
};

void knock(int fd) {
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Whether the sequence number `a` comes before `b` (they wrap).
bool before(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0; }

// A read of one selection under way.
struct Read {
    std::uint64_t ticket = 0;
    Selection which = Selection::Clipboard;
    xcb_atom_t property = XCB_NONE;
    xcb_atom_t target = XCB_NONE;
    Clock::time_point deadline;       // of the answer or part awaited
    Clock::time_point whole_by;       // of the whole text, however it comes
    bool in_parts = false;  // INCR
    xcb_atom_t type = XCB_NONE;  // of the text read so far
    std::string data;
};

// The thread's side: the connection, its window and atoms, the read under way.
class Worker {
public:
    explicit Worker(XSelections::Shared& shared) : m_s(shared) {}
    ~Worker() {
        if (m_c != nullptr) xcb_disconnect(m_c);
    }

    void run() {
        if (!connect()) {
            fail_everything();
            wait_for_stop();
            return;
        }
        for (;;) {
            {
                std::lock_guard lock(m_s.mu);
                if (m_s.stop) return;
            }
            const bool busy = step();
            if (xcb_connection_has_error(m_c) != 0) {
                fail_everything();
                wait_for_stop();
                return;
            }
            if (busy) continue;  // what it did may have queued events: look again first
            xcb_flush(m_c);
            int timeout = -1;
            if (m_read) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_read->deadline - Clock::now());
                timeout = static_cast<int>(std::max<std::int64_t>(left.count() + 1, 0));
            }
            pollfd fds[2] = {{xcb_get_file_descriptor(m_c), POLLIN, 0}, {m_s.poke_fd, POLLIN, 0}};
            (void)::poll(fds, 2, timeout);
            drain_pokes();
        }
    }

private:
    bool connect() {
        const auto deadline = Clock::now() + XSelections::kConnectLimit;
        int screen_number = 0;
        m_c = connection_by(deadline, screen_number);
        if (m_c == nullptr || xcb_connection_has_error(m_c) != 0) return false;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_c));
        for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
        if (it.rem == 0) return false;
        m_window = xcb_generate_id(m_c);
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_c, 0, m_window, it.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        // All names at once, then their answers.
        std::vector<std::string> names = {"CLIPBOARD", "UTF8_STRING", "TARGETS", "TEXT", "INCR",
                                          "text/plain;charset=utf-8"};
        for (std::size_t i = 0; i < kPropertyRing; ++i) names.push_back("VORN_UI_PASTE_" + std::to_string(i));
        std::vector<xcb_intern_atom_cookie_t> cookies;
        for (const auto& name : names) {
            cookies.push_back(xcb_intern_atom(m_c, 0, static_cast<std::uint16_t>(name.size()), name.data()));
        }
        std::vector<xcb_atom_t> atoms;
        for (auto cookie : cookies) {
            const auto reply = await<xcb_intern_atom_reply_t>(cookie.sequence, deadline);
            if (!reply || *reply == nullptr) {
                for (std::size_t i = atoms.size() + 1; i < cookies.size(); ++i) xcb_discard_reply(m_c, cookies[i].sequence);
                return false;
            }
            atoms.push_back((*reply)->atom);
            std::free(*reply);
        }
        m_clipboard = atoms[0];
        m_utf8 = atoms[1];
        m_targets = atoms[2];
        m_text = atoms[3];
        m_incr = atoms[4];
        m_text_plain = atoms[5];
        for (std::size_t i = 0; i < kPropertyRing; ++i) m_ring[i] = atoms[6 + i];
        // The longest property one request may write, less its request's header:
        // the server's own limit, without BIG-REQUESTS, whose setup would be one
        // more wait on the server (and comes unasked with a request too long).
        m_longest_property = static_cast<std::size_t>(xcb_get_setup(m_c)->maximum_request_length) * 4 - 64;
        return xcb_connection_has_error(m_c) == 0;
    }

    // The connection to DISPLAY's server, made on a thread of its own and
    // waited for until the deadline or the end of the selections; none then.
    xcb_connection_t* connection_by(Clock::time_point deadline, int& screen) {
        auto connecting = std::make_shared<Connecting>();
        connecting->done_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (connecting->done_fd < 0) return nullptr;
        try {
            std::thread([connecting] {
                int number = 0;
                xcb_connection_t* c = xcb_connect(nullptr, &number);
                {
                    std::lock_guard lock(connecting->mu);
                    if (!connecting->given_up) {
                        connecting->c = c;
                        connecting->screen = number;
                        connecting->done = true;
                        c = nullptr;
                    }
                }
                if (c != nullptr) xcb_disconnect(c);
                knock(connecting->done_fd);
            }).detach();
        } catch (const std::system_error&) {
            return nullptr;
        }
        for (;;) {
            {
                std::lock_guard lock(connecting->mu);
                if (connecting->done) {
                    screen = connecting->screen;
                    return connecting->c;
                }
                if (stopping() || Clock::now() >= deadline) {
                    connecting->given_up = true;
                    return nullptr;
                }
            }
            pollfd fds[2] = {{connecting->done_fd, POLLIN, 0}, {m_s.poke_fd, POLLIN, 0}};
            (void)::poll(fds, 2, millis_until(deadline));
            drain_pokes();
        }
    }

    bool stopping() const {
        std::lock_guard lock(m_s.mu);
        return m_s.stop;
    }

    static int millis_until(Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return static_cast<int>(std::max<std::int64_t>(left.count() + 1, 0));
    }

    // The reply to the request `sequence`, waited for until the deadline or
    // the end of the selections: none when it did not come by then (it is
    // thrown away when it comes), a null reply when the request failed or the
    // connection did. Events that come meanwhile wait in the connection's queue.
    template <typename Reply>
    std::optional<Reply*> await(unsigned int sequence, Clock::time_point deadline) {
        xcb_flush(m_c);
        for (;;) {
            void* reply = nullptr;
            xcb_generic_error_t* error = nullptr;
            if (xcb_poll_for_reply(m_c, sequence, &reply, &error) != 0) {
                std::free(error);
                return static_cast<Reply*>(reply);
            }
            if (stopping() || Clock::now() >= deadline) {
                xcb_discard_reply(m_c, sequence);
                return std::nullopt;
            }
            pollfd fds[2] = {{xcb_get_file_descriptor(m_c), POLLIN, 0}, {m_s.poke_fd, POLLIN, 0}};
            (void)::poll(fds, 2, millis_until(deadline));
            drain_pokes();
        }
    }

    xcb_atom_t atom_of(Selection which) const { return which == Selection::Clipboard ? m_clipboard : xcb_atom_t{XCB_ATOM_PRIMARY}; }
    std::optional<Selection> selection_of(xcb_atom_t atom) const {
        if (atom == m_clipboard) return Selection::Clipboard;
        if (atom == XCB_ATOM_PRIMARY) return Selection::Primary;
        return std::nullopt;
    }

    // Offers, reads, events and deadlines; whether anything happened.
    bool step() {
        bool busy = take_offers();
        busy = start_next_read() || busy;
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_c)) {
            handle(event);
            std::free(event);
            busy = true;
        }
        if (m_read && Clock::now() >= m_read->deadline) {
            finish(PasteFailure::NoAnswer);
            busy = true;
        }
        return busy;
    }

    bool take_offers() {
        std::deque<XSelections::Shared::Offer> offers;
        {
            std::lock_guard lock(m_s.mu);
            offers.swap(m_s.offers);
        }
        if (offers.empty()) return false;
        // All asked at once, then their answers, by one deadline.
        std::vector<unsigned int> questions;
        for (const auto& offer : offers) {
            const std::size_t i = index_of(offer.which);
            m_held_generation[i] = offer.generation;
            m_owner_request[i] = xcb_set_selection_owner(m_c, m_window, atom_of(offer.which), XCB_CURRENT_TIME).sequence;
            questions.push_back(xcb_get_selection_owner(m_c, atom_of(offer.which)).sequence);
        }
        const auto deadline = Clock::now() + m_s.limit;
        std::vector<XSelections::CopyOutcome> settled;
        for (std::size_t k = 0; k < offers.size(); ++k) {
            const auto& offer = offers[k];
            // Whether the program holds the selection; none when the server
            // did not say so in time or could not (the connection failed).
            std::optional<bool> us;
            if (const auto reply = await<xcb_get_selection_owner_reply_t>(questions[k], deadline); reply && *reply) {
                us = (*reply)->owner == m_window;
                std::free(*reply);
            }
            // Unconfirmed, the text stays the program's: the server may yet
            // make it the holder, and takes it back with a SelectionClear.
            if (us == false) lost(offer.which, offer.generation);
            if (offer.copy == 0) continue;
            std::optional<CopyFailure> failure;
            if (!us) failure = CopyFailure::Unreachable;
            if (us == false) failure = CopyFailure::Refused;
            settled.push_back({offer.copy, failure});
        }
        m_s.settle(std::move(settled));
        return true;
    }

    // Another program holds the selection now: what the program offered with
    // this generation is no longer its text (a newer offer on its way stays).
    void lost(Selection which, std::uint64_t generation) {
        const std::size_t i = index_of(which);
        std::lock_guard lock(m_s.mu);
        if (m_s.own_generation[i] == generation) m_s.own[i].reset();
    }

    bool start_next_read() {
        if (m_read) return false;
        XSelections::Shared::Ask ask{};
        {
            std::lock_guard lock(m_s.mu);
            if (m_s.asks.empty()) return false;
            ask = m_s.asks.front();
            m_s.asks.pop_front();
        }
        const auto reply = await<xcb_get_selection_owner_reply_t>(xcb_get_selection_owner(m_c, atom_of(ask.which)).sequence,
                                                                  Clock::now() + m_s.limit);
        if (!reply) {
            m_s.answer({ask.ticket, ask.which, PasteFailure::NoAnswer, {}});
            return true;
        }
        const xcb_window_t holder = *reply != nullptr ? (*reply)->owner : XCB_NONE;
        std::free(*reply);
        if (holder == XCB_NONE || holder == m_window) {
            std::string text;
            if (holder == m_window) {
                std::lock_guard lock(m_s.mu);
                text = m_s.own[index_of(ask.which)].value_or(std::string());
            }
            m_s.answer({ask.ticket, ask.which, std::nullopt, std::move(text)});
            return true;
        }
        m_read.emplace();
        m_read->ticket = ask.ticket;
        m_read->which = ask.which;
        m_read->property = m_ring[m_next_property++ % kPropertyRing];
        xcb_delete_property(m_c, m_window, m_read->property);
        // One limit for the answer, whichever of the two forms it comes in.
        m_read->deadline = Clock::now() + m_s.limit;
        m_read->whole_by = Clock::now() + 3 * m_s.limit;
        convert(m_utf8);
        return true;
    }

    void convert(xcb_atom_t target) {
        m_read->target = target;
        xcb_convert_selection(m_c, m_window, atom_of(m_read->which), target, m_read->property, XCB_CURRENT_TIME);
    }

    void handle(xcb_generic_event_t* event) {
        switch (event->response_type & 0x7F) {
            case XCB_SELECTION_NOTIFY: notified(*reinterpret_cast<xcb_selection_notify_event_t*>(event)); break;
            case XCB_PROPERTY_NOTIFY: property_changed(*reinterpret_cast<xcb_property_notify_event_t*>(event)); break;
            case XCB_SELECTION_REQUEST: serve(*reinterpret_cast<xcb_selection_request_event_t*>(event)); break;
            case XCB_SELECTION_CLEAR: {
                const auto& clear = *reinterpret_cast<xcb_selection_clear_event_t*>(event);
                if (clear.owner != m_window) break;
                const auto which = selection_of(clear.selection);
                // Taken before the server had the program's last offer of it: that
                // offer made the program the holder again.
                if (!which || before(event->full_sequence, m_owner_request[index_of(*which)])) break;
                lost(*which, m_held_generation[index_of(*which)]);
                break;
            }
            default: break;  // errors of requests on a window gone and the like
        }
    }

    void notified(const xcb_selection_notify_event_t& notify) {
        if (notify.requestor != m_window) return;
        const bool ours = m_read && notify.selection == atom_of(m_read->which) && notify.target == m_read->target &&
                          (notify.property == XCB_NONE || notify.property == m_read->property);
        if (!ours) {
            // A late answer to a read given up: its text is thrown away.
            if (notify.property != XCB_NONE && (!m_read || notify.property != m_read->property)) {
                xcb_delete_property(m_c, m_window, notify.property);
            }
            return;
        }
        if (notify.property == XCB_NONE) {
            if (m_read->target == m_utf8) {
                convert(XCB_ATOM_STRING);
            } else {
                finish(PasteFailure::Refused);
            }
            return;
        }
        read_property(true);
    }

    void property_changed(const xcb_property_notify_event_t& change) {
        if (!m_read || !m_read->in_parts || change.window != m_window || change.atom != m_read->property ||
            change.state != XCB_PROPERTY_NEW_VALUE) {
            return;
        }
        read_property(false);
    }

    // Reads and deletes the read's property: the whole text, the start of a
    // text in parts, or one of its parts (an empty part ends it).
    void read_property(bool first) {
        const std::size_t room = kKeptBytes - std::min(kKeptBytes, m_read->data.size());
        const auto words = static_cast<std::uint32_t>((room + 3) / 4 + 1);
        const auto answered = await<xcb_get_property_reply_t>(
            xcb_get_property(m_c, 1, m_window, m_read->property, XCB_GET_PROPERTY_TYPE_ANY, 0, words).sequence,
            m_read->deadline);
        if (!answered) {
            finish(PasteFailure::NoAnswer);
            return;
        }
        xcb_get_property_reply_t* reply = *answered;
        if (reply == nullptr) {
            finish(PasteFailure::Refused);
            return;
        }
        const xcb_atom_t type = reply->type;
        const bool more = reply->bytes_after > 0;
        const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply));
        const std::string_view value(bytes, static_cast<std::size_t>(std::max(xcb_get_property_value_length(reply), 0)));
        const std::uint8_t format = reply->format;
        std::string chunk(value);
        std::free(reply);
        // Left over when it did not fit: deleted all the same.
        if (more) xcb_delete_property(m_c, m_window, m_read->property);

        if (first && type == m_incr) {
            // Deleting the property above asked for the first part.
            m_read->in_parts = true;
            m_read->deadline = std::min(Clock::now() + m_s.limit, m_read->whole_by);
            return;
        }
        if (type == XCB_NONE || (format != 8 && !chunk.empty())) {
            finish(PasteFailure::Refused);
            return;
        }
        if (!chunk.empty()) m_read->type = type;
        m_read->data.append(chunk, 0, std::min(chunk.size(), room));
        if (m_read->in_parts && !chunk.empty() && m_read->data.size() < kKeptBytes) {
            m_read->deadline = std::min(Clock::now() + m_s.limit, m_read->whole_by);
            return;  // the next part comes as a new value of the property
        }
        finish(std::nullopt);
    }

    void finish(std::optional<PasteFailure> failure) {
        Read read = std::move(*m_read);
        m_read.reset();
        if (failure == PasteFailure::NoAnswer && read.property != XCB_NONE) {
            xcb_delete_property(m_c, m_window, read.property);
        }
        std::string text;
        if (!failure && !read.data.empty()) {
            if (read.type == XCB_ATOM_STRING) {
                text = latin1_to_utf8(read.data);
            } else if (read.type == m_utf8 || read.type == m_text_plain || read.type == m_text) {
                text = std::move(read.data);
            } else {
                failure = PasteFailure::Refused;  // a type that is no text of ours
            }
        }
        m_s.answer({read.ticket, read.which, failure, failure ? std::string() : std::move(text)});
    }

    // Another program asks for what the program holds.
    void serve(const xcb_selection_request_event_t& request) {
        xcb_selection_notify_event_t reply{};
        reply.response_type = XCB_SELECTION_NOTIFY;
        reply.time = request.time;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.property = XCB_NONE;
        // Old clients name no property: the target is the property then.
        const xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
        std::optional<std::string> text;
        if (auto which = selection_of(request.selection); which && request.owner == m_window) {
            std::lock_guard lock(m_s.mu);
            text = m_s.own[index_of(*which)];
        }
        if (text) {
            if (request.target == m_targets) {
                const xcb_atom_t offered[] = {m_targets, m_utf8, m_text_plain, m_text, XCB_ATOM_STRING};
                xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                                    static_cast<std::uint32_t>(std::size(offered)), offered);
                reply.property = property;
            } else if (request.target == m_utf8 || request.target == m_text_plain || request.target == m_text ||
                       request.target == XCB_ATOM_STRING) {
                const bool latin1 = request.target == XCB_ATOM_STRING;
                const std::string bytes = latin1 ? utf8_to_latin1(*text) : *text;
                // A text too long for one request is refused rather than sent in parts.
                if (bytes.size() <= m_longest_property) {
                    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                        latin1 ? xcb_atom_t{XCB_ATOM_STRING} : m_utf8, 8, static_cast<std::uint32_t>(bytes.size()),
                                        bytes.data());
                    reply.property = property;
                }
            }
        }
        xcb_send_event(m_c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&reply));
    }

    // Everything asked and to be asked fails, and every copy waiting; the
    // program holds nothing.
    void fail_everything() {
        std::vector<XSelections::Answer> failed;
        std::vector<XSelections::CopyOutcome> copies;
        {
            std::lock_guard lock(m_s.mu);
            m_s.broken = true;
            m_s.own = {};
            for (const auto& ask : m_s.asks) failed.push_back({ask.ticket, ask.which, PasteFailure::Unreachable, {}});
            m_s.asks.clear();
            for (const auto& offer : m_s.offers) {
                if (offer.copy != 0) copies.push_back({offer.copy, CopyFailure::Unreachable});
            }
            m_s.offers.clear();
        }
        if (m_read) failed.insert(failed.begin(), {m_read->ticket, m_read->which, PasteFailure::Unreachable, {}});
        m_read.reset();
        for (auto& answer : failed) m_s.answer(std::move(answer));
        m_s.settle(std::move(copies));
    }

    void wait_for_stop() {
        for (;;) {
            {
                std::lock_guard lock(m_s.mu);
                if (m_s.stop) return;
            }
            pollfd fd{m_s.poke_fd, POLLIN, 0};
            (void)::poll(&fd, 1, -1);
            drain_pokes();
        }
    }

    void drain_pokes() {
        std::uint64_t count = 0;
        while (::read(m_s.poke_fd, &count, sizeof count) > 0) {
        }
    }

    XSelections::Shared& m_s;
    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_window = XCB_NONE;
    xcb_atom_t m_clipboard = XCB_NONE, m_utf8 = XCB_NONE, m_targets = XCB_NONE, m_text = XCB_NONE,
               m_incr = XCB_NONE, m_text_plain = XCB_NONE;
    std::array<xcb_atom_t, kPropertyRing> m_ring{};
    std::size_t m_next_property = 0;
    std::size_t m_longest_property = 0;
    std::array<std::uint64_t, 2> m_held_generation{};  // of the last offer sent
    std::array<std::uint32_t, 2> m_owner_request{};    // the sequence of its request
    std::optional<Read> m_read;
};

}  // namespace

void XSelections::Shared::run() { Worker(*this).run(); }

XSelections::XSelections(std::function<void()> wake, std::chrono::milliseconds answer_limit)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->wake = std::move(wake);
    m_shared->limit = answer_limit;
    m_shared->poke_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_shared->poke_fd < 0) {
        m_shared->broken = true;
        return;
    }
    try {
        m_shared->thread = std::thread([shared = m_shared] { shared->run(); });
    } catch (const std::system_error&) {
        m_shared->broken = true;
    }
}

XSelections::~XSelections() {
    {
        std::lock_guard lock(m_shared->mu);
        m_shared->stop = true;
    }
    if (m_shared->poke_fd >= 0) m_shared->poke();
    if (m_shared->thread.joinable()) m_shared->thread.join();
    if (m_shared->poke_fd >= 0) ::close(m_shared->poke_fd);
}

bool XSelections::offer(Selection which, std::string text, std::uint64_t copy) {
    {
        std::lock_guard lock(m_shared->mu);
        if (m_shared->broken) return false;
        const std::size_t i = index_of(which);
        const std::uint64_t generation = ++m_shared->own_generation[i];
        m_shared->own[i] = text;
        m_shared->offers.push_back({which, generation, copy});
    }
    m_shared->poke();
    return true;
}

std::optional<std::string> XSelections::own_text(Selection which) const {
    std::lock_guard lock(m_shared->mu);
    return m_shared->own[index_of(which)];
}

std::uint64_t XSelections::ask(Selection which) {
    std::uint64_t ticket = 0;
    bool broken = false;
    {
        std::lock_guard lock(m_shared->mu);
        ticket = m_shared->next_ticket++;
        broken = m_shared->broken;
        if (!broken) m_shared->asks.push_back({ticket, which});
    }
    if (broken) {
        m_shared->answer({ticket, which, PasteFailure::Unreachable, {}});
    } else {
        m_shared->poke();
    }
    return ticket;
}

std::vector<XSelections::Answer> XSelections::take_answers() {
    std::lock_guard lock(m_shared->mu);
    return std::exchange(m_shared->answers, {});
}

std::vector<XSelections::CopyOutcome> XSelections::take_copy_outcomes() {
    std::lock_guard lock(m_shared->mu);
    return std::exchange(m_shared->copies, {});
}

bool XSelections::broken() const {
    std::lock_guard lock(m_shared->mu);
    return m_shared->broken;
}

}  // namespace vorn_ui::launch::detail
