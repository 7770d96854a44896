#pragma once
// A TFTP client that writes one file to a server (RFC 1350): the firmware
// upload's transfer to a reader.
//
// Protocol. A write request (WRQ, opcode 2) names the remote file in octet
// mode and goes to the server's port (69 unless set). The server answers from
// a port of its own, its transfer ID: the first answer from the server's
// address fixes it, and from then on every packet goes there. A packet from
// any other address or port is answered with ERROR 5 "Unknown transfer ID"
// and otherwise ignored. The file goes out in DATA packets (opcode 3) of 512
// bytes, blocks numbered from 1 (wrapping from 65535 to 0); each waits for
// the ACK (opcode 4) of its block. A block shorter than 512 bytes ends the
// transfer, so a file whose size is a multiple of 512 ends with a DATA block
// of no bytes. Every field is in network order, written and read byte by
// byte, and a packet is never read beyond the bytes received.
//
// Waiting. Each packet waits TimeoutMs for its answer and is then sent again,
// at most MaxRetransmits times; then the transfer fails as timed out. Only a
// timeout resends: an ACK of an earlier block is ignored, so a duplicated ACK
// never makes two DATA packets of one block (the "sorcerer's apprentice").
//
// Failure. Send raises EKM_Tftp carrying a code and a plain technical text for
// the caller to map: the server's own TFTP error code (0..7) with the
// server's text when it sends ERROR (opcode 5), or one of K_TFTP_* below. A
// failure calls OnError(code, text) first, with the exception's code and
// message; a cancel raises K_TFTP_CANCELLED without OnError. After the server
// has answered, a failure of our own (a cancel, a protocol fault, an
// exception from an event) tells the server with an ERROR packet.
//
// Events, on the thread that calls Send: OnStartTransfer when the server
// accepts the request; OnTransfer(bytes, block) as each block goes out the
// first time, bytes counting from the start of the file and block holding the
// block's bytes; OnEndTransfer when the last block is acknowledged.
//
// Threads: one thread uses a client at a time; Cancel may be called from any
// thread (or from an event) and ends the running Send within about 50 ms.

#include "SysUtils.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

inline constexpr uint16_t K_TFTP_PORT = 69;
inline constexpr uint32_t K_TFTP_BLOCK_SIZE = 512;

// Codes of our own failures, beside the server's 0..7.
inline constexpr int32_t K_TFTP_TIMEOUT = 101;     // no answer after every retransmission
inline constexpr int32_t K_TFTP_ADDRESS = 102;     // the server's address cannot be resolved
inline constexpr int32_t K_TFTP_SOCKET = 103;      // the UDP socket fails
inline constexpr int32_t K_TFTP_LOCAL_FILE = 104;  // the local file cannot be read
inline constexpr int32_t K_TFTP_PROTOCOL = 105;    // the server sent a packet that has no place
inline constexpr int32_t K_TFTP_CANCELLED = 106;   // Cancel was called

class EKM_Tftp : public Exception {
 public:
  EKM_Tftp(int32_t code, std::string message) : Exception(std::move(message)), Code(code) {}
  const char* ClassName() const noexcept override { return "EKM_Tftp"; }
  int32_t Code;
};

class TKM_Tftp {
 public:
  using TNotifyEvent = std::function<void(TKM_Tftp* sender)>;
  using TTransferEvent =
      std::function<void(TKM_Tftp* sender, int64_t bytesTransferred, const std::string& text)>;
  using TErrorEvent =
      std::function<void(TKM_Tftp* sender, int32_t errorCode, const std::string& description)>;

  TKM_Tftp() = default;
  TKM_Tftp(const TKM_Tftp&) = delete;
  TKM_Tftp& operator=(const TKM_Tftp&) = delete;

  // Writes LocalFile to TFTPServer:TFTPPort as RemoteFile; returns when the
  // server has acknowledged the last block. Raises EKM_Tftp.
  void Send();
  // Ends a running Send; Send clears the request when it starts.
  void Cancel() noexcept { cancel_.store(true, std::memory_order_relaxed); }

  std::string TFTPServer;  // a host name or a numeric IPv4 or IPv6 address
  uint16_t TFTPPort = K_TFTP_PORT;
  std::string LocalFile;
  std::string RemoteFile;
  uint32_t TimeoutMs = 1000;
  int32_t MaxRetransmits = 5;

  TNotifyEvent OnStartTransfer;
  TTransferEvent OnTransfer;
  TNotifyEvent OnEndTransfer;
  TErrorEvent OnError;

 private:
  std::atomic<bool> cancel_{false};
};
