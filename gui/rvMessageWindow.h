#pragma once
// Posted window messages delivered to a window on the Qt event loop. A window
// keeps a TMessageReceiver: it registers with the message bus, and every
// message posted to its handle, from any thread, becomes an event that the
// receiver's handler gets on the thread that runs the window. When the
// receiver goes, its handle is unregistered first, so a later post fails
// quietly and nothing reaches a freed window.

#include "MessageBus.h"

#include <QObject>

#include <functional>
#include <memory>

class TMessageReceiver : public QObject {
  Q_OBJECT
 public:
  using THandler = std::function<void(const TMessage&)>;
  explicit TMessageReceiver(THandler handler, QObject* parent = nullptr);
  ~TMessageReceiver() override;

  THandle Handle() const { return handle_; }

 protected:
  bool event(QEvent* event) override;

 private:
  class TTarget;
  std::shared_ptr<TTarget> target_;
  THandle handle_ = 0;
  THandler handler_;
};
