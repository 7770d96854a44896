/*
 * Passes the state and events of one dataset on to the data links attached to a source. The source
 * takes the dataset's state while enabled and is dsInactive otherwise, and a link derives its
 * active and editing flags from that. An event enters at TDataSource::DataEvent, goes to the links
 * first, where it ends in a change method, and then to the source's own handlers. TMasterDataLink
 * uses those methods to tell a detail dataset when the master's key fields may have changed.
 * Source and link point at each other, so attaching and detaching must update both sides.
 */
#include "DataSource.h"

#include "DataSet.h"

#include <algorithm>

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  // Comes first, so that SetState below still tells the links but skips OnStateChange and
  // OnDataChange.
  Destroying();
  // An exception leaving a destructor would end the program.
  try {
    SetDataSet(nullptr);
  } catch (...) {
  }
  // Links may outlive the source. Their pointer and flags are reset directly, without calling
  // their change methods.
  while (!dataLinks_.empty()) {
    TDataLink* link = dataLinks_.back();
    dataLinks_.pop_back();
    link->dataSource_ = nullptr;
    link->active_ = false;
    link->editing_ = false;
  }
}

// Follows the chain of masters: from the dataset to the source it takes its master from, then to
// that source's dataset, until the chain ends. If a detail dataset already hangs on this source,
// making it the source's own dataset would close a loop, and this returns true at the first step.
bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const {
  while (dataSet != nullptr) {
    const TDataSource* source = dataSet->DataSource();
    if (source == nullptr) return false;
    if (source == this) return true;
    dataSet = source->DataSet();
  }
  return false;
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  // Checked before anything changes, so a refused dataset leaves the old one attached.
  if (IsLinkedTo(dataSet)) DatabaseError(DBMsg::SCircularDataLink, this);
  if (dataSet_ != nullptr) dataSet_->RemoveDataSource(this);
  dataSet_ = dataSet;
  if (dataSet_ != nullptr) dataSet_->AddDataSource(this);
  TDataSetState prior = state_;
  SetState(dataSet_ != nullptr && enabled_ ? dataSet_->State() : dsInactive);
  // Another open dataset in place of an open one: the links look again.
  if (prior == state_ && state_ != dsInactive) NotifyDataLinks(deLayoutChange, 0);
}

void TDataSource::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  SetState(dataSet_ != nullptr && enabled_ ? dataSet_->State() : dsInactive);
}

void TDataSource::Edit() {
  if (AutoEdit && dataSet_ != nullptr && state_ == dsBrowse) dataSet_->Edit();
}

void TDataSource::SetState(TDataSetState value) {
  if (state_ == value) return;
  TDataSetState prior = state_;
  // Stored before the links are told, because they read State() to set their own flags.
  state_ = value;
  NotifyDataLinks(deUpdateState, 0);
  if (IsDestroying()) return;
  if (OnStateChange) OnStateChange(*this);
  // Waking from dsInactive also counts as a data change, with null for the whole record. Going
  // inactive does not.
  if (prior == dsInactive && OnDataChange) OnDataChange(*this, nullptr);
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  if (event == deUpdateState) {
    SetState(enabled_ && dataSet_ != nullptr ? dataSet_->State() : dsInactive);
    return;
  }
  // A disabled source is inactive as well, so it drops the events of an open dataset here.
  if (state_ == dsInactive) return;
  NotifyDataLinks(event, info);
  switch (event) {
    case deFieldChange:
      if (OnDataChange) OnDataChange(*this, reinterpret_cast<TField*>(info));
      break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(*this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

void TDataSource::NotifyDataLinks(TDataEvent event, intptr_t info) {
  // A copy: a link may leave while it is told.
  std::vector<TDataLink*> links = dataLinks_;
  // The search compares pointers only, so a link that was removed, or even destroyed, by an
  // earlier one in the loop is never called.
  for (TDataLink* link : links)
    if (std::find(dataLinks_.begin(), dataLinks_.end(), link) != dataLinks_.end())
      link->DataEvent(event, info);
}

void TDataSource::AddDataLink(TDataLink* link) {
  dataLinks_.push_back(link);
  // Set before UpdateState, which reads the source to decide whether the link is active.
  link->dataSource_ = this;
  if (dataSet_ != nullptr) dataSet_->UpdateCursorPos();
  link->UpdateState();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
  dataLinks_.erase(std::remove(dataLinks_.begin(), dataLinks_.end(), link), dataLinks_.end());
  link->dataSource_ = nullptr;
  link->UpdateState();
}

// ---------------------------------------------------------------------------

TDataLink::~TDataLink() {
  // RemoveDataLink is not used here: its UpdateState would call change methods on a link whose
  // derived part is already gone.
  if (dataSource_ != nullptr) {
    TDataSource* source = dataSource_;
    source->dataLinks_.erase(
        std::remove(source->dataLinks_.begin(), source->dataLinks_.end(), this),
        source->dataLinks_.end());
    dataSource_ = nullptr;
  }
}

TDataSet* TDataLink::DataSet() const {
  return dataSource_ != nullptr ? dataSource_->DataSet() : nullptr;
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == dataSource_) return;
  if (DataSourceFixed) DatabaseError(DBMsg::SDataSourceChange);
  if (dataSource_ != nullptr) dataSource_->RemoveDataLink(this);
  if (source != nullptr) source->AddDataLink(this);
}

// Counts the records the link shows, at most one, not those in the dataset.
int32_t TDataLink::RecordCount() const {
  TDataSet* dataSet = DataSet();
  return active_ && dataSet != nullptr && !dataSet->IsEmpty() ? 1 : 0;
}

bool TDataLink::Edit() {
  if (!ReadOnly && dataSource_ != nullptr) dataSource_->Edit();
  // The answer is the flag as the source's state events left it. It is true for a link already
  // editing, even a read-only one.
  return editing_;
}

void TDataLink::UpdateRecord() {
  // While the link writes its data, field changes must not come back as RecordChanged. The flag is
  // cleared on an exception too, or the link would ignore later changes.
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

void TDataLink::SetActive(bool value) {
  if (value == active_) return;
  active_ = value;
  ActiveChanged();
}

void TDataLink::SetEditing(bool value) {
  if (value == editing_) return;
  editing_ = value;
  EditingChanged();
}

void TDataLink::UpdateState() {
  bool active = dataSource_ != nullptr && dataSource_->State() != dsInactive;
  SetActive(active);
  TDataSetState s = dataSource_ != nullptr ? dataSource_->State() : dsInactive;
  SetEditing(s == dsEdit || s == dsInsert || s == dsSetKey);
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!active_) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (!updating_) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case deDataSetChange:
      DataSetChanged();
      break;
    case deDataSetScroll:
      DataSetScrolled(static_cast<int32_t>(info));
      break;
    case deLayoutChange:
      LayoutChanged();
      break;
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl:
      FocusControl(reinterpret_cast<TField*>(info));
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------

void TMasterDataLink::SetFieldNames(const std::string& names) {
  if (names == fieldNames_) return;
  fieldNames_ = names;
  ActiveChanged();
}

// Key fields are fetched anew each time, as the old pointers may belong to a closed or replaced
// dataset. An open master without key fields counts as disabled.
void TMasterDataLink::ActiveChanged() {
  fields_.clear();
  if (Active() && DataSet() != nullptr) fields_ = DataSet()->GetFieldList(fieldNames_);
  // Here dataSet_ is the detail, while DataSet() is the master. A closed detail is told nothing.
  if (dataSet_ == nullptr || !dataSet_->Active() || dataSet_->IsDestroying()) return;
  if (Active() && !fields_.empty()) {
    if (OnMasterChange) OnMasterChange(*this);
  } else if (OnMasterDisable) {
    OnMasterDisable(*this);
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (dataSet_ != nullptr && dataSet_->Active()) dataSet_->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* field) {
  if (DataSource() == nullptr || DataSource()->State() == dsSetKey) return;
  if (dataSet_ == nullptr || !dataSet_->Active() || fields_.empty()) return;
  // Null means the whole record changed and passes. With "ID" as the key, a change to NAME alone
  // stops here.
  if (field != nullptr && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
  if (OnMasterChange) OnMasterChange(*this);
}
