// Online play of the engine: peer protocol, host and guest sessions.
// Placeholder until the peer protocol lands: a local game needs none of it.
#include "TintafallSockets.h"
#include "UnitTintafall.h"

bool TTintafall::JoinGame(const std::string&, const std::string&) { return false; }
void TTintafall::SendChat(const std::string&) {}
int TTintafall::ConnectionCount() const { return 0; }
uint16_t TTintafall::ListeningPort() const { return 0; }
void TTintafall::SendToPeers(const std::string&) {}
void TTintafall::CloseServer() {}
void TTintafall::InitNetwork() {}
void TTintafall::ShutdownNetwork() {}
bool TTintafall::Listen() { return true; }
