#pragma once
// Data sources and data links: how data-aware code follows a dataset.
//
// A data source stands between one dataset and any number of data links. The
// dataset sends its notices (DataEvent) to its sources; a source keeps the
// dataset's state, runs its own OnStateChange and OnDataChange, and passes
// the notices to its links. A link turns them into calls of its virtual
// operations: ActiveChanged (the dataset opened or closed, or the source was
// switched), EditingChanged, DataSetChanged, DataSetScrolled, LayoutChanged,
// RecordChanged (a field, or nil for the whole record), UpdateData (write
// pending values before a post), CheckBrowseMode, FocusControl. Notices stop
// while the dataset's controls are disabled.
//
// Master and detail: a detail dataset answers DataSource() with the source of
// its master and follows it with a TMasterDataLink, which resolves its
// ";"-separated FieldNames in the master and calls OnMasterChange when the
// master moves or one of those fields changes, OnMasterDisable when the master
// closes. A link or source that would make a dataset its own master, directly
// or along a chain, is refused: "Circular datalinks are not allowed".

#include "Components.h"
#include "DBCommon.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TDataLink;
class TDataSet;
class TField;

using TDataChangeEvent = std::function<void(TComponent& sender, TField* field)>;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner);
  // Leaves its dataset and releases its links.
  ~TDataSource() override;
  RV_CLASS_NAME(TDataSource)

  TDataSet* DataSet() const { return dataSet_; }
  // Refuses a dataset that is linked back to this source (see the unit comment).
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  // The dataset's state as the links see it (inactive while disabled).
  TDataSetState State() const { return state_; }
  // With AutoEdit, a browsing dataset goes into edit.
  void Edit();
  // True when dataSet's master chain leads to this source.
  bool IsLinkedTo(const TDataSet* dataSet) const;

  bool AutoEdit = true;
  TNotifyEvent OnStateChange;
  TDataChangeEvent OnDataChange;
  TNotifyEvent OnUpdateData;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent event, intptr_t info);
  void SetState(TDataSetState value);
  void NotifyDataLinks(TDataEvent event, intptr_t info);
  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);

  TDataSet* dataSet_ = nullptr;
  bool enabled_ = true;
  TDataSetState state_ = dsInactive;
  std::vector<TDataLink*> dataLinks_;
};

class TDataLink {
 public:
  TDataLink() = default;
  // Leaves its source.
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return dataSource_; }
  // "DataSource cannot be changed" while DataSourceFixed.
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;
  // The source is enabled and its dataset open.
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  // One record buffer: 1, the active record 0, and 1 or 0 records.
  int32_t BufferCount() const { return 1; }
  int32_t ActiveRecord() const { return 0; }
  int32_t RecordCount() const;
  // Asks the source to edit (unless ReadOnly); answers Editing.
  bool Edit();
  // UpdateData, with RecordChanged notices of the writes held back.
  void UpdateRecord();

  bool ReadOnly = false;
  bool DataSourceFixed = false;

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int32_t /*distance*/) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField* /*field*/) {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  void DataEvent(TDataEvent event, intptr_t info);
  void UpdateState();
  void SetActive(bool value);
  void SetEditing(bool value);

  TDataSource* dataSource_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  bool updating_ = false;
};

// A link that belongs to a detail dataset.
class TDetailDataLink : public TDataLink {
 public:
  virtual TDataSet* DetailDataSet() const { return nullptr; }
};

class TMasterDataLink : public TDetailDataLink {
 public:
  // dataSet: the detail dataset that follows the master.
  explicit TMasterDataLink(TDataSet* dataSet) : dataSet_(dataSet) {}

  const std::string& FieldNames() const { return fieldNames_; }
  // Resolved in the master at once when the link is active.
  void SetFieldNames(const std::string& names);
  // The master's fields named by FieldNames (while active).
  const std::vector<TField*>& Fields() const { return fields_; }
  TDataSet* DetailDataSet() const override { return dataSet_; }

  std::function<void(TMasterDataLink& link)> OnMasterChange;
  std::function<void(TMasterDataLink& link)> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;

 private:
  TDataSet* dataSet_;
  std::string fieldNames_;
  std::vector<TField*> fields_;
};
