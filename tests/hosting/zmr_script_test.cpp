// The script host against the registered library: every one of the sixteen methods by name, with
// expected values from OpenSSL and the certificate fixtures, and the selection dialog as a script
// sees it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "tests/hosting/hosting_test_util.h"
#include "tests/support/test_home.h"

namespace {

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string Line(const std::string& call, const std::string& vt, const std::string& value) {
  return "{\"call\": \"" + call + "\", \"hr\": \"0x00000000\", \"vt\": \"" + vt +
         "\", \"value\": " + value + "}";
}
std::string I4(const std::string& call, long value) {
  return Line(call, "VT_I4", std::to_string(value));
}
std::string Text(const std::string& call, const std::string& value) {
  return Line(call, "VT_BSTR", Json(value));
}
std::string NullText(const std::string& call) { return Line(call, "VT_BSTR", "null"); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The store index tests' certificates: small, keyless, so that a store of a few is made quickly.
TestCertOptions IndexedCertOptions() {
  TestCertOptions o;
  o.keyBits = 1024;
  o.recordKey = false;
  return o;
}
std::string SelectLine(const TestCert& c) { return "Zmr_SelectCertBySn \"" + c.serialHex + "\"\n"; }
std::string Selected(const TestCert& c) { return Text("Zmr_SelectCertBySn", OpensslBase64(c.der)); }

class ZmrScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int status = -1;
    RunCommand(ShellQuote(ZMR_ZMR_PROGRAM) + " register " + ShellQuote(ZMR_SERVER_LIBRARY),
               &status);
    ASSERT_EQ(status, 0);
  }

  // Runs the script and returns its output lines; stderr goes to the test log.
  std::vector<std::string> Run(const std::string& script) {
    const std::string path = home.Root() + "/script.zmr";
    WriteFileText(path, script);
    int status = -1;
    const std::string out =
        RunCommand(ShellQuote(ZMR_ZMR_PROGRAM) + " run --json " + ShellQuote(path), &status);
    EXPECT_EQ(status, 0);
    return Lines(out);
  }

  std::string Openssl(const std::string& args) {
    int status = -1;
    const std::string out = RunCommand("openssl " + args, &status);
    EXPECT_EQ(status, 0) << args;
    return out;
  }

  TestHome home;
};

TEST_F(ZmrScriptTest, EverySixteenMethodsByName) {
  TestCertOptions options;
  options.serialHex = "0a1b2c3d";
  const TestCert cert = home.AddCert(options);
  const std::string certB64 = OpensslBase64(cert.der);
  const std::string text = "签名 text ✓";
  const std::string textFile = home.Root() + "/text.txt";
  WriteFileText(textFile, text);
  const std::string q = ShellQuote(textFile);
  const std::string signature =
      Openssl("dgst -sha1 -sign " + ShellQuote(cert.keyPath) + " " + q + " | openssl base64 -A");
  const std::string digest = Openssl("dgst -sha1 -binary " + q + " | openssl base64 -A");

  const std::string script =
      "# every method once, by name\n"
      "Zmr_GetVersion\n"
      "Zmr_GetVersion_ex\n"
      "Zmr_GetLastError\n"
      "Zmr_SelectCertByDn \"CN\" \"Test User\"\n"
      "Zmr_SelectCertBySn \"0a1b2c3d\"\n"
      "Zmr_P7_Sign \"" +
      text +
      "\" 0\n"
      "Zmr_GetSignCert\n"
      "Zmr_GetSignData\n"
      "Zmr_Sign \"" +
      text +
      "\"\n"
      "Zmr_GetSignData\n"
      "Zmr_Sign_Ex \"" +
      text +
      "\"\n"
      "Zmr_GetSignData\n"
      "Zmr_GetCertSubject \"" +
      certB64 +
      "\"\n"
      "Zmr_GetCertSubjectInfo \"" +
      certB64 +
      "\" \"O\"\n"
      "Zmr_GetSerialNumber \"" +
      certB64 +
      "\"\n"
      "Zmr_CreatHash \"" +
      textFile +
      "\"\n"
      "Zmr_GetCertSubject null\n"
      "Zmr_GetLastError\n";
  const std::vector<std::string> out = Run(script);
  ASSERT_EQ(out.size(), 18u);
  EXPECT_EQ(out[0], I4("Zmr_GetVersion", 2101));
  EXPECT_EQ(out[1], Text("Zmr_GetVersion_ex", "2.1.0.1"));
  EXPECT_EQ(out[2], I4("Zmr_GetLastError", 0));
  EXPECT_EQ(out[3], Text("Zmr_SelectCertByDn", certB64));
  EXPECT_EQ(out[4], Text("Zmr_SelectCertBySn", certB64));
  EXPECT_EQ(out[5], I4("Zmr_P7_Sign", 0));
  EXPECT_EQ(out[6], Text("Zmr_GetSignCert", certB64));
  // The attached message verifies with OpenSSL and carries the UTF-8 text.
  const std::string prefix =
      "{\"call\": \"Zmr_GetSignData\", \"hr\": \"0x00000000\", "
      "\"vt\": \"VT_BSTR\", \"value\": \"";
  ASSERT_EQ(out[7].rfind(prefix, 0), 0u);
  const std::string message = out[7].substr(prefix.size(), out[7].size() - prefix.size() - 2);
  WriteFileText(home.Root() + "/msg.b64", message);
  EXPECT_EQ(Openssl("base64 -d -A -in " + ShellQuote(home.Root() + "/msg.b64") +
                    " | openssl cms -verify -noverify -inform DER 2>/dev/null"),
            text);
  EXPECT_EQ(out[8], I4("Zmr_Sign", 0));
  EXPECT_EQ(out[9], Text("Zmr_GetSignData", signature));
  EXPECT_EQ(out[10], I4("Zmr_Sign_Ex", 0));
  EXPECT_EQ(out[11], Text("Zmr_GetSignData", signature));
  EXPECT_EQ(out[12], Text("Zmr_GetCertSubject", "CN=Test User, O=Example Org, C=CN"));
  EXPECT_EQ(out[13], Text("Zmr_GetCertSubjectInfo", "Example Org"));
  EXPECT_EQ(out[14], Text("Zmr_GetSerialNumber", "0a1b2c3d"));
  EXPECT_EQ(out[15], Text("Zmr_CreatHash", digest));
  EXPECT_EQ(out[16], NullText("Zmr_GetCertSubject"));
  EXPECT_EQ(out[17], I4("Zmr_GetLastError", 1001));

  // The message read back: its certificate and its verified content.
  const std::vector<std::string> back =
      Run("Zmr_GetLastError\n"
          "Zmr_P7_GetCert \"" +
          message +
          "\"\n"
          "Zmr_P7_GetOriData \"" +
          message +
          "\"\n"
          "Zmr_GetLastError\n");
  ASSERT_EQ(back.size(), 4u);
  EXPECT_EQ(back[0], I4("Zmr_GetLastError", 0));  // a new process starts with 0
  EXPECT_EQ(back[1], Text("Zmr_P7_GetCert", certB64));
  EXPECT_EQ(back[2], Text("Zmr_P7_GetOriData", text));
  EXPECT_EQ(back[3], I4("Zmr_GetLastError", 0));
}

TEST_F(ZmrScriptTest, DialogsAreProgrammedAndReported) {
  TestCertOptions alice;
  alice.subject = "/CN=Alice/O=Example Org/C=CN";
  TestCertOptions bob;
  bob.subject = "/CN=Bob/O=Example Org/C=CN";
  home.AddCert(alice);
  const TestCert second = home.AddCert(bob);
  const std::vector<std::string> out =
      Run("@dialog choose 2\n"
          "Zmr_SelectCertByDn \"O\" \"Example Org\"\n"
          "@dialog cancel\n"
          "Zmr_SelectCertByDn \"O\" \"Example Org\"\n"
          "Zmr_GetLastError\n"
          "Zmr_SelectCertByDn \"CN\" \"Bob\"\n");
  const std::string shown = "{\"dialog\": \"shown\", \"lines\": [\"Alice\", \"Bob\"]}";
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0], shown);
  EXPECT_EQ(out[1], Text("Zmr_SelectCertByDn", OpensslBase64(second.der)));
  EXPECT_EQ(out[2], shown);
  EXPECT_EQ(out[3], NullText("Zmr_SelectCertByDn"));
  EXPECT_EQ(out[4], I4("Zmr_GetLastError", 1005));
  // One candidate: no dialog line before the call.
  EXPECT_EQ(out[5], Text("Zmr_SelectCertByDn", OpensslBase64(second.der)));
}

TEST_F(ZmrScriptTest, UnknownNamesAndBadArguments) {
  const std::vector<std::string> out =
      Run("Zmr_CreateHash \"x\"\n"
          "Zmr_P7_Sign \"x\"\n"
          "Zmr_P7_Sign \"x\" \"one\"\n"
          "  # an indented comment\n"
          "Zmr_GetCertSubject \"\\u0041\\n\\\"\"\n"
          "Zmr_GetLastError\n");
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0],
            "{\"call\": \"Zmr_CreateHash\", \"hr\": \"0x80020006\", \"vt\": \"VT_EMPTY\", "
            "\"value\": null}");
  EXPECT_EQ(out[1],
            "{\"call\": \"Zmr_P7_Sign\", \"hr\": \"0x8002000E\", \"vt\": \"VT_EMPTY\", "
            "\"value\": null}");
  EXPECT_EQ(out[2],
            "{\"call\": \"Zmr_P7_Sign\", \"hr\": \"0x80020005\", \"vt\": \"VT_EMPTY\", "
            "\"value\": null}");
  EXPECT_EQ(out[3], NullText("Zmr_GetCertSubject"));
  EXPECT_EQ(out[4], I4("Zmr_GetLastError", 1011));  // "A\n\"" is not Base64
}

TEST_F(ZmrScriptTest, JsonOutputIsUtf8WhateverTheScriptHolds) {
  // A name with bytes that are not UTF-8 is echoed with U+FFFD in their place.
  const std::vector<std::string> out = Run("Zmr_\xE3\x08Sign\xFF\n");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0],
            "{\"call\": \"Zmr_\xEF\xBF\xBD\\b"
            "Sign\xEF\xBF\xBD\", \"hr\": \"0x80020006\", "
            "\"vt\": \"VT_EMPTY\", \"value\": null}");
}

}  // namespace

// The store index helps a new process only while each file keeps the status it had: a file
// rewritten in place (same size, same modification time) and an index made garbage are read
// from the files themselves.
TEST_F(ZmrScriptTest, NewProcessReadsWhatTheStoreIndexDoesNotKnow) {
  TestCertOptions o = IndexedCertOptions();
  o.targetDerSize = 900;
  const TestCert a = home.AddCert(o);
  const TestCert b = home.MakeCert(o);
  ASSERT_EQ(a.der.size(), b.der.size());
  const std::string script = SelectLine(a) + SelectLine(b);
  // Only files a few seconds old go into the index.
  sleep(3);
  EXPECT_EQ(Run(script), (std::vector<std::string>{
                             Selected(a),
                             NullText("Zmr_SelectCertBySn"),
                         }));
  const std::string index = home.Root() + "/cache/MY.index";
  ASSERT_TRUE(std::ifstream(index).good());

  struct stat before {};
  ASSERT_EQ(0, stat(a.certPath.c_str(), &before));
  WriteFileBytes(a.certPath, b.der);
  timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(0, utimensat(AT_FDCWD, a.certPath.c_str(), times, 0));
  const std::vector<std::string> rewritten = {
      NullText("Zmr_SelectCertBySn"),
      Selected(b),
  };
  EXPECT_EQ(Run(script), rewritten);
  for (const std::string& garbage : {std::string("ZMRIDX1\n\x05"), std::string(4096, '\xff')}) {
    WriteFileText(index, garbage);
    EXPECT_EQ(Run(script), rewritten);
  }
}

// A certificate that the index holds broken, or holds as another certificate, is taken from its
// file, as a process without the index takes it.
TEST_F(ZmrScriptTest, NewProcessTakesFromTheFileWhatTheIndexHoldsBroken) {
  TestCertOptions o = IndexedCertOptions();
  o.targetDerSize = 900;
  const TestCert a = home.AddCert(o);
  const TestCert b = home.AddCert(o);
  const TestCert other = home.MakeCert(o);
  ASSERT_EQ(a.der.size(), other.der.size());
  const std::string script = SelectLine(a) + SelectLine(b);
  const std::vector<std::string> both = {
      Selected(a),
      Selected(b),
  };
  sleep(3);  // only files a few seconds old go into the index
  ASSERT_EQ(Run(script), both);
  const std::string index = home.Root() + "/cache/MY.index";
  const std::vector<unsigned char> written = ReadFileBytes(index);
  auto at = [&written](const std::vector<unsigned char>& der) {
    return std::search(written.begin(), written.end(), der.begin(), der.end()) - written.begin();
  };
  ASSERT_LT(static_cast<size_t>(at(a.der)), written.size());
  ASSERT_LT(static_cast<size_t>(at(b.der)), written.size());
  for (int broken = 0; broken < 2; ++broken) {
    SCOPED_TRACE(broken == 0 ? "no certificate" : "another certificate");
    std::vector<unsigned char> bytes = written;
    if (broken == 0) {
      bytes[static_cast<size_t>(at(a.der))] = 0x31;      // no SEQUENCE
      bytes[static_cast<size_t>(at(b.der)) + 1] = 0x00;  // a length that ends before the bytes
    } else {
      std::copy(other.der.begin(), other.der.end(), bytes.begin() + at(a.der));
    }
    WriteFileBytes(index, bytes);
    EXPECT_EQ(Run(script), both);
  }
}

// A new process reads the folder's list of names again once an entry is added, removed or
// renamed, however completely the index listed the folder before.
TEST_F(ZmrScriptTest, NewProcessSeesEveryFileAddedRemovedOrRenamedSinceTheIndex) {
  const TestCertOptions o = IndexedCertOptions();
  const TestCert a = home.AddCert(o);
  auto select = [this](const TestCert& c) { return Run(SelectLine(c)); };
  auto found = [](const TestCert& c) { return std::vector<std::string>{Selected(c)}; };
  const std::vector<std::string> none = {NullText("Zmr_SelectCertBySn")};
  sleep(3);  // the folder and its files settle: the index lists all of it
  ASSERT_EQ(select(a), found(a));
  const TestCert b = home.AddCert(o);
  EXPECT_EQ(select(b), found(b));
  home.RemoveCert(a);
  EXPECT_EQ(select(a), none);
  sleep(3);
  ASSERT_EQ(select(b), found(b));
  ASSERT_EQ(0, rename(b.certPath.c_str(), (home.StoreDir() + "renamed.cer").c_str()));
  EXPECT_EQ(select(b), found(b));
}
