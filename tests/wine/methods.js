// The sixteen methods of the control under Windows Script Host, through the registered type
// library: new ActiveXObject by ProgID, late-bound calls by name. ASCII only; other characters
// are written as \u escapes (the script host reads the file in the ANSI code page).
//
// tools/wine/wine-certificates.sh puts a generated prelude in front of this file. It defines F:
// the test certificates (Base64 DER as OpenSSL wrote them), the signatures OpenSSL made with
// their keys, the digest of a file, and the paths of the dialog driver, of the files and of the
// folder for the messages. Expected values come from there or from the documented behaviour;
// none comes from the control itself.
//
// Output: "arch: ..." (the script host's own architecture), "ok NAME", "FAIL NAME: detail",
// "GAP NAME: detail" for a documented behaviour that Wine does not provide (counted apart, never
// as a pass), and a last line "N passed, N failed, N known Wine gaps". The messages the control
// made are written as PEM files (NAME.pem in F.messageDir), which openssl verifies afterwards.
// The exit status is the number of failures.

var passed = 0, failed = 0, gaps = 0;
var shell = new ActiveXObject("WScript.Shell");
var files = new ActiveXObject("Scripting.FileSystemObject");

// Wine's script host has no WScript.StdOut (E_NOTIMPL); under cscript Echo writes a line to
// standard output as well.
function say(text) { WScript.Echo(text); }
// Non-ASCII characters as \u escapes: piped output passes through the ANSI code page.
function show(v) {
  return (typeof v) + " " + String(v).substring(0, 120).replace(/[^\x20-\x7e]/g, function (c) {
    return "\\u" + ("000" + c.charCodeAt(0).toString(16)).slice(-4);
  });
}
function check(name, ok, detail) {
  if (ok) { passed++; say("ok " + name); }
  else { failed++; say("FAIL " + name + ": " + detail); }
}
function same(name, actual, expected) {
  check(name, actual === expected, "got " + show(actual) + ", expected " + show(expected));
}
// A documented result that Wine is known to answer differently: wine is Wine's answer.
function documented(name, actual, expected, wine, why) {
  if (actual === expected) { passed++; say("ok " + name); }
  else if (actual === wine) { gaps++; say("GAP " + name + ": " + why); }
  else { failed++; say("FAIL " + name + ": got " + show(actual) + ", expected " + show(expected)); }
}
// Answers the next selection dialog from a second process: "choose K", "cancel", ...
function answerDialog(command) {
  shell.Run("\"" + F.dialogDriver + "\" " + command, 0, false);
}
// A message for openssl: PEM, 64 characters a line.
function writeMessage(name, base64) {
  var text = "-----BEGIN CMS-----\n";
  for (var i = 0; i < base64.length; i += 64) text += base64.substring(i, i + 64) + "\n";
  var file = files.CreateTextFile(F.messageDir + "\\" + name + ".pem", true);
  file.Write(text + "-----END CMS-----\n");
  file.Close();
}
function fetchData(z) { return z.Zmr_GetSignData(); }
// The certificates of a dialog in its line order: store order (F.storeOrder, as the platform
// enumerates the store) restricted to the given names.
function inStoreOrder(names) {
  var out = [];
  for (var i = 0; i < F.storeOrder.length; i++)
    for (var j = 0; j < names.length; j++)
      if (F.storeOrder[i] == names[j]) out.push(names[j]);
  return out;
}

var texts = { ascii: "hello, world", chinese: "\u4e2d\u6587 text", empty: "" };

function run() {
  var z = new ActiveXObject("zemrik_tam_acx.zemriktamctrl");
  var other = new ActiveXObject("zemrik_tam_acx.zemriktamctrl");
  var A = F.certs.alice, B = F.certs.bob, C = F.certs.carol, Z = F.certs.zh, G = F.certs.big;

  // Accessors on a new process.
  same("GetLastError at start", z.Zmr_GetLastError(), 0);
  same("GetSignData at start", z.Zmr_GetSignData(), "");
  same("GetSignCert at start", z.Zmr_GetSignCert(), "");
  same("GetVersion", z.Zmr_GetVersion(), 2101);
  same("GetVersion_ex", z.Zmr_GetVersion_ex(), "2.1.0.1");

  // Certificate information.
  same("GetCertSubject", z.Zmr_GetCertSubject(A.b64), "CN=Test User, O=Example Org, OU=Signing, C=CN");
  same("GetCertSubject code", z.Zmr_GetLastError(), 0);
  documented("GetCertSubject UTF8String", z.Zmr_GetCertSubject(Z.b64),
             "CN=\u5f20\u4e09, O=\u793a\u4f8b\u673a\u6784, C=CN",
             "CN=\"\u5f20\u4e09\", O=\u793a\u4f8b\u673a\u6784, C=CN",
             "Wine's CertNameToStrW quotes some non-ASCII values (here the CN, not the O), the documentation only special characters");
  same("GetCertSubject empty", z.Zmr_GetCertSubject(""), "");
  same("GetCertSubject empty code", z.Zmr_GetLastError(), 1001);
  same("GetCertSubject not Base64", z.Zmr_GetCertSubject("@@@@"), "");
  same("GetCertSubject not Base64 code", z.Zmr_GetLastError(), 1011);
  same("GetCertSubject not a certificate", z.Zmr_GetCertSubject("AAECAwQF"), "");
  same("GetCertSubject not a certificate code", z.Zmr_GetLastError(), 1016);
  var attrs = [["CN", "Test User"], ["O", "Example Org"], ["OU", "Signing"], ["C", "CN"]];
  for (var i = 0; i < attrs.length; i++)
    same("GetCertSubjectInfo " + attrs[i][0], z.Zmr_GetCertSubjectInfo(A.b64, attrs[i][0]), attrs[i][1]);
  same("GetCertSubjectInfo CN of UTF8String", z.Zmr_GetCertSubjectInfo(Z.b64, "CN"), "\u5f20\u4e09");
  same("GetCertSubjectInfo absent OU", z.Zmr_GetCertSubjectInfo(B.b64, "OU"), "");
  same("GetCertSubjectInfo absent OU code", z.Zmr_GetLastError(), 0);
  same("GetCertSubjectInfo L", z.Zmr_GetCertSubjectInfo(A.b64, "L"), "");
  same("GetCertSubjectInfo L code", z.Zmr_GetLastError(), 1019);
  same("GetSerialNumber leading zero", z.Zmr_GetSerialNumber(A.b64), A.sn);
  same("GetSerialNumber", z.Zmr_GetSerialNumber(B.b64), B.sn);

  // Selection by serial, then the key-container signature; results handed out once.
  same("SelectCertBySn", z.Zmr_SelectCertBySn(B.sn), B.b64);
  same("SelectCertBySn code", z.Zmr_GetLastError(), 0);
  same("Sign_Ex", z.Zmr_Sign_Ex(texts.ascii), 0);
  same("Sign_Ex code", z.Zmr_GetLastError(), 0);
  same("Sign_Ex signature (1024-bit key)", fetchData(z), F.sig.bob.ascii);
  same("GetSignData second time", z.Zmr_GetSignData(), "");
  same("GetSignCert", z.Zmr_GetSignCert(), B.b64);
  same("GetSignCert second time", z.Zmr_GetSignCert(), "");
  same("GetLastError after the accessors", z.Zmr_GetLastError(), 0);
  same("SelectCertBySn unknown", z.Zmr_SelectCertBySn("77777777"), "");
  same("SelectCertBySn unknown code", z.Zmr_GetLastError(), 1004);

  // Selection through one control, signing through another: the state is the process's.
  same("SelectCertBySn prefix without leading zero", z.Zmr_SelectCertBySn(A.sn.substring(1, 9)), A.b64);
  same("Sign_Ex through another control", other.Zmr_Sign_Ex(texts.chinese), 0);
  same("Sign_Ex UTF-8 signature", z.Zmr_GetSignData(), F.sig.alice.chinese);

  // The message signer: the same bytes as the key container's signature.
  same("SelectCertBySn for Sign", z.Zmr_SelectCertBySn(A.sn), A.b64);
  same("Sign", z.Zmr_Sign(texts.ascii), 0);
  same("Sign signature", z.Zmr_GetSignData(), F.sig.alice.ascii);
  same("Sign signer certificate", z.Zmr_GetSignCert(), A.b64);

  // PKCS#7 messages, verified by openssl after the run.
  var kinds = [["detached", 1], ["attached", 0]];
  for (var k = 0; k < kinds.length; k++) {
    same("SelectCertBySn for P7 " + kinds[k][0], z.Zmr_SelectCertBySn(A.sn), A.b64);
    same("P7_Sign " + kinds[k][0], z.Zmr_P7_Sign(texts.chinese, kinds[k][1]), 0);
    var msg = z.Zmr_GetSignData();
    writeMessage(kinds[k][0], msg);
    same("P7_GetCert " + kinds[k][0], z.Zmr_P7_GetCert(msg), A.b64);
    if (kinds[k][1] == 0) {
      same("P7_GetOriData attached", z.Zmr_P7_GetOriData(msg), texts.chinese);
      same("P7_GetOriData attached code", z.Zmr_GetLastError(), 0);
    }
  }
  same("SelectCertBySn for empty attached", z.Zmr_SelectCertBySn(A.sn), A.b64);
  same("P7_Sign attached empty text", z.Zmr_P7_Sign(texts.empty, 0), 1001);
  same("P7_Sign detached empty text after a failure", z.Zmr_P7_Sign(texts.empty, 1), 0);
  writeMessage("detached-empty", z.Zmr_GetSignData());
  same("P7_GetCert not Base64", z.Zmr_P7_GetCert("@@@@"), "");
  same("P7_GetCert not Base64 code", z.Zmr_GetLastError(), 1011);
  same("P7_GetOriData of a certificate", z.Zmr_P7_GetOriData(A.b64), "");
  same("P7_GetOriData of a certificate code", z.Zmr_GetLastError(), 2016);

  // A 4096-bit key: too large for the 256-byte signature buffer, not for the message signer.
  same("SelectCertBySn 4096", z.Zmr_SelectCertBySn(G.sn), G.b64);
  same("P7_Sign 4096", z.Zmr_P7_Sign(texts.ascii, 1), 1003);
  same("Sign_Ex 4096 (selection kept)", z.Zmr_Sign_Ex(texts.ascii), 1003);
  same("Sign 4096", z.Zmr_Sign(texts.ascii), 0);
  same("Sign 4096 signature", z.Zmr_GetSignData(), F.sig.big.ascii);

  // Selection by subject: one candidate, none, two with the same name (dialog), cancelled.
  same("SelectCertByDn one candidate", z.Zmr_SelectCertByDn("CN", "Test User"), A.b64);
  same("SelectCertByDn none", z.Zmr_SelectCertByDn("CN", "Nobody"), "");
  same("SelectCertByDn none code", z.Zmr_GetLastError(), 1004);
  same("SelectCertByDn empty dn", z.Zmr_SelectCertByDn("CN", ""), "");
  same("SelectCertByDn empty dn code", z.Zmr_GetLastError(), 1001);
  documented("SelectCertByDn UTF8String name", z.Zmr_SelectCertByDn("CN", "\u5f20\u4e09"), Z.b64, "",
             "Wine's CertNameToStrW quotes this CN value, so CN=<name> is not in the subject text");
  var second = F.certs[inStoreOrder(["bob", "carol"])[1]];
  answerDialog("choose 1");
  same("SelectCertByDn dialog, second of two same names", z.Zmr_SelectCertByDn("CN", "Second Signer"), second.b64);
  answerDialog("cancel");
  same("SelectCertByDn dialog cancelled", z.Zmr_SelectCertByDn("CN", "Second Signer"), "");
  same("SelectCertByDn dialog cancelled code", z.Zmr_GetLastError(), 1005);
  // The earlier choice (the second "Second Signer") is still remembered: Sign_Ex uses it.
  same("Sign_Ex after the cancelled dialog", z.Zmr_Sign_Ex(texts.ascii), 0);
  same("Sign_Ex with the chosen certificate", z.Zmr_GetSignCert(), second.b64);
  same("Sign_Ex chosen signature", z.Zmr_GetSignData(), F.sig[second === C ? "carol" : "bob"].ascii);
  // Without a selection every signing asks among the five that may sign: Escape, then Enter on
  // the first line. The 4096-bit key is refused after the choice; pick the first other line.
  answerDialog("escape");
  same("Sign_Ex dialog escaped", z.Zmr_Sign_Ex(texts.ascii), 1005);
  var lines = inStoreOrder(["alice", "bob", "carol", "zh", "big"]);
  var line = 0;
  while (lines[line] == "big") line++;
  answerDialog("enter " + line);
  same("Sign_Ex dialog line " + line + " by Enter", z.Zmr_Sign_Ex(texts.ascii), 0);
  same("Sign_Ex dialog chosen signature", z.Zmr_GetSignData(), F.sig[lines[line]].ascii);

  // File digest.
  same("CreatHash", z.Zmr_CreatHash(F.digestFile), F.digest);
  same("CreatHash code", z.Zmr_GetLastError(), 0);
  same("CreatHash missing file", z.Zmr_CreatHash(F.missingFile), "");
  same("CreatHash missing file code", z.Zmr_GetLastError(), 1000);
  same("CreatHash empty file", z.Zmr_CreatHash(F.emptyFile), "");
  same("CreatHash empty file code", z.Zmr_GetLastError(), 1013);
  same("CreatHash empty name", z.Zmr_CreatHash(""), "");
  same("CreatHash empty name code", z.Zmr_GetLastError(), 1001);
}

// The script host runs as a 32-bit process (x86) or as a 64-bit one (AMD64).
var arch = shell.Environment("PROCESS")("PROCESSOR_ARCHITECTURE");
say("arch: " + (arch == "x86" ? "i686, 4-byte pointers" : arch == "AMD64" ? "x86_64, 8-byte pointers" : arch));
try {
  run();
} catch (e) {
  failed++;
  say("FAIL uncaught: " + (e.message || e.description || String(e)) + " (0x" +
      ((e.number || 0) >>> 0).toString(16) + ")");
}
say(passed + " passed, " + failed + " failed, " + gaps + " known Wine gaps");
WScript.Quit(failed);
