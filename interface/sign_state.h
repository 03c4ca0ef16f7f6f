// SignState: the one process-wide record that carries state from one scripting call to the next.
// Static storage, all zero at load, never reset while the module is loaded.
#pragma once

#include <cstdint>

struct SignStateRecord {
  // Capacities of szSignCert, abDer and szSignData, in this order.
  static constexpr std::int32_t anBufSize[3] = {4096, 102500, 140000};
  static constexpr std::int32_t kSerialHexSize = 1024;

  std::int32_t nLastError;            // last error code
  std::int32_t nSerialLen;            // what GetSerialHex returned when szSerialHex was written
  char szSignCert[anBufSize[0]];      // Base64 of the last signer's certificate
  char szSerialHex[kSerialHexSize];   // serial hex remembered for the next signing
  unsigned char abDer[anBufSize[1]];  // DER scratch of one signing
  char szSignData[anBufSize[2]];      // Base64 of the last signing result

  // A certificate is remembered when szSerialHex is not empty and nSerialLen is not 0.
  bool HasRememberedSerial() const { return szSerialHex[0] != 0 && nSerialLen != 0; }
};

// The process's one SignState.
extern SignStateRecord SignState;
