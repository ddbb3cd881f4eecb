// What socketarray.cpp and tlslistener.cpp, the two halves of the socket
// component, share: the peer's address as text and the one mapping of Qt's
// socket errors onto the component's numbers. Not for use outside them.
#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <string>

class QTcpSocket;

namespace ravenpost::socketdetail {

// Dotted or IPv6 text; an IPv4 peer without "::ffff:"; empty for none.
std::string AddressText(QHostAddress address);
std::string PeerText(const QTcpSocket& socket);
int MapQtError(QAbstractSocket::SocketError error);

}  // namespace ravenpost::socketdetail
