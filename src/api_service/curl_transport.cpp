// The HTTPS exchange through libcurl.
//
// Time-outs: CURLOPT_CONNECTTIMEOUT bounds the TCP and TLS set-up; after that a watchdog in the
// progress callback cuts the transfer once no byte has moved in either direction for the
// time-out. libcurl's low-speed options average the speed and would cut a slow but steady answer.
// The same watchdog cuts the whole exchange at the request's deadline, however steadily a server
// trickles, and says so in its own words (CURLOPT_TIMEOUT would read like a connect time-out).
//
// Reuse: each thread keeps one easy handle in one multi handle for all its requests, so the
// settings request, the activity-log entry and the next page's requests go over the
// connection and TLS session already made, without another handshake or another load of the
// authorities. The upload alone asks for a connection of its own (resuming the TLS session):
// libcurl sends a request again when a reused connection turns out dead before any answer,
// and the upload must reach the service once.
#include "api_service/http_transport.h"
#include "common/error.h"

#include <cerrno>
#include <curl/curl.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

namespace velkora::http {
namespace {

using Clock = std::chrono::steady_clock;

#ifdef _WIN32
constexpr long connection_refused = 10061; // WSAECONNREFUSED
#else
constexpr long connection_refused = ECONNREFUSED;
#endif

// How often the transfer loop wakes up to let the watchdog look at the clock.
constexpr std::chrono::milliseconds watchdog_tick{50};

struct EasyDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter
{
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct ListDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

void initialise_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw Error("cannot start the HTTPS client: curl_global_init failed");
        }
    });
}

// The state one transfer shares with libcurl's callbacks.
struct Transfer
{
    CURL* handle = nullptr;
    std::chrono::milliseconds timeout{};
    std::chrono::milliseconds deadline{};
    Clock::time_point started = Clock::now();
    std::string body;
    bool too_large = false;
    bool past_deadline = false;
    bool connected = false;
    curl_off_t last_download = 0;
    curl_off_t last_upload = 0;
    Clock::time_point last_activity = Clock::now();

    void note_activity() { last_activity = Clock::now(); }
};

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer.body.size() + bytes > max_answer_bytes) {
        transfer.too_large = true;
        return 0; // makes libcurl stop with CURLE_WRITE_ERROR
    }
    transfer.body.append(data, bytes);
    transfer.note_activity();
    return bytes;
}

size_t on_header(char*, size_t size, size_t count, void* user)
{
    static_cast<Transfer*>(user)->note_activity();
    return size * count;
}

// Whether the request has a connection to go over: a new one once its TLS session is up, a
// reused one as soon as the transfer starts (libcurl records no TLS set-up for it).
bool has_connection(CURL* handle)
{
    curl_off_t tls_up_after = 0;
    curl_off_t transfer_after = 0;
    curl_easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &tls_up_after);
    curl_easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &transfer_after);
    return tls_up_after > 0 || transfer_after > 0;
}

// The inactivity watchdog. Its clock starts once there is a connection; the set-up of a new one
// is bounded by CURLOPT_CONNECTTIMEOUT. A transfer that has neither a connection nor a set-up
// under way for twice that long is cut too, so that nothing waits for ever. Whatever happens,
// the transfer ends at its deadline.
int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    auto& transfer = *static_cast<Transfer*>(user);
    if (Clock::now() - transfer.started >= transfer.deadline) {
        transfer.past_deadline = true;
        return 1;
    }
    if (!transfer.connected) {
        if (!has_connection(transfer.handle)) {
            return Clock::now() - transfer.started >= 2 * transfer.timeout ? 1 : 0;
        }
        transfer.connected = true;
        transfer.note_activity();
    }
    if (downloaded != transfer.last_download || uploaded != transfer.last_upload) {
        transfer.last_download = downloaded;
        transfer.last_upload = uploaded;
        transfer.note_activity();
    }
    if (Clock::now() - transfer.last_activity >= transfer.timeout) {
        return 1; // CURLE_ABORTED_BY_CALLBACK
    }
    return 0;
}

std::string read_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return {};
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Where libcurl finds the system's authorities when told nothing: a bundle file and a folder
// of hashed certificates, either of which may be missing from a build.
struct SystemAuthorities
{
    std::string bundle;
    std::string folder;
};

const SystemAuthorities& system_authorities()
{
    static const SystemAuthorities found = [] {
        SystemAuthorities paths;
        const EasyHandle probe(curl_easy_init());
        char* bundle = nullptr;
        char* folder = nullptr;
        if (probe) {
            curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &bundle);
            curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &folder);
        }
        paths.bundle = bundle != nullptr ? bundle : "";
        paths.folder = folder != nullptr ? folder : "";
        return paths;
    }();
    return found;
}

std::string read_extra_authorities(const std::string& ca_file)
{
    std::string extra = read_file(ca_file);
    if (extra.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        throw Error("cannot use the CA file " + ca_file + ": it holds no PEM certificate");
    }
    return extra;
}

// One bundle holding the system's authorities and the extra ones. Built once per file.
const std::string& bundle_with_extra_authorities(const std::string& ca_file)
{
    static std::mutex mutex;
    static std::map<std::string, std::string> bundles;
    const std::lock_guard lock(mutex);
    const auto found = bundles.find(ca_file);
    if (found != bundles.end()) {
        return found->second;
    }
    const std::string extra = read_extra_authorities(ca_file);
    std::string bundle = read_file(system_authorities().bundle);
    if (!bundle.empty() && bundle.back() != '\n') {
        bundle += '\n';
    }
    bundle += extra;
    return bundles.emplace(ca_file, std::move(bundle)).first->second;
}

void set_option(CURL* handle, CURLoption option, auto value)
{
    if (curl_easy_setopt(handle, option, value) != CURLE_OK) {
        throw Error("cannot set up the HTTPS client: option " + std::to_string(option) +
                    " is not supported by this libcurl");
    }
}

HeaderList make_header_list(const Request& request)
{
    HeaderList list;
    auto append = [&list](const std::string& line) {
        curl_slist* longer = curl_slist_append(list.get(), line.c_str());
        if (longer == nullptr) {
            throw Error("cannot set up the HTTPS client: out of memory");
        }
        static_cast<void>(list.release());
        list.reset(longer);
    };
    for (const auto& [name, value] : request.headers) {
        append(name + ": " + value);
    }
    // An empty value removes libcurl's own header: no "Expect: 100-continue" pause before a
    // large body.
    append("Expect:");
    return list;
}

void set_method_and_body(CURL* handle, const Request& request)
{
    if (request.method == "GET") {
        set_option(handle, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        set_option(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(request.body.size()));
        set_option(handle, CURLOPT_POSTFIELDS, request.body.c_str());
    } else {
        throw Error("cannot send " + request.url + ": unsupported method " + request.method);
    }
}

// CURLOPT_CAINFO replaces the system's bundle instead of adding to it. Where libcurl also has
// the system's folder of hashed certificates, that folder stays in use beside the extra file, and
// OpenSSL reads from it only the issuers it needs. Otherwise libcurl gets one bundle holding
// both, which costs parsing every system authority on each connection.
void trust_extra_authorities(CURL* handle, const std::string& ca_file)
{
    if (!system_authorities().folder.empty()) {
        static_cast<void>(read_extra_authorities(ca_file));
        set_option(handle, CURLOPT_CAINFO, ca_file.c_str());
        return;
    }
    const std::string& bundle = bundle_with_extra_authorities(ca_file);
    curl_blob blob{const_cast<char*>(bundle.data()), bundle.size(), CURL_BLOB_COPY};
    set_option(handle, CURLOPT_CAINFO_BLOB, &blob);
}

void set_security(CURL* handle, const Request& request)
{
    set_option(handle, CURLOPT_PROTOCOLS_STR, "https");
    set_option(handle, CURLOPT_FOLLOWLOCATION, 0L);
    set_option(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    set_option(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.ca_file.empty()) {
        trust_extra_authorities(handle, request.ca_file);
    }
}

void configure(Transfer& transfer, const Request& request, curl_slist* headers, char* error_text)
{
    CURL* handle = transfer.handle;
    set_option(handle, CURLOPT_URL, request.url.c_str());
    set_option(handle, CURLOPT_FRESH_CONNECT, request.may_reuse_connection ? 0L : 1L);
    set_option(handle, CURLOPT_NOSIGNAL, 1L);
    set_option(handle, CURLOPT_ERRORBUFFER, error_text);
    set_option(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set_option(handle, CURLOPT_HTTPHEADER, headers);
    set_method_and_body(handle, request);
    set_security(handle, request);
    set_option(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
    set_option(handle, CURLOPT_WRITEFUNCTION, on_body);
    set_option(handle, CURLOPT_WRITEDATA, &transfer);
    set_option(handle, CURLOPT_HEADERFUNCTION, on_header);
    set_option(handle, CURLOPT_HEADERDATA, &transfer);
    set_option(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    set_option(handle, CURLOPT_XFERINFODATA, &transfer);
    set_option(handle, CURLOPT_NOPROGRESS, 0L);
}

// One thread's handles. The multi handle keeps the open connections and the easy handle the
// TLS sessions, from one request to the next.
struct Client
{
    MultiHandle multi;
    EasyHandle easy;
};

Client& thread_client()
{
    thread_local std::unique_ptr<Client> client;
    if (!client) {
        auto made = std::make_unique<Client>();
        made->multi.reset(curl_multi_init());
        made->easy.reset(curl_easy_init());
        if (!made->multi || !made->easy) {
            throw Error("cannot set up the HTTPS client: curl_multi_init failed");
        }
        client = std::move(made);
    }
    return *client;
}

// Takes the handle out of the multi handle again however the transfer ends.
class Attachment
{
public:
    Attachment(CURLM* multi, CURL* handle) : multi_(multi), handle_(handle)
    {
        if (curl_multi_add_handle(multi_, handle_) != CURLM_OK) {
            throw Error("cannot set up the HTTPS client: curl_multi_add_handle failed");
        }
    }
    ~Attachment() { curl_multi_remove_handle(multi_, handle_); }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

private:
    CURLM* multi_;
    CURL* handle_;
};

// Runs the transfer through the thread's multi handle so that the watchdog runs every tick
// instead of once a second as under curl_easy_perform.
CURLcode perform(Client& client)
{
    CURLM* multi = client.multi.get();
    const Attachment attached(multi, client.easy.get());
    int running = 1;
    CURLMcode state = CURLM_OK;
    while (state == CURLM_OK) {
        state = curl_multi_perform(multi, &running);
        if (state != CURLM_OK || running == 0) {
            break;
        }
        state =
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(watchdog_tick.count()), nullptr);
    }
    CURLcode result = CURLE_OK;
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) {
            result = message->data.result;
        }
    }
    if (state != CURLM_OK) {
        throw Error(std::string("HTTPS client failure: ") + curl_multi_strerror(state));
    }
    return result;
}

std::string connect_failure(CURL* handle, const std::string& detail)
{
    long os_error = 0;
    curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_error);
    if (os_error == connection_refused) {
        return "connection refused";
    }
    return detail;
}

std::string describe_failure(CURLcode code, const Transfer& transfer, const Request& request,
                             const std::string& detail)
{
    const std::string reach = "cannot reach " + request.url + ": ";
    const std::string answer = "no answer from " + request.url + ": ";
    const std::string waited = describe_duration(request.timeout);
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return reach + "host name not found (" + detail + ")";
    case CURLE_COULDNT_CONNECT:
        return reach + connect_failure(transfer.handle, detail);
    case CURLE_OPERATION_TIMEDOUT:
        return reach + "timed out after " + waited + " while connecting";
    case CURLE_PEER_FAILED_VERIFICATION:
        return reach + "the server's certificate is not trusted (" + detail + ")";
    case CURLE_SSL_CONNECT_ERROR:
        return reach + "the secure connection failed (" + detail + ")";
    case CURLE_ABORTED_BY_CALLBACK:
        if (transfer.past_deadline) {
            return describe_deadline(request, transfer.connected);
        }
        return answer + "timed out after " + waited + " waiting for the service";
    case CURLE_GOT_NOTHING:
        return answer + "the service closed the connection without answering";
    case CURLE_WRITE_ERROR:
        if (transfer.too_large) {
            return "the answer from " + request.url + " is larger than " +
                   std::to_string(max_answer_bytes / (1024 * 1024)) + " MiB";
        }
        return answer + detail;
    default:
        return (transfer.connected ? answer : reach) + detail;
    }
}

} // namespace

Response send(const Request& request)
{
    initialise_curl_once();
    Client& client = thread_client();
    CURL* handle = client.easy.get();
    // Back to libcurl's defaults; open connections and TLS sessions stay.
    curl_easy_reset(handle);
    Transfer transfer;
    transfer.handle = handle;
    transfer.timeout = request.timeout;
    transfer.deadline = request.deadline;
    char error_text[CURL_ERROR_SIZE] = {};
    const HeaderList headers = make_header_list(request);
    configure(transfer, request, headers.get(), error_text);

    const CURLcode code = perform(client);
    // The options point into this frame; none may outlive it.
    const auto forget = [handle] { curl_easy_reset(handle); };
    if (code != CURLE_OK) {
        const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
        std::string text = describe_failure(code, transfer, request, detail);
        forget();
        throw Error(text);
    }
    Response response;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    forget();
    response.body = std::move(transfer.body);
    return response;
}

} // namespace velkora::http
