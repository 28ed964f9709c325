#pragma once
// Socket layer of online play over QTcpServer/QTcpSocket. (To be completed with the peer
// protocol; until then the engine only needs the types to exist.)

class TServerSocket {
public:
    TServerSocket() = default;
    ~TServerSocket() = default;
};

class TClientSocket {
public:
    TClientSocket() = default;
    ~TClientSocket() = default;
};
