#pragma once
// For tests of the TFTP client: a temporary folder, a real TFTP server
// (in.tftpd of Debian's tftpd-hpa) on 127.0.0.1 and a free port, a
// UDP port that never answers, and a small server of our own in a thread that
// loses, repeats or disturbs packets on purpose. Also used by tools/rvTftpBench.

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

inline constexpr const char kKMTftpdPath[] = "/usr/sbin/in.tftpd";

class TKMTempFolder {
 public:
  TKMTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rvTftpXXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TKMTempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TKMTempFolder(const TKMTempFolder&) = delete;
  TKMTempFolder& operator=(const TKMTempFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string KMRandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

inline void KMWriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string KMReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A UDP socket bound to 127.0.0.1 on a port the system chose.
class TKMUdpSocket {
 public:
  TKMUdpSocket() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~TKMUdpSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  TKMUdpSocket(const TKMUdpSocket&) = delete;
  TKMUdpSocket& operator=(const TKMUdpSocket&) = delete;
  int Fd() const { return fd_; }
  uint16_t Port() const { return port_; }

  // One datagram within waitMs, or false.
  bool Receive(std::string& bytes, sockaddr_in& from, int waitMs) const {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, waitMs) <= 0) return false;
    char buffer[2048];
    socklen_t len = sizeof(from);
    const ssize_t n =
        ::recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return false;
    bytes.assign(buffer, static_cast<size_t>(n));
    return true;
  }
  void SendTo(const std::string& bytes, const sockaddr_in& to) const {
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof(to));
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// in.tftpd in the foreground on 127.0.0.1 and a free port, serving folder.
class TKMTftpd {
 public:
  TKMTftpd(const std::string& folder, bool create) {
    // The free port found is free no more once another test binds it before
    // the server does: the server then exits, and another port is tried.
    for (int pokus = 0; pokus < 5 && port_ == 0; ++pokus) Spustit(folder, create);
  }
  ~TKMTftpd() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  TKMTftpd(const TKMTftpd&) = delete;
  TKMTftpd& operator=(const TKMTftpd&) = delete;
  // 0 when the server did not start.
  uint16_t Port() const { return port_; }

 private:
  // Starts the server on a port free now; port_ stays 0 when it did not start.
  void Spustit(const std::string& folder, bool create) {
    uint16_t port = 0;
    {
      TKMUdpSocket probe;
      port = probe.Port();
    }
    const std::string address = "127.0.0.1:" + std::to_string(port);
    // It changes to this user after binding; the user we run as can always be taken.
    const passwd* user = ::getpwuid(::geteuid());
    const std::string userName = user != nullptr ? user->pw_name : "root";
    std::vector<std::string> args = {kKMTftpdPath, "--foreground", "--address", address,
                                     "--secure",   "--user",       userName};
    if (create) args.emplace_back("--create");
    args.push_back(folder);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, kKMTftpdPath, nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
      return;
    }
    // Listening once the port can no longer be bound.
    for (int i = 0; i < 500; ++i) {
      const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port);
      const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0;
      ::close(fd);
      if (taken) {
        port_ = port;
        return;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Never listening: stopped before another is tried.
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// What the fake server does wrong, each once; a block of -1 is never.
struct TKMFakeTftpPlan {
  int LoseData = -1;      // the block's first DATA is not received
  int LoseAck = -1;       // the block's first ACK is not sent
  int DuplicateAck = -1;  // the block's ACK is sent twice
  int Stranger = -1;      // after this block an ERROR comes from another port
  int ErrorAt = -1;       // this block is answered with ERROR 3 "Disk full"
};

// A TFTP server for one write, in a thread, on 127.0.0.1. Its results are
// read after Join.
class TKMFakeTftpServer {
 public:
  explicit TKMFakeTftpServer(TKMFakeTftpPlan plan) : plan_(plan), thread_([this] { Run(); }) {}
  ~TKMFakeTftpServer() { Join(); }
  uint16_t Port() const { return listen_.Port(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  std::string Stored;
  std::string RemoteName, Mode;
  int Requests = 0;           // WRQ packets
  int DataPackets = 0;        // DATA packets received, repeats included
  int ClientErrorCode = -1;   // an ERROR the client sent, if any
  bool StrangerTold = false;  // the stranger got ERROR 5

 private:
  static std::string Packet(uint16_t opcode, uint16_t number, const std::string& text = {}) {
    std::string p;
    p.push_back(static_cast<char>(opcode >> 8));
    p.push_back(static_cast<char>(opcode));
    p.push_back(static_cast<char>(number >> 8));
    p.push_back(static_cast<char>(number));
    p += text;
    if (opcode == 5) p.push_back('\0');
    return p;
  }
  static uint16_t Get16(const std::string& p, size_t at) {
    return static_cast<uint16_t>((static_cast<uint8_t>(p[at]) << 8) |
                                 static_cast<uint8_t>(p[at + 1]));
  }

  void Run() {
    std::string in;
    sockaddr_in client{};
    if (!listen_.Receive(in, client, 10000) || in.size() < 4 || Get16(in, 0) != 2) return;
    ++Requests;
    RemoteName = in.c_str() + 2;
    Mode = in.c_str() + 3 + RemoteName.size();
    bool lostData = false, lostAck = false;
    auto ack = [&](int block) {
      if (block == plan_.LoseAck && !lostAck) {
        lostAck = true;
        return false;
      }
      tid_.SendTo(Packet(4, static_cast<uint16_t>(block)), client);
      if (block == plan_.DuplicateAck) tid_.SendTo(Packet(4, static_cast<uint16_t>(block)), client);
      return true;
    };
    ack(0);
    int expected = 1;
    bool last = false;
    for (;;) {
      sockaddr_in from{};
      std::string again;
      if (listen_.Receive(again, from, 0)) {
        ++Requests;  // the request repeated: its ACK was lost
        ack(0);
      }
      if (!tid_.Receive(in, from, 100)) {
        if (lastAcked_) return;  // the final ACK arrived: no more repeats
        if (++idle_ > 100) return;
        continue;
      }
      idle_ = 0;
      if (in.size() < 4) continue;
      if (Get16(in, 0) == 5) {
        ClientErrorCode = Get16(in, 2);
        return;
      }
      if (Get16(in, 0) != 3) continue;
      ++DataPackets;
      const int block = Get16(in, 2);
      if (block == plan_.LoseData && !lostData) {
        lostData = true;
        continue;
      }
      if (block == expected) {
        if (block == plan_.ErrorAt) {
          tid_.SendTo(Packet(5, 3, "Disk full"), client);
          return;
        }
        Stored.append(in, 4);
        last = in.size() < 4 + 512;
        ++expected;
      }
      const bool acked = ack(block);
      if (block == plan_.Stranger) {
        TKMUdpSocket stranger;
        stranger.SendTo(Packet(5, 0, "not your server"), client);
        std::string answer;
        sockaddr_in back{};
        StrangerTold = stranger.Receive(answer, back, 2000) && answer.size() >= 4 &&
                       Get16(answer, 0) == 5 && Get16(answer, 2) == 5;
      }
      lastAcked_ = last && block == expected - 1 && acked;
    }
  }

  TKMFakeTftpPlan plan_;
  TKMUdpSocket listen_;
  TKMUdpSocket tid_;
  bool lastAcked_ = false;
  int idle_ = 0;
  std::thread thread_;
};
