#include "MappedFile.h"

#include "Files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int64_t kPage = 4096;

// Every byte of page pageNo says which page it is (its low byte, and its
// number in the first eight bytes).
std::string PageBytes(int64_t pageNo) {
  std::string bytes(kPage, static_cast<char>(pageNo * 7 + 1));
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(pageNo >> (8 * i));
  return bytes;
}

// A handler of a test's own that ends the process with a code of its own.
void ExitSeven(int, siginfo_t*, void*) { ::_exit(7); }
void ExitEight(int) { ::_exit(8); }
// One installed after the mapping's: it lets a guarded copy recover first.
void RecoverThenExitNine(int signal, siginfo_t* info, void*) {
  RecoverGuardedRead(signal, info);
  ::_exit(9);
}

void Install(int flags, void (*action)(int, siginfo_t*, void*), void (*handler)(int)) {
  struct sigaction a {};
  sigemptyset(&a.sa_mask);
  a.sa_flags = flags;
  if (action != nullptr)
    a.sa_sigaction = action;
  else
    a.sa_handler = handler;
  sigaction(SIGBUS, &a, nullptr);
}

// In a fresh process: a mapping of a cut file answers false instead of
// faulting, twice (the mask is given back after the first), and then an
// unguarded touch of a cut mapping raises SIGBUS as it would without one.
void CutThenTouch(const std::string& name, const std::function<void()>& before,
                  const std::function<void()>& after) {
  if (before) before();
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  const std::string bytes(4 * kPage, 'x');
  if (fd < 0 || ::pwrite(fd, bytes.data(), bytes.size(), 0) != 4 * kPage) ::_exit(2);
  TFileMapping mapping(fd);
  char page[kPage];
  if (!mapping.Read(2 * kPage, page, kPage)) ::_exit(3);
  if (after) after();
  auto* raw = static_cast<volatile char*>(::mmap(nullptr, 4 * kPage, PROT_READ, MAP_SHARED, fd, 0));
  if (raw == MAP_FAILED) ::_exit(4);
  if (::ftruncate(fd, kPage) != 0) ::_exit(5);
  for (int i = 0; i < 2; ++i)
    if (mapping.Read(2 * kPage, page, kPage) ||
        GuardedCopy(page, const_cast<char*>(raw) + 3 * kPage, 10))
      ::_exit(6);
  (void)raw[2 * kPage];
  ::_exit(0);
}

// The address space mapped over a file (by its inode) and the part of it in
// the page tables, in bytes, from /proc/self/smaps.
struct TMapped {
  int64_t Size = 0;
  int64_t Resident = 0;
};
TMapped MappedOver(int fd) {
  struct stat st {};
  TMapped mapped;
  if (::fstat(fd, &st) != 0) return mapped;
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool ours = false;
  while (std::getline(smaps, line)) {
    std::istringstream in(line);
    std::string first;
    in >> first;
    if (first.find('-') != std::string::npos && first.back() != ':') {
      std::string perms, offset, device;
      unsigned long long inode = 0;
      in >> perms >> offset >> device >> inode;
      ours = inode == static_cast<unsigned long long>(st.st_ino);
      if (ours) {
        const size_t dash = first.find('-');
        mapped.Size += static_cast<int64_t>(std::stoull(first.substr(dash + 1), nullptr, 16) -
                                            std::stoull(first.substr(0, dash), nullptr, 16));
      }
    } else if (ours && first == "Rss:") {
      int64_t kb = 0;
      in >> kb;
      mapped.Resident += kb * 1024;
    }
  }
  return mapped;
}

}  // namespace

class MappedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = CreateTempFolder(std::string(), "mapped");
    name_ = folder_ + "/file";
    fd_ = ::open(name_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
    RemoveFolderTree(folder_);
  }
  void WritePage(int fd, int64_t pageNo) {
    const std::string bytes = PageBytes(pageNo);
    ASSERT_EQ(::pwrite(fd, bytes.data(), kPage, pageNo * kPage), kPage);
  }

  std::string folder_;
  std::string name_;
  int fd_ = -1;
};

TEST_F(MappedFileTest, ReadersSeeTheFileGrowWhileItIsMappedAgain) {
  // Readers share one mapping while another descriptor appends pages far
  // past every range mapped so far.
  constexpr int64_t kPages = 3000;
  TFileMapping mapping(fd_);
  std::atomic<int64_t> written{0};
  std::atomic<int> wrong{0};
  std::atomic<int> refused{0};
  std::thread writer([&] {
    const int fd = ::open(name_.c_str(), O_RDWR | O_CLOEXEC);
    for (int64_t page = 0; page < kPages; ++page) {
      WritePage(fd, page);
      written.store(page + 1);
    }
    ::close(fd);
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      std::string page(kPage, '\0');
      std::vector<uint8_t*> run(8);
      std::vector<std::string> runPages(8, std::string(kPage, '\0'));
      for (size_t i = 0; i < run.size(); ++i)
        run[i] = reinterpret_cast<uint8_t*>(runPages[i].data());
      uint32_t x = 17u + static_cast<uint32_t>(r);
      while (written.load() < kPages) {
        const int64_t done = written.load();
        if (done == 0) continue;
        x = x * 1103515245u + 12345u;
        // The newest page, or one at random before it.
        const int64_t pageNo = (x >> 8) % 2 == 0 ? done - 1 : (x >> 9) % done;
        if (!mapping.Read(pageNo * kPage, page.data(), kPage))
          refused.fetch_add(1);
        else if (page != PageBytes(pageNo))
          wrong.fetch_add(1);
        const int64_t from = (x >> 12) % done;
        const int32_t got = mapping.ReadEach(from * kPage, run.data(), 8, kPage);
        for (int32_t i = 0; i < got; ++i)
          if (runPages[i] != PageBytes(from + i)) wrong.fetch_add(1);
      }
    });
  }
  writer.join();
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(refused.load(), 0);
  std::string page(kPage, '\0');
  ASSERT_TRUE(mapping.Read((kPages - 1) * kPage, page.data(), kPage));
  EXPECT_EQ(page, PageBytes(kPages - 1));
  EXPECT_FALSE(mapping.Read(kPages * kPage, page.data(), 1));
}

TEST_F(MappedFileTest, AGrowingFileIsMappedOnceAndEntersOnlyThePagesNearAReadAtOnce) {
  // A file written page by page as a writer's does, read at its newest page
  // after each write: each growth maps only what was added.
  constexpr int64_t kPages = 1536;  // 6 MiB
  std::string page(kPage, '\0');
  {
    TFileMapping mapping(fd_);
    for (int64_t pageNo = 0; pageNo < kPages; ++pageNo) {
      WritePage(fd_, pageNo);
      ASSERT_TRUE(mapping.Read(pageNo * kPage, page.data(), kPage));
      ASSERT_EQ(page, PageBytes(pageNo));
    }
    const TMapped grown = MappedOver(fd_);
    EXPECT_GE(grown.Size, kPages * kPage);
    EXPECT_LE(grown.Size, 2 * kPages * kPage) << "mappings of earlier sizes are still mapped";
  }
  EXPECT_EQ(MappedOver(fd_).Size, 0);

  // A fresh mapping of the file (its pages all in the system's memory) reads
  // one page: the pages of the megabyte around it enter its page tables at
  // once, as one fault each would cost more; the pages far from every read
  // stay out, so that opening and closing it costs the same whatever the
  // file's size.
  const int other = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  {
    TFileMapping fresh(other);
    ASSERT_TRUE(fresh.Read(kPage, page.data(), kPage));
    EXPECT_EQ(page, PageBytes(1));
    EXPECT_GE(MappedOver(other).Resident, 1 << 20);
    EXPECT_LT(MappedOver(other).Resident, kPages * kPage / 4);
  }
  ::close(other);
}

TEST_F(MappedFileTest, ABusErrorOutsideAGuardedCopyReachesTheHandlerBefore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string name = name_;
  EXPECT_EXIT(CutThenTouch(name, [] { Install(SA_SIGINFO, ExitSeven, nullptr); }, {}),
              ::testing::ExitedWithCode(7), "")
      << "a handler taking the signal's details";
  EXPECT_EXIT(CutThenTouch(name, [] { Install(0, nullptr, ExitEight); }, {}),
              ::testing::ExitedWithCode(8), "")
      << "a plain handler";
  EXPECT_EXIT(CutThenTouch(name, [] { Install(0, nullptr, SIG_DFL); }, {}),
              ::testing::KilledBySignal(SIGBUS), "")
      << "the default action";
  EXPECT_EXIT(CutThenTouch(name, {}, [] { Install(SA_SIGINFO, RecoverThenExitNine, nullptr); }),
              ::testing::ExitedWithCode(9), "")
      << "a handler installed after the mapping's";
}
