// Where the host keeps the current user's certificate stores and key containers.
//
//   <root>/stores/<store>/   one certificate per file (*.cer, *.crt; DER or PEM), store order is
//                            the byte order of the file names; <base>.keyprov beside a
//                            certificate records its key container
//   <root>/keys/<name>.pem   one PKCS#8 PEM private key per container, mode 0600
//   <root>/cache/<store>.index  what earlier processes read from a store's files, so that a new
//                            process need not read them again (never more than a hint: a file
//                            whose status differs is read)
//
// <root> is $ZEMRIK_HOME when set and not empty, else ${XDG_DATA_HOME:-$HOME/.local/share}/zemrik.
#pragma once

#include <string>

// The root folder, without a trailing slash. Read from the environment on every call, so that a
// change of ZEMRIK_HOME takes effect at once.
std::string ZmrHostRoot();

// The folder of a system store ("MY"), with a trailing slash. The name is escaped as
// ZmrSafeFileName does, so it always names a folder directly below <root>/stores/.
std::string ZmrStoreDir(const char* store);

// The index file of a system store, escaped as ZmrStoreDir escapes.
std::string ZmrStoreIndexPath(const char* store);

// The folder of the key containers, with a trailing slash.
std::string ZmrKeysDir();

// The key file of a container: <root>/keys/<escaped name>.pem. Empty when the name is empty (no
// container has an empty name).
std::string ZmrKeyPath(const std::u16string& container);

// A name made safe as one file name: the name in UTF-8 (a lone surrogate as its three-byte form),
// every byte outside [A-Za-z0-9._-] and a leading '.' written as %XX (upper-case hex). The
// mapping is one to one, never yields a path separator, "." or "..", and leaves ordinary names
// ("Test-User_2.key") unchanged.
std::string ZmrSafeFileName(const std::u16string& name);
