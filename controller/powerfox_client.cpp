#include "powerfox_client.h"

#include <curl/curl.h>

namespace {
QString EnvText(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name)).trimmed();
}

struct TBodySink {
    QByteArray* body;
    long limit;
};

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
    CURL* handle = nullptr;
    curl_slist* headers = nullptr;
    QByteArray caBundle; // libcurl copies strings, but keep ours for the handle's life anyway
};

TPowerfoxHttpClient::TPowerfoxHttpClient(TPowerfoxConfig config)
    : FConfig(std::move(config)), FImpl(std::make_unique<Impl>()) {
    // Reference-counted by libcurl; paired with the cleanup in the destructor.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* h = curl_easy_init();
    FImpl->handle = h;
    if (!h) return;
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
}

TPowerfoxHttpClient::~TPowerfoxHttpClient() {
    if (FImpl->handle) curl_easy_cleanup(FImpl->handle);
    curl_slist_free_all(FImpl->headers);
    curl_global_cleanup();
}

bool TPowerfoxHttpClient::Get(const QString& url, const QString& user, const QString& password,
                              QByteArray& body) {
    FLastCurlCode = 0;
    FLastHttpStatus = 0;
    CURL* h = FImpl->handle;
    if (!h) {
        FLastCurlCode = CURLE_FAILED_INIT;
        return false;
    }
    const QByteArray u = url.toUtf8();
    const QByteArray name = user.toUtf8();
    QByteArray secret = password.toUtf8();
    QByteArray received;
    TBodySink sink{&received, FConfig.MaxBodyBytes};

    curl_easy_setopt(h, CURLOPT_URL, u.constData());
    curl_easy_setopt(h, CURLOPT_USERNAME, name.constData());
    curl_easy_setopt(h, CURLOPT_PASSWORD, secret.constData());
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

    // The handle lives for the run; it need not hold the password between requests.
    curl_easy_setopt(h, CURLOPT_PASSWORD, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    secret.fill('\0');

    FLastCurlCode = rc;
    FLastHttpStatus = status;
    if (rc != CURLE_OK || status < 200 || status > 299) return false;
    body = received;
    return true;
}
