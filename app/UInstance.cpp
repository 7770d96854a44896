#include "UInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <unistd.h>

namespace {

const char* const kWindowClass = "TFPelmarViva";

}  // namespace

TInstanceLink::TInstanceLink(QObject* parent) : QObject(parent) {}

TInstanceLink::~TInstanceLink() {
  if (server_) server_->close();
}

QString TInstanceLink::ServerName() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir(runtime).exists()) return runtime + "/" + kWindowClass;
  return QDir::tempPath() + "/" + kWindowClass + "-" + QString::number(getuid());
}

bool TInstanceLink::Running() {
  QLocalSocket socket;
  socket.connectToServer(ServerName());
  if (socket.waitForConnected(1000)) {
    socket.abort();
    return true;
  }
  const QLocalSocket::LocalSocketError error = socket.error();
  socket.abort();
  // A stopped instance accepts nothing: once its queue is full a connect
  // cannot complete, and that is no sign that it is gone.
  return error != QLocalSocket::ServerNotFoundError &&
         error != QLocalSocket::ConnectionRefusedError;
}

bool TInstanceLink::Send(const QByteArray& message) {
  QLocalSocket socket;
  socket.connectToServer(ServerName());
  if (!socket.waitForConnected(1000)) return false;
  socket.write(message + "\n");
  if (!socket.waitForBytesWritten(1000)) return false;
  // The running instance answers once it has taken the message.
  const bool taken = socket.waitForReadyRead(2000) && socket.readAll().startsWith("ok");
  socket.disconnectFromServer();
  return taken;
}

bool TInstanceLink::WaitUntilGone(int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (Running()) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(250);
  }
  return true;
}

bool TInstanceLink::Listen() {
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(ServerName())) {
    // Nobody answered on it (checked by the caller): a killed program's socket.
    QLocalServer::removeServer(ServerName());
    if (!server_->listen(ServerName())) return false;
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) return;
        const QByteArray message = socket->readLine().trimmed();
        socket->write("ok\n");
        socket->flush();
        // Acted on from the loop, not inside this handler: the close lets
        // events run, and the peer's disconnect would delete the socket
        // under the handler still running.
        if (message == "focus")
          QMetaObject::invokeMethod(this, &TInstanceLink::FocusRequested, Qt::QueuedConnection);
        if (message == "quit")
          QMetaObject::invokeMethod(this, &TInstanceLink::QuitRequested, Qt::QueuedConnection);
      });
    }
  });
  return true;
}
