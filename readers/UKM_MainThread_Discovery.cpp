// Reader discovery: one UDP request ("Mervatok09", 0) to the discovery
// address, the replies of the reader units collected for 1020 ms, the reader
// table brought up to date, new readers added to SNIMAC, and an HTML summary
// in the task log for the start page.
//
// The replies are read on the scheduler thread during the wait and handed to
// UDPRead one by one under the scheduler's lock, so that no other thread
// needs a socket of its own; a reply that comes after the wait is lost.
// Towards a loopback address the socket is bound to 127.0.0.1, so that tests
// and tools never open a socket beyond this machine.

#include "Logger.h"
#include "SysUtils.h"
#include "UKM_MainThread.h"
#include "rvADBUtil.h"
#include "rvSortList.h"
#include "rvSysUtil.h"
#include "rvTypyCompare.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char kMagic[] = "Mervatok09";
constexpr size_t kMagicSize = 10;
// The ten characters of kMagic without its terminating zero, plus one byte: 0 in the request, the
// state of the unit in a reply. Reader groups therefore start at offset 11.
constexpr size_t kHeaderSize = kMagicSize + 1;
constexpr int kWaits = 51;
constexpr int kWaitMs = 20;

// "Volné: "
constexpr char kVolne[] = "Voln\xe9: ";
// " <b>Je aktivní</b>"
constexpr char kJeAktivni[] = " <b>Je aktivn\xed</b>";
// " Je zakázaný"
constexpr char kJeZakazany[] = " Je zak\xe1zan\xfd";

// Owns one non-blocking UDP socket and closes it on destruction. Copying is deleted because two
// owners would close the same descriptor twice. Setup and sending report failure by exception,
// waiting and receiving by false.
class TUdpSocket {
 public:
  explicit TUdpSocket(const std::string& target) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) throw Exception("UDP socket: " + std::string(std::strerror(errno)));
    if (target.rfind("127.", 0) == 0) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        throw Exception("UDP bind 127.0.0.1: " + std::string(std::strerror(errno)));
    }
  }
  ~TUdpSocket() { ::close(fd_); }
  TUdpSocket(const TUdpSocket&) = delete;
  TUdpSocket& operator=(const TUdpSocket&) = delete;

  void SetBroadcast(bool on) {
    const int value = on ? 1 : 0;
    if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0)
      throw Exception("UDP broadcast: " + std::string(std::strerror(errno)));
  }

  void SendTo(const std::string& host, uint16_t port, const TKMBytes& data) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // Takes numeric IPv4 text and resolves no names, so a host name ends in the exception below.
    if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1)
      throw Exception("UDP address " + host + " is not an IPv4 address");
    if (::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
        static_cast<ssize_t>(data.size()))
      throw Exception("UDP send to " + host + ": " + std::string(std::strerror(errno)));
  }

  // Waits up to ms for a datagram; false when none came.
  bool Wait(int ms) {
    // A timeout, an error and an interrupted poll all come back as false; the caller's loop goes
    // by its own clock and simply waits again.
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0 && (p.revents & POLLIN);
  }

  // The next waiting datagram and its sender; false when none waits.
  bool Receive(TKMBytes& data, std::string& senderIp) {
    // A longer datagram is cut to 2048 bytes. That leaves room for 679 groups of three bytes after
    // the header, more than the 256 addresses one byte can name.
    uint8_t buffer[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n =
        ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // On a non-blocking socket an empty queue ends here too, which stops the caller's draining
    // loop. A datagram of zero length still returns true with empty data, and UDPRead drops it by
    // its size.
    if (n < 0) return false;
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    senderIp = ip;
    data.assign(buffer, buffer + n);
    return true;
  }

 private:
  int fd_ = -1;
};

}  // namespace

void TKM_MainThread::AddTaskSnimace() {
  // Leaves a request flag and returns at once; the search itself is not run from here.
  PozadavekSnimace = true;
  KM_MainThreadLog().Message("AddTaskSnimace");
}

void TKM_MainThread::HledatSnimace() {
  // Identifies this task's log row. The lock is released while replies are awaited, so the row is
  // located again by this ID afterwards rather than taken as still current.
  const std::string taskId = NewGuidText();
  {
    TCriticalSectionGuard guard(lock_);
    FTasksLog.Append();
    FTasksLog.SetValueByName("ID", taskId);
    FTasksLog.SetValueByName("Operace", std::to_string(K_OP_HLEDAT_SNIMACE));
    FTasksLog.SetValueByName("OperaceTxt", "HledatSnimace");
    FTasksLog.SetValueByName("Zacatek", DateTimeToTextDef(Now()));
  }
  UlozitTasksLog();
  Post(WM_KM_OPERACE_START, K_OP_HLEDAT_SNIMACE, 0);

  try {
    TUdpSocket socket(AdresaHledani);
    // The system refuses a datagram to a broadcast address unless this option is set first; it is
    // needed for the one send.
    socket.SetBroadcast(true);
    TKMBytes request(kMagic, kMagic + kMagicSize);
    request.push_back(0);
    socket.SendTo(AdresaHledani, PortHledani, request);
    socket.SetBroadcast(false);
    // The steady clock keeps the length of the wait independent of changes to the system time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaits * kWaitMs);
    for (auto now = std::chrono::steady_clock::now(); now < end;
         now = std::chrono::steady_clock::now()) {
      // Rounded up, so that 0.4 ms left becomes a wait of 1 ms; rounded down it would be 0 and the
      // loop would spin until the end.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
      if (!socket.Wait(static_cast<int>(std::min<int64_t>(left, kWaitMs)))) continue;
      TKMBytes data;
      std::string ip;
      while (socket.Receive(data, ip)) UDPRead(data, ip);
    }
  } catch (const std::exception& e) {
    KM_MainThreadLog().Error("Kontrola_Time: " + std::string(e.what()));
  }

  {
    // Reached after a failed search as well, so the task row still gets its end time and a summary
    // of the readers already known.
    TCriticalSectionGuard guard(lock_);
    if (FTasksLog.LocateByNames({"ID"}, {taskId})) {
      // Stays empty without a database connection, and then no reader is marked active below.
      TrvSortStringList aktivni;
      if (DBConnected())
        rvADB_GetSortStringListFromSQL(
            Database(), "SELECT ADRESA_IP,ADRESA FROM SNIMAC WHERE JE_AKTIVNI = TRUE",
            {"ADRESA_IP", "ADRESA"}, "=", &aktivni, 0);
      int32_t volne = 0;
      for (bool more = FSnimace.First(); more; more = FSnimace.Next())
        if (FSnimace.GetValueByName("JePouzit") == "0") ++volne;
      FTasksLog.SetValueByName("IP", "Celkem: " + std::to_string(FSnimace.Count()));
      FTasksLog.SetValueByName("Snimac", kVolne + std::to_string(volne));
      FTasksLog.SetValueByName("Konec", DateTimeToTextDef(Now()));

      FSnimace.SortByNames({"IP", "Snimac"}, {true, true});
      std::string summary;
      for (bool more = FSnimace.First(); more; more = FSnimace.Next()) {
        const std::string ip = FSnimace.GetValueByName("IP");
        const std::string snimac = FSnimace.GetValueByName("Snimac");
        summary += ip + ":" + snimac + " " + FSnimace.GetValueByName("Typ");
        // Cleared first, so that a mark from an earlier search does not outlive the reader's
        // deactivation.
        FSnimace.SetValueByName("JeAktivni", "0");
        const bool povoleny = JePovolenySnimac(ip);
        if (povoleny && aktivni.IndexOf(ip + "=" + snimac) >= 0) {
          summary += kJeAktivni;
          FSnimace.SetValueByName("JeAktivni", "1");
        }
        if (!povoleny) summary += kJeZakazany;
        summary += "<br>";
      }
      FTasksLog.SetValueByName("DataOut", summary);
    }
  }
  UlozitSnimace();
  UlozitTasksLog();
  Post(WM_KM_OPERACE_STOP, K_OP_HLEDAT_SNIMACE, 0);
}

// Checks one datagram and enters its readers in FSnimace. Anything too short or without the magic
// is dropped silently; a bare header of 11 bytes passes but holds no group and changes nothing.
void TKM_MainThread::UDPRead(const TKMBytes& data, const std::string& senderIp) {
  try {
    if (data.size() < kHeaderSize || std::memcmp(data.data(), kMagic, kMagicSize) != 0) return;
    const std::string jePouzit = (data[kMagicSize] & 0x80) != 0 ? "1" : "0";
    // Integer division ignores an incomplete last group: 17 bytes give (17 - 11) / 3 = 2 groups,
    // and so do 18.
    const size_t groups = (data.size() - kHeaderSize) / 3;
    for (size_t i = 0; i < groups; ++i) {
      const uint8_t* group = data.data() + kHeaderSize + 3 * i;
      const int32_t adresa = group[0];
      const std::string snimac = std::to_string(adresa);
      // The type is sent high byte first: bytes 1 and 2 give 1 * 256 + 2 = 258.
      const std::string typ = KM_TypText(static_cast<uint16_t>(group[1] << 8 | group[2]));
      const std::string now = DateTimeToTextDef(Now());
      TCriticalSectionGuard guard(lock_);
      // IP and address together identify a row, so a repeated reply refreshes type, use and time
      // instead of adding a second row. The database is approached for new rows alone.
      if (!FSnimace.LocateByNames({"IP", "Snimac"}, {senderIp, snimac})) {
        FSnimace.Append();
        FSnimace.SetValueByName("IP", senderIp);
        FSnimace.SetValueByName("Snimac", snimac);
        FSnimace.SetValueByName("Typ", typ);
        FSnimace.SetValueByName("JePouzit", jePouzit);
        FSnimace.SetValueByName("DTUDP", now);
        DB_UlozitNovySnimac(senderIp, adresa);
      } else {
        FSnimace.SetValueByName("Typ", typ);
        FSnimace.SetValueByName("JePouzit", jePouzit);
        FSnimace.SetValueByName("DTUDP", now);
      }
    }
  } catch (const std::exception& e) {
    KM_MainThreadLog().Error("UDPRead: " + std::string(e.what()));
  }
}
