/*
 * Fills each empty member of TFormServices with its production implementation and leaves members
 * the caller already set untouched.
 */
#include "real_services.h"

#include "file_location.h"
#include "mqtt_qt.h"
#include "powerfox_client.h"
#include "serial_lines.h"

#include <chrono>

void FillRealCoreServices(TFormServices& s) {
    // The environment is read once and shared by the client and the URL, and only when one of them
    // is missing.
    if (!s.http || s.powerfoxUrl.isEmpty()) {
        const TPowerfoxConfig powerfox = TPowerfoxConfig::FromEnvironment();
        if (!s.http) s.http = std::make_shared<TPowerfoxHttpClient>(powerfox);
        if (s.powerfoxUrl.isEmpty()) s.powerfoxUrl = powerfox.Url();
    }
    if (!s.files) s.files = std::make_shared<TFileLocation>();
    if (!s.serial) {
        // The [Ports] overrides live in the settings file.
        std::shared_ptr<IFileLocation> files = s.files;
        s.serial = std::make_shared<TSerialLines>(
            TComPorts(PortsFromSettingsFile([files] { return files->SettingsSource(); })));
    }
    if (!s.mqttClientFactory) s.mqttClientFactory = [] { return NewQtMQTTClient(); };
    if (!s.mqttLogin) s.mqttLogin = TMqttLogin::FromEnvironment();
    if (!s.clockMs)
        s.clockMs = [] {
            using namespace std::chrono;
            return qint64{
                duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()};
        };
    if (!s.publishLogin) s.publishLogin = TPublishLogin::FromEnvironment();
    if (!s.outputLogins) s.outputLogins = TOutputLogins::FromEnvironment();
    // Unset gives an empty web password.
    if (!s.webPassword) s.webPassword = SecretVariable("VENTARO_WEB_PASSWORD", {}).value_or("");
}
