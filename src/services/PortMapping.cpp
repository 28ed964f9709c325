/*
 * Asks the router over UPnP to forward a TCP port to this computer, and later to drop that
 * mapping. Both requests block on the network, so Map and Unmap run them on detached threads,
 * which pass the outcome back through a shared mailbox as a queued call on the mapper's thread. An
 * Unmap that comes while a Map is running is remembered and carried out when the result arrives.
 */
#include "PortMapping.h"

#include "InviteLog.h"

#include <QMetaObject>

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <mutex>
#include <string_view>
#include <thread>

namespace {

constexpr const char* kMappingName = "Tintafall";

QString UpnpError(int code) {
    const char* text = strupnperror(code);
    return text ? QString::fromLatin1(text) : QStringLiteral("error %1").arg(code);
}

// Blocking: discovery, the router's outside address and the mapping itself.
TPortMappingResult MapOnRouter(uint16_t port) {
    TPortMappingResult result;
    int error = 0;
    // Only gateways are asked for: a search for every kind of device would wait once a kind.
    const char* const kinds[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                 "urn:schemas-upnp-org:device:InternetGatewayDevice:2", nullptr};
    UPNPDev* devices = upnpDiscoverDevices(kinds, TPortMapper::kDiscoverMs, nullptr, nullptr,
                                           UPNP_LOCAL_PORT_ANY, 0, 2, &error, 0);
    if (!devices) {
        result.Problem = QStringLiteral("no UPnP device answered (discovery error %1)").arg(error);
        return result;
    }
    UPNPUrls urls{};
    IGDdatas data{};
    char lanAddress[64] = {};
#if MINIUPNPC_API_VERSION >= 18
    char wanAddress[64] = {};
    const int found = UPNP_GetValidIGD(devices, &urls, &data, lanAddress, sizeof lanAddress,
                                       wanAddress, sizeof wanAddress);
#else
    const int found = UPNP_GetValidIGD(devices, &urls, &data, lanAddress, sizeof lanAddress);
#endif
    // The device list can go already: urls and data hold their own copies of what is used below.
    freeUPNPDevlist(devices);
    // A gateway that says it is not connected is asked all the same, as some report their
    // state wrongly, and its refusal says more.
#if MINIUPNPC_API_VERSION >= 18
    const bool gateway = found >= 1 && found <= 3;
#else
    // Before API version 18 the code 2 meant a gateway that is not connected; from 18 on that is
    // 3, and 2 is a connected gateway whose outside address is a private one.
    const bool gateway = found == 1 || found == 2;
#endif
    if (!gateway) {
        result.Problem = found == 0 ? QStringLiteral("no internet gateway device found")
                                    : QStringLiteral("the UPnP device found is no gateway");
        if (found != 0) {
            FreeUPNPUrls(&urls);
        }
        return result;
    }
    // A success code with an empty or all-zero address still counts as failure, because the result
    // would have no outside address to offer.
    char external[64] = {};
    if (const int code =
            UPNP_GetExternalIPAddress(urls.controlURL, data.first.servicetype, external);
        code != UPNPCOMMAND_SUCCESS || external[0] == '\0' ||
        std::string_view(external) == "0.0.0.0") {
        result.Problem =
            QStringLiteral("the gateway did not tell its outside address: ") + UpnpError(code);
        FreeUPNPUrls(&urls);
        return result;
    }
    const std::string portText = std::to_string(port);
    const std::string lease = std::to_string(TPortMapper::kLeaseSeconds);
    // The outside and inside ports are the same, so port 7000 on the router leads to port 7000 at
    // lanAddress. The null remote host lets any sender use the mapping.
    const int code = UPNP_AddPortMapping(urls.controlURL, data.first.servicetype, portText.c_str(),
                                         portText.c_str(), lanAddress, kMappingName, "TCP", nullptr,
                                         lease.c_str());
    if (code != UPNPCOMMAND_SUCCESS) {
        result.Problem = QStringLiteral("the gateway refused to map port %1 to %2: %3")
                             .arg(port)
                             .arg(QString::fromLatin1(lanAddress), UpnpError(code));
        FreeUPNPUrls(&urls);
        return result;
    }
    result.Mapped = true;
    result.ExternalAddress = QString::fromLatin1(external);
    result.ExternalPort = port;
    // Copied before FreeUPNPUrls releases it, so that UnmapOnRouter can reach the same router
    // without a new discovery.
    result.ControlUrl = urls.controlURL ? urls.controlURL : "";
    result.ServiceType = data.first.servicetype;
    FreeUPNPUrls(&urls);
    return result;
}

// An empty text means success. The router finds the mapping by outside port and protocol, so both
// must match what UPNP_AddPortMapping was given.
QString UnmapOnRouter(const TPortMappingResult& mapping) {
    const std::string portText = std::to_string(mapping.ExternalPort);
    const int code = UPNP_DeletePortMapping(mapping.ControlUrl.c_str(), mapping.ServiceType.c_str(),
                                            portText.c_str(), "TCP", nullptr);
    return code == UPNPCOMMAND_SUCCESS ? QString() : UpnpError(code);
}

} // namespace

// The worker threads outlive the mapper if they must: they post to it only while it lives.
struct TPortMapper::TMailbox {
    // Guards Receiver between the worker threads and the mapper's destructor.
    std::mutex Lock;
    TPortMapper* Receiver = nullptr;

    // The lock is held until the call is queued, so the mapper cannot be destroyed between the
    // test and invokeMethod. Once it is gone, the function is dropped.
    template <typename TFunction> void Post(TFunction&& function) {
        const std::lock_guard guard(Lock);
        if (Receiver) {
            QMetaObject::invokeMethod(Receiver, std::forward<TFunction>(function),
                                      Qt::QueuedConnection);
        }
    }
};

TPortMapper::TPortMapper(QObject* parent)
    : QObject(parent), FMailbox(std::make_shared<TMailbox>()) {
    FMailbox->Receiver = this;
}

TPortMapper::~TPortMapper() {
    const std::lock_guard guard(FMailbox->Lock);
    FMailbox->Receiver = nullptr;
}

void TPortMapper::Map(uint16_t port) {
    if (FBusy) {
        return;
    }
    FBusy = true;
    // The previous result is forgotten at once, so a failed attempt leaves Mapped false.
    FResult = {};
    std::thread([mailbox = FMailbox, port] {
        TPortMappingResult result = MapOnRouter(port);
        mailbox->Post([mailbox, result] {
            TPortMapper* mapper = mailbox->Receiver;
            if (!mapper) {
                return;
            }
            mapper->FBusy = false;
            mapper->FResult = result;
            // Removal was asked for while the mapping was being made.
            if (mapper->FUnmapWanted) {
                mapper->FUnmapWanted = false;
                // FBusy is already false and FResult set, so this call goes through to the router,
                // or just reports unmapped if the mapping failed. In this case finished is not
                // emitted.
                mapper->Unmap();
                return;
            }
            if (result.Mapped) {
                qCInfo(lcInvite).noquote() << "the router maps" << result.ExternalAddress << "port"
                                           << result.ExternalPort << "to this computer";
            } else {
                qCInfo(lcInvite).noquote() << "no port mapping:" << result.Problem;
            }
            emit mapper->finished();
        });
    }).detach();
}

void TPortMapper::Unmap() {
    if (FBusy) {
        FUnmapWanted = true;
        return;
    }
    if (!FResult.Mapped) {
        // Queued even though there is nothing to do, so the signal comes after Unmap has returned,
        // as it does on the other path.
        QMetaObject::invokeMethod(this, &TPortMapper::unmapped, Qt::QueuedConnection);
        return;
    }
    const TPortMappingResult mapping = FResult;
    // Cleared before the thread starts, so a second Unmap finds nothing mapped and does not ask
    // the router twice.
    FResult = {};
    std::thread([mailbox = FMailbox, mapping] {
        const QString problem = UnmapOnRouter(mapping);
        mailbox->Post([mailbox, mapping, problem] {
            TPortMapper* mapper = mailbox->Receiver;
            if (!mapper) {
                return;
            }
            if (problem.isEmpty()) {
                qCInfo(lcInvite).noquote()
                    << "the router's mapping of port" << mapping.ExternalPort << "removed";
            } else {
                qCWarning(lcInvite).noquote() << "the router kept its mapping of port"
                                              << mapping.ExternalPort << ":" << problem;
            }
            emit mapper->unmapped();
        });
    }).detach();
}
