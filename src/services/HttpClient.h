#pragma once
// Talking to the game server over HTTP without ever waiting for it: a request goes out at once
// and its outcome comes back later, from the event loop, to a callback. The thread that asks
// keeps serving its windows and sockets meanwhile. Nothing here throws or opens a box.

#include <QLoggingCategory>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

Q_DECLARE_LOGGING_CATEGORY(lcHttp)

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// Sent as the user agent with every request.
inline constexpr const char* kApplicationTitle = "Tintafall";

enum class TCachePolicy {
    Reload,     // ask every cache on the way to fetch from the origin server
    AllowCache, // a cached answer may serve (the version file)
};

// How much of the answer a request waits for.
enum class THttpWait {
    WholeBody,   // the whole body
    AnswerBegun, // only that the server answered: the client hangs up once the answer begins
};

struct THttpReply {
    // An answer arrived (for WholeBody: whole), whatever its HTTP status.
    bool Ok = false;
    // The HTTP status of the final answer after redirects; 0 without an answer.
    long Status = 0;
    // The whole body, whatever the status (a not-found page is an answer with its body);
    // empty unless Ok with WholeBody.
    std::string Body;
};

// How long a request may take before it is given up. Tests shorten them; a request takes
// the limits in force when it is sent.
struct THttpTimeouts {
    long ConnectSeconds = 10;
    long TotalSeconds = 30;
};
THttpTimeouts HttpTimeouts();
// Returns the limits it replaces.
THttpTimeouts SetHttpTimeouts(const THttpTimeouts& timeouts);

// Requests of every client of this process that have not ended yet.
int HttpRequestsOut();

class THttpClient : public QObject {
    Q_OBJECT

  public:
    using TDone = std::function<void(const THttpReply&)>;
    using TTicket = uint64_t;

    explicit THttpClient(QObject* parent = nullptr);
    // Requests still out are dropped with their callbacks.
    ~THttpClient() override;

    // Sends a GET for url (http or https only; redirects followed up to ten times, to http
    // or https only). done runs exactly once, always later from the event loop, never from
    // inside Get, unless the request is dropped first.
    TTicket Get(const std::string& url, TDone done, TCachePolicy cache = TCachePolicy::Reload,
                THttpWait wait = THttpWait::WholeBody);
    // Drops a request that has not ended: its callback never runs. Unknown tickets are ignored.
    void Drop(TTicket ticket);
    // Requests of this client that have not ended yet.
    int Pending() const { return static_cast<int>(FRequests.size()); }

  signals:
    // The last request still out has ended.
    void Settled();

  private:
    struct TRequest {
        std::string Url;
        TDone Done;
        THttpWait Wait = THttpWait::WholeBody;
        QNetworkReply* Reply = nullptr;
        QTimer* ConnectTimer = nullptr;
        QTimer* TotalTimer = nullptr;
        std::string Body;
    };

    void Watch(TTicket ticket, QNetworkReply* reply);
    void ReadMore(TTicket ticket);
    void HeadersArrived(TTicket ticket);
    void Finished(TTicket ticket);
    // Ends a request: hangs up if it still runs, logs why it failed, and hands the outcome on.
    void Conclude(TTicket ticket, THttpReply outcome, const QString& failure);
    // Takes a request out of the table and releases its reply.
    TRequest Release(TTicket ticket);

    QNetworkAccessManager* FManager = nullptr;
    std::map<TTicket, TRequest> FRequests;
    TTicket FNextTicket = 1;
};
