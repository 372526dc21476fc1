/*
 * Loads libcurl on first use and wraps one reusable easy handle per Client, sending GET and JSON
 * POST requests to http and https addresses only. curl_library opens and binds the library once
 * per process; create then makes a handle, and every send resets that handle, sets its options,
 * runs the transfer and turns libcurl's result into a Response or a typed Error. Response bodies
 * pass through a Sink that enforces a byte limit, either failing or truncating. The free functions
 * at the end percent-encode and form-encode query parameters and append them to an address.
 */
#include "sarn/http/client.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace sarn::http {

namespace {

// libcurl is opened with the first client, not when the program starts: it and
// the TLS, Kerberos and LDAP libraries under it are a quarter of the shared
// libraries a start would otherwise map and relocate before its first frame,
// for a program that may fetch nothing before it is on screen.
struct CurlLibrary {
    // Each slot gets the libcurl export of the same name through dlsym, and its type comes from
    // the libcurl header, so calls through it are type-checked as if libcurl were linked directly.
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_reset) easy_reset = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

constexpr const char* kCurlLibraryName = "libcurl.so.4";
// OPENSSL_INIT_NO_ATEXIT of OpenSSL 3.
constexpr std::uint64_t kOpenSslNoAtExit = 0x00080000;

// Opens libcurl and initialises it, once per process; safe from any thread.
// The library stays loaded until the process ends.
const std::expected<CurlLibrary, std::string>& curl_library() {
    // A failure is kept as well as a success, so later clients get the same error string at once,
    // without loading again.
    static const std::expected<CurlLibrary, std::string> loaded = []() -> std::expected<CurlLibrary, std::string> {
        // RTLD_NOW resolves every symbol at load, so a broken library fails here rather than
        // midway through a transfer; RTLD_LOCAL keeps libcurl's symbols out of the global
        // namespace.
        void* handle = dlopen(kCurlLibraryName, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            return std::unexpected(fmt::format("the HTTP library {} could not be loaded: {}", kCurlLibraryName,
                                               why != nullptr ? why : "unknown error"));
        }
        CurlLibrary lib;
        bool complete = true;
        // bind records a missing symbol but keeps going, so all ten are tried and one check after
        // them decides.
        auto bind = [&](auto& slot, const char* name) {
            void* symbol = dlsym(handle, name);
            if (symbol == nullptr) complete = false;
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
        };
        bind(lib.global_init, "curl_global_init");
        bind(lib.easy_init, "curl_easy_init");
        bind(lib.easy_cleanup, "curl_easy_cleanup");
        bind(lib.easy_reset, "curl_easy_reset");
        bind(lib.easy_setopt, "curl_easy_setopt");
        bind(lib.easy_perform, "curl_easy_perform");
        bind(lib.easy_getinfo, "curl_easy_getinfo");
        bind(lib.easy_strerror, "curl_easy_strerror");
        bind(lib.slist_append, "curl_slist_append");
        bind(lib.slist_free_all, "curl_slist_free_all");
        // All or nothing: one absent function fails the whole load, since every slot is called
        // unchecked later.
        if (!complete) {
            return std::unexpected(fmt::format("the HTTP library {} lacks functions this program uses", kCurlLibraryName));
        }
        // OpenSSL, under libcurl, would free its state as the process ends,
        // while a fetch thread that ends at that moment frees its own share
        // of it: together they can free one block twice and turn a clean end
        // into an abort. Asked before libcurl starts it, OpenSSL leaves its
        // state to the end of the process instead.
        using InitCrypto = int (*)(std::uint64_t, const void*);
        // dlsym on the libcurl handle also searches the libraries it depends on; if OpenSSL is not
        // among them the call is skipped.
        if (auto init_crypto = reinterpret_cast<InitCrypto>(dlsym(handle, "OPENSSL_init_crypto"))) {
            (void)init_crypto(kOpenSslNoAtExit, nullptr);
        }
        // Runs only once per process, inside the static initialiser; an error here is cached like
        // a load error.
        if (lib.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            return std::unexpected(fmt::format("the HTTP library {} could not be initialised", kCurlLibraryName));
        }
        return lib;
    }();
    return loaded;
}

// Only reached through a handle, which exists only once the library loaded.
const CurlLibrary& curl_api() { return *curl_library(); }

bool starts_with_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Loopback addresses never go through a proxy from the environment.
std::string no_proxy_list() {
    std::string list = "localhost,127.0.0.1,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            list += ',';
            list += value;
            break;
        }
    }
    return list;
}

// Per-transfer state for write_body: body points into the Response being built and overflowed
// records that a chunk did not fit.
struct Sink {
    std::string* body = nullptr;
    std::size_t limit = 0;
    OverLimit over_limit = OverLimit::Fail;
    bool overflowed = false;
};

// Returning fewer bytes than were offered makes libcurl abort with CURLE_WRITE_ERROR. With limit
// 10, 8 bytes already kept and a 5-byte chunk, room is 2: Truncate keeps those 2 bytes, and either
// mode stops the transfer.
size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    // The min keeps room at zero rather than wrapping round if the body ever reaches the limit.
    const std::size_t room = sink->limit - std::min(sink->limit, sink->body->size());
    if (n <= room) {
        sink->body->append(data, n);
        return n;
    }
    if (sink->over_limit == OverLimit::Truncate) sink->body->append(data, room);
    sink->overflowed = true;
    return 0;  // stops the transfer
}

// Status 0 marks errors that did not come from an HTTP status; check_status fills in the real
// code.
Error make_error(ErrorKind kind, std::string message) {
    return Error{kind, std::move(message), 0};
}

}  // namespace

// Owns the easy handle; it is only made after curl_library succeeded, which is what lets the
// destructor use curl_api.
struct Client::Handle {
    CURL* curl = nullptr;
    ~Handle() {
        if (curl != nullptr) curl_api().easy_cleanup(curl);
    }
};

Client::Client(ClientOptions options, std::unique_ptr<Handle> handle)
    : m_options(std::move(options)), m_handle(std::move(handle)) {}
// A moved-from Client has no handle, and send reports that as a Setup error rather than
// dereferencing it.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

std::expected<Client, Error> Client::create(ClientOptions options) {
    const auto& library = curl_library();
    if (!library) return std::unexpected(make_error(ErrorKind::Setup, library.error()));
    auto handle = std::make_unique<Handle>();
    handle->curl = library->easy_init();
    if (handle->curl == nullptr) {
        return std::unexpected(make_error(ErrorKind::Setup, "could not create an HTTP handle"));
    }
    return Client(std::move(options), std::move(handle));
}

// The spans are copied into a Request, so the caller's arrays need only live for this call; empty
// spans add nothing.
std::expected<Response, Error> Client::get(std::string_view url, std::span<const QueryParam> query,
                                           std::span<const Header> headers) {
    Request request;
    request.url = std::string(url);
    request.query.assign(query.begin(), query.end());
    request.headers.assign(headers.begin(), headers.end());
    return send(request);
}

std::expected<Response, Error> Client::post_json(std::string_view url, std::string_view json,
                                                 std::span<const QueryParam> query,
                                                 std::span<const Header> headers) {
    Request request;
    request.method = Method::Post;
    request.url = std::string(url);
    request.query.assign(query.begin(), query.end());
    request.headers.assign(headers.begin(), headers.end());
    // Added after the caller's headers, so it is always sent, even if the caller supplied a
    // Content-Type of their own.
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::string(json);
    return send(request);
}

std::expected<Response, Error> Client::send(const Request& request) {
    if (!m_handle || m_handle->curl == nullptr) {
        return std::unexpected(make_error(ErrorKind::Setup, "HTTP client was moved from"));
    }
    const bool http = starts_with_ci(request.url, "http://");
    const bool https = starts_with_ci(request.url, "https://");
    if (!http && !https) {
        if (request.url.find("://") != std::string::npos) {
            return std::unexpected(make_error(ErrorKind::UnsupportedScheme,
                                              "only http and https addresses are fetched"));
        }
        return std::unexpected(make_error(ErrorKind::InvalidAddress,
                                          fmt::format("not an http address: {}", request.url)));
    }
    const std::string url = with_query(request.url, request.query);

    CURL* curl = m_handle->curl;
    // Reset clears every option left by the previous request but keeps the handle's open
    // connections and caches, so connections can be reused.
    curl_api().easy_reset(curl);

    Response response;
    // A per-request limit overrides the client's default.
    Sink sink{&response.body, request.body_limit.value_or(m_options.body_limit), request.over_limit, false};
    char errbuf[CURL_ERROR_SIZE] = {};

    // curl_slist_append returns null without freeing the existing list, so on failure the partial
    // list is freed here by hand, before the guard exists.
    curl_slist* header_list = nullptr;
    for (const Header& header : request.headers) {
        const std::string line = fmt::format("{}: {}", header.name, header.value);
        curl_slist* next = curl_api().slist_append(header_list, line.c_str());
        if (next == nullptr) {
            curl_api().slist_free_all(header_list);
            return std::unexpected(make_error(ErrorKind::Setup, "out of memory for request headers"));
        }
        header_list = next;
    }
    // From here on the guard frees the list on every return, after the handle has stopped
    // referring to it.
    struct ListGuard {
        curl_slist* list;
        ~ListGuard() { curl_api().slist_free_all(list); }
    } guard{header_list};

    const std::string no_proxy = no_proxy_list();
    const auto timeout = request.timeout.value_or(m_options.timeout);
    // Raised to at least 1, because a time-out of 0 makes libcurl wait without limit; the same
    // value bounds both connecting and the whole transfer.
    const long timeout_ms = static_cast<long>(std::max<std::int64_t>(1, timeout.count()));

    curl_api().easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Redirects are held to the same two schemes, so a redirect to another scheme fails with
    // CURLE_UNSUPPORTED_PROTOCOL, which is mapped below.
    curl_api().easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_api().easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_api().easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_api().easy_setopt(curl, CURLOPT_MAXREDIRS, m_options.max_redirects);
    // Stops libcurl from using signals for its time-outs, which a program with several threads
    // needs.
    curl_api().easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_api().easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_api().easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_api().easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
    // An empty string offers every encoding libcurl can decode, and the sink receives decoded
    // bytes, so the limit counts bytes after decompression.
    curl_api().easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_api().easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_api().easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_body);
    curl_api().easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (!m_options.user_agent.empty()) curl_api().easy_setopt(curl, CURLOPT_USERAGENT, m_options.user_agent.c_str());
    if (header_list != nullptr) curl_api().easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
    if (request.method == Method::Post) {
        curl_api().easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl does not copy POSTFIELDS; request.body outlives the transfer, and the explicit
        // size stops the body from being cut at a NUL byte.
        curl_api().easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_api().easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    if (request.over_limit == OverLimit::Fail) {
        // Only in Fail mode can libcurl refuse early from the announced length; in Truncate mode
        // the sink has to see the bytes so it can keep the first part.
        curl_api().easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.limit));
    }

    const CURLcode code = curl_api().easy_perform(curl);

    // Read even after a failure: status stays 0 when no response arrived, and final_url reflects
    // any redirects followed.
    long status = 0;
    curl_api().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    response.status = status;
    if (char* final_url = nullptr; curl_api().easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK &&
                                   final_url != nullptr) {
        response.final_url = final_url;
    }
    if (char* type = nullptr; curl_api().easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) {
        response.content_type = type;
    }
    // The handle must not keep pointers into this frame.
    curl_api().easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_api().easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);

    if (code == CURLE_OK) return response;

    // Truncate mode turns a sink overflow into a successful Response marked truncated; Fail mode,
    // or a size refusal from libcurl itself, becomes TooLarge.
    if (sink.overflowed || code == CURLE_FILESIZE_EXCEEDED) {
        if (request.over_limit == OverLimit::Truncate && code == CURLE_WRITE_ERROR) {
            response.truncated = true;
            return response;
        }
        return std::unexpected(make_error(
            ErrorKind::TooLarge, fmt::format("response body exceeds {} bytes", sink.limit)));
    }
    // libcurl's detailed error buffer text is preferred, falling back to the generic text for the
    // code.
    const std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_api().easy_strerror(code));
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return std::unexpected(make_error(ErrorKind::Timeout, fmt::format("request timed out ({})", detail)));
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return std::unexpected(make_error(ErrorKind::Connect, fmt::format("could not connect ({})", detail)));
        case CURLE_UNSUPPORTED_PROTOCOL:
            return std::unexpected(make_error(ErrorKind::UnsupportedScheme,
                                              fmt::format("only http and https addresses are fetched ({})", detail)));
        case CURLE_URL_MALFORMAT:
            return std::unexpected(make_error(ErrorKind::InvalidAddress, fmt::format("bad address ({})", detail)));
        default:
            return std::unexpected(make_error(ErrorKind::Transport, fmt::format("HTTP transfer failed ({})", detail)));
    }
}

// Non-success statuses become an Error that carries the status code, for callers that treat HTTP
// errors as failures.
std::expected<void, Error> check_status(const Response& response) {
    if (response.success()) return {};
    return std::unexpected(Error{ErrorKind::Status, fmt::format("HTTP status {}", response.status), response.status});
}

// Every byte that is not an unreserved character becomes %XX in uppercase hex, with multi-byte
// UTF-8 encoded byte by byte: "a b/c" gives "a%20b%2Fc".
std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

namespace {
// A '%' in the encoded text always starts a three-character escape, so "%20" can only be an
// encoded space: "a b%" gives "a+b%25".
std::string form_encode_one(std::string_view text) {
    std::string encoded = percent_encode(text);
    std::string out;
    out.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded.compare(i, 3, "%20") == 0) {
            out.push_back('+');
            i += 2;
        } else {
            out.push_back(encoded[i]);
        }
    }
    return out;
}
}  // namespace

// Pairs are joined with '&' in their given order; an empty span gives "" and an empty value gives
// "key=".
std::string form_encode(std::span<const QueryParam> query) {
    std::string out;
    for (const QueryParam& param : query) {
        if (!out.empty()) out.push_back('&');
        out += form_encode_one(param.key);
        out.push_back('=');
        out += form_encode_one(param.value);
    }
    return out;
}

std::string with_query(std::string_view url, std::span<const QueryParam> query) {
    std::string out(url);
    if (query.empty()) return out;
    const std::size_t fragment = out.find('#');
    std::string tail;
    if (fragment != std::string::npos) {
        tail = out.substr(fragment);
        out.resize(fragment);
    }
    out.push_back(out.find('?') == std::string::npos ? '?' : '&');
    out += form_encode(query);
    return out + tail;
}

}  // namespace sarn::http
