#include "HttpClient.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <atomic>

Q_LOGGING_CATEGORY(lcHttp, "tintafall.http", QtInfoMsg)

namespace {

// No answer of the game server comes anywhere near this; a larger one is hostile or broken
// and is refused rather than held in memory.
constexpr std::size_t kMaxBodyBytes = 16u * 1024u * 1024u;
constexpr int kMaxRedirects = 10;

std::atomic<long> gConnectSeconds{THttpTimeouts{}.ConnectSeconds};
std::atomic<long> gTotalSeconds{THttpTimeouts{}.TotalSeconds};
std::atomic<int> gRequestsOut{0};

// The game server is a web server: never let a setting or a redirect reach a file or another
// protocol.
bool isWebScheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Errors QNetworkReply raises for an answer that did arrive, only with an HTTP status that is
// not a success: the answer and its body stand, as they always did.
bool isStatusOnly(QNetworkReply::NetworkError error) {
    return error == QNetworkReply::NoError ||
           (error >= QNetworkReply::ContentAccessDenied &&
            error <= QNetworkReply::UnknownContentError) ||
           (error >= QNetworkReply::InternalServerError &&
            error <= QNetworkReply::UnknownServerError);
}

long statusOf(const QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// A redirect QNetworkAccessManager is about to follow, not yet the answer to the request.
bool isFollowedRedirect(const QNetworkReply* reply) {
    const long status = statusOf(reply);
    return status >= 300 && status < 400 && reply->hasRawHeader("Location");
}

QString secondsText(long seconds) {
    return QString::number(seconds) + QStringLiteral(" s");
}

} // namespace

THttpTimeouts HttpTimeouts() {
    THttpTimeouts timeouts;
    timeouts.ConnectSeconds = gConnectSeconds.load();
    timeouts.TotalSeconds = gTotalSeconds.load();
    return timeouts;
}

THttpTimeouts SetHttpTimeouts(const THttpTimeouts& timeouts) {
    const THttpTimeouts previous = HttpTimeouts();
    gConnectSeconds = timeouts.ConnectSeconds;
    gTotalSeconds = timeouts.TotalSeconds;
    return previous;
}

int HttpRequestsOut() {
    return gRequestsOut.load();
}

THttpClient::THttpClient(QObject* parent)
    : QObject(parent), FManager(new QNetworkAccessManager(this)) {
    // Nothing is ever cached: an allowed cache only means not asking caches on the way to
    // reload.
    FManager->setCache(nullptr);
    // Proxies named in the environment (http_proxy, no_proxy) are used as they always were.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

THttpClient::~THttpClient() {
    while (!FRequests.empty()) {
        Release(FRequests.begin()->first);
    }
}

THttpClient::TTicket THttpClient::Get(const std::string& url, TDone done, TCachePolicy cache,
                                      THttpWait wait) {
    const TTicket ticket = FNextTicket++;
    TRequest& request = FRequests[ticket];
    request.Url = url;
    request.Done = std::move(done);
    request.Wait = wait;
    ++gRequestsOut;

    const QUrl address = QUrl::fromEncoded(QByteArray::fromStdString(url));
    if (!address.isValid() || !isWebScheme(address) || address.host().isEmpty()) {
        // Said later all the same: callers never see their callback run inside Get.
        QMetaObject::invokeMethod(
            this,
            [this, ticket] { Conclude(ticket, THttpReply{}, QStringLiteral("not a web address")); },
            Qt::QueuedConnection);
        return ticket;
    }

    QNetworkRequest asked(address);
    asked.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(kApplicationTitle));
    asked.setRawHeader("Accept", "*/*");
    // Bodies come as they are, as they always did: no compression is offered, so none has to
    // be undone (and the size limit counts the bytes that arrive).
    asked.setRawHeader("Accept-Encoding", "identity");
    if (cache == TCachePolicy::Reload) {
        asked.setRawHeader("Cache-Control", "no-cache");
        asked.setRawHeader("Pragma", "no-cache");
        asked.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                           QNetworkRequest::AlwaysNetwork);
    }
    asked.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::UserVerifiedRedirectPolicy);
    asked.setMaximumRedirectsAllowed(kMaxRedirects);
    Watch(ticket, FManager->get(asked));
    return ticket;
}

void THttpClient::Watch(TTicket ticket, QNetworkReply* reply) {
    TRequest& request = FRequests[ticket];
    request.Reply = reply;
    const THttpTimeouts limits = HttpTimeouts();

    request.ConnectTimer = new QTimer(reply);
    request.ConnectTimer->setSingleShot(true);
    connect(request.ConnectTimer, &QTimer::timeout, this, [this, ticket, limits] {
        Conclude(ticket, THttpReply{},
                 QStringLiteral("no connection within ") + secondsText(limits.ConnectSeconds));
    });
    request.ConnectTimer->start(static_cast<int>(limits.ConnectSeconds * 1000));

    request.TotalTimer = new QTimer(reply);
    request.TotalTimer->setSingleShot(true);
    connect(request.TotalTimer, &QTimer::timeout, this, [this, ticket, limits] {
        Conclude(ticket, THttpReply{},
                 QStringLiteral("timed out: no whole answer within ") +
                     secondsText(limits.TotalSeconds));
    });
    request.TotalTimer->start(static_cast<int>(limits.TotalSeconds * 1000));

    QTimer* connectTimer = request.ConnectTimer;
    connect(reply, &QNetworkReply::requestSent, connectTimer, &QTimer::stop);
    connect(reply, &QNetworkReply::redirected, this, [this, ticket, reply](const QUrl& target) {
        if (target.isRelative() || isWebScheme(target)) {
            emit reply->redirectAllowed();
        } else {
            Conclude(ticket, THttpReply{},
                     QStringLiteral("redirected to a scheme that is not the web's: ") +
                         target.scheme());
        }
    });
    connect(reply, &QNetworkReply::metaDataChanged, this,
            [this, ticket] { HeadersArrived(ticket); });
    connect(reply, &QNetworkReply::readyRead, this, [this, ticket] { ReadMore(ticket); });
    connect(reply, &QNetworkReply::finished, this, [this, ticket] { Finished(ticket); });
}

void THttpClient::HeadersArrived(TTicket ticket) {
    const auto found = FRequests.find(ticket);
    if (found == FRequests.end() || found->second.Reply == nullptr) {
        return;
    }
    const QNetworkReply* reply = found->second.Reply;
    found->second.ConnectTimer->stop();
    const long status = statusOf(reply);
    if (status < 200 || isFollowedRedirect(reply)) {
        return;
    }
    if (found->second.Wait == THttpWait::AnswerBegun) {
        THttpReply outcome;
        outcome.Ok = true;
        outcome.Status = status;
        Conclude(ticket, outcome, QString());
    }
}

void THttpClient::ReadMore(TTicket ticket) {
    const auto found = FRequests.find(ticket);
    if (found == FRequests.end() || found->second.Reply == nullptr) {
        return;
    }
    TRequest& request = found->second;
    request.ConnectTimer->stop();
    if (request.Wait == THttpWait::AnswerBegun) {
        return; // the body is never wanted
    }
    const QByteArray piece = request.Reply->readAll();
    if (request.Body.size() + static_cast<std::size_t>(piece.size()) > kMaxBodyBytes) {
        Conclude(ticket, THttpReply{},
                 QStringLiteral("answer larger than ") + QString::number(kMaxBodyBytes) +
                     QStringLiteral(" bytes"));
        return;
    }
    request.Body.append(piece.constData(), static_cast<std::size_t>(piece.size()));
}

void THttpClient::Finished(TTicket ticket) {
    ReadMore(ticket);
    const auto found = FRequests.find(ticket);
    if (found == FRequests.end() || found->second.Reply == nullptr) {
        return;
    }
    const QNetworkReply* reply = found->second.Reply;
    const long status = statusOf(reply);
    const QNetworkReply::NetworkError error = reply->error();
    THttpReply outcome;
    if (status >= 200 && isStatusOnly(error) && !isFollowedRedirect(reply)) {
        outcome.Ok = true;
        outcome.Status = status;
        if (found->second.Wait == THttpWait::WholeBody) {
            outcome.Body = std::move(found->second.Body);
        }
        Conclude(ticket, std::move(outcome), QString());
        return;
    }
    const QString why = error == QNetworkReply::ConnectionRefusedError
                            ? QStringLiteral("connection refused")
                            : reply->errorString();
    Conclude(ticket, outcome, why.isEmpty() ? QStringLiteral("no answer") : why);
}

THttpClient::TRequest THttpClient::Release(TTicket ticket) {
    const auto found = FRequests.find(ticket);
    if (found == FRequests.end()) {
        return TRequest{};
    }
    TRequest request = std::move(found->second);
    FRequests.erase(found);
    --gRequestsOut;
    if (request.Reply != nullptr) {
        request.ConnectTimer->stop();
        request.TotalTimer->stop();
        disconnect(request.Reply, nullptr, this, nullptr);
        // Deleting a reply that still runs hangs up (abort() would give a reply that already
        // carries an error status a second error, which Qt complains of).
        request.Reply->deleteLater(); // its timers with it
    }
    return request;
}

void THttpClient::Conclude(TTicket ticket, THttpReply outcome, const QString& failure) {
    if (FRequests.find(ticket) == FRequests.end()) {
        return;
    }
    TRequest request = Release(ticket);
    if (!failure.isEmpty()) {
        qCWarning(lcHttp).noquote()
            << "GET" << QString::fromStdString(request.Url) << "failed:" << failure;
    } else if (outcome.Status >= 400) {
        qCInfo(lcHttp).noquote() << "GET" << QString::fromStdString(request.Url)
                                 << "answered with status" << outcome.Status;
    }
    if (request.Done) {
        request.Done(outcome);
    }
    if (FRequests.empty()) {
        emit Settled();
    }
}

void THttpClient::Drop(TTicket ticket) {
    if (FRequests.find(ticket) == FRequests.end()) {
        return;
    }
    Release(ticket);
    if (FRequests.empty()) {
        emit Settled();
    }
}
