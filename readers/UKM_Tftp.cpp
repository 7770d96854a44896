/*
 * Sends one local file to a TFTP server as a write transfer, blocking the caller until the last
 * block is acknowledged or the transfer fails. Send builds a transfer object that reads the file
 * into memory, resolves the address, opens a UDP socket and then runs in lockstep: the request
 * first, then one data block at a time, each through Exchange, which returns only on the matching
 * ACK. Failures found here pass through Fail, which informs the server and the error event before
 * it throws. The cancel flag is the one piece of state shared with other threads.
 */
#include "UKM_Tftp.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint16_t kWrq = 2;
constexpr uint16_t kData = 3;
constexpr uint16_t kAck = 4;
constexpr uint16_t kError = 5;
constexpr uint16_t kErrUnknownTid = 5;
constexpr uint16_t kErrIllegal = 4;
// Waits are cut into slices this long so that a cancel is seen soon.
constexpr int kSliceMs = 50;

using TClock = std::chrono::steady_clock;

// High byte first, whatever the machine's own order: 513 goes out as 2, 1.
void Put16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xFF));
}

// The caller must have checked that two bytes are there. Reading byby byte needs no alignment of
// p.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

std::string ErrorPacket(uint16_t code, const std::string& text) {
  std::string packet;
  Put16(packet, kError);
  Put16(packet, code);
  packet += text;
  packet.push_back('\0');
  return packet;
}

// Ports are left out on purpose: the server answers from a port other than the one the request
// went to. Families other than IPv4 and IPv6 never match.
bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
  }
  if (a.ss_family == AF_INET6) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, 16) == 0;
  }
  return false;
}

uint16_t PortOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return 0;
}

// Owns the descriptor and closes it when the scope ends, by exception too. Copying is forbidden
// because two owners would close the same descriptor twice.
class TSocket {
 public:
  explicit TSocket(int fd) : fd_(fd) {}
  ~TSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// One write transfer: the socket, the server's address and, once it has
// answered, its transfer ID.
class TTransfer {
 public:
  // Keeps references only, so the client must outlive the transfer.
  TTransfer(TKM_Tftp& owner, std::atomic<bool>& cancel) : owner_(owner), cancel_(cancel) {}

  void Run();

 private:
  [[noreturn]] void Fail(int32_t code, const std::string& text, bool tellServer);
  std::string Where() const { return owner_.TFTPServer + ":" + std::to_string(owner_.TFTPPort); }
  void Resolve();
  void SendTo(const std::string& packet, const sockaddr_storage& to, socklen_t toLen);
  void SendPacket(const std::string& packet);
  // Sends packet, calls sent once, and waits for the ACK of block, resending
  // on each timeout.
  void Exchange(const std::string& packet, uint16_t block, const std::function<void()>& sent);
  // The server's ERROR packet: fails with its code and text.
  [[noreturn]] void ServerError(const uint8_t* p, size_t n);

  TKM_Tftp& owner_;
  std::atomic<bool>& cancel_;
  // Borrowed from the TSocket in Run, which closes it; this class must not.
  int fd_ = -1;
  sockaddr_storage server_{};
  socklen_t serverLen_ = 0;
  sockaddr_storage peer_{};  // the server's transfer ID once known
  socklen_t peerLen_ = 0;
  bool peerKnown_ = false;
  // Set once the server needs no further word from us; it keeps Run's handler from sending another
  // ERROR after Fail or after the last ACK.
  bool done_ = false;
  std::vector<uint8_t> in_ = std::vector<uint8_t>(65536);  // one datagram of any size
};

// The server is told before the event runs, so a slow handler does not delay the packet. Before
// the first answer there is no peer, and tellServer has no effect.
void TTransfer::Fail(int32_t code, const std::string& text, bool tellServer) {
  if (tellServer && peerKnown_) {
    // A protocol fault goes out as TFTP code 4; our other codes, such as 101 for a timeout, mean
    // nothing to the server and go out as 0.
    SendTo(ErrorPacket(code == K_TFTP_PROTOCOL ? kErrIllegal : 0, text), peer_, peerLen_);
  }
  done_ = true;
  if (code != K_TFTP_CANCELLED && owner_.OnError) {
    try {
      owner_.OnError(&owner_, code, text);
    } catch (...) {
      // The transfer's own failure, raised below, is what the caller must see.
    }
  }
  throw EKM_Tftp(code, text);
}

void TTransfer::Resolve() {
  if (owner_.TFTPServer.empty()) {
    Fail(K_TFTP_ADDRESS, "Cannot resolve the TFTP server address \"\": empty address", false);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(owner_.TFTPPort);
  const int rc = ::getaddrinfo(owner_.TFTPServer.c_str(), port.c_str(), &hints, &found);
  if (rc != 0 || found == nullptr) {
    if (found != nullptr) ::freeaddrinfo(found);
    Fail(K_TFTP_ADDRESS,
         "Cannot resolve the TFTP server address \"" + owner_.TFTPServer +
             "\": " + (rc != 0 ? ::gai_strerror(rc) : "no address"),
         false);
  }
  // Copied because the list is freed next. Only the first address found is used.
  std::memcpy(&server_, found->ai_addr, found->ai_addrlen);
  serverLen_ = found->ai_addrlen;
  ::freeaddrinfo(found);
}

void TTransfer::SendTo(const std::string& packet, const sockaddr_storage& to, socklen_t toLen) {
  ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), toLen);
}

void TTransfer::SendPacket(const std::string& packet) {
  const sockaddr_storage& to = peerKnown_ ? peer_ : server_;
  const socklen_t len = peerKnown_ ? peerLen_ : serverLen_;
  // An interrupted or refused send counts as a lost packet, which Exchange sends again after the
  // timeout.
  if (::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), len) <
          0 &&
      errno != EINTR && errno != ECONNREFUSED) {
    Fail(K_TFTP_SOCKET,
         std::string("Cannot send to the TFTP server ") + Where() + ": " + std::strerror(errno),
         false);
  }
}

void TTransfer::ServerError(const uint8_t* p, size_t n) {
  const uint16_t code = n >= 4 ? Get16(p + 2) : 0;
  // Clamped to the bytes received: a 3-byte packet gives code 0, no text and so "(no text)".
  // strnlen also copes with a text that lacks its closing zero.
  const char* text = reinterpret_cast<const char*>(p + std::min<size_t>(n, 4));
  const size_t left = n > 4 ? n - 4 : 0;
  std::string message(text, strnlen(text, left));
  if (message.empty()) message = "(no text)";
  Fail(code, "The TFTP server " + Where() + " refused the transfer: " + message, false);
}

// Returns only when the ACK of block arrives; every other end is an exception. With MaxRetransmits
// 5 and TimeoutMs 1000, six sends go unanswered for about six seconds before it fails.
void TTransfer::Exchange(const std::string& packet, uint16_t block,
                         const std::function<void()>& sent) {
  int32_t resent = 0;
  SendPacket(packet);
  // The timeout runs from the event's return: its time is not the server's.
  if (sent) sent();
  auto deadline = TClock::now() + std::chrono::milliseconds(owner_.TimeoutMs);
  for (;;) {
    if (cancel_.load(std::memory_order_relaxed)) {
      Fail(K_TFTP_CANCELLED, "The TFTP transfer was cancelled", true);
    }
    const auto now = TClock::now();
    if (now >= deadline) {
      if (resent >= owner_.MaxRetransmits) {
        Fail(K_TFTP_TIMEOUT,
             "No answer from the TFTP server " + Where() + " (" + std::to_string(resent + 1) +
                 " tries, " + std::to_string(owner_.TimeoutMs) + " ms each)",
             true);
      }
      ++resent;
      SendPacket(packet);
      // Only a resend moves the deadline; stray packets and old ACKs do not extend the wait.
      deadline = TClock::now() + std::chrono::milliseconds(owner_.TimeoutMs);
      continue;
    }
    // The cast drops fractions, so 0.4 ms left would become 0 and poll would spin; adding 1 makes
    // it wait 1 ms.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    pollfd pfd{fd_, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left, kSliceMs)));
    if (ready <= 0) continue;
    sockaddr_storage from{};
    socklen_t fromLen = sizeof(from);
    // poll can report a datagram that the kernel then discards; a blocking read would hang here,
    // deaf to cancel and timeout.
    const ssize_t got = ::recvfrom(fd_, in_.data(), in_.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (got < 0) continue;  // an ICMP error or an interrupted wait: the timeout decides
    const auto n = static_cast<size_t>(got);
    if (!SameHost(from, server_)) continue;
    if (!peerKnown_) {
      peer_ = from;
      peerLen_ = fromLen;
      peerKnown_ = true;
    } else if (PortOf(from) != PortOf(peer_)) {
      SendTo(ErrorPacket(kErrUnknownTid, "Unknown transfer ID"), from, fromLen);
      continue;
    }
    // A packet too short for an opcode counts as opcode 0 and ends below as a protocol fault, as
    // does an ACK under 4 bytes.
    const uint16_t opcode = n >= 2 ? Get16(in_.data()) : 0;
    if (opcode == kError) ServerError(in_.data(), n);
    if (opcode == kAck && n >= 4) {
      if (Get16(in_.data() + 2) == block) return;
      continue;  // an earlier block's ACK, duplicated or late
    }
    Fail(K_TFTP_PROTOCOL,
         "Unexpected packet from the TFTP server " + Where() + " (opcode " +
             std::to_string(opcode) + ", " + std::to_string(n) + " bytes)",
         true);
  }
}

void TTransfer::Run() {
  std::string data;
  {
    std::ifstream file(owner_.LocalFile, std::ios::binary);
    if (!file) {
      Fail(K_TFTP_LOCAL_FILE,
           "Cannot open the file \"" + owner_.LocalFile + "\": " + std::strerror(errno), false);
    }
    // The whole file is in memory before the network is touched, so an unreadable file never
    // leaves a started transfer on the server.
    data.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) {
      Fail(K_TFTP_LOCAL_FILE, "Cannot read the file \"" + owner_.LocalFile + "\"", false);
    }
  }
  Resolve();
  // Needs the address family that Resolve found. Declared outside the try so that the handler
  // below can still send through it.
  TSocket socket(::socket(server_.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  fd_ = socket.Fd();
  if (fd_ < 0) {
    Fail(K_TFTP_SOCKET, std::string("Cannot open a UDP socket: ") + std::strerror(errno), false);
  }
  try {
    std::string wrq;
    Put16(wrq, kWrq);
    wrq += owner_.RemoteFile;
    wrq.push_back('\0');
    wrq += "octet";
    wrq.push_back('\0');
    // The request is acknowledged as block 0.
    Exchange(wrq, 0, nullptr);
    if (owner_.OnStartTransfer) owner_.OnStartTransfer(&owner_);
    uint16_t block = 1;
    size_t offset = 0;
    std::string packet;
    for (;;) {
      // 1000 bytes go out as 512 and 488; 1024 bytes as 512, 512 and an empty block 3. offset
      // never passes the size, so the subtraction cannot wrap.
      const size_t n = std::min<size_t>(K_TFTP_BLOCK_SIZE, data.size() - offset);
      packet.clear();
      Put16(packet, kData);
      Put16(packet, block);
      packet.append(data, offset, n);
      // Runs once per block, before offset moves on, so a 1000-byte file reports 512 and then
      // 1000.
      Exchange(packet, block, [&] {
        if (owner_.OnTransfer) {
          owner_.OnTransfer(&owner_, static_cast<int64_t>(offset + n), data.substr(offset, n));
        }
      });
      offset += n;
      if (n < K_TFTP_BLOCK_SIZE) break;
      ++block;
    }
    // Set before the event: an exception from it must not send an ERROR for a transfer the server
    // has already completed.
    done_ = true;
    if (owner_.OnEndTransfer) owner_.OnEndTransfer(&owner_);
  } catch (...) {
    // An event raised in the middle: the server should not wait for us.
    if (!done_ && peerKnown_) SendTo(ErrorPacket(0, "Transfer aborted"), peer_, peerLen_);
    throw;
  }
}

}  // namespace

void TKM_Tftp::Send() {
  cancel_.store(false, std::memory_order_relaxed);
  // A new object for each call, so no peer or socket state carries over from an earlier transfer.
  TTransfer(*this, cancel_).Run();
}
