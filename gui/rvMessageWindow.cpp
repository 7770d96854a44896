#include "rvMessageWindow.h"

#include <QCoreApplication>
#include <QEvent>

#include <mutex>

namespace {

const QEvent::Type MessageEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class TMessageEvent : public QEvent {
 public:
  explicit TMessageEvent(const TMessage& message) : QEvent(MessageEventType), Message(message) {}
  TMessage Message;
};

}  // namespace

// Lives as long as the bus holds it; forgets the receiver when that goes.
class TMessageReceiver::TTarget : public TMessageTarget {
 public:
  explicit TTarget(QObject* receiver) : receiver_(receiver) {}
  void Receive(const TMessage& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Qt drops events still queued for an object when it is deleted.
    if (receiver_) QCoreApplication::postEvent(receiver_, new TMessageEvent(message));
  }
  void Forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    receiver_ = nullptr;
  }
  // Orders the poster's writes of an event before the receiver's reads where
  // a thread checker can see it (Qt's own queue lock is invisible to one).
  void Sync() { std::lock_guard<std::mutex> lock(mutex_); }

 private:
  std::mutex mutex_;
  QObject* receiver_;
};

TMessageReceiver::TMessageReceiver(THandler handler, QObject* parent)
    : QObject(parent), target_(std::make_shared<TTarget>(this)), handler_(std::move(handler)) {
  handle_ = TMessageBus::Instance().Register(target_);
}

TMessageReceiver::~TMessageReceiver() {
  TMessageBus::Instance().Unregister(handle_);
  target_->Forget();
}

bool TMessageReceiver::event(QEvent* event) {
  target_->Sync();
  if (event->type() == MessageEventType) {
    if (handler_) handler_(static_cast<TMessageEvent*>(event)->Message);
    return true;
  }
  return QObject::event(event);
}
