/*
 * Runs the life of a component: entering and leaving an owner, naming, removal notices, loading,
 * and the last stop for exceptions that may go no further. Owner and child point at each other,
 * and Insert and Remove change both sides together. Free-notification links are likewise kept in
 * both components, so whichever is freed first can take itself out of the other's list. Notices
 * travel down the ownership tree through Notification. The exception handler is one global value
 * behind a mutex.
 */
#include "Components.h"

#include "AnsiText.h"
#include "Format.h"
#include "Logger.h"

#include <algorithm>
#include <mutex>

void TPersistent::Assign(const TPersistent& source) { source.AssignTo(*this); }

void TPersistent::AssignTo(TPersistent& dest) const {
  throw EConvertError(Format("Cannot assign a %s to a %s", ClassName(), dest.ClassName()));
}

bool IsValidIdent(const std::string& name) {
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(name[0])) return false;
  // Comparing plain ASCII ranges keeps the result independent of the locale: "a1" passes, "1a" and
  // accented letters do not.
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) owner->Insert(this);
}

TComponent::~TComponent() {
  state_ |= csDestroying;
  // Everyone who asked hears of the removal, while this object still stands
  // as a component.
  while (!freeNotifies_.empty()) {
    TComponent* other = freeNotifies_.back();
    // The link is cut on both sides before the notice goes out, and the loop reads the list afresh
    // each time, because a receiver may change it.
    freeNotifies_.pop_back();
    auto& theirs = other->freeNotifies_;
    theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
    // An exception leaving a destructor would end the program; swallowing it also lets the
    // remaining receivers hear their notice.
    try {
      other->Notification(this, opRemove);
    } catch (...) {
    }
  }
  DestroyComponents();
  if (owner_ != nullptr) {
    // Remove clears owner_, hence the local copy. Leaving the list first keeps the owner's
    // Notification from passing the notice down to this half-destroyed object.
    TComponent* owner = owner_;
    owner->Remove(this);
    try {
      owner->Notification(this, opRemove);
    } catch (...) {
    }
  }
}

void TComponent::DestroyComponents() {
  // The last child is looked up anew on each pass, since freeing one child may free siblings too.
  while (!components_.empty()) {
    TComponent* child = components_.back();
    delete child;  // leaves components_ through its owner's Remove
  }
}

void TComponent::Insert(TComponent* component) {
  components_.push_back(component);
  component->owner_ = this;
}

void TComponent::Remove(TComponent* component) {
  auto it = std::find(components_.begin(), components_.end(), component);
  if (it != components_.end()) components_.erase(it);
  component->owner_ = nullptr;
}

void TComponent::ValidateRename(TComponent* component, const std::string& newName) const {
  // Any number of unnamed components may share an owner.
  if (newName.empty()) return;
  // Skipping the component itself allows a rename that changes only case, such as "edit1" to
  // "Edit1".
  for (TComponent* c : components_)
    if (c != component && AnsiSameText(c->name_, newName))
      throw EComponentError(Format("A component named %s already exists", newName));
}

void TComponent::SetName(const std::string& name) {
  if (name == name_) return;
  if (!name.empty() && !IsValidIdent(name))
    throw EComponentError(Format("'%s' is not a valid component name", name));
  if (owner_ != nullptr) owner_->ValidateRename(this, name);
  name_ = name;
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  // Without this test an empty name would match the first unnamed component.
  if (name.empty()) return nullptr;
  for (TComponent* c : components_)
    if (AnsiSameText(c->name_, name)) return c;
  return nullptr;
}

void TComponent::InsertComponent(TComponent* component) {
  if (component == nullptr || component->owner_ == this) return;
  // Checked before the old owner lets go: if the name clashes, the exception leaves the component
  // where it was.
  ValidateRename(component, component->name_);
  if (component->owner_ != nullptr) component->owner_->RemoveComponent(component);
  Insert(component);
  Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (component == nullptr || component->owner_ != this) return;
  // The notice precedes the removal, so the component, still whole here, is itself among those
  // notified.
  Notification(component, opRemove);
  Remove(component);
}

void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr || component == this) return;
  // Each side is checked separately, so repeated requests add no second entry.
  if (std::find(freeNotifies_.begin(), freeNotifies_.end(), component) == freeNotifies_.end())
    freeNotifies_.push_back(component);
  auto& theirs = component->freeNotifies_;
  if (std::find(theirs.begin(), theirs.end(), this) == theirs.end()) theirs.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component == nullptr) return;
  freeNotifies_.erase(std::remove(freeNotifies_.begin(), freeNotifies_.end(), component),
                      freeNotifies_.end());
  auto& theirs = component->freeNotifies_;
  theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove && component != nullptr) RemoveFreeNotification(component);
  // A copy: a notice may free components of this owner.
  std::vector<TComponent*> children = components_;
  // The copy keeps the loop valid while the list changes; the lookup in the live list skips a
  // child that has left, without touching it.
  for (TComponent* c : children)
    if (std::find(components_.begin(), components_.end(), c) != components_.end())
      c->Notification(component, operation);
}

void TComponent::BeginLoad() {
  state_ |= csLoading;
  for (TComponent* c : components_) c->BeginLoad();
}

void TComponent::EndLoad() {
  Loaded();
  std::vector<TComponent*> children = components_;
  // Children made during Loaded were never marked loading and are passed over.
  for (TComponent* c : children)
    if (c->Loading()) c->EndLoad();
}

void TComponent::Loaded() { state_ &= ~csLoading; }

namespace {

std::mutex handlerLock;
TApplicationExceptionHandler handler;

const TLogSession& ApplicationLog() {
  // Created on first use, so it does not depend on the order in which static objects are
  // initialised.
  static const TLogSession session("Application");
  return session;
}

}  // namespace

TApplicationExceptionHandler SetApplicationExceptionHandler(TApplicationExceptionHandler h) {
  std::lock_guard<std::mutex> guard(handlerLock);
  TApplicationExceptionHandler previous = std::move(handler);
  handler = std::move(h);
  return previous;
}

void ApplicationHandleException(const std::exception& e) {
  try {
    TApplicationExceptionHandler current;
    {
      // The handler is copied under the lock and called outside it, so it may install another
      // handler without deadlock.
      std::lock_guard<std::mutex> guard(handlerLock);
      current = handler;
    }
    if (current) {
      // An installed handler receives EAbort too; only the default path keeps silent about it.
      current(e);
      return;
    }
    // A silent abort is no failure.
    if (dynamic_cast<const EAbort*>(&e) != nullptr) return;
    const auto* ex = dynamic_cast<const Exception*>(&e);
    ApplicationLog().Error(
        Format("Exception %s: %s", ex != nullptr ? ex->ClassName() : "exception", e.what()));
  } catch (...) {
  }
}
