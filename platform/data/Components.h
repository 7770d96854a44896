#pragma once
// Components: objects with an owner, a name and owned children, the ground of
// the dataset model and of everything a form or data module holds.
//
// Ownership. A component made with an owner is put into the owner's list at
// once and freed by the owner's destructor, the last made first; freeing it
// earlier takes it out of the list. A component without an owner belongs to
// whoever made it (a std::unique_ptr, usually). The owner's list is not
// guarded: components of one owner are made and freed by one thread at a time
// (the engine's session guards its own list with its lock).
//
// Names. Empty, or an identifier (a letter or "_", then letters, digits and
// "_"), unique among the owner's components without regard to case:
//   "'%s' is not a valid component name", "A component named %s already exists".
//
// Removal notice. Notification(component, opRemove) reaches the owner of a
// component being freed and, through the owner's base Notification, every
// other component of that owner; components that asked with FreeNotification
// hear it too, whoever owns them. The notice comes from the base destructor,
// when the derived parts of the component are already gone: receivers compare
// the pointer with what they hold and never look into the component.
// Notification(component, opInsert) is sent by InsertComponent when an existing
// component changes owner; a component made with an owner is put into the list
// silently, since its derived parts do not exist yet when the base constructor
// runs (components that must learn of new siblings look at their owner's
// components when they are made).
//
// States. csLoading while the owner streams the component's stored settings
// in: setters only remember what needs the whole picture (a stored Active or
// Connected), and EndLoad calls Loaded to act on it. csDestroying from the
// start of the base destructor (derived destructors call Destroying first so
// that their own teardown already sees it). Creating is the owner's "being
// created" flag: a form sets it while it builds its components, and components
// whose connection fails then stay closed quietly instead of raising
// (OwnerCreating).
//
// Exceptions that an event handler must not pass on (a filter callback inside
// a scan) go to ApplicationHandleException, which a user interface replaces.

#include "SysUtils.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TComponent;

RV_DECLARE_EXCEPTION(EComponentError, Exception);

// The base of objects that copy themselves onto one another.
class TPersistent {
 public:
  virtual ~TPersistent() = default;
  // Copies source into this object. The base asks the source (AssignTo); a
  // pair that knows no copy raises EConvertError "Cannot assign a %s to a %s".
  virtual void Assign(const TPersistent& source);
  virtual const char* ClassName() const { return "TPersistent"; }

 protected:
  virtual void AssignTo(TPersistent& dest) const;
};

#define RV_CLASS_NAME(Name) \
  const char* ClassName() const override { return #Name; }

enum TOperation { opInsert, opRemove };

using TComponentState = uint32_t;
constexpr TComponentState csLoading = 1;
constexpr TComponentState csDestroying = 2;

using TNotifyEvent = std::function<void(TComponent& sender)>;

class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* owner);
  // Sends the removal notices, frees the owned components (the last made
  // first) and leaves the owner. Never raises.
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  RV_CLASS_NAME(TComponent)

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  // Validates (see the unit comment), then stores.
  virtual void SetName(const std::string& name);

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(static_cast<size_t>(index)); }
  // The owned component of that name (without regard to case), nil when none.
  TComponent* FindComponent(const std::string& name) const;
  // Takes the component over from its present owner; notifies opInsert.
  void InsertComponent(TComponent* component);
  // Gives the component up without freeing it; notifies opRemove.
  void RemoveComponent(TComponent* component);

  // Asks for this component's Notification(component, opRemove) when
  // component is freed, and the reverse.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  TComponentState ComponentState() const { return state_; }
  bool Loading() const { return (state_ & csLoading) != 0; }
  bool IsDestroying() const { return (state_ & csDestroying) != 0; }
  // Streaming: BeginLoad marks this component and its owned ones loading;
  // EndLoad calls Loaded on this one, then on the owned ones in order.
  void BeginLoad();
  void EndLoad();

  // The owner's "being created" flag (see the unit comment).
  bool Creating() const { return creating_; }
  void SetCreating(bool creating) { creating_ = creating; }
  bool OwnerCreating() const { return owner_ != nullptr && owner_->Creating(); }

 protected:
  // Base: a removed component leaves the free-notification lists; the notice
  // goes on to every owned component.
  virtual void Notification(TComponent* component, TOperation operation);
  // End of streaming; the base clears csLoading.
  virtual void Loaded();
  // Marks csDestroying; derived destructors call it before their own teardown.
  void Destroying() { state_ |= csDestroying; }
  // Frees the owned components now, the last made first. A derived class
  // whose children call back into it while they go calls this in its own
  // destructor, while it is still whole.
  void DestroyComponents();

 private:
  void ValidateRename(TComponent* component, const std::string& newName) const;
  void Insert(TComponent* component);
  void Remove(TComponent* component);

  TComponent* owner_ = nullptr;
  std::string name_;
  std::vector<TComponent*> components_;  // owned
  std::vector<TComponent*> freeNotifies_;
  TComponentState state_ = 0;
  bool creating_ = false;
};

// Whether name is an identifier (empty names are allowed separately).
bool IsValidIdent(const std::string& name);

// Hands an exception that must not pass on to the application's handler; the
// default writes it to the log. Never raises.
void ApplicationHandleException(const std::exception& e);
using TApplicationExceptionHandler = std::function<void(const std::exception& e)>;
// Installs a handler (empty restores the default); answers the previous one.
TApplicationExceptionHandler SetApplicationExceptionHandler(TApplicationExceptionHandler handler);
