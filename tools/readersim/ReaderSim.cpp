#include "ReaderSim.h"

#include "SysUtils.h"
#include "UKM_TcpPacket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint16_t kAck = 0x8000;
constexpr uint8_t kErrFormat = 3;
constexpr uint16_t kOffLineRecord = 0x1000;

// A frame as a reader builds it, error byte included.
TKMBytes BuildFrame(uint16_t id, uint16_t command, uint8_t adresa, uint8_t pocet, uint8_t errorByte,
                    uint16_t offset, const TKMBytes& data) {
  TKMBytes f;
  f.reserve(data.size() + K_FRAME_OVERHEAD);
  f.push_back(K_STX);
  KM_AppendBE(f, id, 2);
  KM_AppendBE(f, command, 2);
  f.push_back(adresa);
  f.push_back(pocet);
  f.push_back(errorByte);
  KM_AppendBE(f, offset, 2);
  f.push_back(0);
  f.push_back(0);
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(K_ETX);
  const uint16_t crc = KM_Crc16(f.data() + 1, f.size() - 2);
  f[10] = static_cast<uint8_t>(crc >> 8);
  f[11] = static_cast<uint8_t>(crc);
  return f;
}

std::string TrimmedText(const uint8_t* p, size_t width) {
  std::string text(reinterpret_cast<const char*>(p), width);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

TSnimacKarta DecodeCard(const TKMBytes& w) {
  TSnimacKarta c;
  if (w.size() < K_KARTA_WIRE_SIZE) return c;
  c.Karta = static_cast<int64_t>(KM_LoadBE(&w[0], 8));
  c.PIN = static_cast<uint16_t>(KM_LoadBE(&w[8], 2));
  c.Zona = w[10];
  c.Priznaky = w[11];
  c.Rele = w[12];
  c.PlatnostOd = {w[13], w[14], w[15]};
  c.PlatnostDo = {w[16], w[17], w[18]};
  c.Text1 = TrimmedText(&w[19], 16);
  c.Text2 = TrimmedText(&w[35], 16);
  c.Text3 = TrimmedText(&w[51], 16);
  c.TextInfo = TrimmedText(&w[67], 48);
  return c;
}

TSnimacKlavesa DecodeKey(const TKMBytes& w) {
  TSnimacKlavesa k;
  if (w.size() < K_KLAVESA_WIRE_SIZE) return k;
  k.ScanKod = w[0];
  k.Kod = static_cast<int64_t>(KM_LoadBE(&w[1], 5));
  k.TextX = w[6];
  k.TextY = w[7];
  k.Font = w[8];
  k.Text = TrimmedText(&w[9], 48);
  k.Priznaky = w[57];
  k.Ikona = w[58];
  k.IkonaX = w[59];
  k.IkonaY = w[60];
  return k;
}

bool SendAll(int fd, const uint8_t* data, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

TReaderSimulator::TReaderSimulator(const std::string& host, uint16_t port, uint8_t address)
    : host_(host), port_(port), address_(address) {
  in_addr probe{};
  if (host.rfind("127.", 0) != 0 || inet_pton(AF_INET, host.c_str(), &probe) != 1)
    throw Exception("The reader simulator listens on 127.x.x.x only, not on " + host);
  Listen();
  if (listenFd_ < 0) throw Exception("The reader simulator cannot listen on " + host);
  if (::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(listenFd_);
    throw Exception("The reader simulator cannot create its wake pipe");
  }
  thread_ = std::thread([this] { Run(); });
}

TReaderSimulator::~TReaderSimulator() {
  stop_.store(true);
  Wake();
  if (thread_.joinable()) thread_.join();
  if (clientFd_ >= 0) ::close(clientFd_);
  if (listenFd_ >= 0) ::close(listenFd_);
  for (int fd : wakeFds_)
    if (fd >= 0) ::close(fd);
}

void TReaderSimulator::Listen() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return;
  }
  if (port_ == 0) {  // written once, before the server thread starts
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  listenFd_ = fd;
}

void TReaderSimulator::Wake() {
  const char b = 1;
  if (wakeFds_[1] >= 0) [[maybe_unused]]
    auto r = ::write(wakeFds_[1], &b, 1);
}

void TReaderSimulator::SetRefuse(bool refuse) {
  std::unique_lock<std::mutex> lock(mutex_);
  refuse_ = refuse;
  lock.unlock();
  Wake();
  lock.lock();
  // The server thread owns the listening socket; wait until it has applied the switch.
  refuseApplied_.wait_for(lock, std::chrono::seconds(5),
                          [this, refuse] { return (listenFd_ < 0) == refuse; });
}

void TReaderSimulator::SetFaults(const TReaderSimFaults& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = faults;
}

TReaderSimFaults TReaderSimulator::Faults() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return faults_;
}

void TReaderSimulator::SetRecordsPerFrame(int32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  recordsPerFrame_ = std::clamp(count, 1, 255);
}

void TReaderSimulator::SetFirmware(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  firmware_ = text.substr(0, 255);
}

void TReaderSimulator::SetType(uint16_t type) {
  std::lock_guard<std::mutex> lock(mutex_);
  type_ = type;
}

uint16_t TReaderSimulator::Type() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return type_;
}

void TReaderSimulator::AddRecords(int32_t count, int64_t firstCard) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int32_t i = 0; i < count; ++i) {
    TKMOffLineWire w;
    w.Pozice = nextSerial_++ * 32;
    w.Karta = firstCard + i;
    const int32_t second = i % 86400;
    w.Sekunda = static_cast<uint8_t>(second % 60);
    w.Minuta = static_cast<uint8_t>(second / 60 % 60);
    w.Hodina = static_cast<uint8_t>(second / 3600);
    w.Den = static_cast<uint8_t>(1 + i / 86400 % 28);
    w.Mesic = 3;
    w.Rok = 24;
    w.ScanByte = static_cast<uint8_t>((i % 2 ? 0x80 : 0) | (i % 3 ? 0 : 65));
    w.Kod = static_cast<uint32_t>(i % 3 ? 0 : 7);
    store_.push_back(w);
  }
}

void TReaderSimulator::AddRecord(const TKMOffLineWire& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  TKMOffLineWire w = record;
  w.Pozice = nextSerial_++ * 32;
  store_.push_back(w);
}

size_t TReaderSimulator::StoredCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return store_.size();
}

std::vector<TKMOffLineWire> TReaderSimulator::Stored() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {store_.begin(), store_.end()};
}

TSnimacKarty TReaderSimulator::ActiveCards() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return activeCards_;
}

TSnimacKlavesy TReaderSimulator::ActiveKeys() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return activeKeys_;
}

size_t TReaderSimulator::StagedCards() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stagedCards_.size();
}

TKMBytes TReaderSimulator::ClockBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clock_;
}

std::vector<TReaderSimRequest> TReaderSimulator::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void TReaderSimulator::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

int32_t TReaderSimulator::AcksReceived() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return acks_;
}

int32_t TReaderSimulator::FramesSent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return framesSent_;
}

int32_t TReaderSimulator::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

void TReaderSimulator::QueueRawReply(const TKMBytes& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  rawReplies_.push_back(bytes);
}

void TReaderSimulator::SendRaw(const TKMBytes& bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rawPushes_.push_back(bytes);
  }
  Wake();
}

void TReaderSimulator::CloseClient() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closeRequested_ = true;
  }
  Wake();
}

void TReaderSimulator::DropClient() {
  if (clientFd_ >= 0) ::close(clientFd_);
  clientFd_ = -1;
  std::lock_guard<std::mutex> lock(mutex_);
  inFlight_ = false;  // its records stay stored and go first next time
  streaming_ = false;
}

void TReaderSimulator::Run() {
  TKM_FrameBuffer rx;
  std::vector<uint8_t> chunk(65536);
  while (!stop_.load()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (refuse_ && listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
      } else if (!refuse_ && listenFd_ < 0) {
        Listen();
      }
    }
    refuseApplied_.notify_all();
    pollfd fds[3];
    nfds_t n = 0;
    fds[n++] = {wakeFds_[0], POLLIN, 0};
    const int listenAt = clientFd_ < 0 && listenFd_ >= 0 ? static_cast<int>(n) : -1;
    if (listenAt >= 0) fds[n++] = {listenFd_, POLLIN, 0};
    const int clientAt = clientFd_ >= 0 ? static_cast<int>(n) : -1;
    if (clientAt >= 0) fds[n++] = {clientFd_, POLLIN, 0};
    if (::poll(fds, n, 100) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (::read(wakeFds_[0], drain, sizeof drain) > 0) {
      }
    }
    if (listenAt >= 0 && (fds[listenAt].revents & POLLIN)) {
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        bool closeAtOnce;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          ++connections_;
          closeAtOnce = faults_.CloseOnAccept;
          framesThisConnection_ = 0;
          streaming_ = inFlight_ = false;
        }
        if (closeAtOnce) {
          ::close(fd);
        } else {
          const int one = 1;
          ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          timeval sendTimeout{2, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
          clientFd_ = fd;
          rx.Clear();
        }
      }
    }
    std::vector<TKMBytes> pushes;
    bool close = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pushes.swap(rawPushes_);
      close = closeRequested_;
      closeRequested_ = false;
    }
    if (clientFd_ >= 0)
      for (const auto& bytes : pushes) SendAll(clientFd_, bytes.data(), bytes.size());
    if (close) DropClient();
    if (clientAt >= 0 && clientFd_ >= 0 && (fds[clientAt].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t got = ::recv(clientFd_, chunk.data(), chunk.size(), 0);
      if (got <= 0) {
        if (got == 0 || (errno != EINTR && errno != EAGAIN)) DropClient();
        continue;
      }
      rx.Append(chunk.data(), static_cast<size_t>(got));
      TKMBytes frame;
      while (clientFd_ >= 0 && rx.TakeFrame(frame)) {
        std::vector<TOut> out;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          OnFrame(frame, out);
        }
        Send(out);
      }
    }
  }
}

void TReaderSimulator::Send(const std::vector<TOut>& out) {
  size_t split;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    split = faults_.SplitSize;
  }
  for (const auto& o : out) {
    if (clientFd_ < 0) return;
    if (o.DelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(o.DelayMs));
    bool ok = true;
    if (split == 0) {
      ok = SendAll(clientFd_, o.Bytes.data(), o.Bytes.size());
    } else {
      for (size_t at = 0; ok && at < o.Bytes.size(); at += split) {
        if (at) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ok = SendAll(clientFd_, o.Bytes.data() + at, std::min(split, o.Bytes.size() - at));
      }
    }
    if (!ok || o.CloseAfter) {
      DropClient();
      return;
    }
  }
}

TKMBytes TReaderSimulator::Reply(const TReaderSimRequest& request, const TKMBytes& data,
                                 uint8_t errorByte) {
  return BuildFrame(request.PacketID, static_cast<uint16_t>(request.Command | kAck), address_,
                    request.Pocet, errorByte, request.Offset, data);
}

void TReaderSimulator::NextRecordFrame(std::vector<TOut>& out) {
  if (inFlight_ || !streaming_ || store_.empty()) return;
  const size_t count = std::min(store_.size(), static_cast<size_t>(recordsPerFrame_));
  TKMBytes data;
  data.reserve(count * K_OFFLINE_WIRE_SIZE);
  for (size_t i = 0; i < count; ++i) KM_OffLineWireAppend(store_[i], data);
  inFlight_ = true;
  inFlightId_ = ++ownCounter_;
  inFlightCount_ = count;
  TOut o;
  o.Bytes =
      BuildFrame(inFlightId_, kOffLineRecord, address_, static_cast<uint8_t>(count), 0, 0, data);
  if (faults_.CloseInFrame >= 0 && framesThisConnection_ == faults_.CloseInFrame) {
    o.Bytes.resize(o.Bytes.size() / 2);
    o.CloseAfter = true;
    faults_.CloseInFrame = -1;
  }
  ++framesThisConnection_;
  ++framesSent_;
  out.push_back(std::move(o));
}

void TReaderSimulator::OnFrame(const TKMBytes& frame, std::vector<TOut>& out) {
  TReaderSimRequest r;
  r.PacketID = static_cast<uint16_t>(KM_LoadBE(&frame[1], 2));
  r.Command = static_cast<uint16_t>(KM_LoadBE(&frame[3], 2));
  r.Adresa = frame[5];
  r.Pocet = frame[6];
  r.Offset = static_cast<uint16_t>(KM_LoadBE(&frame[8], 2));
  r.Data.assign(frame.begin() + 12, frame.end() - 1);

  if (r.Command & kAck) {
    if (r.Command == (kOffLineRecord | kAck) && inFlight_ && r.PacketID == inFlightId_) {
      const size_t n = std::min(inFlightCount_, store_.size());
      store_.erase(store_.begin(), store_.begin() + static_cast<ptrdiff_t>(n));
      inFlight_ = false;
      ++acks_;
      NextRecordFrame(out);
    }
    return;
  }
  requests_.push_back(r);

  const TKMBytes& d = r.Data;
  TKMBytes replyData;
  uint8_t errorByte = 0;
  bool startStream = false;
  switch (r.Command) {
    case 0x0001:
      replyData = d;
      break;
    case 0x0003:
      if (d.size() < 7)
        errorByte = kErrFormat;
      else
        clock_.assign(d.begin(), d.begin() + 7);
      break;
    case 0x0004:
    case 0x0010: {
      const size_t width = r.Command == 0x0004 ? K_KARTA_WIRE_SIZE : K_KLAVESA_WIRE_SIZE;
      auto& staged = r.Command == 0x0004 ? stagedCards_ : stagedKeys_;
      if (d.size() < r.Pocet * width) {
        errorByte = kErrFormat;
        break;
      }
      if (staged.size() < static_cast<size_t>(r.Offset) + r.Pocet)
        staged.resize(r.Offset + r.Pocet);
      for (size_t i = 0; i < r.Pocet; ++i)
        staged[r.Offset + i].assign(d.begin() + static_cast<ptrdiff_t>(i * width),
                                    d.begin() + static_cast<ptrdiff_t>((i + 1) * width));
      break;
    }
    case 0x0005:
    case 0x0011: {
      const bool cards = r.Command == 0x0005;
      if (d.size() < (cards ? 3u : 1u)) {
        errorByte = kErrFormat;
        break;
      }
      const size_t count = cards ? static_cast<size_t>(KM_LoadBE(d.data(), 2)) : d[0];
      auto& staged = cards ? stagedCards_ : stagedKeys_;
      if (cards) {
        activeCards_.clear();
        for (size_t i = 0; i < count; ++i)
          activeCards_.push_back(i < staged.size() ? DecodeCard(staged[i]) : TSnimacKarta{});
      } else {
        activeKeys_.clear();
        for (size_t i = 0; i < count; ++i)
          activeKeys_.push_back(i < staged.size() ? DecodeKey(staged[i]) : TSnimacKlavesa{});
      }
      staged.clear();
      break;
    }
    case 0x0008:
      store_.clear();
      inFlight_ = false;
      break;
    case 0x000A: {
      // Built as text first: GCC 12 misreads a push_back followed by an insert.
      std::string body(1, static_cast<char>(firmware_.size()));
      body += firmware_;
      body += {'\x01', '\0', static_cast<char>(type_ >> 8), static_cast<char>(type_ & 0xFF)};
      replyData.assign(body.begin(), body.end());
    } break;
    case 0x000D:
      startStream = true;
      break;
    case 0x000E:
      KM_AppendBE(
          replyData,
          static_cast<uint32_t>(static_cast<int64_t>(store_.size()) + faults_.AnnounceExtra), 4);
      break;
    case 0x0013:
      if (d.size() < 3)
        errorByte = kErrFormat;
      else
        type_ = static_cast<uint16_t>(d[1] << 8 | d[2]);
      break;
    default:
      errorByte = kErrFormat;
      break;
  }

  // The reply, shaped by the fault switches.
  TOut reply;
  bool sendReply = true;
  if (!rawReplies_.empty()) {
    reply.Bytes = std::move(rawReplies_.front());
    rawReplies_.pop_front();
  } else if (faults_.DropReplies > 0) {
    --faults_.DropReplies;
    sendReply = false;
  } else {
    const TKMBytes frameBytes = Reply(r, replyData, errorByte);
    for (size_t i = 0; i < faults_.GarbageBeforeReply; ++i)
      reply.Bytes.push_back(static_cast<uint8_t>(0x40 + i % 26));
    TKMBytes body = frameBytes;
    if (faults_.CorruptCrc > 0) {
      --faults_.CorruptCrc;
      body[11] ^= 0x5A;
    }
    reply.Bytes.insert(reply.Bytes.end(), body.begin(), body.end());
    if (faults_.DoubleReplies > 0) {
      --faults_.DoubleReplies;
      reply.Bytes.insert(reply.Bytes.end(), body.begin(), body.end());
    }
  }
  reply.DelayMs = faults_.ReplyDelayMs;

  std::vector<TOut> records;
  if (startStream) {
    streaming_ = true;
    NextRecordFrame(records);
  }
  if (!records.empty() && faults_.DataBeforeReply) {
    out.push_back(std::move(records.front()));
    if (sendReply) out.push_back(std::move(reply));
  } else if (!records.empty() && faults_.Coalesce && sendReply && !records.front().CloseAfter) {
    reply.Bytes.insert(reply.Bytes.end(), records.front().Bytes.begin(),
                       records.front().Bytes.end());
    out.push_back(std::move(reply));
  } else {
    if (sendReply) out.push_back(std::move(reply));
    for (auto& o : records) out.push_back(std::move(o));
  }
}
