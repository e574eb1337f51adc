#include "powerfox_client.h"

// The calls go through pointers loaded at run time, so the header's macro type checks stay off.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

// Named, not anonymous: the client's Impl holds one, and in a unity build this file counts as
// a header, where a member of an anonymous type is an error under -Werror.
namespace powerfox_curl {
// libcurl and the TLS stack behind it are loaded at the first request, not at start: a
// program reading its meter over MQTT never maps them (about 8 MB of resident pages).
struct TCurlApi {
    CURLcode (*global_init)(long) = nullptr;
    void (*global_cleanup)() = nullptr;
    CURL* (*easy_init)() = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_perform)(CURL*) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
    void (*slist_free_all)(curl_slist*) = nullptr;

    bool Load() {
        void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;
        // The library stays loaded for the rest of the run.
        return Sym(lib, "curl_global_init", global_init) &&
               Sym(lib, "curl_global_cleanup", global_cleanup) &&
               Sym(lib, "curl_easy_init", easy_init) && Sym(lib, "curl_easy_setopt", easy_setopt) &&
               Sym(lib, "curl_easy_perform", easy_perform) &&
               Sym(lib, "curl_easy_getinfo", easy_getinfo) &&
               Sym(lib, "curl_easy_cleanup", easy_cleanup) &&
               Sym(lib, "curl_slist_append", slist_append) &&
               Sym(lib, "curl_slist_free_all", slist_free_all);
    }
    template <typename F> static bool Sym(void* lib, const char* name, F& f) {
        f = reinterpret_cast<F>(dlsym(lib, name));
        return f != nullptr;
    }
};
} // namespace powerfox_curl

namespace {
using powerfox_curl::TCurlApi;

QString EnvText(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name)).trimmed();
}

struct TBodySink {
    QByteArray* body;
    long limit;
};

// What a libcurl result and HTTP status mean for the user.
THttpFailure Classify(CURLcode rc, long status, const char* errorText) {
    using K = THttpFailure::TKind;
    THttpFailure f;
    f.HttpStatus = status;
    f.Detail = QString::fromUtf8(errorText).trimmed();
    switch (rc) {
    case CURLE_OK:
        if (status >= 200 && status <= 299) return {};
        f.Kind = status == 401 || status == 403 ? K::Login : K::Status;
        break;
    case CURLE_OPERATION_TIMEDOUT:
        f.Kind = K::Timeout;
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        f.Kind = K::Certificate;
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
        f.Kind = K::NoHost;
        break;
    case CURLE_COULDNT_CONNECT:
        f.Kind = K::NoConnection;
        break;
    case CURLE_WRITE_ERROR:
        f.Kind = K::TooLarge; // only our body limit stops a write
        break;
    default:
        f.Kind = K::Other;
        break;
    }
    if (f.Detail.isEmpty() && f.Kind == K::Other)
        f.Detail = QStringLiteral("libcurl error %1").arg(int(rc));
    return f;
}

size_t WriteBody(char* data, size_t size, size_t count, void* userp) {
    auto* sink = static_cast<TBodySink*>(userp);
    const size_t n = size * count;
    if (static_cast<long long>(sink->body->size()) + static_cast<long long>(n) > sink->limit)
        return 0; // makes the transfer fail with CURLE_WRITE_ERROR
    sink->body->append(data, static_cast<qsizetype>(n));
    return n;
}
} // namespace

TPowerfoxConfig TPowerfoxConfig::FromEnvironment() {
    TPowerfoxConfig c;
    if (const QString host = EnvText("VENTARO_POWERFOX_HOST"); !host.isEmpty()) c.Host = host;
    c.CaBundle = EnvText("VENTARO_CA_BUNDLE");
    return c;
}

QString TPowerfoxConfig::Url() const {
    return QStringLiteral("https://") + Host + QStringLiteral("/api/2.0/my/main/current");
}

struct TPowerfoxHttpClient::Impl {
    TCurlApi curl;
    bool tried = false; // the library was looked for (once per run)
    bool globalInit = false;
    CURL* handle = nullptr;
    curl_slist* headers = nullptr;
    QByteArray caBundle; // libcurl copies strings, but keep ours for the handle's life anyway
    char errorText[CURL_ERROR_SIZE] = {};
};

TPowerfoxHttpClient::TPowerfoxHttpClient(TPowerfoxConfig config)
    : FConfig(std::move(config)), FImpl(std::make_unique<Impl>()) {}

bool TPowerfoxHttpClient::EnsureHandle() {
    if (FImpl->tried) return FImpl->handle != nullptr;
    FImpl->tried = true;
    if (!FImpl->curl.Load()) return false;
    const TCurlApi& c = FImpl->curl;
    // Reference-counted by libcurl; paired with the cleanup in the destructor.
    FImpl->globalInit = c.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    CURL* h = c.easy_init();
    FImpl->handle = h;
    if (!h) return false;
    const auto curl_easy_setopt = c.easy_setopt;
    const auto curl_slist_append = c.slist_append;
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!FConfig.CaBundle.isEmpty()) {
        FImpl->caBundle = FConfig.CaBundle.toLocal8Bit();
        curl_easy_setopt(h, CURLOPT_CAINFO, FImpl->caBundle.constData());
    }
    // Basic alone, so the header goes with the first request instead of after a 401.
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, ""); // cookie engine on, in memory only
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // One peer only: keep at most its one connection, not up to five to hosts used before.
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, FConfig.ConnectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, FConfig.TotalTimeoutMs);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Ventaro");
    FImpl->headers = curl_slist_append(nullptr, "Accept: application/json");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, FImpl->headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, FImpl->errorText);
    return true;
}

TPowerfoxHttpClient::~TPowerfoxHttpClient() {
    const TCurlApi& c = FImpl->curl;
    if (FImpl->handle) c.easy_cleanup(FImpl->handle);
    if (FImpl->headers) c.slist_free_all(FImpl->headers);
    if (FImpl->globalInit) c.global_cleanup();
}

bool TPowerfoxHttpClient::Get(const QString& url, const QString& user, const QString& password,
                              QByteArray& body) {
    FLastCurlCode = 0;
    FLastHttpStatus = 0;
    FLastFailure = {};
    if (!EnsureHandle()) {
        FLastCurlCode = CURLE_FAILED_INIT;
        FLastFailure.Kind = THttpFailure::TKind::Other;
        FLastFailure.Detail = QStringLiteral("libcurl (libcurl.so.4) could not be loaded");
        return false;
    }
    CURL* h = FImpl->handle;
    const auto curl_easy_setopt = FImpl->curl.easy_setopt;
    const QByteArray u = url.toUtf8();
    const QByteArray name = user.toUtf8();
    QByteArray secret = password.toUtf8();
    QByteArray received;
    TBodySink sink{&received, FConfig.MaxBodyBytes};

    curl_easy_setopt(h, CURLOPT_URL, u.constData());
    curl_easy_setopt(h, CURLOPT_USERNAME, name.constData());
    curl_easy_setopt(h, CURLOPT_PASSWORD, secret.constData());
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    FImpl->errorText[0] = '\0';
    const CURLcode rc = FImpl->curl.easy_perform(h);
    long status = 0;
    FImpl->curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

    // The handle lives for the run; it need not hold the password between requests.
    curl_easy_setopt(h, CURLOPT_PASSWORD, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    secret.fill('\0');

    FLastCurlCode = rc;
    FLastHttpStatus = status;
    FLastFailure = Classify(rc, status, FImpl->errorText);
    if (FLastFailure.Kind != THttpFailure::TKind::None) return false;
    body = received;
    return true;
}
