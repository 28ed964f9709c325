#pragma once
// A port mapping on the home router by UPnP IGD, so guests may reach a host straight through
// the router. The library's calls block (discovery alone waits for answers), so each runs on a
// thread of its own and its outcome comes back through the event loop of the thread that asked.

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

// A mapping made on a router, or why none was.
struct TPortMappingResult {
    bool Mapped = false;
    QString ExternalAddress; // the router's outside address, as the router says
    uint16_t ExternalPort = 0;
    QString Problem; // empty when mapped
    // What removing the mapping needs again.
    std::string ControlUrl;
    std::string ServiceType;
};

class TPortMapper : public QObject {
    Q_OBJECT
  public:
    explicit TPortMapper(QObject* parent = nullptr);
    // The mapping stays on the router when the mapper goes without Unmap: its lease ends it.
    ~TPortMapper() override;

    // How long discovery waits for routers to answer.
    static constexpr int kDiscoverMs = 1000;
    // How long the router keeps a mapping that is not renewed.
    static constexpr int kLeaseSeconds = 3600;

    // Maps TCP port on the router to the same port of this computer; finished tells how it
    // went. A second Map while one is under way is ignored.
    void Map(uint16_t port);
    bool Busy() const { return FBusy; }
    const TPortMappingResult& Result() const { return FResult; }
    // Removes the mapping made (if any, also one still being made); unmapped follows once the
    // router has been told.
    void Unmap();

  signals:
    void finished();
    void unmapped();

  private:
    struct TMailbox;
    std::shared_ptr<TMailbox> FMailbox;
    TPortMappingResult FResult;
    bool FBusy = false;
    bool FUnmapWanted = false;
};
