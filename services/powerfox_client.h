// The HTTPS client of the powerfox reading: libcurl over OpenSSL behind IHttpClient.
#pragma once

#include "services.h"

#include <QByteArray>
#include <QString>
#include <memory>

// Where and how the powerfox request goes. The environment can point it at another
// host (with an optional ":port") and another CA bundle.
struct TPowerfoxConfig {
    static constexpr const char* kDefaultHost = "backend.powerfox.energy";

    QString Host = QString::fromLatin1(kDefaultHost);
    QString CaBundle; // empty: the system's trusted roots
    long ConnectTimeoutMs = 3000;
    long TotalTimeoutMs = 5000;  // the window is blocked for at most this long
    long MaxBodyBytes = 1 << 20; // a longer answer counts as a failure

    // VENTARO_POWERFOX_HOST and VENTARO_CA_BUNDLE; unset or blank keeps the defaults.
    static TPowerfoxConfig FromEnvironment();
    QString Url() const; // "https://" + host + "/api/2.0/my/main/current"
};

// One libcurl easy handle for the whole run: its cookie engine keeps the service's
// cookies in memory, and an open connection is reused. Certificate and host-name
// verification are always on; basic authentication goes with the first request.
class TPowerfoxHttpClient final : public IHttpClient {
  public:
    explicit TPowerfoxHttpClient(TPowerfoxConfig config = TPowerfoxConfig::FromEnvironment());
    ~TPowerfoxHttpClient() override;
    TPowerfoxHttpClient(const TPowerfoxHttpClient&) = delete;
    TPowerfoxHttpClient& operator=(const TPowerfoxHttpClient&) = delete;

    bool Get(const QString& url, const QString& user, const QString& password,
             QByteArray& body) override;

    const TPowerfoxConfig& Config() const { return FConfig; }
    // Outcome of the last request, for diagnosis: the libcurl result code (0 when the
    // transfer itself worked) and the HTTP status (0 when no answer came).
    int LastCurlCode() const { return FLastCurlCode; }
    long LastHttpStatus() const { return FLastHttpStatus; }
    THttpFailure LastFailure() const override { return FLastFailure; }

  private:
    bool EnsureHandle(); // loads libcurl and sets the handle up at the first request
    struct Impl;
    TPowerfoxConfig FConfig;
    std::unique_ptr<Impl> FImpl;
    int FLastCurlCode = 0;
    long FLastHttpStatus = 0;
    THttpFailure FLastFailure;
};
