/*
 * Copies settings between the parameter objects of the database component and keeps the numeric
 * ones in range. Assign in each class tests the source's dynamic type first and hands a foreign
 * type to TPersistent::Assign, so nothing is copied before the type is known to fit. The backup
 * and connection parameters pass their nested objects on to those objects' own Assign. The crypto
 * parameters also convert to and from the engine's TADBCryptoInfo record, and wipe the old
 * password before a new one takes its place.
 */
#include "ADBDatabaseParams.h"

#include "ADBExcept.h"
#include "ADBTypes.h"

#include <algorithm>
#include <cstring>
#include <string.h>

void TADBLockParamsEditor::Assign(const TPersistent& source) {
  const auto* s = dynamic_cast<const TADBLockParamsEditor*>(&source);
  if (s == nullptr) return TPersistent::Assign(source);
  // The fields are copied directly: the source's setters have already kept retryCount_ above 0 and
  // delay_ at 0 or more.
  retryCount_ = s->retryCount_;
  delay_ = s->delay_;
}

void TADBOptionsEditor::SetMaxSessionCount(int32_t value) {
  // Out-of-range values are moved to the nearest limit, not refused: 0 becomes 1 and 2000000
  // becomes 1000000.
  maxSessionCount_ = std::clamp(value, 1, 1000000);
}

void TADBOptionsEditor::SetPageSize(int32_t value) { pageSize_ = std::clamp(value, 128, 65535); }

void TADBOptionsEditor::SetExtentPageCount(int32_t value) {
  extentPageCount_ = std::clamp(value, 4, 100);
}

void TADBOptionsEditor::SetRandomSearchRetryCount(int32_t value) {
  randomSearchRetryCount_ = std::clamp(value, 1, 100);
}

void TADBOptionsEditor::Assign(const TPersistent& source) {
  const auto* s = dynamic_cast<const TADBOptionsEditor*>(&source);
  if (s == nullptr) return TPersistent::Assign(source);
  // No clamping is needed here, because the source's values passed through the same setters or are
  // its defaults.
  maxSessionCount_ = s->maxSessionCount_;
  pageSize_ = s->pageSize_;
  extentPageCount_ = s->extentPageCount_;
  randomSearchRetryCount_ = s->randomSearchRetryCount_;
}

TADBCryptoParamsEditor::~TADBCryptoParamsEditor() {
  // explicit_bzero is used because a plain memset on an object about to die may be dropped by the
  // optimiser.
  explicit_bzero(key_, sizeof key_);
  explicit_bzero(initVector_, sizeof initVector_);
  keySize_ = 0;
  WipeString(password_);
}

void TADBCryptoParamsEditor::WipePassword() { WipeString(password_); }

void TADBCryptoParamsEditor::SetKeySize(int32_t value) {
  // The check comes before any change, so a refused size leaves both the old size and the password
  // in place. Both ends are accepted: 0 and 56 pass, -1 and 57 raise.
  if (value < 0 || value > 56)
    RaiseADBFmt(10720, TADBMsg::SErrorSettingKeyInvalidKeySizeKeySizeShould, value, 56);
  keySize_ = value;
  // This runs even when the size is unchanged, so a caller must set the key size first and the
  // password after it.
  WipePassword();
}

void TADBCryptoParamsEditor::SetPassword(const std::string& value) {
  // Passing the result of Password() back in would otherwise wipe the argument before it is
  // copied.
  if (&value == &password_) return;
  WipePassword();
  password_ = value;
}

void TADBCryptoParamsEditor::ToCryptoInfo(TADBCryptoInfo& info) const {
  // The whole 56-byte buffer is copied whatever keySize_ says; KeySize tells the reader how much
  // of it counts.
  std::memcpy(info.Key, key_, sizeof key_);
  info.KeySize = static_cast<uint16_t>(keySize_);
  std::memcpy(info.InitVector, initVector_, sizeof initVector_);
  // The record may already hold a password, which is overwritten before the assignment can release
  // its buffer.
  WipeString(info.Password);
  info.Password = password_;
  info.CryptoAlgorithm = CryptoAlgorithm;
  info.CryptoMode = CryptoMode;
  info.UseInitVector = UseInitVector;
}

void TADBCryptoParamsEditor::FromCryptoInfo(const TADBCryptoInfo& info) {
  std::memcpy(key_, info.Key, sizeof key_);
  // A larger size in the record is cut to 56, the length of key_, without an error: 100 becomes
  // 56.
  keySize_ = std::min<int32_t>(info.KeySize, 56);
  std::memcpy(initVector_, info.InitVector, sizeof initVector_);
  SetPassword(info.Password);
  // The record can hold numbers outside the enumeration, so the range is tested before the cast.
  if (info.CryptoAlgorithm <= craDES_Triple_24)
    CryptoAlgorithm = static_cast<TADBCryptoAlgorithm>(info.CryptoAlgorithm);
  if (info.CryptoMode <= acmOFB) CryptoMode = static_cast<TADBCryptoMode>(info.CryptoMode);
  UseInitVector = info.UseInitVector;
}

void TADBCryptoParamsEditor::Assign(const TPersistent& source) {
  const auto* s = dynamic_cast<const TADBCryptoParamsEditor*>(&source);
  if (s == nullptr) return TPersistent::Assign(source);
  // Without this test, self-assignment would wipe the very password it is about to copy.
  if (s == this) return;
  WipePassword();
  std::memcpy(key_, s->key_, sizeof key_);
  keySize_ = s->keySize_;
  std::memcpy(initVector_, s->initVector_, sizeof initVector_);
  password_ = s->password_;
  CryptoAlgorithm = s->CryptoAlgorithm;
  CryptoMode = s->CryptoMode;
  UseInitVector = s->UseInitVector;
}

void TADBBackupParamsEditor::Assign(const TPersistent& source) {
  const auto* s = dynamic_cast<const TADBBackupParamsEditor*>(&source);
  if (s == nullptr) return TPersistent::Assign(source);
  CompressionAlgorithm = s->CompressionAlgorithm;
  CompressionMode = s->CompressionMode;
  // Crypto parameters have no copy assignment, so the nested object is copied through Assign,
  // which also wipes its old password.
  CryptoParams.Assign(s->CryptoParams);
  Description = s->Description;
  BlockSize = s->BlockSize;
}

void TADBNetworkSettingsEditor::Assign(const TPersistent& source) {
  // A client settings object also passes this cast, since it derives from this class; just the
  // fields declared here are then taken from it.
  const auto* s = dynamic_cast<const TADBNetworkSettingsEditor*>(&source);
  if (s == nullptr) return TPersistent::Assign(source);
  packetSize_ = s->packetSize_;
  MaxThreadCount = s->MaxThreadCount;
  ConnectionParamsTunning = s->ConnectionParamsTunning;
  TestPacketCount = s->TestPacketCount;
  DisconnectRetryCount = s->DisconnectRetryCount;
  DisconnectDelay = s->DisconnectDelay;
  CommandRetryCount = s->CommandRetryCount;
  StartReceiveTimeOut = s->StartReceiveTimeOut;
  ReceiveTimeOut = s->ReceiveTimeOut;
  ReceiveSleep = s->ReceiveSleep;
  MinSendTimeOut = s->MinSendTimeOut;
  SendTimeOut = s->SendTimeOut;
  WaitForSendSleep = s->WaitForSendSleep;
  ResendDelay = s->ResendDelay;
  RequestDelay = s->RequestDelay;
  WaitForTimeOut = s->WaitForTimeOut;
  ThreadsTerminateDelay = s->ThreadsTerminateDelay;
}

void TADBClientNetworkSettingsEditor::Assign(const TPersistent& source) {
  const auto* s = dynamic_cast<const TADBClientNetworkSettingsEditor*>(&source);
  if (s == nullptr) return TPersistent::Assign(source);
  // The inherited fields, among them the private packetSize_, are copied by the base class. Plain
  // network settings do not get this far, as they fail the cast above.
  TADBNetworkSettingsEditor::Assign(source);
  ConnectRetryCount = s->ConnectRetryCount;
  ConnectDelay = s->ConnectDelay;
  UseServerSettings = s->UseServerSettings;
}

void TADBConnectionParamsEditor::Assign(const TPersistent& source) {
  const auto* s = dynamic_cast<const TADBConnectionParamsEditor*>(&source);
  if (s == nullptr) return TPersistent::Assign(source);
  RemoteHost = s->RemoteHost;
  RemotePort = s->RemotePort;
  LocalPort = s->LocalPort;
  DatabaseName = s->DatabaseName;
  CompressionAlgorithm = s->CompressionAlgorithm;
  CompressionMode = s->CompressionMode;
  ServerID = s->ServerID;
  CryptoParams.Assign(s->CryptoParams);
  NetworkSettings.Assign(s->NetworkSettings);
}
