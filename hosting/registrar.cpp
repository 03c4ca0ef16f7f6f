/*
 * Runs a registry script in stages: Run widens the text and puts in the replacements, Parser turns
 * the tokens of Lexer into a tree of RegKey for each root, and RegisterKey or UnregisterKey walks
 * the tree against the registry. Registration and removal use the same tree, so one script
 * describes both. Replacements have to be added before the script is run. The walk follows script
 * order and stops at the first registry error.
 */
#include "hosting/registrar.h"

#include <cstring>
#include <memory>

#include "platform/scoped_handle.h"

namespace {

bool IsSpace(WCHAR c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

WCHAR Fold(WCHAR c) { return (c >= u'A' && c <= u'Z') ? static_cast<WCHAR>(c + 32) : c; }

bool SameText(const WString& a, const WCHAR* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != 0; ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return i == a.size() && b[i] == 0;
}

struct Token {
  enum Kind { Word, Quoted, Open, Close, Equals, End } kind;
  WString text;
};

class Lexer {
 public:
  explicit Lexer(const WString& text) : m_text(text) {}

  // False means an unterminated quote only; the end of the text is an End token, given again on
  // each further call.
  bool Next(Token* token) {
    while (m_pos < m_text.size() && IsSpace(m_text[m_pos])) ++m_pos;
    if (m_pos == m_text.size()) {
      *token = {Token::End, {}};
      return true;
    }
    const WCHAR c = m_text[m_pos];
    if (c == u'\'') {
      WString text;
      ++m_pos;
      while (true) {
        if (m_pos == m_text.size()) return false;  // unterminated text
        if (m_text[m_pos] == u'\'') {
          if (m_pos + 1 < m_text.size() && m_text[m_pos + 1] == u'\'') {
            text += u'\'';
            m_pos += 2;
            continue;
          }
          ++m_pos;
          break;
        }
        text += m_text[m_pos++];
      }
      *token = {Token::Quoted, text};
      return true;
    }
    // Tokens are separated by white space: "{", "}" and "=" stand alone, so that a name may
    // begin with a brace ({CLSID}).
    WString word;
    while (m_pos < m_text.size() && !IsSpace(m_text[m_pos]) && m_text[m_pos] != u'\'') {
      word += m_text[m_pos++];
    }
    if (word.size() == 1 && (word[0] == u'{' || word[0] == u'}' || word[0] == u'=')) {
      *token = {word[0] == u'{'   ? Token::Open
                : word[0] == u'}' ? Token::Close
                                  : Token::Equals,
                word};
      return true;
    }
    *token = {Token::Word, word};
    return true;
  }

 private:
  // Held by reference: the text must outlive the lexer, as the local in Run does.
  const WString& m_text;
  std::size_t m_pos = 0;
};

enum class Flag { None, NoRemove, ForceRemove, Delete };

struct RegValue {
  bool present = false;
  DWORD type = REG_SZ;
  std::vector<BYTE> data;
};

struct RegKey {
  Flag flag = Flag::None;
  WString name;
  RegValue value;  // the default value
  std::vector<std::pair<WString, RegValue>> namedValues;
  std::vector<std::unique_ptr<RegKey>> subkeys;
};

struct RootBlock {
  HKEY root;
  std::vector<std::unique_ptr<RegKey>> keys;
};

class Parser {
 public:
  explicit Parser(const WString& text) : m_lexer(text) {}

  // Each round starts on a root name, since ParseBlock leaves the token after its '}' current. A
  // script without tokens succeeds with no roots.
  bool ParseScript(std::vector<RootBlock>* roots) {
    if (!Advance()) return false;
    while (m_token.kind != Token::End) {
      if (m_token.kind != Token::Word) return false;
      RootBlock block{RootKey(m_token.text), {}};
      if (block.root == nullptr || !Advance() || m_token.kind != Token::Open || !Advance()) {
        return false;
      }
      if (!ParseBlock(&block.keys, nullptr)) return false;
      roots->push_back(std::move(block));
    }
    return true;
  }

 private:
  static HKEY RootKey(const WString& name) {
    if (SameText(name, ZW("HKCR")) || SameText(name, ZW("HKEY_CLASSES_ROOT"))) {
      return HKEY_CLASSES_ROOT;
    }
    if (SameText(name, ZW("HKCU")) || SameText(name, ZW("HKEY_CURRENT_USER"))) {
      return HKEY_CURRENT_USER;
    }
    if (SameText(name, ZW("HKLM")) || SameText(name, ZW("HKEY_LOCAL_MACHINE"))) {
      return HKEY_LOCAL_MACHINE;
    }
    return nullptr;
  }

  bool Advance() { return m_lexer.Next(&m_token); }

  bool IsName() const { return m_token.kind == Token::Word || m_token.kind == Token::Quoted; }

  // Entered after '{'; consumes the matching '}'.
  bool ParseBlock(std::vector<std::unique_ptr<RegKey>>* keys, RegKey* owner) {
    // A script that ends inside a block cannot loop here: End is not a name, so the check below
    // refuses it.
    while (m_token.kind != Token::Close) {
      // Only the bare word is the keyword; a key called val is written in quotes. Directly under a
      // root there is no owner, so a named value is refused there.
      if (m_token.kind == Token::Word && SameText(m_token.text, ZW("val"))) {
        if (owner == nullptr || !Advance() || !IsName()) return false;
        WString name = m_token.text;
        RegValue value;
        if (!Advance() || m_token.kind != Token::Equals || !ParseValue(&value)) return false;
        owner->namedValues.emplace_back(std::move(name), std::move(value));
        continue;
      }
      auto key = std::make_unique<RegKey>();
      if (m_token.kind == Token::Word) {
        if (SameText(m_token.text, ZW("NoRemove"))) key->flag = Flag::NoRemove;
        if (SameText(m_token.text, ZW("ForceRemove"))) key->flag = Flag::ForceRemove;
        if (SameText(m_token.text, ZW("Delete"))) key->flag = Flag::Delete;
        if (key->flag != Flag::None && !Advance()) return false;
      }
      // One key is one level. With a backslash, registration would create the levels between while
      // removal deleted only the last, and an empty name would open the parent itself.
      if (!IsName() || m_token.text.empty() || m_token.text.find(u'\\') != WString::npos) {
        return false;
      }
      key->name = m_token.text;
      if (!Advance()) return false;
      if (m_token.kind == Token::Equals) {
        if (!ParseValue(&key->value)) return false;
      }
      if (m_token.kind == Token::Open) {
        if (!Advance() || !ParseBlock(&key->subkeys, key.get())) return false;
      }
      keys->push_back(std::move(key));
    }
    return Advance();  // past '}'
  }

  // Entered on '='; leaves the token after the value current.
  bool ParseValue(RegValue* value) {
    if (!Advance() || m_token.kind != Token::Word || m_token.text.size() != 1) return false;
    const WCHAR type = Fold(m_token.text[0]);
    if (!Advance() || !IsName()) return false;
    // Refers into the current token, so the text has to be stored before the Advance at the end
    // replaces it.
    const WString& text = m_token.text;
    value->present = true;
    if (type == u's') {
      value->type = REG_SZ;
      // REG_SZ data includes its terminator: ab takes three units, 6 bytes, and an empty text 2
      // bytes.
      const WString terminated = text + WString(1, u'\0');
      value->data.resize(terminated.size() * sizeof(WCHAR));
      std::memcpy(value->data.data(), terminated.data(), value->data.size());
    } else if (type == u'd') {
      std::uint64_t n = 0;
      std::size_t i = 0;
      int base = 10;
      // 0x1F gives 1, then 1 * 16 + 15 = 31. A bare 0x stays decimal and fails on the x.
      if (text.size() > 2 && text[0] == u'0' && Fold(text[1]) == u'x') {
        base = 16;
        i = 2;
      }
      if (i == text.size()) return false;
      for (; i < text.size(); ++i) {
        const WCHAR c = Fold(text[i]);
        int digit = (c >= u'0' && c <= u'9')   ? c - u'0'
                    : (c >= u'a' && c <= u'f') ? c - u'a' + 10
                                               : 99;
        if (digit >= base) return false;
        n = n * base + static_cast<std::uint64_t>(digit);
        // Checked after each digit, so n is below 2^32 before the next multiplication and cannot
        // overflow 64 bits; 4294967296 is refused.
        if (n > 0xFFFFFFFFu) return false;
      }
      const auto dword = static_cast<DWORD>(n);
      value->type = REG_DWORD;
      value->data.resize(4);
      std::memcpy(value->data.data(), &dword, 4);
    } else if (type == u'b') {
      // Two digits make one byte: 0aFF gives 10 and 255. An empty text gives a value with no data.
      if (text.size() % 2 != 0) return false;
      value->type = REG_BINARY;
      for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = -1, lo = -1;
        for (int k = 0; k < 2; ++k) {
          const WCHAR c = Fold(text[i + k]);
          const int d = (c >= u'0' && c <= u'9')   ? c - u'0'
                        : (c >= u'a' && c <= u'f') ? c - u'a' + 10
                                                   : -1;
          (k == 0 ? hi : lo) = d;
        }
        if (hi < 0 || lo < 0) return false;
        value->data.push_back(static_cast<BYTE>(hi * 16 + lo));
      }
    } else {
      return false;
    }
    return Advance();
  }

  Lexer m_lexer;
  Token m_token{Token::End, {}};
};

// Win32 errors are positive numbers that would pass for success as an HRESULT; error 5 becomes
// 0x80070005.
HRESULT FromWin32(LONG e) { return HRESULT_FROM_WIN32(static_cast<DWORD>(e)); }

// Deletes a key and everything below it; a missing key is not an error.
LONG DeleteTree(HKEY parent, const WString& name) {
  const LONG e = RegDeleteTreeW(parent, name.c_str());
  return e == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : e;
}

LONG SetValue(HKEY key, const WCHAR* name, const RegValue& value) {
  return RegSetValueExW(key, name, 0, value.type, value.data.data(),
                        static_cast<DWORD>(value.data.size()));
}

LONG RegisterKey(HKEY parent, const RegKey& key) {
  // A Delete key is only removed, never created, so a value or subkeys given with it have no
  // effect.
  if (key.flag == Flag::Delete) return DeleteTree(parent, key.name);
  if (key.flag == Flag::ForceRemove) {
    if (LONG e = DeleteTree(parent, key.name)) return e;
  }
  ScopedHKEY handle;
  // Opens the key when it exists and creates it otherwise, so without ForceRemove a second
  // registration overwrites the script's values and leaves others alone.
  LONG e = RegCreateKeyExW(parent, key.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_READ | KEY_WRITE, nullptr, handle.Receive(), nullptr);
  if (e != ERROR_SUCCESS) return e;
  if (key.value.present) {
    if ((e = SetValue(handle.Get(), nullptr, key.value)) != ERROR_SUCCESS) return e;
  }
  for (const auto& [name, value] : key.namedValues) {
    if ((e = SetValue(handle.Get(), name.c_str(), value)) != ERROR_SUCCESS) return e;
  }
  for (const auto& sub : key.subkeys) {
    if ((e = RegisterKey(handle.Get(), *sub)) != ERROR_SUCCESS) return e;
  }
  return ERROR_SUCCESS;
}

// A ForceRemove key is taken apart like any other in removal mode: what the script wrote goes,
// and the key with it unless someone else added a subkey (which must survive an uninstall).
LONG UnregisterKey(HKEY parent, const RegKey& key) {
  if (key.flag == Flag::Delete) return DeleteTree(parent, key.name);
  bool hasSubkeys = false;
  {
    // The block closes the handle before RegDeleteKeyW below, since a deleted key lingers until
    // its last handle is closed.
    ScopedHKEY handle;
    LONG e = RegOpenKeyExW(parent, key.name.c_str(), 0, KEY_ALL_ACCESS, handle.Receive());
    if (e == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;  // nothing left to remove
    if (e != ERROR_SUCCESS) return e;
    for (const auto& [name, value] : key.namedValues) {
      e = RegDeleteValueW(handle.Get(), name.c_str());
      if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) return e;
    }
    for (const auto& sub : key.subkeys) {
      if ((e = UnregisterKey(handle.Get(), *sub)) != ERROR_SUCCESS) return e;
    }
    // Tested only after the named values and subkeys are dealt with: a shared parent stays, but
    // what the script put below it is still taken out.
    if (key.flag == Flag::NoRemove) return ERROR_SUCCESS;
    WCHAR child[256];
    DWORD len = 256;
    // Index 0 is enough, since only the presence of a subkey matters. A NoRemove subkey of the
    // script is still there too, and keeps this key.
    hasSubkeys = RegEnumKeyExW(handle.Get(), 0, child, &len, nullptr, nullptr, nullptr, nullptr) ==
                 ERROR_SUCCESS;
  }
  // Subkeys that the script did not write belong to someone else: the key stays for them.
  if (hasSubkeys) return ERROR_SUCCESS;
  // RegDeleteKeyW refuses a key that has subkeys, so one added since the check gives an error and
  // is not lost.
  const LONG e = RegDeleteKeyW(parent, key.name.c_str());
  return e == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : e;
}

}  // namespace

HRESULT ZmrRegistrar::AddReplacement(const WCHAR* name, const WCHAR* value) {
  if (name == nullptr || value == nullptr || name[0] == 0) return E_INVALIDARG;
  const WString key(name);
  for (auto& entry : m_replacements) {
    // Case is ignored as in the lookup in Run, so a name has one entry and the search there finds
    // at most one match.
    if (SameText(entry.first, name)) {
      entry.second = value;
      return S_OK;
    }
  }
  m_replacements.emplace_back(key, WString(value));
  return S_OK;
}

HRESULT ZmrRegistrar::RegisterScript(const char* ansiScript) { return Run(ansiScript, true); }

HRESULT ZmrRegistrar::UnregisterScript(const char* ansiScript) { return Run(ansiScript, false); }

HRESULT ZmrRegistrar::Run(const char* ansiScript, bool doRegister) {
  if (ansiScript == nullptr) return E_INVALIDARG;
  // Widen through the ANSI code page, as the platform's registrar reads its resource.
  WString raw;
  // With length -1 the count includes the terminator: ab gives 3 and an empty script 1, so 0 means
  // the conversion failed.
  const int units = MultiByteToWideChar(CP_ACP, 0, ansiScript, -1, nullptr, 0);
  if (units > 0) {
    raw.resize(static_cast<std::size_t>(units));
    MultiByteToWideChar(CP_ACP, 0, ansiScript, -1, raw.data(), units);
    raw.pop_back();  // the terminator
  } else if (ansiScript[0] != 0) {
    return kZmrRegistrarSyntaxError;
  }
  // Replacements first, over the whole text.
  WString text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != u'%') {
      text += raw[i];
      continue;
    }
    // Values join the text before it is split into tokens, so one with blanks has to stand inside
    // quotes in the script. They are not scanned again: a percent sign in a value stays as it is.
    const std::size_t end = raw.find(u'%', i + 1);
    if (end == WString::npos) return kZmrRegistrarSyntaxError;
    const WString name = raw.substr(i + 1, end - i - 1);
    if (name.empty()) {
      text += u'%';
    } else {
      const WString* found = nullptr;
      for (const auto& entry : m_replacements) {
        if (SameText(name, entry.first.c_str())) found = &entry.second;
      }
      if (found == nullptr) return kZmrRegistrarSyntaxError;
      text += *found;
    }
    // Continues after the closing sign: in a%X%b, i goes from 1 to 3 and the loop's step then
    // reaches b.
    i = end;
  }
  std::vector<RootBlock> roots;
  Parser parser(text);
  if (!parser.ParseScript(&roots)) return kZmrRegistrarSyntaxError;
  for (const RootBlock& block : roots) {
    for (const auto& key : block.keys) {
      const LONG e = doRegister ? RegisterKey(block.root, *key) : UnregisterKey(block.root, *key);
      if (e != ERROR_SUCCESS) return FromWin32(e);
    }
  }
  return S_OK;
}
