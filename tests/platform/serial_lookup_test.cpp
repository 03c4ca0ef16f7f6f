// The lookup by leading serial bytes against a plain walk over the same "MY" store: whatever the
// store does to answer it, its answer is the walk's first match in store order.
#include "platform/serial_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/scoped_handle.h"
#include "tests/platform/contract_platform.h"
#include "tests/platform/serial_patterns.h"

using contract::ContractTest;
using namespace serial_patterns;

class SerialLookupContract : public ContractTest {};

TEST_P(SerialLookupContract, AnswersAsAWalkDoes) {
  // Serials that share leading digits in several ways, short and long ones, added out of order.
  const std::string longSerial = "7f" + std::string(2 * 129, 'a');
  for (const std::string& serial : {std::string("0a02"), std::string("1a01"), std::string("0a01"),
                                    std::string("008f12"), std::string("0a"), std::string("00a0"),
                                    longSerial, std::string("0a0201"), "00a001" + longSerial}) {
    TestCertOptions o;
    o.keyBits = 1024;
    o.recordKey = false;
    o.serialHex = serial;
    P().AddCert(o);
  }
  ScopedHCERTSTORE store(
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, ZW("MY")));
  ASSERT_TRUE(store);

  // A text is a leading part of the serial hex, or of the serial hex less its first digit.
  const std::string texts[] = {
      "0",      "a",   "0a", "a0",   "0a0",   "a01",    "0a01",    "0a02",     "0a020",
      "0a0201", "a02", "8f", "08f1", "08f12", "008f12", "008f120", "00a",      "f",
      "1",      "1a",  "7",  "7f",   "ff",    "b",      "0a0a",    longSerial, longSerial + "0",
      "00a001", "a001"};
  int found = 0;
  for (const std::string& text : texts) {
    ExpectAsAWalk(store.Get(), text);
    const SerialPattern leading(text, 0), afterFirst(text, 1);
    found += FirstByLookup(store.Get(), {leading.Get(), afterFirst.Get()}).empty() ? 0 : 1;
  }
  EXPECT_GT(found, 15);  // the table is not all misses

  // Masks that leave many values open, and no pattern at all.
  const BYTE bytes[] = {0x0a, 0x00, 0x01};
  const BYTE loose[] = {0x0F, 0x0F, 0x0F};
  const ZmrSerialPattern scattered = {bytes, loose, 3};
  EXPECT_EQ(FirstByWalk(store.Get(),
                        [&](PCCERT_CONTEXT c) {
                          return ZmrSerialMatches(c->pCertInfo->SerialNumber, scattered);
                        }),
            FirstByLookup(store.Get(), {scattered}));
  EXPECT_EQ(Bytes(), FirstByLookup(store.Get(), {}));

  // On a store that keeps the order of addition, the first of several matches is the earliest.
  if (!P().KeepsImportOrder()) GTEST_SKIP() << "Wine gap: MY enumerates by thumbprint";
  const SerialPattern zeroA("0a0", 0), zeroAfter("0a0", 1);
  const ZmrSerialPattern either[] = {zeroA.Get(), zeroAfter.Get()};
  ScopedPCCERT_CONTEXT first(ZmrFindCertificateBySerialPrefix(store.Get(), either, 2));
  ASSERT_TRUE(first);
  EXPECT_EQ("0a02", HexOf(first.Get()));
}

ZMR_INSTANTIATE_CONTRACT(SerialLookupContract);
