#pragma once
// Helpers the stream tests share: a memory stream's bytes as a string, and a
// stream at position 0 holding given bytes.

#include "Classes.h"

#include <string>

inline std::string StreamBytes(TMemoryStream& s) {
  return std::string(static_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

inline TMemoryStream StreamOf(const std::string& bytes) {
  TMemoryStream s;
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s.SetPosition(0);
  return s;
}
