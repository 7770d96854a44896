/*
 * Plays a card reader on a loopback address so that client code can be tested against it over real
 * TCP. One server thread polls the sockets, cuts received bytes into frames, carries out each
 * command on the simulated store, cards and keys, and sends the replies, while fault switches
 * distort what leaves. Other threads change or read that state under mutex_, and those that need a
 * prompt reaction also wake the thread through a pipe. Off-line records stream one frame at a
 * time, each waiting for its acknowledgement. UDP discovery is optional and is served by the same
 * loop.
 */
#include "ReaderSim.h"

#include "SysUtils.h"
#include "UKM_TcpPacket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Set in the command of an answer: a reply to 0x0005 carries 0x8005, and the client acknowledges a
// record frame 0x1000 with 0x9000.
constexpr uint16_t kAck = 0x8000;
constexpr uint8_t kErrFormat = 3;
constexpr uint16_t kOffLineRecord = 0x1000;

// A frame as a reader builds it, error byte included.
TKMBytes BuildFrame(uint16_t id, uint16_t command, uint8_t adresa, uint8_t pocet, uint8_t errorByte,
                    uint16_t offset, const TKMBytes& data) {
  // Layout by index: STX 0, id 1-2, command 3-4, address 5, count 6, error 7, offset 8-9, CRC
  // 10-11, data from 12, then ETX. An empty payload therefore gives 13 bytes. OnFrame and the
  // fault code index frames by these positions, so a change here must be made there too.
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
  // The CRC covers everything between STX and ETX, its own two bytes included, so these must still
  // be zero at this point and are filled in afterwards.
  const uint16_t crc = KM_Crc16(f.data() + 1, f.size() - 2);
  f[10] = static_cast<uint8_t>(crc >> 8);
  f[11] = static_cast<uint8_t>(crc);
  return f;
}

// Strips the padding of a fixed-width field. Zero bytes inside the text stay, and the caller must
// guarantee that width bytes are readable.
std::string TrimmedText(const uint8_t* p, size_t width) {
  std::string text(reinterpret_cast<const char*>(p), width);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

TSnimacKarta DecodeCard(const TKMBytes& w) {
  TSnimacKarta c;
  // A slot that was never staged is an empty vector and decodes to a default card. The fields
  // below read up to index 114 (67 + 48 - 1), so the wire size must not drop below 115.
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
  // As with cards, an empty or short slot gives a default key. The last byte read is index 60.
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

// send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a vanished client into
// an error return instead of a SIGPIPE that would end the process. When the socket's send timeout
// expires, the result is false as well.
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

constexpr char kDiscoveryMagic[] = "Mervatok09";
// Leaves out the literal's terminating zero; the byte after the magic is added separately, as zero
// in a request and as the status in a reply.
constexpr size_t kDiscoveryMagicSize = 10;

// A UDP socket bound to host:port that other sockets may share; -1 when it cannot be bound.
int BindUdp(const std::string& host, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    ::close(fd);
    // inet_pton reports a malformed address by returning 0 without setting errno, yet callers
    // build their message from errno.
    errno = EINVAL;
    return -1;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved because close may overwrite errno before the caller reads it.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

TKMBytes ReaderSimDiscoveryRequest() {
  TKMBytes request(kDiscoveryMagic, kDiscoveryMagic + kDiscoveryMagicSize);
  request.push_back(0);
  return request;
}

// After the magic and the status come three bytes per reader: the address and the type, high byte
// first. Two readers make 10 + 1 + 6 = 17 bytes.
TKMBytes ReaderSimDiscoveryReply(uint8_t status, const std::vector<TReaderSimUnitReader>& readers) {
  TKMBytes reply(kDiscoveryMagic, kDiscoveryMagic + kDiscoveryMagicSize);
  reply.push_back(status);
  for (const auto& r : readers) {
    reply.push_back(r.Adresa);
    KM_AppendBE(reply, r.Typ, 2);
  }
  return reply;
}

TReaderSimulator::TReaderSimulator(const std::string& host, uint16_t port, uint8_t address)
    : host_(host), port_(port), address_(address) {
  in_addr probe{};
  // The prefix test keeps the simulator on loopback, and inet_pton rejects text that merely starts
  // the same way, such as "127.x".
  if (host.rfind("127.", 0) != 0 || inet_pton(AF_INET, host.c_str(), &probe) != 1)
    throw Exception("The reader simulator listens on 127.x.x.x only, not on " + host);
  const int error = Listen();
  if (listenFd_ < 0)
    throw Exception("The reader simulator cannot listen on " + host + ":" + std::to_string(port) +
                    ": " + std::strerror(error));
  if (::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    // The destructor does not run when a constructor throws, so the listening socket has to be
    // closed here.
    const int pipeError = errno;
    ::close(listenFd_);
    throw Exception(std::string("The reader simulator cannot create its wake pipe: ") +
                    std::strerror(pipeError));
  }
  // Started last, because Run uses the listening socket and the pipe at once. The port is already
  // listening, so a client may connect as soon as the constructor returns.
  thread_ = std::thread([this] { Run(); });
}

TReaderSimulator::~TReaderSimulator() {
  // The order matters: set the flag, wake the poll, join, and close descriptors only when the
  // thread can no longer use them.
  stop_.store(true);
  Wake();
  if (thread_.joinable()) thread_.join();
  if (clientFd_ >= 0) ::close(clientFd_);
  if (listenFd_ >= 0) ::close(listenFd_);
  for (int fd : {udpBroadcastFd_, udpHostFd_})
    if (fd >= 0) ::close(fd);
  for (int fd : wakeFds_)
    if (fd >= 0) ::close(fd);
}

// Returns 0 and sets listenFd_, or returns the errno value and leaves listenFd_ alone. Run calls
// it again when refusing ends.
int TReaderSimulator::Listen() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  // Keeping the port the system chose lets a later Listen reopen the same one.
  if (port_ == 0) {  // written once, before the server thread starts
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  listenFd_ = fd;
  return 0;
}

void TReaderSimulator::Wake() {
  const char b = 1;
  // The pipe does not block. If it is full the write fails, but the unread bytes already make poll
  // return, so no wake-up is lost.
  if (wakeFds_[1] >= 0) [[maybe_unused]]
    auto r = ::write(wakeFds_[1], &b, 1);
}

// Closes or reopens the listening socket only; a client already connected stays connected. The
// lock is released around Wake so that the server thread can take it, and the wait gives up after
// five seconds.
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
  // Reseeds only for a new nonzero seed, so changing other switches in mid-run continues the same
  // random sequence.
  if (faults.RandomSeed != 0 && faults.RandomSeed != faults_.RandomSeed)
    random_.seed(faults.RandomSeed);
  faults_ = faults;
}

TReaderSimFaults TReaderSimulator::Faults() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return faults_;
}

void TReaderSimulator::SetRecordsPerFrame(int32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The count travels in one byte of the frame, and zero records would never empty the store.
  recordsPerFrame_ = std::clamp(count, 1, 255);
}

void TReaderSimulator::SetNextPacketID(uint16_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // NextRecordFrame increments before use. An id of 0 stores 65535, which wraps back to 0.
  ownCounter_ = static_cast<uint16_t>(id - 1);
}

void TReaderSimulator::SetFirmware(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The firmware reply gives the text's length in a single byte.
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

// Makes predictable records one second apart from 1 March. For i = 90061 the day is 2, the time
// 01:01:01, ScanByte 0x80 and Kod 0. Days repeat after 28. Nothing is sent from here: records
// added after the stream has drained wait for the next 0x000D command.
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
  // The position passed in is replaced, so that serials keep rising in store order; frame offsets
  // are derived from them.
  w.Pozice = nextSerial_++ * 32;
  store_.push_back(w);
}

size_t TReaderSimulator::StoredCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return store_.size();
}

void TReaderSimulator::ClearRecords() {
  std::lock_guard<std::mutex> lock(mutex_);
  store_.clear();
  // Without this a late acknowledgement would erase records added after the clearing, and the old
  // frame would go on being resent.
  inFlight_ = false;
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

// Binds the loopback broadcast address for requests and the reader's own address for direct
// requests and for sending. With port 0 the first bind picks the port and the second takes the
// same one. A repeated call ignores its argument and returns the port in use.
uint16_t TReaderSimulator::EnableDiscovery(uint16_t port) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (udpHostFd_ >= 0) return discoveryPort_;
    const int broadcast = BindUdp("127.255.255.255", port);
    if (broadcast < 0)
      throw Exception("The reader simulator cannot bind UDP 127.255.255.255:" +
                      std::to_string(port) + ": " + std::strerror(errno));
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(broadcast, reinterpret_cast<sockaddr*>(&addr), &len);
    const uint16_t bound = ntohs(addr.sin_port);
    const int own = BindUdp(host_, bound);
    if (own < 0) {
      const int error = errno;
      ::close(broadcast);
      throw Exception("The reader simulator cannot bind UDP " + host_ + ":" +
                      std::to_string(bound) + ": " + std::strerror(error));
    }
    // Stored together once both binds have succeeded, because Run tests the first descriptor and
    // then polls both.
    udpBroadcastFd_ = broadcast;
    udpHostFd_ = own;
    discoveryPort_ = bound;
  }
  Wake();
  return discoveryPort_;
}

void TReaderSimulator::SetDiscovery(const TReaderSimDiscovery& discovery) {
  std::lock_guard<std::mutex> lock(mutex_);
  discovery_ = discovery;
}

int32_t TReaderSimulator::DiscoveryRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return discoveryRequests_;
}

int32_t TReaderSimulator::DiscoveryReplies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return discoveryReplies_;
}

// Handles every waiting datagram and returns when recvfrom finds no more. mutex_ is held
// throughout, so the settings cannot change between a request and its answer.
void TReaderSimulator::ServeDiscovery(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint8_t buffer[2048];
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &len);
    if (got < 0) return;
    // Only the request itself, and never an answer beyond this machine.
    if (got != static_cast<ssize_t>(kDiscoveryMagicSize + 1) ||
        std::memcmp(buffer, kDiscoveryMagic, kDiscoveryMagicSize) != 0 ||
        buffer[kDiscoveryMagicSize] != 0 || from.sin_family != AF_INET ||
        (ntohl(from.sin_addr.s_addr) >> 24) != 127)
      continue;
    ++discoveryRequests_;
    // Sending from the host socket gives the answer this reader's own source address, even when
    // the request arrived by broadcast.
    const auto send = [&](const TKMBytes& bytes) {
      return ::sendto(udpHostFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                      reinterpret_cast<const sockaddr*>(&from),
                      sizeof from) == static_cast<ssize_t>(bytes.size());
    };
    // Extra datagrams go out ahead of the proper answer, and also when answering is switched off.
    for (const auto& extra : discovery_.Extra) send(extra);
    if (!discovery_.Answer) continue;
    std::vector<TReaderSimUnitReader> readers = discovery_.Readers;
    // With no readers configured, the simulator reports itself with its current type, so SetType
    // shows in the next answer.
    if (readers.empty()) readers.push_back({address_, type_});
    if (send(ReaderSimDiscoveryReply(discovery_.Status, readers))) ++discoveryReplies_;
  }
}

// Each queued entry replaces the reply to one later request; the command itself is still carried
// out.
void TReaderSimulator::QueueRawReply(const TKMBytes& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  rawReplies_.push_back(bytes);
}

// The bytes go out on the server thread's next round, unshaped by the fault switches. With no
// client connected they are discarded.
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

// Takes mutex_ itself, so the caller must not hold it.
void TReaderSimulator::DropClient() {
  if (clientFd_ >= 0) ::close(clientFd_);
  clientFd_ = -1;
  serving_.store(false);
  std::lock_guard<std::mutex> lock(mutex_);
  inFlight_ = false;  // its records stay stored and go first next time
  streaming_ = false;
}

void TReaderSimulator::Run() {
  TKM_FrameBuffer rx;
  std::vector<uint8_t> chunk(65536);
  auto lastReceived = TClock::now();
  // State changes happen under the lock, while sending happens after its release: Send may sleep
  // or block, and it locks mutex_ itself.
  const auto handle = [this](const TKMBytes& frame) {
    std::vector<TOut> out;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      OnFrame(frame, out);
      Shape(out);
    }
    Send(out);
  };
  while (!stop_.load()) {
    // This upper limit also lets the loop notice a client that stopped in the middle of a frame.
    int waitMs = 100;
    int udpFds[2];
    {
      std::lock_guard<std::mutex> lock(mutex_);
      udpFds[0] = udpBroadcastFd_;
      udpFds[1] = udpHostFd_;
      if (refuse_ && listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
      } else if (!refuse_ && listenFd_ < 0) {
        Listen();
      }
      if (inFlight_ && faults_.ResendMs != 0) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(resendAt_ - TClock::now()).count();
        waitMs = static_cast<int>(std::clamp<int64_t>(left, 0, waitMs));
      }
    }
    refuseApplied_.notify_all();
    pollfd fds[5];
    nfds_t n = 0;
    fds[n++] = {wakeFds_[0], POLLIN, 0};
    const int udpAt = udpFds[0] >= 0 ? static_cast<int>(n) : -1;
    if (udpAt >= 0) {
      fds[n++] = {udpFds[0], POLLIN, 0};
      fds[n++] = {udpFds[1], POLLIN, 0};
    }
    // One client is served at a time. While it is connected the listening socket is not polled,
    // and further clients wait in the backlog.
    const int listenAt = clientFd_ < 0 && listenFd_ >= 0 ? static_cast<int>(n) : -1;
    if (listenAt >= 0) fds[n++] = {listenFd_, POLLIN, 0};
    const int clientAt = clientFd_ >= 0 ? static_cast<int>(n) : -1;
    if (clientAt >= 0) fds[n++] = {clientFd_, POLLIN, 0};
    if (::poll(fds, n, waitMs) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      // Emptied completely, or poll would return at once on the next round.
      while (::read(wakeFds_[0], drain, sizeof drain) > 0) {
      }
    }
    if (udpAt >= 0)
      for (int i = 0; i < 2; ++i)
        if (fds[udpAt + i].revents & POLLIN) ServeDiscovery(udpFds[i]);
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
          // Limits a blocked send to two seconds, so a client that does not read cannot hold the
          // server thread forever.
          timeval sendTimeout{2, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
          clientFd_ = fd;
          serving_.store(true);
          rx.Clear();
        }
      }
    }
    std::vector<TKMBytes> pushes;
    bool close = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Taken in the same step as the close request, so bytes queued before CloseClient are still
      // sent before the connection ends.
      pushes.swap(rawPushes_);
      close = closeRequested_;
      closeRequested_ = false;
    }
    if (clientFd_ >= 0)
      for (const auto& bytes : pushes) SendAll(clientFd_, bytes.data(), bytes.size());
    if (close) DropClient();
    // A client accepted in this round has no poll entry yet, hence clientAt. clientFd_ is tested
    // again because a send or a close request may have ended the connection since the poll.
    if (clientAt >= 0 && clientFd_ >= 0 && (fds[clientAt].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t got = ::recv(clientFd_, chunk.data(), chunk.size(), 0);
      if (got <= 0) {
        if (got == 0 || (errno != EINTR && errno != EAGAIN)) DropClient();
        continue;
      }
      lastReceived = TClock::now();
      rx.Append(chunk.data(), static_cast<size_t>(got));
      TKMBytes frame;
      while (clientFd_ >= 0 && rx.TakeFrame(frame)) handle(frame);
    } else if (clientFd_ >= 0 && rx.Pending() != 0 &&
               TClock::now() - lastReceived >= std::chrono::milliseconds(100)) {
      // The client has gone quiet: what it sent is all there is of its frame.
      TKMBytes frame;
      while (clientFd_ >= 0 && rx.TakeFrame(frame, true)) handle(frame);
      // Whatever formed no frame is dropped, so that it cannot become the start of the next one.
      rx.Clear();
    }
    std::vector<TOut> again;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (clientFd_ >= 0 && inFlight_ && faults_.ResendMs != 0 && TClock::now() >= resendAt_) {
        SendRecordFrame(again, false);
        Shape(again);
      }
    }
    Send(again);
  }
}

// Sends each item in pieces. A SplitSize of 10 cuts 25 bytes into 10, 10 and 5; an item's own Cuts
// take precedence. Delays hold up the whole server thread, but not callers of the public methods,
// since the lock is already released.
void TReaderSimulator::Send(const std::vector<TOut>& out) {
  size_t split;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    split = faults_.SplitSize;
  }
  for (const auto& o : out) {
    if (clientFd_ < 0) return;
    if (o.DelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(o.DelayMs));
    std::vector<size_t> cuts = o.Cuts;
    if (cuts.empty() && split != 0)
      for (size_t at = split; at < o.Bytes.size(); at += split) cuts.push_back(at);
    cuts.push_back(o.Bytes.size());
    bool ok = true;
    size_t at = 0;
    for (const size_t cut : cuts) {
      // Skips repeated cut positions, which Shape can produce, and everything after a failed send.
      if (!ok || cut <= at) continue;
      // A pause, so that the client sees the pieces apart.
      if (at) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ok = SendAll(clientFd_, o.Bytes.data() + at, cut - at);
      at = cut;
    }
    if (o.CloseAfter) {
      DropClient();
      return;
    }
    // The client is gone or not reading: what it sent before is still read,
    // and the end of the connection is found there.
    if (!ok) return;
  }
}

bool TReaderSimulator::Chance() {
  // With seed 0 the test stops before drawing a number, so runs without random faults leave the
  // generator untouched.
  return faults_.RandomSeed != 0 && random_() % 100 < faults_.RandomPercent;
}

void TReaderSimulator::Shape(std::vector<TOut>& out) {
  if (faults_.RandomSeed == 0) return;
  for (auto& o : out) {
    // Fewer than two bytes cannot be cut, and the size minus one below would be a division by zero
    // for a single byte.
    if (o.Bytes.size() < 2 || !o.Cuts.empty() || !Chance()) continue;
    const size_t pieces = 1 + random_() % 3;
    // Positions run from 1 to size - 1, so no piece at either end is empty. They are sorted
    // afterwards because Send walks them upwards.
    for (size_t i = 0; i < pieces; ++i) o.Cuts.push_back(1 + random_() % (o.Bytes.size() - 1));
    std::sort(o.Cuts.begin(), o.Cuts.end());
  }
}

// Echoes the request's id, count and offset, which lets the client match the reply to its request.
TKMBytes TReaderSimulator::Reply(const TReaderSimRequest& request, const TKMBytes& data,
                                 uint8_t errorByte) {
  return BuildFrame(request.PacketID, static_cast<uint16_t>(request.Command | kAck), address_,
                    request.Pocet, errorByte, request.Offset, data);
}

// Builds a frame from the oldest records, which stay in the store until acknowledged. With 600
// records and 255 per frame, the frames carry 255, 255 and 90. The caller holds mutex_.
void TReaderSimulator::NextRecordFrame(std::vector<TOut>& out) {
  if (inFlight_ || !streaming_ || store_.empty()) return;
  const size_t count = std::min(store_.size(), static_cast<size_t>(recordsPerFrame_));
  TKMBytes data;
  data.reserve(count * K_OFFLINE_WIRE_SIZE);
  for (size_t i = 0; i < count; ++i) KM_OffLineWireAppend(store_[i], data);
  inFlight_ = true;
  inFlightId_ = ++ownCounter_;
  inFlightCount_ = count;
  // The serial of the first record, cut to 16 bits: position 96 gives offset 3.
  const auto offset = static_cast<uint16_t>(store_.front().Pozice / 32);
  // Kept whole, so that a repeat has the same id and bytes however the first sending was damaged.
  inFlightBytes_ = BuildFrame(inFlightId_, kOffLineRecord, address_, static_cast<uint8_t>(count), 0,
                              offset, data);
  SendRecordFrame(out, true);
}

void TReaderSimulator::SendRecordFrame(std::vector<TOut>& out, bool first) {
  TOut o;
  o.Bytes = inFlightBytes_;
  bool lost = false;
  if (first) {
    // Numbers count from 0 within a connection and only for first sendings. Each numbered fault
    // resets itself to -1, so it strikes once and the repeat is not hit by it.
    const int32_t number = framesThisConnection_++;
    ++framesSent_;
    if (faults_.CloseInFrame == number) {
      o.Bytes.resize(o.Bytes.size() / 2);
      o.CloseAfter = true;
      faults_.CloseInFrame = -1;
    } else if (faults_.CorruptFrame == number) {
      o.Bytes[11] ^= 0x5A;
      faults_.CorruptFrame = -1;
    } else if (faults_.LoseFrame == number) {
      lost = true;
      faults_.LoseFrame = -1;
    } else if (faults_.ShortFrame == number) {
      const TKMBytes& f = inFlightBytes_;
      // Drops the last 32 bytes of data, so 96 become 64, while the count byte stays and the CRC
      // is computed anew. The client thus gets an intact frame whose count disagrees with its
      // length.
      const size_t keep = f.size() - K_FRAME_OVERHEAD - std::min<size_t>(inFlightCount_, 1) * 32;
      o.Bytes = BuildFrame(inFlightId_, kOffLineRecord, address_, f[6], 0,
                           static_cast<uint16_t>(KM_LoadBE(&f[8], 2)),
                           TKMBytes(f.begin() + 12, f.begin() + 12 + static_cast<ptrdiff_t>(keep)));
      faults_.ShortFrame = -1;
    }
  }
  if (!o.CloseAfter && Chance()) {
    // Damage keeps the frame's length: one bit of its CRC or payload flips.
    const auto damage = [this](TKMBytes& f) {
      // The index runs from 10 to size - 2, so the header before the CRC and the closing ETX stay
      // as they are. In a 13-byte frame it can be 10 or 11.
      f[10 + random_() % (f.size() - 11)] ^= static_cast<uint8_t>(1u << random_() % 8);
    };
    const bool again = faults_.ResendMs != 0;  // damage and loss need a sending again
    // Picks damage, loss, a double sending, or a damaged copy followed by a good one. Without
    // resending, the first two fall through to the double sending, since the stream would
    // otherwise stop for good.
    switch (random_() % 4) {
      case 0:
        if (again) {
          damage(o.Bytes);
          break;
        }
        [[fallthrough]];
      case 1:
        if (again) {
          lost = true;
          break;
        }
        [[fallthrough]];
      case 2:
        o.Bytes.insert(o.Bytes.end(), inFlightBytes_.begin(), inFlightBytes_.end());
        break;
      default:
        damage(o.Bytes);
        o.Bytes.insert(o.Bytes.end(), inFlightBytes_.begin(), inFlightBytes_.end());
        break;
    }
  }
  // Set for a lost frame too, since the repeat is what makes up for the loss.
  resendAt_ = TClock::now() + std::chrono::milliseconds(faults_.ResendMs);
  if (!lost) out.push_back(std::move(o));
}

// Carries out one complete frame and collects the answers in sending order. The caller holds
// mutex_ and passes a whole frame, because the fields are read by fixed index.
void TReaderSimulator::OnFrame(const TKMBytes& frame, std::vector<TOut>& out) {
  TReaderSimRequest r;
  r.PacketID = static_cast<uint16_t>(KM_LoadBE(&frame[1], 2));
  r.Command = static_cast<uint16_t>(KM_LoadBE(&frame[3], 2));
  r.Adresa = frame[5];
  r.Pocet = frame[6];
  r.Offset = static_cast<uint16_t>(KM_LoadBE(&frame[8], 2));
  r.Data.assign(frame.begin() + 12, frame.end() - 1);

  if (r.Command & kAck) {
    // The id must match the frame in flight, so a duplicate or late acknowledgement erases
    // nothing. A matching one removes the records just sent and starts the next frame at once.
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
      // Parts of a list may arrive in any order: offset 10 with count 5 grows the list to 15 and
      // fills slots 10 to 14. Slots never filled stay empty.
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
      // The count is two bytes for cards and one for keys. If 5 are announced and 3 were staged,
      // the last 2 become default entries. The new list replaces the active one, and the staging
      // area is emptied for the next download.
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
      // For a firmware text "ABC" the reply is 3, the three letters, 1, 0 and then the type, high
      // byte first.
      body += {'\x01', '\0', static_cast<char>(type_ >> 8), static_cast<char>(type_ & 0xFF)};
      replyData.assign(body.begin(), body.end());
    } break;
    case 0x000D:
      startStream = true;
      break;
    case 0x000E:
      // AnnounceExtra makes the announced total differ from what is stored: 10 records and an
      // extra of 2 announce 12.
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
  std::vector<TOut> replies(1);
  // Room for a delayed second copy, so that adding it does not move the element that reply refers
  // to.
  replies.reserve(2);
  TOut& reply = replies.front();
  bool sendReply = true;
  // A FaultCommand of 0 aims the faults at every command.
  const bool aimed = faults_.FaultCommand == 0 || faults_.FaultCommand == r.Command;
  // A queued raw reply comes first and leaves the drop, corruption and doubling counters unspent.
  if (!rawReplies_.empty()) {
    reply.Bytes = std::move(rawReplies_.front());
    rawReplies_.pop_front();
  } else if (aimed && faults_.DropReplies > 0) {
    // The command has already taken effect; just its reply goes missing, as when an answer is lost
    // on the way.
    --faults_.DropReplies;
    sendReply = false;
  } else {
    const TKMBytes frameBytes = Reply(r, replyData, errorByte);
    for (size_t i = 0; i < faults_.GarbageBeforeReply; ++i)
      reply.Bytes.push_back(static_cast<uint8_t>(0x40 + i % 26));
    TKMBytes body = frameBytes;
    if (aimed && faults_.CorruptCrc > 0) {
      --faults_.CorruptCrc;
      // Flips bits in the low CRC byte. A double made below copies the body after this, so it is
      // corrupted too.
      body[11] ^= 0x5A;
    }
    reply.Bytes.insert(reply.Bytes.end(), body.begin(), body.end());
    if (aimed && faults_.DoubleReplies > 0) {
      --faults_.DoubleReplies;
      // Without a gap both copies leave in one item; with a gap the second is an item of its own,
      // sent after the delay.
      if (faults_.DoubleGapMs == 0) {
        reply.Bytes.insert(reply.Bytes.end(), body.begin(), body.end());
      } else {
        TOut copy;
        copy.Bytes = body;
        copy.DelayMs = faults_.DoubleGapMs;
        replies.push_back(std::move(copy));
      }
    }
  }
  if (aimed) replies.front().DelayMs = faults_.ReplyDelayMs;
  if (!sendReply) replies.clear();

  std::vector<TOut> records;
  if (startStream) {
    streaming_ = true;
    NextRecordFrame(records);
  }
  const bool join = faults_.Coalesce || Chance();
  // The first record frame goes ahead of the reply, is appended to its last item, or follows it. A
  // frame that must close the connection is never appended, because joining copies just the bytes
  // and would lose CloseAfter.
  if (!records.empty() && faults_.DataBeforeReply) {
    out.push_back(std::move(records.front()));
    for (auto& o : replies) out.push_back(std::move(o));
  } else if (!records.empty() && join && !replies.empty() && !records.front().CloseAfter) {
    TKMBytes& last = replies.back().Bytes;
    last.insert(last.end(), records.front().Bytes.begin(), records.front().Bytes.end());
    for (auto& o : replies) out.push_back(std::move(o));
  } else {
    for (auto& o : replies) out.push_back(std::move(o));
    for (auto& o : records) out.push_back(std::move(o));
  }
}
