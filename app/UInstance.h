#pragma once
// One running instance per user: the running program listens on a local
// socket named after its main window's class, and a later start finds it
// there and hands it a message ("focus" or "quit") instead of running beside
// it. The socket lives in the user's runtime folder (XDG_RUNTIME_DIR), else
// in the temporary folder under a name that holds the user's id.
//
// Only a missing socket or a refused connection means that no instance runs
// (a killed program leaves its socket, which then refuses). A connect that
// does not complete is an instance that does not accept (stopped, or hung):
// its queue of waiting connections is full, and it is still there.

#include <QObject>
#include <QString>

class QLocalServer;

class TInstanceLink : public QObject {
  Q_OBJECT
 public:
  explicit TInstanceLink(QObject* parent = nullptr);
  ~TInstanceLink() override;

  static QString ServerName();
  // An instance runs: the socket is there and does not refuse a connection
  // (one that is accepted, or one that cannot complete).
  static bool Running();
  // Hands the message to the running instance; false when none took it.
  static bool Send(const QByteArray& message);
  // Waits while the running instance is still there (Running), at most timeoutMs,
  // looking again every 250 ms; true when it is gone.
  static bool WaitUntilGone(int timeoutMs = 20000);

  // This instance becomes the one later starts find; a socket left by a
  // program that was killed is taken over.
  bool Listen();

 signals:
  void FocusRequested();
  void QuitRequested();

 private:
  QLocalServer* server_ = nullptr;
};
