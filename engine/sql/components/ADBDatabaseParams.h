#pragma once
// The parameter objects of the database component: lock retries, the file's
// creation and access options, the page encryption, and the stored settings
// of backup and client/server use (kept and copied, never read by the local
// engine).
//
// Setters clamp or ignore out-of-range values as each table below says; the
// crypto parameters refuse a key size outside 0..56 with the engine's 10720
// and wipe the password (each byte overwritten with $FF) whenever the key size
// or the password changes, so no copy of an old password stays in memory.
//
//   LockParams     RetryCount 20000 (values <= 0 ignored), Delay 16 ms
//                  (negative values ignored)
//   Options        MaxSessionCount 367 (1..1000000), PageSize 4096
//                  (128..65535), ExtentPageCount 8 (4..100),
//                  RandomSearchRetryCount 10 (1..100)
//   CryptoParams   CryptoAlgorithm craNone, CryptoMode acmCTS, KeySize 56,
//                  Password "XQbelmotvin", UseInitVector False; a 56-byte key
//                  and a 32-byte initialisation vector, zero

#include "ADBCompression.h"
#include "ADBCrypto.h"
#include "Components.h"

#include <cstdint>
#include <memory>
#include <string>

class TADBLockParamsEditor : public TPersistent {
 public:
  RV_CLASS_NAME(TADBLockParamsEditor)
  int32_t RetryCount() const { return retryCount_; }
  void SetRetryCount(int32_t value) {
    if (value > 0) retryCount_ = value;
  }
  int32_t Delay() const { return delay_; }
  void SetDelay(int32_t value) {
    if (value >= 0) delay_ = value;
  }
  // Copies from any lock parameters.
  void Assign(const TPersistent& source) override;

 private:
  int32_t retryCount_ = 20000;
  int32_t delay_ = 16;
};

class TADBOptionsEditor : public TPersistent {
 public:
  RV_CLASS_NAME(TADBOptionsEditor)
  int32_t MaxSessionCount() const { return maxSessionCount_; }
  void SetMaxSessionCount(int32_t value);
  int32_t PageSize() const { return pageSize_; }
  void SetPageSize(int32_t value);
  int32_t ExtentPageCount() const { return extentPageCount_; }
  void SetExtentPageCount(int32_t value);
  int32_t RandomSearchRetryCount() const { return randomSearchRetryCount_; }
  void SetRandomSearchRetryCount(int32_t value);
  void Assign(const TPersistent& source) override;

 private:
  int32_t maxSessionCount_ = 367;
  int32_t pageSize_ = 4096;
  int32_t extentPageCount_ = 8;
  int32_t randomSearchRetryCount_ = 10;
};

class TADBCryptoParamsEditor : public TPersistent {
 public:
  TADBCryptoParamsEditor() = default;
  // Zeroes the key, its size and the vector; wipes the password.
  ~TADBCryptoParamsEditor() override;
  TADBCryptoParamsEditor(const TADBCryptoParamsEditor&) = delete;
  TADBCryptoParamsEditor& operator=(const TADBCryptoParamsEditor&) = delete;
  RV_CLASS_NAME(TADBCryptoParamsEditor)

  TADBCryptoAlgorithm CryptoAlgorithm = craNone;
  TADBCryptoMode CryptoMode = acmCTS;
  bool UseInitVector = false;

  int32_t KeySize() const { return keySize_; }
  // 0..56, else 10720; an accepted value wipes the password.
  void SetKeySize(int32_t value);
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& value);
  uint8_t* Key() { return key_; }
  uint8_t* InitVector() { return initVector_; }

  // The engine's crypto record, and back (an algorithm outside 0..12 or a
  // mode outside 0..3 leaves the property as it was).
  void ToCryptoInfo(TADBCryptoInfo& info) const;
  void FromCryptoInfo(const TADBCryptoInfo& info);
  // Only from another crypto parameter object (else "Cannot assign ...").
  void Assign(const TPersistent& source) override;

 private:
  void WipePassword();

  uint8_t key_[56] = {};
  int32_t keySize_ = 56;
  uint8_t initVector_[32] = {};
  std::string password_ = "XQbelmotvin";
};

// Stored settings of features outside the local engine.
class TADBBackupParamsEditor : public TPersistent {
 public:
  RV_CLASS_NAME(TADBBackupParamsEditor)
  TCompressionAlgorithm CompressionAlgorithm = caNone;
  uint8_t CompressionMode = 1;
  TADBCryptoParamsEditor CryptoParams;
  std::string Description;
  int32_t BlockSize = 102400;
  // Copies from any backup parameters.
  void Assign(const TPersistent& source) override;
};

class TADBNetworkSettingsEditor : public TPersistent {
 public:
  RV_CLASS_NAME(TADBNetworkSettingsEditor)
  int32_t PacketSize() const { return packetSize_; }
  // Values outside 128..65507 are ignored.
  void SetPacketSize(int32_t value) {
    if (value >= 128 && value <= 65507) packetSize_ = value;
  }
  int32_t MaxThreadCount = 100;
  bool ConnectionParamsTunning = false;
  int32_t TestPacketCount = 8;
  int32_t DisconnectRetryCount = 10;
  int32_t DisconnectDelay = 3000;
  int32_t CommandRetryCount = 10;
  int32_t StartReceiveTimeOut = 1800000;
  int32_t ReceiveTimeOut = 600000;
  int32_t ReceiveSleep = 1;
  int32_t MinSendTimeOut = 60000;
  int32_t SendTimeOut = 180000;
  int32_t WaitForSendSleep = 0;
  int32_t ResendDelay = 6000;
  int32_t RequestDelay = 5000;
  int32_t WaitForTimeOut = 120000;
  int32_t ThreadsTerminateDelay = 30000;
  // Only from network settings.
  void Assign(const TPersistent& source) override;

 private:
  int32_t packetSize_ = 8192;
};

class TADBClientNetworkSettingsEditor : public TADBNetworkSettingsEditor {
 public:
  RV_CLASS_NAME(TADBClientNetworkSettingsEditor)
  int32_t ConnectRetryCount = 10;
  int32_t ConnectDelay = 60000;
  bool UseServerSettings = true;
  void Assign(const TPersistent& source) override;
};

class TADBConnectionParamsEditor : public TPersistent {
 public:
  RV_CLASS_NAME(TADBConnectionParamsEditor)
  std::string RemoteHost = "127.0.0.1";
  int32_t RemotePort = 12007;
  int32_t LocalPort = 12008;
  std::string DatabaseName = "DBDemos";
  TCompressionAlgorithm CompressionAlgorithm = caNone;
  uint8_t CompressionMode = 1;
  int32_t ServerID = 0;
  TADBCryptoParamsEditor CryptoParams;
  TADBClientNetworkSettingsEditor NetworkSettings;
  // Only from connection parameters.
  void Assign(const TPersistent& source) override;
};
